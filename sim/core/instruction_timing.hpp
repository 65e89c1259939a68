// What the core needs to know about one Thumb instruction, decoded once per
// address: its length, its cost in cycles on the Cortex-M4 (an approximation
// that is exact for the simple instructions the firmware's loops are made of),
// and a few properties the core watches for.
#pragma once

#include <cstdint>

namespace sim {

struct InstructionInfo {
    std::uint8_t length = 2;   // bytes
    std::uint8_t cycles = 1;   // excluding the pipeline refill of a taken branch
    bool floating_point = false;  // a coprocessor (CP10/CP11) instruction
    bool branch_to_self = false;  // "b ." : the core can only leave it by an exception
    bool writes_sp = false;       // may lower the stack pointer
    bool stores = false;          // writes memory
    bool may_branch = false;      // may leave the sequential flow (ends the engine's block)
    bool delay_loop = false;      // "subs r0, #1" followed by "bne" back to it
};

// first: the halfword at the address; second: the halfword after it.
InstructionInfo decode_instruction(std::uint16_t first, std::uint16_t second);

// Cycles a taken branch adds for the pipeline refill.
inline constexpr unsigned kBranchRefillCycles = 1;
// Cycles of exception entry (stacking and vector fetch).
inline constexpr unsigned kExceptionEntryCycles = 12;

}  // namespace sim
