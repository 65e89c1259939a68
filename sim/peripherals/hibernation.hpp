// The hibernation module at 0x400FC000: control with its write-complete flag
// and the module clock enable, the RTC counter and its calendar (time and date
// words counting in simulated time), the calendar load registers behind the
// write lock, interrupts, battery-backed memory, tamper, and the clock control.
// Register by register see hibernation.cpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/register_table.hpp"

namespace sim {

// The RTC's calendar: a date and time that runs in simulated time while the
// RTC counts. Nothing ticks; the value is worked out from `now` when asked for.
// The day of the week is a counter of its own, as in the device: it is loaded
// with the date and steps with every midnight, whether or not the loaded value
// matched the date.
class RtcCalendar {
public:
    using Seconds = std::chrono::sys_seconds;

    Seconds value(SimTime now) const;
    // The part of the current second already counted.
    SimTime sub_second(SimTime now) const;
    std::chrono::weekday weekday(SimTime now) const;
    bool running() const { return running_; }

    // A whole new value; the seconds divider restarts at `now`.
    void set(Seconds value, std::chrono::weekday weekday, SimTime now);
    // Replaces the time of day and keeps the date; the seconds divider restarts.
    // A time of 24 h or more carries into the following days.
    void set_time_of_day(std::chrono::seconds time_of_day, SimTime now);
    // Replaces the date and keeps the time of day and the divider's phase.
    void set_date(std::chrono::sys_days date, std::chrono::weekday weekday, SimTime now);
    // Starts or stops the count at `at` (a start may lie ahead: the count
    // stands until then); a stopped count keeps the part of a second it had.
    void run(bool on, SimTime at);
    // While running, when the value next steps to the following second.
    std::optional<SimTime> next_step(SimTime now) const;
    // While running, when the value steps to `value`.
    std::optional<SimTime> time_of(Seconds value) const;

private:
    SimTime elapsed(SimTime now) const;

    Seconds base_{};           // the value at base_time_
    SimTime base_time_{0};     // while running: when the count stood at base_
    SimTime stopped_phase_{0};  // the part of a second counted when last stopped
    bool running_ = false;
    std::chrono::days weekday_offset_{0};  // loaded weekday minus the date's own, 0-6
};

class Hibernation final : public RegisterModel<Hibernation> {
public:
    // Register offsets.
    static constexpr std::uint32_t kRtcCounter = 0x000;
    static constexpr std::uint32_t kRtcLoad = 0x00C;
    static constexpr std::uint32_t kControl = 0x010;
    static constexpr std::uint32_t kIntClear = 0x020;
    static constexpr std::uint32_t kRtcSubSeconds = 0x028;
    static constexpr std::uint32_t kData = 0x030;  // 16 words of battery-backed memory
    static constexpr std::uint32_t kCalControl = 0x300;
    static constexpr std::uint32_t kCalTime = 0x310;
    static constexpr std::uint32_t kCalDate = 0x314;
    static constexpr std::uint32_t kCalLoadTime = 0x320;
    static constexpr std::uint32_t kCalLoadDate = 0x324;
    static constexpr std::uint32_t kWriteLock = 0x360;
    static constexpr std::uint32_t kPeriphProperties = 0xFC0;
    static constexpr std::uint32_t kClockControl = 0xFC8;
    // HIB_CONTROL: the last write has reached the slow clock domain.
    static constexpr std::uint32_t kWriteComplete = 1u << 31;
    // HIB_CAL_TIME and HIB_CAL_DATE: the word holds a valid value.
    static constexpr std::uint32_t kValid = 1u << 31;

    // HIB_WRITE_LOCK opens the calendar load registers only while it holds this.
    static constexpr std::uint32_t kWriteLockKey = 0xA3359554;

    // One period of the module's 32.768 kHz clock (30.517578125 us).
    static constexpr SimTime kSlowClockPeriod{30'517'578};
    // For the holds below: the flag stays low for ever.
    static constexpr SimTime kForever = SimTime::max();

    struct Config {
        // Time the slow clock domain takes to accept a write (write-complete
        // low), counted on the running 32.768 kHz clock: about three periods.
        SimTime write_delay = 3 * kSlowClockPeriod;
        // Time from the module clock enable (HIB_CONTROL bit 6) being set to
        // the 32.768 kHz oscillator running. A crystal takes hundreds of
        // milliseconds; the default takes it as running at once, so that runs
        // keep their timing, and a test sets a real start-up to see a driver
        // wait it out.
        SimTime oscillator_startup{0};
    };

    // (Two constructors: a default argument could not use Config's member
    // initialisers before the class is complete.)
    Hibernation();
    explicit Hibernation(Config config);

    std::string_view name() const override { return "HIB"; }
    bool write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now) override;
    std::optional<SimTime> next_event(SimTime now) const override;
    // The line follows the masked interrupts (RTC alarm, write complete) as
    // of the last time the module caught up to (advance).
    void advance(SimTime now) override;
    bool interrupt_asserted(unsigned output) const override;

    // Whether the module is set to count as a calendar: RTC enabled, module
    // clock enabled, calendar mode (it counts once the oscillator runs).
    bool calendar_counting() const;

    // ---- Hibernation ----
    // The time of a hibernation request (HIB_CONTROL bit 1) not yet taken; the
    // board then removes the processor's power. Taking it clears it.
    std::optional<SimTime> take_hibernate_request() { return std::exchange(hibernate_request_, std::nullopt); }
    bool hibernating() const { return hibernating_; }
    // While hibernating: when the RTC alarm wakes the board (with HIB_CONTROL
    // bit 3), if it will.
    std::optional<SimTime> next_wake(SimTime now) const;
    // While hibernating: the wake up to `now` (the RTC alarm, or the WAKE pin
    // with bit 4), with what woke it; the module leaves hibernation and the
    // raw status tells the next start why. Taking it clears it.
    struct Wake {
        SimTime at;
        std::string by;  // "the RTC alarm", "the WAKE pin"
    };
    std::optional<Wake> take_wake(SimTime now);
    // The WAKE pin (active low) driven from outside at `now`.
    void drive_wake_pin(bool level, SimTime now);

    // ---- Controls for tests ----
    // Sets the running calendar to `value` at `now`, with the weekday that
    // belongs to the date; the seconds divider restarts.
    void set_calendar(std::chrono::sys_seconds value, SimTime now);
    std::chrono::sys_seconds calendar(SimTime now) const { return calendar_.value(now); }
    // Once HIB_CAL_DATE has been read `reads` more times (at least 1), the
    // calendar jumps to the next midnight at once, as if the day had ended
    // right after that read: the time and date words read next belong to the
    // following day.
    void change_date_after_reads(unsigned reads);
    // Keep a flag low until the simulated time `until` (kForever: for ever);
    // a time already passed lifts the hold.
    void hold_write_complete_low(SimTime until) { write_complete_held_until_ = until; }
    void hold_time_valid_low(SimTime until) { time_valid_held_until_ = until; }
    void hold_date_valid_low(SimTime until) { date_valid_held_until_ = until; }
    // HIB_CAL_TIME and HIB_CAL_DATE read exactly these words, valid flags and
    // unused bits included, until released; the calendar runs on underneath.
    // For words the counter never produces (a PM flag in 24-hour format).
    void force_words(std::uint32_t time, std::uint32_t date);
    void release_words();

private:
    friend class RegisterModel<Hibernation>;
    static const Register<Hibernation> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(write_done_at_, interrupts_cleared_at_, present_, rtc_alarm_, oscillator_enabled_at_, calendar_,
          hibernate_request_, hibernating_, external_wake_, wake_pin_at_);
    }

    std::uint32_t read_control(unsigned index, SimTime now);
    std::uint32_t read_rtc_counter(unsigned index, SimTime now);
    std::uint32_t read_sub_seconds(unsigned index, SimTime now);
    std::uint32_t read_raw_interrupts(unsigned index, SimTime now);
    std::uint32_t raw_interrupts(SimTime now) const;
    std::optional<SimTime> rtc_match_time(SimTime now) const;
    std::optional<SimTime> calendar_match_time(SimTime now) const;
    std::uint32_t read_masked_interrupts(unsigned index, SimTime now);
    std::uint32_t read_time(unsigned index, SimTime now);
    std::uint32_t read_date(unsigned index, SimTime now);
    std::uint32_t peek_date(unsigned index, SimTime now);
    bool write_control(const RegisterWrite& write, SimTime now);
    bool request_hibernation(std::uint32_t control, SimTime now);
    bool run_state_changed(const RegisterWrite& write, SimTime now);
    bool write_rtc_load(const RegisterWrite& write, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    bool write_load_time(const RegisterWrite& write, SimTime now);
    bool write_load_date(const RegisterWrite& write, SimTime now);
    bool take_load(std::uint32_t offset, const RegisterWrite& write, void (Hibernation::*load)(std::uint32_t, SimTime),
                   SimTime now);
    std::string element_name(const Register<Hibernation>& row, unsigned index) const override;
    void on_reset() override;

    std::uint32_t control() const { return stored(kControl); }
    std::uint32_t cal_control() const { return stored(kCalControl); }
    bool in_slow_domain(std::uint32_t offset) const;
    bool write_complete(SimTime now) const;
    std::optional<SimTime> oscillator_running_from() const;
    bool oscillator_running(SimTime now) const;
    SimTime counting_time(SimTime now) const;
    bool rtc_counting() const;
    bool calendar_valid(SimTime now) const;
    bool load_registers_open() const { return stored(kWriteLock) == kWriteLockKey; }
    bool twelve_hour_format() const;
    void follow_run_state(SimTime now);

    std::uint32_t time_word(SimTime now) const;
    std::uint32_t date_word(SimTime now) const;
    void load_time(std::uint32_t word, SimTime now);
    void load_date(std::uint32_t word, SimTime now);

    Config config_;

    SimTime write_done_at_{0};  // kForever: no clock runs to take the write
    SimTime interrupts_cleared_at_ = SimTime::min();
    SimTime present_{0};
    bool rtc_alarm_ = false;
    std::optional<SimTime> hibernate_request_;
    bool hibernating_ = false;
    bool external_wake_ = false;            // HIB_RAW_INT_STATUS bit 3
    std::optional<SimTime> wake_pin_at_;    // a wake by the pin not yet taken
    std::optional<SimTime> oscillator_enabled_at_;  // nullopt while the module clock enable is clear
    RtcCalendar calendar_;

    // Test controls.
    SimTime write_complete_held_until_ = SimTime::min();
    SimTime time_valid_held_until_ = SimTime::min();
    SimTime date_valid_held_until_ = SimTime::min();
    std::optional<unsigned> date_reads_before_change_;
    std::optional<std::uint32_t> forced_time_;
    std::optional<std::uint32_t> forced_date_;
};

}  // namespace sim
