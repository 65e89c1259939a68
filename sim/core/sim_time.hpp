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

}  // namespace sim
