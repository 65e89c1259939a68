// A function of the image called from outside, as a test or a script calls
// it: AAPCS arguments (the first four in r0-r3, the rest on the stack), a
// return address the core stops at, and the core's registers put back
// afterwards, so that the program goes on where it was.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/machine.hpp"

namespace sim {

struct CallResult {
    std::uint32_t r0;
    std::uint64_t instructions;
    std::uint64_t cycles;
    StopInfo stop;  // reason Returned when it came back
};

// Calls the function at `address` and runs until it returns, for `limit` of
// simulated time at most (none: for ever).
CallResult call_function(Machine& machine, std::uint32_t address, const std::vector<std::uint32_t>& args,
                         std::optional<SimTime> limit = std::chrono::seconds(10));

}  // namespace sim
