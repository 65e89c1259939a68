// Simulated time: what the board's clocks have counted since reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sim {

// Simulated time since reset, in picoseconds (2^63 ps is about 106 days).
using SimTime = std::chrono::duration<std::int64_t, std::pico>;

// "12.000000000000 s": whole seconds and every picosecond after them.
std::string format_time(SimTime t);
// "3.210 s", "0.000125 s": seconds to the microsecond, without trailing zeros
// past the millisecond.
std::string format_short_time(SimTime t);

// Ticks of a clock of `hz` and the time they take. A day at 120 MHz is 10^13
// cycles, times 10^12 ps more than 64 bits: the products are taken wide.
enum class Rounding { Down, Up };
// The time `ticks` take: rounded down, the tick that ends the time lies
// within it; rounded up, the time reaches the end of the last tick.
SimTime time_of_ticks(std::uint64_t ticks, std::uint64_t hz, Rounding rounding = Rounding::Down);
// The ticks in `t`: rounded down, the whole ticks within it; rounded up, the
// ticks until one ends at or after it. t must not be negative.
std::uint64_t ticks_in(SimTime t, std::uint64_t hz, Rounding rounding = Rounding::Down);

}  // namespace sim
