// The core's system tick timer: a 24-bit down-counter with its control,
// reload, current value and calibration registers (STCTRL, STRELOAD,
// STCURRENT, STCALIB in the system control space).
//
// While enabled it counts at the processor clock (STCTRL CLKSOURCE 1) or at
// the board's reference clock, the precision internal oscillator divided by
// four (4 MHz). Counting from 1 to 0 sets COUNTFLAG and, with TICKINT, makes
// the SysTick exception pending; the count after 0 loads STRELOAD, so the
// period is STRELOAD + 1 counts. A STRELOAD of 0 stops it at 0. Reading
// STCTRL clears COUNTFLAG; writing STCURRENT (any value) clears the counter
// and COUNTFLAG. The counter follows the processor clock across a change
// (set_processor_clock at the time of the change).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/sim_time.hpp"

namespace sim {

class SysTick {
public:
    static constexpr std::uint32_t kReferenceHz = 4'000'000;
    static constexpr std::uint32_t kEnable = 1u << 0;
    static constexpr std::uint32_t kTickInt = 1u << 1;
    static constexpr std::uint32_t kClockSource = 1u << 2;
    static constexpr std::uint32_t kCountFlag = 1u << 16;
    static constexpr std::uint32_t kCounterMask = 0x00FFFFFF;

    // The registers to their reset state; the processor clock stays.
    void reset();

    // Catches up to `now`; true when the exception became pending since.
    bool advance(SimTime now);
    // When the counter next counts from 1 to 0 with its exception enabled.
    std::optional<SimTime> next_exception(SimTime now) const;
    // When the counter next counts from 1 to 0 (COUNTFLAG rises).
    std::optional<SimTime> next_wrap(SimTime now) const;

    std::uint32_t read_ctrl(SimTime now);  // clears COUNTFLAG
    std::uint32_t ctrl_without_clear() const;
    void write_ctrl(std::uint32_t value, SimTime now);
    std::uint32_t reload() const { return reload_; }
    void write_reload(std::uint32_t value, SimTime now);
    std::uint32_t read_current(SimTime now);
    void write_current(SimTime now);
    void set_processor_clock(std::uint32_t hz, SimTime now);

private:
    bool running() const { return (ctrl_ & kEnable) != 0; }
    std::uint32_t rate_hz() const { return (ctrl_ & kClockSource) ? processor_hz_ : kReferenceHz; }
    // Counts of the running clock in (anchor, t], and the time of count k.
    std::uint64_t counts_until(SimTime t) const;
    SimTime time_of_count(std::uint64_t k) const;
    // The counter's value k counts after the anchor, and the number of times
    // it counted from 1 to 0 in (0, k].
    std::uint32_t value_after(std::uint64_t k) const;
    std::uint64_t wraps_until(std::uint64_t k) const;
    // The first count after `k` that brings the counter from 1 to 0.
    std::optional<std::uint64_t> wrap_after(std::uint64_t k) const;
    // The counter restarts its reckoning at `now` from its value then.
    void anchor(SimTime now);

    std::uint32_t ctrl_ = 0;  // ENABLE, TICKINT, CLKSOURCE
    bool count_flag_ = false;
    std::uint32_t reload_ = 0;
    std::uint32_t processor_hz_ = 16'000'000;
    SimTime anchor_time_{0};
    std::uint32_t anchor_value_ = 0;
    std::uint64_t counted_ = 0;  // counts since the anchor already looked at
};

}  // namespace sim
