// The ticks of a block's counting clock, as a grid in simulated time: tick n
// of a clock that has run at `hz` since `epoch` falls at epoch + n / hz,
// rounded down to the picosecond. That is where the time base puts the cycles
// of the system clock, so a counter on the system clock counts on the very
// cycles the core runs, and an event `n` ticks ahead is `n` cycles ahead.
#pragma once

#include <cstdint>
#include <optional>

#include "core/sim_time.hpp"

namespace sim {

class TickClock {
public:
    TickClock() = default;
    TickClock(std::uint32_t hz, SimTime epoch) : hz_(hz), epoch_(epoch) {}

    std::uint32_t hz() const { return hz_; }
    SimTime epoch() const { return epoch_; }
    // The last tick at or before `t` (0 before the first).
    std::uint64_t ticks_by(SimTime t) const
    {
        if (t < epoch_ || hz_ == 0) return 0;
        return ticks_in(t - epoch_ + SimTime{1}, hz_, Rounding::Up) - 1;
    }
    SimTime time_of(std::uint64_t tick) const { return epoch_ + time_of_ticks(tick, hz_); }
    // The time of `tick`, or nullopt for a tick beyond the reach of simulated
    // time (some 106 days), which never comes.
    std::optional<SimTime> time_within_reach(std::uint64_t tick) const
    {
        constexpr std::uint64_t kPicoseconds = 1'000'000'000'000;
        const auto left = static_cast<std::uint64_t>((SimTime::max() - epoch_).count()) / kPicoseconds;
        if (hz_ == 0 || tick / hz_ >= left) return std::nullopt;
        return time_of(tick);
    }

private:
    std::uint32_t hz_ = 0;
    SimTime epoch_{0};
};

}  // namespace sim
