// Translated blocks as block counting sees them. The engine runs a block of
// straight-line instructions between two hooks, so what the whole block costs
// is worked out once, when it is first met; a point inside it (a register
// access, a stop) is placed from the block's own instructions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/instruction_timing.hpp"

namespace sim {

// One instruction of a block.
struct BlockStep {
    static constexpr std::uint8_t kStores = 1;        // a store (the poll watch counts them)
    static constexpr std::uint8_t kNotesSp = 2;       // the lowest stack pointer is looked at after it
    static constexpr std::uint8_t kStackUnknown = 4;  // leaves the stack pointer only the registers tell
    static constexpr std::uint8_t kChecked = 8;  // always (see Exceptions::may_run)
    static constexpr std::uint8_t kBranchToSelf = 16;
    // Under an IT instruction: run (and counted) only when its condition
    // holds, as the per-instruction hook counts it: told from the flags the IT
    // instruction found, or, where the IT block itself sets them, by the
    // step's own point hook.
    static constexpr std::uint8_t kConditional = 32;
    static constexpr std::uint8_t kCountedAtPoint = 64;
    // A WFI, WFE or SEV: the core runs it, not the engine.
    static constexpr std::uint8_t kRunByCore = 128;

    std::uint32_t address;
    std::uint8_t length;
    std::uint8_t cycles;
    std::uint8_t flags;
    std::int16_t sp_delta;  // the stack pointer's constant move, if any
    std::uint8_t condition; // for a conditional step
    MemoryOperand memory;
    std::uint8_t traps = 0;  // checked while one of these traps is armed (kTrap...)
};

struct BlockInfo {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::vector<BlockStep> steps;
    // Steps that are counted: all but a trailing branch to self, which the
    // engine runs once before its own block stops the run (as the
    // per-instruction hook stops before it).
    std::size_t counted = 0;
    bool conditional = false;  // some step is under an IT instruction
    // Over the counted steps: cycles (without the refill of the first), stores.
    std::uint64_t cycles = 0;
    std::uint32_t stores = 0;
    // The most its steps' operands may add to `cycles` (divides stopping
    // late), which a limit that must fall between blocks allows for.
    std::uint64_t operand_cycles = 0;
    std::uint64_t most_cycles() const { return cycles + operand_cycles; }
    // The stack pointer over the counted steps, when every move is constant:
    // its total move and its lowest point relative to the start, over the
    // steps after which it is looked at (as the per-instruction hook looks,
    // when the next instruction starts: all but the last step), and whether
    // the last is one.
    bool stack_constant = true;
    bool moves_sp = false;
    bool notes_sp = false;
    std::int32_t sp_total = 0;
    std::int32_t sp_lowest = 0;
    bool last_notes_sp = false;
    // Instructions that need a point hook of their own for the block to be
    // counted exactly: the one after a step that leaves the stack pointer
    // unknown; after an IT block, the first step that sets the flags again
    // (while they last, they tell which of its steps ran) and, where a step
    // under it accesses memory, the step after it (a stop asked for there
    // waits for the IT block's end); each step of an IT block that sets them
    // itself; and each memory access that an earlier one of the block could
    // be taken for once registers have changed. A block that starts later in
    // the same straight run needs none but these.
    std::vector<std::uint32_t> position_points;
    // The steps that may load, and those that may store, in order.
    std::vector<std::uint16_t> loads;
    std::vector<std::uint16_t> stores_at;
    // Counted from its totals: no conditional step, every move of the stack
    // pointer constant.
    bool countable = false;
    // Its first instruction is a ROM entry, which the block hook logs.
    bool starts_rom_call = false;
    // For a countable block: cycles and stores of steps [0, i) at [i].
    std::vector<std::uint32_t> cycles_before;
    std::vector<std::uint16_t> stores_before;
    std::uint32_t counted_end = 0;   // the address after the last counted step
    std::uint32_t last_counted = 0;  // the last counted step's address

    std::uint32_t end() const { return start + size; }
    std::optional<std::size_t> step_at(std::uint32_t address) const;
};

// Builds the table of the block [start, start + size) from its code (`code`
// holds the block's bytes and the halfword after them).
BlockInfo build_block(std::uint32_t start, std::uint32_t size, std::span<const std::uint8_t> code);
// The step of `block`, from step `from` on, that made a load (or a store) of
// `address`: the only one that can, or the first whose operand, computed from
// the registers as they stand (`reg(r)`), covers it. nullopt if no step can.
template <class RegisterValue>
std::optional<std::size_t> find_access(const BlockInfo& block, std::size_t from, bool store, std::uint32_t address,
                                       RegisterValue reg)
{
    const std::vector<std::uint16_t>& candidates = store ? block.stores_at : block.loads;
    auto it = std::lower_bound(candidates.begin(), candidates.end(), from);
    if (it == candidates.end()) return std::nullopt;
    if (it + 1 == candidates.end()) return *it;
    for (auto i = it; i != candidates.end(); ++i) {
        const BlockStep& s = block.steps[*i];
        if (s.memory.kind == MemoryOperand::Kind::Unknown) return *i;
        if (address_range(s.memory, s.address, reg).contains(address)) return *i;
    }
    return *it;
}

}  // namespace sim
