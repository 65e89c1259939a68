// A 16/32-bit general-purpose timer block (timers 0 to 7): timer A and
// timer B, concatenated into one 32-bit timer or split into two 16-bit timers
// with 8-bit prescalers, each one-shot or periodic, counting up or down, with
// time-out and match interrupts on two lines to the interrupt controller (A's
// and B's); edge count and edge time capture from the CCP pins, PWM on them,
// wait-on-trigger chaining and the real-time clock mode. Register by register
// see general_purpose_timer.cpp.
//
// Nothing ticks: each running timer keeps where it stood at an anchor tick of
// its counting clock (the system clock, or the alternate clock when
// TIMER_CLOCK_CONFIG selects it) and works out its count and its events from
// the ticks since. The next time-out or match is an event on the time base,
// so its interrupt pends on the cycle it happens in both ways of counting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/register_table.hpp"
#include "core/signal.hpp"
#include "peripherals/tick_clock.hpp"

namespace sim {

class GeneralPurposeTimer final : public RegisterModel<GeneralPurposeTimer> {
public:
    // Register offsets.
    static constexpr std::uint32_t kConfig = 0x000;
    static constexpr std::uint32_t kModeA = 0x004;
    static constexpr std::uint32_t kModeB = 0x008;
    static constexpr std::uint32_t kControl = 0x00C;
    static constexpr std::uint32_t kSync = 0x010;
    static constexpr std::uint32_t kIntMask = 0x018;
    static constexpr std::uint32_t kRawIntStatus = 0x01C;
    static constexpr std::uint32_t kIntClear = 0x024;
    static constexpr std::uint32_t kIntervalLoadA = 0x028;
    static constexpr std::uint32_t kIntervalLoadB = 0x02C;
    static constexpr std::uint32_t kMatchA = 0x030;
    static constexpr std::uint32_t kMatchB = 0x034;
    static constexpr std::uint32_t kPrescaleA = 0x038;
    static constexpr std::uint32_t kPrescaleB = 0x03C;
    static constexpr std::uint32_t kPrescaleMatchA = 0x040;
    static constexpr std::uint32_t kPrescaleMatchB = 0x044;
    static constexpr std::uint32_t kTimerA = 0x048;
    static constexpr std::uint32_t kTimerB = 0x04C;
    static constexpr std::uint32_t kValueA = 0x050;
    static constexpr std::uint32_t kValueB = 0x054;
    static constexpr std::uint32_t kClockConfig = 0xFC8;

    // The interrupt bits (TIMER_INT_MASK, _RAW_INT_STATUS, _INT_CLEAR).
    static constexpr std::uint32_t kTimeoutA = 1u << 0;
    static constexpr std::uint32_t kCaptureMatchA = 1u << 1;
    static constexpr std::uint32_t kCaptureEventA = 1u << 2;
    static constexpr std::uint32_t kRtcInterrupt = 1u << 3;
    static constexpr std::uint32_t kMatchInterruptA = 1u << 4;
    static constexpr std::uint32_t kTimeoutB = 1u << 8;
    static constexpr std::uint32_t kCaptureMatchB = 1u << 9;
    static constexpr std::uint32_t kCaptureEventB = 1u << 10;
    static constexpr std::uint32_t kMatchInterruptB = 1u << 11;
    // The interrupt outputs: A's interrupts on output 0, B's on output 1.
    static constexpr unsigned kLineA = 0;
    static constexpr unsigned kLineB = 1;

    // `index`: the block's number (TIMER0 to TIMER7); the counting clocks
    // are the system clock, and the alternate clock (the 16 MHz precision
    // oscillator until the board says otherwise).
    GeneralPurposeTimer(unsigned index, std::uint32_t system_clock_hz);

    std::string_view name() const override { return name_; }
    void advance(SimTime now) override;
    // The next tick of a running timer: its count changes on every one.
    std::optional<SimTime> next_event(SimTime now) const override;
    // A's interrupts drive output 0, B's output 1.
    bool interrupt_asserted(unsigned output) const override;
    std::string interrupt_output_name(unsigned output) const override;
    // The next time-out or match that raises an unmasked interrupt of the output.
    std::optional<SimTime> next_interrupt_event(unsigned output, SimTime now) const override;

    // The clocks change at `now` (the count goes on from where it stood).
    void set_system_clock(std::uint32_t hz, SimTime now);
    void set_alternate_clock(std::uint32_t hz, SimTime now);
    // The block's clock stops (its sleep-mode gate is off while the core
    // sleeps) or runs again at `now`: the counts stand meanwhile.
    void hold_clock(bool held, SimTime now);

    // The capture/compare pins: CCP0 is timer A's, CCP1 timer B's.
    // The level on a CCP pin changed at `now` (the pin is muxed to the timer):
    // an edge a timer in a capture mode counts or times.
    void ccp_input(unsigned ccp, bool level, SimTime now);
    // The level a running PWM drives on its CCP pin; nullopt where the timer
    // does not drive the pin (it is an input, or the timer is off).
    std::optional<bool> ccp_output(unsigned ccp) const;
    // The next change of a PWM output after `now`; the board asks only while
    // the pin carries it (an edge costs a stop of the run).
    std::optional<SimTime> next_output_edge(unsigned ccp, SimTime now) const;
    // Either timer running in PWM mode, whose pins may have edges to come.
    bool making_pwm() const;
    // Published on every change of a PWM output: the CCP, its level, the time.
    Signal<unsigned, bool, SimTime> output_changed;

    // The daisy chain: the last timer of this block (B split, A concatenated)
    // timed out at the time given (published); the one before in the chain
    // timed out (taken: a timer A waiting on the trigger starts counting).
    Signal<SimTime> chain_timeout;
    void chain_trigger(SimTime at);
    // Whether timer A waits on the block before it; when this block's last
    // timer next times out (for the board to look then).
    bool waits_on_previous() const { return timers_[A].armed; }
    std::optional<SimTime> next_chain_timeout(SimTime now) const;

    // The trigger the ADC takes (TIMER_CTL's output trigger enables with the
    // events TIMER_ADC_EVENT selects): the timer (0 A, 1 B) and the time of
    // each event. Nothing on this board takes it yet.
    Signal<unsigned, SimTime> adc_trigger;

private:
    friend class RegisterModel<GeneralPurposeTimer>;
    static const Register<GeneralPurposeTimer> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(system_clock_, alternate_clock_, use_alternate_clock_, timers_, raw_, present_);
    }

    enum Half : unsigned { A = 0, B = 1 };
    // What a timer does, from TIMER_CONFIG and its mode.
    enum class Kind : std::uint8_t { Interval, EdgeCount, EdgeTime, Pwm, Rtc };

    // How a timer counts, as its registers set it when it was anchored. The
    // count is reckoned as the distance to the next time-out: a down-counter
    // stands at that distance, an up-counter at the load less it. After the
    // time-out (distance 0) the next tick reloads the distance `load`, so a
    // period is load + 1 ticks. A split timer's prescaler is part of the
    // count: counting down it divides the clock (the 16-bit count steps every
    // prescale + 1 ticks), counting up it holds the count's top 8 bits.
    struct Shape {
        Kind kind = Kind::Interval;
        std::uint64_t load = 0;
        std::optional<std::uint64_t> match;  // the distance at which a match interrupt rises
        bool down = true;
        bool periodic = true;
        bool split = false;
        std::uint32_t prescale = 0;  // split, counting down: ticks per count, less one
        bool extended = false;       // split: the prescaler holds the top 8 bits of a 24-bit count
        std::uint64_t capture_match = 0;          // edge count: the count that ends it
        std::optional<std::uint64_t> pwm_fall;    // PWM: the distance at which the output falls
        bool pwm_always_high = false;             // PWM: a match beyond the load is never reached

        std::uint64_t count_of(std::uint64_t distance) const { return down ? distance : load - distance; }
        std::uint64_t distance_of(std::uint64_t count) const { return down ? count : load - count; }
    };
    struct Timer {
        bool running = false;
        Shape shape;
        std::uint64_t anchor_tick = 0;      // a tick of the counting clock
        std::uint64_t anchor_distance = 0;  // the distance to the time-out then
        std::uint64_t counted = 0;          // ticks after the anchor already looked at
        std::uint64_t stopped_count = 0;    // the count while not running (and an edge count's count)
        std::uint32_t captured = 0;         // edge time: the count at the last edge (TIMER_n)
        bool armed = false;                 // enabled, waiting on the trigger to start
        bool output = false;                // the level on the CCP pin
    };

    std::uint32_t read_raw(unsigned index, SimTime now);
    std::uint32_t read_masked(unsigned index, SimTime now);
    std::uint32_t read_timer_a(unsigned, SimTime now) { return timer_register(A, now); }
    std::uint32_t read_timer_b(unsigned, SimTime now) { return timer_register(B, now); }
    std::uint32_t read_value_a(unsigned, SimTime now) { return value_register(A, now); }
    std::uint32_t read_value_b(unsigned, SimTime now) { return value_register(B, now); }
    std::uint32_t read_rtc_predivide(unsigned, SimTime now);
    bool write_config(const RegisterWrite& write, SimTime now);
    bool write_mode_a(const RegisterWrite& write, SimTime now) { return write_mode(A, write, now); }
    bool write_mode_b(const RegisterWrite& write, SimTime now) { return write_mode(B, write, now); }
    bool write_mode(Half half, const RegisterWrite& write, SimTime now);
    bool write_control(const RegisterWrite& write, SimTime now);
    bool write_sync(const RegisterWrite& write, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    bool write_count_setting(const RegisterWrite& write, SimTime now);
    bool write_value_a(const RegisterWrite& write, SimTime now) { return load_value(A, write.value, now); }
    bool write_value_b(const RegisterWrite& write, SimTime now) { return load_value(B, write.value, now); }
    bool write_clock_config(const RegisterWrite& write, SimTime now);
    void on_reset() override;

    bool split() const;
    bool in_use(Half half) const { return half == A || split(); }
    bool enabled(Half half) const;
    std::uint32_t mode(Half half) const { return stored(half == A ? kModeA : kModeB); }
    Shape shape_from_registers(Half half) const;
    Kind kind_of(Half half) const;
    bool check_mode(Half half, SimTime now);
    std::uint32_t match_bit(Half half) const;
    bool timeout_raises(Half half) const;
    void raise(Half half, std::uint32_t bits, std::uint32_t adc_event, SimTime at);
    bool reconfigured_while_enabled(std::string_view what);
    const TickClock& clock() const { return use_alternate_clock_ ? alternate_clock_ : system_clock_; }

    // The counting itself.
    std::uint64_t distance_after(const Timer& timer, std::uint64_t ticks) const;
    std::uint64_t first_timeout(const Timer& timer) const;
    std::optional<std::uint64_t> first_match(const Timer& timer) const;
    static std::uint64_t events_through(std::optional<std::uint64_t> first, std::uint64_t period, std::uint64_t ticks);
    std::uint64_t ticks_now(const Timer& timer, SimTime now) const;
    std::uint64_t count_now(Half half, SimTime now) const;
    void start(Half half, SimTime now);
    void start_counting(Half half, SimTime now);
    void count_edge(Half half, SimTime now);
    bool edge_selected(Half half, bool level) const;
    std::optional<std::uint64_t> next_timeout_after(const Timer& timer, std::uint64_t ticks) const;
    std::optional<SimTime> timeout_time_after(Half half, std::uint64_t ticks) const;
    void timed_out_at(Half half, SimTime at);
    bool output_level(const Timer& timer, std::uint64_t ticks) const;
    std::optional<std::uint64_t> next_output_tick(const Timer& timer, std::uint64_t after) const;
    void emit_output_edges(Half half, std::uint64_t through);
    void set_output(Half half, bool level, SimTime at, bool always = false);
    void stop(Half half, SimTime now);
    void anchor(Half half, std::uint64_t count, SimTime now);
    void reanchor_all(SimTime now);
    void carry_counts_over(SimTime now, const std::function<void()>& change);
    bool load_value(Half half, std::uint32_t value, SimTime now);
    void catch_up(Half half, SimTime now);
    std::optional<SimTime> next_interrupt(Half half, SimTime now) const;

    // The count as the registers show it.
    std::uint32_t timer_register(Half half, SimTime now);
    std::uint32_t value_register(Half half, SimTime now);
    std::uint32_t shown(const Shape& shape, std::uint64_t count) const;
    std::uint64_t count_from_register(const Shape& shape, std::uint32_t value) const;

    std::string name_;
    TickClock system_clock_;
    TickClock alternate_clock_;
    bool use_alternate_clock_ = false;
    bool clock_held_ = false;
    std::array<Timer, 2> timers_{};
    std::uint32_t raw_ = 0;  // TIMER_RAW_INT_STATUS
    SimTime present_{0};
};

}  // namespace sim
