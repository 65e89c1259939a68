// The board's address space as gdb reads and writes it: memory (flash, ROM,
// SRAM) as the core holds it, the register spaces through the bus as whole
// aligned words, nothing elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace boardsim::gdb_memory {

// [address, address + length) as far as it can be read: memory as it is,
// each register as its block answers a debugger, a register word the bus
// refuses (no block there, a block whose clock is off) as 0, so that one
// gap does not hide the rest of a block. The read ends where nothing is
// mapped or a register space is not read in whole words; nullopt when that
// is at `address` itself. Nothing the program sees changes.
std::optional<std::vector<std::uint8_t>> read(sim::Machine& machine, std::uint32_t address, std::uint32_t length);

// The board's address space as gdb's memory map (qXfer:memory-map:read):
// every region of the board, the register spaces among them, as gdb may only
// touch what the map lists. Flash is listed as ram, so that gdb's load
// writes it with plain memory packets (the simulated flash takes them); the
// ROM stand-in as rom, which gdb does not write.
std::string memory_map_xml(const sim::Machine& machine);

// All or nothing: memory, or whole register words inside one register space
// (through the bus, as a store of the program would be made).
bool write(sim::Machine& machine, std::uint32_t address, const std::vector<std::uint8_t>& bytes);

}  // namespace boardsim::gdb_memory
