#include "core/time_base.hpp"

#include <algorithm>

namespace sim {

namespace {
constexpr std::int64_t kPicosPerSecond = 1'000'000'000'000;
// A day at 120 MHz is 10^13 cycles; times 10^12 ps it needs more than 64 bits.
__extension__ using Wide = unsigned __int128;
}

SimTime TimeBase::cycles_to_time(std::uint64_t cycles) const
{
    const auto picos = static_cast<Wide>(cycles) * kPicosPerSecond / hz_;
    return SimTime(static_cast<std::int64_t>(picos));
}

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
    const auto picos = static_cast<Wide>((t - current).count());
    // Round up: the cycle that reaches t is the one that ends at or after it.
    return static_cast<std::uint64_t>((picos * hz_ + kPicosPerSecond - 1) / kPicosPerSecond);
}

std::uint64_t TimeBase::cycle_at(SimTime t) const
{
    if (t <= now()) return cycles_;
    const auto picos = static_cast<Wide>((t - segment_start_).count());
    const auto since_segment = static_cast<std::uint64_t>((picos * hz_ + kPicosPerSecond - 1) / kPicosPerSecond);
    return std::max(cycles_, segment_cycles_ + since_segment);
}

void TimeBase::reset(std::uint32_t hz)
{
    cycles_ = 0;
    segment_cycles_ = 0;
    segment_start_ = SimTime(0);
    hz_ = hz;
}

}  // namespace sim
