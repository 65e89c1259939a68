// Whether the program waits for input from outside on a UART, and nothing
// else: the front ends that own the transports (the command line's TCP,
// pty and stdio lines) then wait on the host for bytes instead of spinning
// simulated time for nothing.
#pragma once

#include <optional>

#include "machine/machine.hpp"

namespace sim {

// The UART the program waits on for input: it sits in a poll loop on one of
// the UART's registers and nothing is on its way on either of its lines, or
// it sleeps with the UART's interrupt enabled and nothing on its way that
// could wake it, so only a byte from outside can end the wait.
std::optional<unsigned> uart_awaiting_input(Machine& machine);

}  // namespace sim
