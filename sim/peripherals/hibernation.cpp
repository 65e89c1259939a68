// Registers of the hibernation module (offsets into the block):
//
//   0x010 HIB_CONTROL        bit 0 RTC enable, bit 6 module clock enable,
//                            bits 16, 17, 19 clock configuration (kept, no
//                            effect here), bit 31 write complete (read only)
//   0x300 HIB_CAL_CONTROL    bit 0 calendar mode, bit 2 24-hour format
//   0x310 HIB_CAL_TIME       the running time word (read only)
//   0x314 HIB_CAL_DATE       the running date word (read only)
//   0x320 HIB_CAL_LOAD_TIME  time word to load, taken only behind the lock
//   0x324 HIB_CAL_LOAD_DATE  date word to load, taken only behind the lock
//   0x360 HIB_WRITE_LOCK     opens the load registers while it holds 0xA3359554
//   0xFC8 HIB_CLOCK_CONTROL  bits 0-1 clock configuration (kept, no effect here)
//
// Every register resets to 0 (HIB_CONTROL reads 0x80000000: no write
// pending) and the calendar to 2000-01-01 00:00:00, a Saturday. Any other
// offset is reserved: it reads 0 and takes no write, noted as misuse.
//
// The registers live in the module's slow (32.768 kHz) clock domain: every
// write, whether the module keeps it or not, drops the write-complete flag for
// Config::write_delay. The written value takes effect at once; the flag only
// tells software when it may write again.
//
// Time word: bits 0-5 seconds, 8-13 minutes, 16-20 hours (0-23, or 0-11 with
// bit 22 the PM flag in 12-hour format), bit 31 valid.
// Date word: bits 0-4 day, 8-11 month (1-12), 16-22 year from 2000, 24-26 day
// of the week (Sunday 0), bit 31 valid.
// The valid flags read 1 while the calendar counts (RTC and module clock
// enabled, calendar mode). Each load replaces its own half of the running
// calendar at the moment it is written: a time load sets the time of day on
// the current date and restarts the seconds divider, a date load sets the date
// (and the day-of-week counter) and keeps the time of day. Fields beyond their
// ranges (second 63, hour 31, month 13, 31 February) carry into the next
// larger unit as calendar arithmetic does; the device leaves such loads open.
#include "peripherals/hibernation.hpp"

#include <initializer_list>
#include <stdexcept>

namespace sim {

namespace {

using namespace std::chrono;

// HIB_CONTROL
constexpr std::uint32_t kRtcEnable = 1u << 0;
constexpr std::uint32_t kClockEnable = 1u << 6;
constexpr std::uint32_t kWriteComplete = 1u << 31;

// HIB_CAL_CONTROL
constexpr std::uint32_t kCalendarMode = 1u << 0;
constexpr std::uint32_t k24HourFormat = 1u << 2;

// A field of a calendar word.
struct Field {
    unsigned shift;
    unsigned width;

    constexpr std::uint32_t mask() const { return (1u << width) - 1; }
    constexpr unsigned get(std::uint32_t word) const { return (word >> shift) & mask(); }
    constexpr std::uint32_t put(std::uint32_t value) const { return (value & mask()) << shift; }
};

// Both calendar words
constexpr std::uint32_t kValid = 1u << 31;

// Time word
constexpr Field kSeconds{0, 6};
constexpr Field kMinutes{8, 6};
constexpr Field kHours{16, 5};
constexpr std::uint32_t kPm = 1u << 22;

// Date word
constexpr Field kDay{0, 5};
constexpr Field kMonth{8, 4};
constexpr Field kYear{16, 7};
constexpr Field kWeekday{24, 3};
constexpr int kFirstYear = 2000;

constexpr sys_days kResetDate = 2000y / January / 1;

sys_days date_of(sys_seconds value) { return floor<days>(value); }

}  // namespace

// ---- The running calendar ----------------------------------------------------

SimTime RtcCalendar::elapsed(SimTime now) const
{
    return running_ ? now - base_time_ : stopped_phase_;
}

RtcCalendar::Seconds RtcCalendar::value(SimTime now) const
{
    return base_ + floor<seconds>(elapsed(now));
}

std::optional<SimTime> RtcCalendar::next_step(SimTime now) const
{
    if (!running_) return std::nullopt;
    return base_time_ + floor<seconds>(now - base_time_) + seconds{1};
}

std::chrono::weekday RtcCalendar::weekday(SimTime now) const
{
    return std::chrono::weekday{date_of(value(now))} + weekday_offset_;
}

void RtcCalendar::set(Seconds value, std::chrono::weekday weekday, SimTime now)
{
    base_ = value;
    base_time_ = now;
    stopped_phase_ = SimTime{0};
    weekday_offset_ = weekday - std::chrono::weekday{date_of(value)};
}

void RtcCalendar::set_time_of_day(seconds time_of_day, SimTime now)
{
    base_ = date_of(value(now)) + time_of_day;
    base_time_ = now;
    stopped_phase_ = SimTime{0};
}

void RtcCalendar::set_date(sys_days date, std::chrono::weekday weekday, SimTime now)
{
    base_ += date - date_of(value(now));
    weekday_offset_ = weekday - std::chrono::weekday{date};
}

void RtcCalendar::run(bool on, SimTime now)
{
    if (on == running_) return;
    if (on) {
        base_time_ = now - stopped_phase_;
    } else {
        const SimTime counted = now - base_time_;
        const seconds whole = floor<seconds>(counted);
        base_ += whole;
        stopped_phase_ = counted - whole;
    }
    running_ = on;
}

// ---- The module ----------------------------------------------------------------

// Write-complete (HIB_CONTROL bit 31) and the calendar words are worked out
// when read; the load registers keep a value only while the lock is open.
const Register<Hibernation> Hibernation::kRegisters[] = {
    {.offset = kControl, .name = "HIB_CONTROL", .writable = ~kWriteComplete, .on_read = &Hibernation::read_control,
     .on_write = &Hibernation::run_state_changed},
    {.offset = kCalControl, .name = "HIB_CAL_CONTROL", .on_write = &Hibernation::run_state_changed},
    {.offset = kCalTime, .name = "HIB_CAL_TIME", .access = Access::ReadOnly, .on_read = &Hibernation::read_time},
    {.offset = kCalDate, .name = "HIB_CAL_DATE", .access = Access::ReadOnly, .on_read = &Hibernation::read_date},
    {.offset = kCalLoadTime, .name = "HIB_CAL_LOAD_TIME", .on_write = &Hibernation::write_load_time},
    {.offset = kCalLoadDate, .name = "HIB_CAL_LOAD_DATE", .on_write = &Hibernation::write_load_date},
    {.offset = kWriteLock, .name = "HIB_WRITE_LOCK"},
    {.offset = kClockControl, .name = "HIB_CLOCK_CONTROL"},
};

Hibernation::Hibernation() : Hibernation(Config{}) {}

Hibernation::Hibernation(Config config) : RegisterModel(kRegisters), config_(config) { on_reset(); }

void Hibernation::on_reset()
{
    write_done_at_ = SimTime{0};
    calendar_ = RtcCalendar{};
    calendar_.set(kResetDate, Saturday, SimTime{0});
}

// Every write the module takes, whether it keeps the value or not, drops
// write-complete for the time the slow clock domain needs to accept it.
bool Hibernation::write(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    if (!RegisterModel::write(offset, value, now)) return false;
    if (register_name(offset).empty()) return true;  // reserved: no register takes it
    write_done_at_ = now + config_.write_delay;
    return true;
}

std::uint32_t Hibernation::read_control(unsigned, SimTime now)
{
    return control() | (write_complete(now) ? kWriteComplete : 0);
}

std::uint32_t Hibernation::read_time(unsigned, SimTime now) { return time_word(now); }

bool Hibernation::run_state_changed(const RegisterWrite&, SimTime now)
{
    follow_run_state(now);
    return true;
}

bool Hibernation::write_load_time(const RegisterWrite& write, SimTime now)
{
    return take_load(kCalLoadTime, write, &Hibernation::load_time, now);
}

bool Hibernation::write_load_date(const RegisterWrite& write, SimTime now)
{
    return take_load(kCalLoadDate, write, &Hibernation::load_date, now);
}

// A load register keeps its value, and the calendar takes it, only while the
// lock holds its key.
bool Hibernation::take_load(std::uint32_t offset, const RegisterWrite& write,
                            void (Hibernation::*load)(std::uint32_t, SimTime), SimTime now)
{
    if (load_registers_open()) {
        (this->*load)(write.value, now);
    } else {
        store(offset, write.old);
    }
    return true;
}

// The flags rise on their own, and the calendar words step every second
// while the calendar counts (they are worked out from the time of each read).
std::optional<SimTime> Hibernation::next_event(SimTime now) const
{
    std::optional<SimTime> next = calendar_counting() ? calendar_.next_step(now) : std::nullopt;
    for (SimTime t : {write_done_at_, write_complete_held_until_, time_valid_held_until_,
                      date_valid_held_until_}) {
        if (t > now && t != kForever && (!next || t < *next)) next = t;
    }
    return next;
}

bool Hibernation::calendar_counting() const
{
    return (control() & kRtcEnable) && (control() & kClockEnable) && (cal_control() & kCalendarMode);
}

bool Hibernation::write_complete(SimTime now) const
{
    return now >= write_done_at_ && now >= write_complete_held_until_;
}

bool Hibernation::twelve_hour_format() const { return !(cal_control() & k24HourFormat); }

void Hibernation::follow_run_state(SimTime now) { calendar_.run(calendar_counting(), now); }

std::uint32_t Hibernation::time_word(SimTime now) const
{
    if (forced_time_) return *forced_time_;
    const sys_seconds value = calendar_.value(now);
    const hh_mm_ss time{value - date_of(value)};
    const auto hour = static_cast<std::uint32_t>(time.hours().count());

    std::uint32_t word = kSeconds.put(static_cast<std::uint32_t>(time.seconds().count())) |
                         kMinutes.put(static_cast<std::uint32_t>(time.minutes().count()));
    if (twelve_hour_format()) {
        word |= kHours.put(hour % 12) | (is_pm(time.hours()) ? kPm : 0);
    } else {
        word |= kHours.put(hour);
    }
    if (calendar_counting() && now >= time_valid_held_until_) word |= kValid;
    return word;
}

std::uint32_t Hibernation::date_word(SimTime now) const
{
    if (forced_date_) return *forced_date_;
    const year_month_day date{date_of(calendar_.value(now))};
    std::uint32_t word = kDay.put(static_cast<unsigned>(date.day())) |
                         kMonth.put(static_cast<unsigned>(date.month())) |
                         kYear.put(static_cast<std::uint32_t>(static_cast<int>(date.year()) - kFirstYear)) |
                         kWeekday.put(calendar_.weekday(now).c_encoding());
    if (calendar_counting() && now >= date_valid_held_until_) word |= kValid;
    return word;
}

std::uint32_t Hibernation::read_date(unsigned, SimTime now)
{
    const std::uint32_t word = date_word(now);
    if (date_reads_before_change_ && --*date_reads_before_change_ == 0) {
        date_reads_before_change_.reset();
        calendar_.set(date_of(calendar_.value(now)) + days{1}, calendar_.weekday(now) + days{1}, now);
    }
    return word;
}

void Hibernation::load_time(std::uint32_t word, SimTime now)
{
    hours hour{kHours.get(word)};
    if (twelve_hour_format() && (word & kPm)) hour += hours{12};
    calendar_.set_time_of_day(hour + minutes{kMinutes.get(word)} + seconds{kSeconds.get(word)}, now);
}

void Hibernation::load_date(std::uint32_t word, SimTime now)
{
    const year_month month =
        year{kFirstYear + static_cast<int>(kYear.get(word))} / January + months{static_cast<int>(kMonth.get(word)) - 1};
    const sys_days date = sys_days{month / 1} + days{static_cast<int>(kDay.get(word)) - 1};
    calendar_.set_date(date, weekday{kWeekday.get(word)}, now);
}

void Hibernation::set_calendar(sys_seconds value, SimTime now)
{
    calendar_.set(value, weekday{date_of(value)}, now);
}

void Hibernation::force_words(std::uint32_t time, std::uint32_t date)
{
    forced_time_ = time;
    forced_date_ = date;
}

void Hibernation::release_words()
{
    forced_time_.reset();
    forced_date_.reset();
}

void Hibernation::change_date_after_reads(unsigned reads)
{
    if (reads == 0) {
        throw std::invalid_argument("change_date_after_reads: the date changes after at least one read");
    }
    date_reads_before_change_ = reads;
}

}  // namespace sim
