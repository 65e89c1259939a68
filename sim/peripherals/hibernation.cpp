// Registers of the hibernation module (offsets into the block):
//
//   0x000 HIB_RTC_COUNTER       the RTC's count of seconds (read only)
//   0x004 HIB_RTC_MATCH0        match value: in counter mode (not calendar
//                               mode) the RTC alarm interrupt rises when the
//                               count reaches it at the sub-second match
//   0x00C HIB_RTC_LOAD          loads the count of seconds
//   0x010 HIB_CONTROL           bit 0 RTC enable, bit 1 hibernation request,
//                               bit 3 wake on the RTC alarm, bit 4 wake on the
//                               WAKE pin, bit 6 module clock enable,
//                               bits 16, 17, 19 clock configuration (kept, no
//                               effect here), bit 31 write complete (read only)
//   0x014 HIB_INT_MASK          interrupt mask (kept)
//   0x018 HIB_RAW_INT_STATUS    bit 0: the RTC alarm (match 0) since the last
//                               clear; bit 3: the WAKE pin woke the board
//                               from hibernation; bit 4: a write has
//                               completed since then
//   0x01C HIB_MASKED_INT_STATUS raw status under the mask
//   0x020 HIB_INT_CLEAR         writing 1 clears a raw status bit
//   0x024 HIB_RTC_TRIM          trim of the seconds divider (kept; reset 0x7FFF)
//   0x028 HIB_RTC_SUBSECONDS    bits 14:0 the 32.768 kHz count within the second
//                               (read only), bits 30:16 its match value (kept)
//   0x02C HIB_IO                wake pin configuration (kept)
//   0x030 HIB_DATA              16 words of battery-backed memory
//   0x300 HIB_CAL_CONTROL       bit 0 calendar mode, bit 2 24-hour format
//   0x310 HIB_CAL_TIME          the running time word (read only)
//   0x314 HIB_CAL_DATE          the running date word (read only)
//   0x320 HIB_CAL_LOAD_TIME     time word to load, taken only behind the lock
//   0x324 HIB_CAL_LOAD_DATE     date word to load, taken only behind the lock
//   0x330 HIB_CAL_MATCH_TIME    calendar mode: the alarm's time (seconds 5:0,
//                               minutes 13:8, hours 20:16, bit 22 PM in the
//                               12-hour format) ...
//   0x334 HIB_CAL_MATCH_DATE    ... and day of the month (bits 4:0): the RTC
//                               alarm rises when the calendar steps into
//                               that second on that day (a field out of its
//                               range, or day 0, never matches)
//   0x360 HIB_WRITE_LOCK        opens the load registers while it holds 0xA3359554
//   0x400 HIB_TAMPER_CTRL       tamper control (kept), 0x404 HIB_TAMPER_STATUS
//                               (nothing tampers: 0), 0x410 HIB_TAMPER_IO0-3
//                               (kept), 0x4E0 HIB_TAMPER_LOG0-7 (read only, 0)
//   0xFC0 HIB_PERIPH_PROPERTIES tamper and wake support (read only)
//   0xFC8 HIB_CLOCK_CONTROL     bits 0-1 clock configuration (kept, no effect here)
//
// Every register resets to 0 but for HIB_RTC_TRIM and the properties
// (HIB_CONTROL reads 0x80000000: no write pending), and the calendar to
// 2000-01-01 00:00:00, a Saturday. Any other offset is reserved: it reads 0
// and takes no write, noted as misuse.
//
// The registers but the last two live in the module's slow (32.768 kHz) clock
// domain: every write to one of them, whether the module keeps it or not,
// drops the write-complete flag until the slow clock has taken it,
// Config::write_delay after the write counted on the running oscillator. A
// write made while the flag is low is misuse (the device may lose or mangle
// it): noted, and refused under the strict policy; under the default policy
// the model takes it and starts the delay again. The written value takes
// effect at once; the flag only tells software when it may write again.
//
// The oscillator runs Config::oscillator_startup after the module clock enable
// (HIB_CONTROL bit 6) is set and stops when it is cleared. A write made while
// no oscillator runs is taken by the one it starts, if it sets the enable;
// otherwise it is never taken and write-complete stays low. The RTC counts
// while it is enabled and the oscillator runs.
//
// HIB_CLOCK_CONTROL and HIB_PERIPH_PROPERTIES sit on the module's system-clock
// side: a write to HIB_CLOCK_CONTROL is taken at once, needs no write-complete
// and does not drop it. That is what lets a driver write HIB_CLOCK_CONTROL
// and go straight on to the next control write, as ours does in
// HibernateClockConfig before HibernateRTCEnable.
//
// Time word: bits 0-5 seconds, 8-13 minutes, 16-20 hours (0-23, or 0-11 with
// bit 22 the PM flag in 12-hour format), bit 31 valid.
// Date word: bits 0-4 day, 8-11 month (1-12), 16-22 year from 2000, 24-26 day
// of the week (Sunday 0), bit 31 valid.
// The valid flags read 1 while the calendar counts (RTC enabled, oscillator
// running, calendar mode). Each load replaces its own half of the running
// calendar at the moment it is written: a time load sets the time of day on
// the current date and restarts the seconds divider, a date load sets the date
// (and the day-of-week counter) and keeps the time of day. Fields beyond their
// ranges (second 63, hour 31, month 13, 31 February) carry into the next
// larger unit as calendar arithmetic does; the device leaves such loads open.
// The RTC counter is the same count as the calendar, in seconds since
// 1970-01-01 00:00:00 taken modulo 2^32.
//
// Hibernation: a request (HIB_CONTROL bit 1) with the module clock on removes
// the processor's power: the board holds the core and the other blocks
// powered down, and SRAM loses what it held, while this module runs on with
// its battery-backed memory. It wakes on the RTC alarm with bit 3 (counter or
// calendar match, as the alarm interrupt rises), or on the WAKE pin going low
// with bit 4; the board then starts from power-on with the request bit
// cleared, and the raw status says why (bit 0 the alarm, bit 3 the pin). A
// request with the module clock off, or with no wake enabled, is misuse:
// nothing would wake the board.
#include "peripherals/hibernation.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

using namespace std::chrono;

// HIB_CONTROL
constexpr std::uint32_t kRtcEnable = 1u << 0;
constexpr std::uint32_t kHibernateRequest = 1u << 1;
constexpr std::uint32_t kRtcWakeEnable = 1u << 3;
constexpr std::uint32_t kPinWakeEnable = 1u << 4;
constexpr std::uint32_t kClockEnable = 1u << 6;

// HIB_RAW_INT_STATUS, HIB_INT_MASK, HIB_INT_CLEAR
constexpr std::uint32_t kIntMask = 0x014;
constexpr std::uint32_t kInterruptBits = 0x0000007F;
constexpr std::uint32_t kWriteCompleteInterrupt = 1u << 4;
constexpr std::uint32_t kRtcAlarmInterrupt = 1u << 0;
constexpr std::uint32_t kExternalWakeInterrupt = 1u << 3;
constexpr std::uint32_t kRtcMatch0 = 0x004;
constexpr std::uint32_t kCalMatchTime = 0x330;
constexpr std::uint32_t kCalMatchDate = 0x334;
constexpr unsigned kSubSecondMatchShift = 16;

// HIB_RTC_SUBSECONDS: the count within the second, and the match value kept.
constexpr std::uint32_t kSubSecondCount = 0x00007FFF;
constexpr std::uint32_t kSubSecondMatch = 0x7FFF0000;
constexpr std::int64_t kSlowClockHz = 32'768;

constexpr std::uint32_t kRtcTrimReset = 0x7FFF;
constexpr std::uint32_t kPropertiesTamperAndWake = 0x3;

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

// A count started ahead of `now` stands at the phase it was stopped with.
SimTime RtcCalendar::elapsed(SimTime now) const
{
    return running_ ? std::max(now - base_time_, stopped_phase_) : stopped_phase_;
}

RtcCalendar::Seconds RtcCalendar::value(SimTime now) const
{
    return base_ + floor<seconds>(elapsed(now));
}

SimTime RtcCalendar::sub_second(SimTime now) const
{
    const SimTime counted = elapsed(now);
    return counted - floor<seconds>(counted);
}

std::optional<SimTime> RtcCalendar::time_of(Seconds value) const
{
    if (!running_) return std::nullopt;
    return base_time_ + SimTime{value - base_};
}

std::optional<SimTime> RtcCalendar::next_step(SimTime now) const
{
    if (!running_) return std::nullopt;
    return base_time_ + floor<seconds>(elapsed(now)) + seconds{1};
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

void RtcCalendar::run(bool on, SimTime at)
{
    if (on == running_) return;
    if (on) {
        base_time_ = at - stopped_phase_;
    } else {
        const SimTime counted = elapsed(at);
        const seconds whole = floor<seconds>(counted);
        base_ += whole;
        stopped_phase_ = counted - whole;
    }
    running_ = on;
}

// ---- The module ----------------------------------------------------------------

// Write-complete (HIB_CONTROL bit 31), the counters and the calendar words
// are worked out when read; the load registers keep a value only while the
// lock is open.
const Register<Hibernation> Hibernation::kRegisters[] = {
    {.offset = kRtcCounter, .name = "HIB_RTC_COUNTER", .access = Access::ReadOnly,
     .on_read = &Hibernation::read_rtc_counter},
    {.offset = 0x004, .name = "HIB_RTC_MATCH0"},
    {.offset = kRtcLoad, .name = "HIB_RTC_LOAD", .on_write = &Hibernation::write_rtc_load},
    {.offset = kControl, .name = "HIB_CONTROL", .writable = ~kWriteComplete, .on_read = &Hibernation::read_control,
     .on_write = &Hibernation::write_control},
    {.offset = kIntMask, .name = "HIB_INT_MASK", .writable = kInterruptBits},
    {.offset = 0x018, .name = "HIB_RAW_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &Hibernation::read_raw_interrupts},
    {.offset = 0x01C, .name = "HIB_MASKED_INT_STATUS", .access = Access::ReadOnly,
     .on_read = &Hibernation::read_masked_interrupts},
    {.offset = kIntClear, .name = "HIB_INT_CLEAR", .writable = kInterruptBits, .access = Access::WriteOnly,
     .on_write = &Hibernation::clear_interrupts},
    {.offset = 0x024, .name = "HIB_RTC_TRIM", .reset = kRtcTrimReset, .writable = 0xFFFF},
    {.offset = kRtcSubSeconds, .name = "HIB_RTC_SUBSECONDS", .writable = kSubSecondMatch,
     .on_read = &Hibernation::read_sub_seconds},
    {.offset = 0x02C, .name = "HIB_IO", .writable = 0xFF},
    {.offset = kData, .name = "HIB_DATA", .count = 16},
    {.offset = kCalControl, .name = "HIB_CAL_CONTROL", .on_write = &Hibernation::run_state_changed},
    {.offset = kCalTime, .name = "HIB_CAL_TIME", .access = Access::ReadOnly, .on_read = &Hibernation::read_time},
    {.offset = kCalDate, .name = "HIB_CAL_DATE", .access = Access::ReadOnly, .on_read = &Hibernation::read_date,
     .on_debug_read = &Hibernation::peek_date},
    {.offset = kCalLoadTime, .name = "HIB_CAL_LOAD_TIME", .on_write = &Hibernation::write_load_time},
    {.offset = kCalLoadDate, .name = "HIB_CAL_LOAD_DATE", .on_write = &Hibernation::write_load_date},
    {.offset = kCalMatchTime, .name = "HIB_CAL_MATCH_TIME", .writable = 0x005F3F3F},
    {.offset = kCalMatchDate, .name = "HIB_CAL_MATCH_DATE", .writable = 0x1F},
    {.offset = kWriteLock, .name = "HIB_WRITE_LOCK"},
    {.offset = 0x400, .name = "HIB_TAMPER_CTRL"},
    {.offset = 0x404, .name = "HIB_TAMPER_STATUS", .access = Access::ReadOnly},
    {.offset = 0x410, .name = "HIB_TAMPER_IO", .count = 4},
    {.offset = 0x4E0, .name = "HIB_TAMPER_LOG", .access = Access::ReadOnly, .count = 8},
    {.offset = kPeriphProperties, .name = "HIB_PERIPH_PROPERTIES", .reset = kPropertiesTamperAndWake,
     .access = Access::ReadOnly},
    {.offset = kClockControl, .name = "HIB_CLOCK_CONTROL"},
};

Hibernation::Hibernation() : Hibernation(Config{}) {}

Hibernation::Hibernation(Config config) : RegisterModel(kRegisters), config_(config) { on_reset(); }

void Hibernation::on_reset()
{
    present_ = SimTime{0};
    rtc_alarm_ = false;
    write_done_at_ = SimTime{0};
    interrupts_cleared_at_ = SimTime::min();
    oscillator_enabled_at_.reset();
    hibernate_request_.reset();
    hibernating_ = false;
    external_wake_ = false;
    wake_pin_at_.reset();
    calendar_ = RtcCalendar{};
    calendar_.set(kResetDate, Saturday, SimTime{0});
}

std::string Hibernation::element_name(const Register<Hibernation>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return std::string(row.name) + std::to_string(index);
}

bool Hibernation::in_slow_domain(std::uint32_t offset) const
{
    return listed(offset) && offset != kClockControl && offset != kPeriphProperties;
}

// A write to the slow domain drops write-complete until the slow clock has
// taken it: the clock that runs before the write, or the one the write starts.
bool Hibernation::write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now)
{
    if (!in_slow_domain(offset)) return RegisterModel::write_lanes(offset, value, lanes, now);
    if (!write_complete(now) &&
        log().misuse(name(), fmt::format("write to {} while write-complete (HIB_CONTROL bit 31) is low",
                                         register_name(offset)))) {
        return false;
    }
    const std::optional<SimTime> clock_before = oscillator_running_from();
    if (!RegisterModel::write_lanes(offset, value, lanes, now)) return false;
    const std::optional<SimTime> clock = clock_before ? clock_before : oscillator_running_from();
    write_done_at_ = clock ? std::max(now, *clock) + config_.write_delay : kForever;
    return true;
}

std::uint32_t Hibernation::read_control(unsigned, SimTime now)
{
    return control() | (write_complete(now) ? kWriteComplete : 0);
}

std::uint32_t Hibernation::read_time(unsigned, SimTime now) { return time_word(now); }

std::uint32_t Hibernation::read_rtc_counter(unsigned, SimTime now)
{
    return static_cast<std::uint32_t>(calendar_.value(now).time_since_epoch().count());
}

std::uint32_t Hibernation::read_sub_seconds(unsigned, SimTime now)
{
    const auto count = static_cast<std::uint32_t>(calendar_.sub_second(now).count() * kSlowClockHz /
                                                  SimTime{seconds{1}}.count());
    return (stored(kRtcSubSeconds) & kSubSecondMatch) | (count & kSubSecondCount);
}

std::uint32_t Hibernation::read_raw_interrupts(unsigned, SimTime now) { return raw_interrupts(now); }

// The write-complete interrupt: a write completed after the last clear.
std::uint32_t Hibernation::raw_interrupts(SimTime now) const
{
    const bool completed = write_done_at_ != kForever && write_done_at_ > interrupts_cleared_at_ &&
                           write_done_at_ <= now && write_done_at_ > SimTime{0};
    return (completed ? kWriteCompleteInterrupt : 0) | (rtc_alarm_ ? kRtcAlarmInterrupt : 0) |
           (external_wake_ ? kExternalWakeInterrupt : 0);
}

// In counter mode, when the count reaches HIB_RTC_MATCH0 with the sub-second
// count at its match value, if that lies ahead.
std::optional<SimTime> Hibernation::rtc_match_time(SimTime now) const
{
    if (!rtc_counting() || (cal_control() & kCalendarMode)) return std::nullopt;
    const auto count = static_cast<std::uint32_t>(calendar_.value(now).time_since_epoch().count());
    const std::uint32_t match = stored(kRtcMatch0);
    if (match < count) return std::nullopt;
    const std::uint32_t sub_second_match = (stored(kRtcSubSeconds) & kSubSecondMatch) >> kSubSecondMatchShift;
    const SimTime offset = SimTime{seconds{match - count}} +
                           SimTime{seconds{1}} * sub_second_match / kSlowClockHz - calendar_.sub_second(now);
    if (offset < SimTime{0}) return std::nullopt;
    return now + offset;
}

// In calendar mode, the next step of the calendar into the match second on
// the match day of the month, within the coming year and the reach of
// simulated time.
std::optional<SimTime> Hibernation::calendar_match_time(SimTime now) const
{
    if (!calendar_counting()) return std::nullopt;
    const std::uint32_t time = stored(kCalMatchTime);
    unsigned hour = kHours.get(time);
    if (twelve_hour_format()) {
        if (hour > 11) return std::nullopt;
        if (time & kPm) hour += 12;
    }
    const unsigned day = kDay.get(stored(kCalMatchDate));
    if (hour > 23 || kMinutes.get(time) > 59 || kSeconds.get(time) > 59 || day == 0) return std::nullopt;
    const seconds time_of_day = hours{hour} + minutes{kMinutes.get(time)} + seconds{kSeconds.get(time)};
    const sys_seconds current = calendar_.value(now);
    const year_month_day today{date_of(current)};
    year_month month = today.year() / today.month();
    for (int ahead = 0; ahead <= 12; ++ahead, month += months{1}) {
        const year_month_day candidate = month / std::chrono::day{day};
        if (!candidate.ok()) continue;
        const sys_seconds at = sys_days{candidate} + time_of_day;
        if (at <= current) continue;
        // Beyond the reach of simulated time (some 106 days), it never comes.
        if (at - current >= floor<seconds>(SimTime::max() - now)) return std::nullopt;
        return calendar_.time_of(at);
    }
    return std::nullopt;
}

void Hibernation::advance(SimTime now)
{
    if (now <= present_) return;
    for (const auto match : {rtc_match_time(present_), calendar_match_time(present_)}) {
        if (match && *match <= now) rtc_alarm_ = true;
    }
    present_ = now;
}

std::uint32_t Hibernation::read_masked_interrupts(unsigned index, SimTime now)
{
    return read_raw_interrupts(index, now) & stored(kIntMask);
}

bool Hibernation::interrupt_asserted(unsigned /*output*/) const
{
    return (raw_interrupts(present_) & stored(kIntMask)) != 0;
}

bool Hibernation::clear_interrupts(const RegisterWrite& write, SimTime now)
{
    if (write.value & kWriteCompleteInterrupt) interrupts_cleared_at_ = now;
    if (write.value & kRtcAlarmInterrupt) rtc_alarm_ = false;
    if (write.value & kExternalWakeInterrupt) external_wake_ = false;
    return true;
}

// Bit 6 starts or stops the oscillator; bit 0 the RTC; bit 1 asks the board
// to hibernate.
bool Hibernation::write_control(const RegisterWrite& write, SimTime now)
{
    const bool enabled = write.value & kClockEnable;
    if (enabled && !oscillator_enabled_at_) oscillator_enabled_at_ = now;
    if (!enabled) oscillator_enabled_at_.reset();
    follow_run_state(now);
    if (!(write.value & kHibernateRequest) || (write.old & kHibernateRequest)) return true;
    return request_hibernation(write.value, now);
}

bool Hibernation::request_hibernation(std::uint32_t control, SimTime now)
{
    const auto refused = [&](std::string_view why) {
        store(kControl, control & ~kHibernateRequest);
        return !log().misuse(name(), fmt::format("HIB_CONTROL bit 1 requests hibernation {}: nothing would wake "
                                                 "the board, so the request is not taken",
                                                 why));
    };
    if (!(control & kClockEnable)) return refused("with the module clock off (bit 6)");
    if (!(control & (kRtcWakeEnable | kPinWakeEnable)))
        return refused("with no wake enabled (bit 3 the RTC alarm, bit 4 the WAKE pin)");
    hibernate_request_ = now;
    hibernating_ = true;
    return true;
}

std::optional<SimTime> Hibernation::next_wake(SimTime now) const
{
    if (!hibernating_) return std::nullopt;
    if (wake_pin_at_) return wake_pin_at_;
    if (!(control() & kRtcWakeEnable)) return std::nullopt;
    const auto rtc = rtc_match_time(now);
    const auto calendar = calendar_match_time(now);
    if (rtc && calendar) return std::min(*rtc, *calendar);
    return rtc ? rtc : calendar;
}

// An alarm already raised when the request came does not wake the board:
// only one that rises while it hibernates.
std::optional<Hibernation::Wake> Hibernation::take_wake(SimTime now)
{
    if (!hibernating_ || hibernate_request_) return std::nullopt;
    const auto alarm = next_wake(present_);
    advance(now);
    std::optional<Wake> wake;
    if (wake_pin_at_ && *wake_pin_at_ <= now) {
        wake = Wake{*wake_pin_at_, "the WAKE pin"};
        external_wake_ = true;
    } else if ((control() & kRtcWakeEnable) && alarm && *alarm <= now) {
        wake = Wake{*alarm, "the RTC alarm"};
    }
    if (!wake) return std::nullopt;
    hibernating_ = false;
    wake_pin_at_.reset();
    store(kControl, control() & ~kHibernateRequest);
    return wake;
}

void Hibernation::drive_wake_pin(bool level, SimTime now)
{
    if (!level && hibernating_ && (control() & kPinWakeEnable) && !wake_pin_at_) wake_pin_at_ = now;
}

bool Hibernation::run_state_changed(const RegisterWrite&, SimTime now)
{
    follow_run_state(now);
    return true;
}

bool Hibernation::write_rtc_load(const RegisterWrite& write, SimTime now)
{
    const sys_seconds value{seconds{write.value}};
    calendar_.set(value, weekday{date_of(value)}, counting_time(now));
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
        (this->*load)(write.value, counting_time(now));
    } else {
        store(offset, write.old);
    }
    return true;
}

// The flags rise on their own, and the calendar words step every second
// while the calendar counts (they are worked out from the time of each read).
std::optional<SimTime> Hibernation::next_event(SimTime now) const
{
    std::optional<SimTime> next = rtc_counting() ? calendar_.next_step(now) : std::nullopt;
    const SimTime oscillator = oscillator_running_from().value_or(kForever);
    const SimTime match = rtc_match_time(now).value_or(kForever);
    const SimTime calendar_match = calendar_match_time(now).value_or(kForever);
    for (SimTime t : {write_done_at_, write_complete_held_until_, time_valid_held_until_, date_valid_held_until_,
                      oscillator, match, calendar_match}) {
        if (t > now && t != kForever && (!next || t < *next)) next = t;
    }
    return next;
}

std::optional<SimTime> Hibernation::oscillator_running_from() const
{
    if (!oscillator_enabled_at_) return std::nullopt;
    return *oscillator_enabled_at_ + config_.oscillator_startup;
}

bool Hibernation::oscillator_running(SimTime now) const
{
    const auto from = oscillator_running_from();
    return from && now >= *from;
}

// When a count started or loaded at `now` begins: once the oscillator runs.
SimTime Hibernation::counting_time(SimTime now) const
{
    return std::max(now, oscillator_running_from().value_or(now));
}

bool Hibernation::rtc_counting() const { return (control() & kRtcEnable) && (control() & kClockEnable); }

bool Hibernation::calendar_counting() const { return rtc_counting() && (cal_control() & kCalendarMode); }

bool Hibernation::calendar_valid(SimTime now) const { return calendar_counting() && oscillator_running(now); }

bool Hibernation::write_complete(SimTime now) const
{
    return now >= write_done_at_ && now >= write_complete_held_until_;
}

bool Hibernation::twelve_hour_format() const { return !(cal_control() & k24HourFormat); }

void Hibernation::follow_run_state(SimTime now) { calendar_.run(rtc_counting(), counting_time(now)); }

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
    if (calendar_valid(now) && now >= time_valid_held_until_) word |= kValid;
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
    if (calendar_valid(now) && now >= date_valid_held_until_) word |= kValid;
    return word;
}

// A debugger's look does not count towards a torn read.
std::uint32_t Hibernation::peek_date(unsigned, SimTime now) { return date_word(now); }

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
