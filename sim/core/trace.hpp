// What the core records as the program runs: register accesses (the trace)
// and calls into the ROM (the ROM log).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/sim_time.hpp"

namespace sim {

struct RegisterAccess {
    SimTime time;
    std::uint32_t address;  // the register's address (bit-band accesses are resolved)
    std::uint8_t size;      // bytes
    bool write;
    std::uint32_t value;    // the value read or written (whole register for bit-band)
    std::uint32_t pc;
    bool bit_band;          // made through the bit-band alias
    std::int8_t bit;        // the aliased bit for bit-band accesses, else -1
};

struct RomCall {
    SimTime time;
    unsigned group;
    unsigned entry;
    std::string_view name;             // the ROM function's name
    std::vector<std::uint32_t> args;   // as many as the entry takes
    std::uint32_t return_address;
};

}  // namespace sim
