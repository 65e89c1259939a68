// Simulated time from the cycles executed at the system clock in force.
//
// The clock can change at run time (the firmware switches to the PLL), so time
// is kept as a start of the current clock segment plus the cycles since then
// at that segment's frequency.
#pragma once

#include <cstdint>
#include <limits>

#include "core/sim_time.hpp"

namespace sim {

// Where a run stops next, in cycles: `exact`, the run's own limit, reached
// exactly in either way of counting; `look`, the end of a slice, which block
// counting takes at the end of the block that reaches it.
struct CycleBudget {
    std::uint64_t exact = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t look = std::numeric_limits<std::uint64_t>::max();
};

class TimeBase {
public:
    explicit TimeBase(std::uint32_t hz = 16'000'000) : hz_(hz) {}

    std::uint64_t cycles() const { return cycles_; }
    std::uint32_t frequency_hz() const { return hz_; }
    SimTime now() const { return segment_start_ + cycles_to_time(cycles_ - segment_cycles_); }

    void add_cycles(std::uint64_t n) { cycles_ += n; }
    // From now on cycles count at hz.
    void set_frequency(std::uint32_t hz);
    // Cycles still to run at the current frequency until `t` is reached (0 if passed).
    std::uint64_t cycles_until(SimTime t) const;
    // The first cycle count whose time is `t` or later at the current
    // frequency (the count now if `t` has passed): the same wherever in the
    // current clock segment it is asked.
    std::uint64_t cycle_at(SimTime t) const;
    void reset(std::uint32_t hz);

private:
    SimTime cycles_to_time(std::uint64_t cycles) const;

    std::uint64_t cycles_ = 0;
    std::uint64_t segment_cycles_ = 0;
    SimTime segment_start_{0};
    std::uint32_t hz_;
};

}  // namespace sim
