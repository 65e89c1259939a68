// The core's registers as gdb sees them: the target description it is
// served, and the register numbers and byte layout of the g/G and p/P
// packets. gdb is told of the M-profile core registers, the floating-point
// unit's double registers and status register (it shows s0-s31 as halves of
// d0-d15) and the special registers (msp, psp, primask, basepri, faultmask,
// control), in that order, numbered from 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.hpp"

namespace boardsim::gdb_registers {

// The numbers gdb knows the stack pointer and the pc by (stop replies carry them).
inline constexpr unsigned kSpNumber = 13;
inline constexpr unsigned kPcNumber = 15;

// The XML served for qXfer:features:read:target.xml.
const std::string& target_description();

std::size_t count();
// Every register, in number order ("g"); written back from the same text ("G").
std::string read_all(const sim::Machine& machine);
bool write_all(sim::Machine& machine, std::string_view hex);
// One register ("p", "P"); nullopt/false for a number gdb was not told of or
// a value of the wrong size.
std::optional<std::string> read(const sim::Machine& machine, unsigned number);
bool write(sim::Machine& machine, unsigned number, std::string_view hex);

}  // namespace boardsim::gdb_registers
