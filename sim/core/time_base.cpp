#include "core/time_base.hpp"

#include <algorithm>

namespace sim {

SimTime TimeBase::cycles_to_time(std::uint64_t cycles) const { return time_of_ticks(cycles, hz_); }

void TimeBase::set_frequency(std::uint32_t hz)
{
    if (hz == hz_ || hz == 0) return;
    segment_start_ = now();
    segment_cycles_ = cycles_;
    hz_ = hz;
}

std::uint64_t TimeBase::cycles_until(SimTime t) const
{
    const SimTime current = now();
    if (t <= current) return 0;
    // Round up: the cycle that reaches t is the one that ends at or after it.
    return ticks_in(t - current, hz_, Rounding::Up);
}

std::uint64_t TimeBase::cycle_at(SimTime t) const
{
    if (t <= now()) return cycles_;
    return std::max(cycles_, segment_cycles_ + ticks_in(t - segment_start_, hz_, Rounding::Up));
}

void TimeBase::reset(std::uint32_t hz)
{
    cycles_ = 0;
    segment_cycles_ = 0;
    segment_start_ = SimTime(0);
    hz_ = hz;
}

}  // namespace sim
