#include "core/blocks.hpp"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at)
{
    if (at + 1 >= code.size()) return 0;
    return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

std::uint16_t operand_registers(const MemoryOperand& m)
{
    std::uint16_t regs = 0;
    if (m.base != kNoRegister && m.base != kPcRegister) regs |= static_cast<std::uint16_t>(1u << m.base);
    if (m.index != kNoRegister) regs |= static_cast<std::uint16_t>(1u << m.index);
    return regs;
}

bool may_reach_registers(const BlockStep& s) { return s.memory.accesses() && s.memory.base != kPcRegister; }

bool same_direction(const BlockStep& a, const BlockStep& b)
{
    return (a.memory.loads() && b.memory.loads()) || (a.memory.stores() && b.memory.stores());
}

void add_totals(BlockInfo& b)
{
    std::int32_t sp = 0;
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < b.counted; ++i) {
        const BlockStep& s = b.steps[i];
        b.cycles += s.cycles;
        if (s.flags & BlockStep::kStores) b.stores++;
        if (s.flags & BlockStep::kConditional) b.conditional = true;
        if (s.flags & BlockStep::kStackUnknown) {
            b.stack_constant = false;
            b.moves_sp = true;
        } else if (s.sp_delta != 0) {
            sp += s.sp_delta;
            b.moves_sp = true;
        }
        if (s.flags & BlockStep::kNotesSp) {
            b.moves_sp = true;
            if (i + 1 < b.counted) {
                b.notes_sp = true;
                lowest = std::min(lowest, sp);
            } else {
                b.last_notes_sp = true;
            }
        }
    }
    b.sp_total = sp;
    b.sp_lowest = lowest;
}

// Where a later access could be taken for an earlier one (or the earlier one's
// address is unknown), the later one gets a point hook that tells them apart;
// after a step that leaves the stack pointer unknown, the next one gets one to
// read it.
void add_position_points(BlockInfo& b, std::span<const std::uint16_t> writes)
{
    for (std::size_t i = 0; i + 1 < b.counted; ++i) {
        if (b.steps[i].flags & BlockStep::kStackUnknown) b.position_points.push_back(b.steps[i + 1].address);
    }
    for (std::size_t later = 0; later < b.counted; ++later) {
        if (!may_reach_registers(b.steps[later])) continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const BlockStep& e = b.steps[earlier];
            if (!may_reach_registers(e) || !same_direction(e, b.steps[later])) continue;
            bool changed = e.memory.kind == MemoryOperand::Kind::Unknown;
            for (std::size_t k = earlier; k < later && !changed; ++k) changed = (writes[k] & operand_registers(e.memory)) != 0;
            if (changed) {
                b.position_points.push_back(b.steps[later].address);
                break;
            }
        }
    }
    std::sort(b.position_points.begin(), b.position_points.end());
    b.position_points.erase(std::unique(b.position_points.begin(), b.position_points.end()), b.position_points.end());
}

}  // namespace

std::optional<std::size_t> BlockInfo::step_at(std::uint32_t address) const
{
    const auto it = std::lower_bound(steps.begin(), steps.end(), address,
                                     [](const BlockStep& s, std::uint32_t a) { return s.address < a; });
    if (it == steps.end() || it->address != address) return std::nullopt;
    return static_cast<std::size_t>(it - steps.begin());
}

namespace {

// The steps of the IT block after `it` (at most `length`): conditional, with
// their conditions; while the flags the IT instruction found last (up to the
// first step that sets them again) they tell which ran, and a point there reads
// them in time; where a step of the IT block sets them, each step counts at
// its own point.
void mark_it_block(BlockInfo& b, std::size_t it, const InstructionInfo& info, std::span<const std::uint8_t> sets_flags)
{
    const std::size_t first = it + 1;
    const std::size_t end = std::min(first + info.it_length, b.steps.size());
    bool flags_inside = false;
    for (std::size_t i = first; i < end; ++i) {
        BlockStep& s = b.steps[i];
        s.flags |= BlockStep::kConditional;
        s.condition = static_cast<std::uint8_t>(it_condition(info.it_conditions, static_cast<unsigned>(i - first)));
        if (sets_flags[i]) flags_inside = true;
        // Under the IT block the move of the stack pointer may or may not happen.
        if (s.sp_delta != 0 || (s.flags & BlockStep::kNotesSp)) {
            s.flags |= BlockStep::kStackUnknown;
            s.sp_delta = 0;
        }
    }
    // A stop asked for by an access under it (the engine runs the IT block as
    // one) is taken by a point right after it.
    const bool accesses = std::any_of(b.steps.begin() + static_cast<std::ptrdiff_t>(first),
                                      b.steps.begin() + static_cast<std::ptrdiff_t>(end),
                                      [](const BlockStep& s) { return s.memory.accesses(); });
    if (accesses && end < b.steps.size()) b.position_points.push_back(b.steps[end].address);
    if (flags_inside) {
        for (std::size_t i = first; i < end; ++i) {
            b.steps[i].flags |= BlockStep::kCountedAtPoint;
            b.position_points.push_back(b.steps[i].address);
        }
        return;
    }
    for (std::size_t i = end; i < b.steps.size(); ++i) {
        if (sets_flags[i]) {
            b.position_points.push_back(b.steps[i].address);
            break;
        }
    }
}

}  // namespace

BlockInfo build_block(std::uint32_t start, std::uint32_t size, std::span<const std::uint8_t> code)
{
    BlockInfo b;
    b.start = start;
    b.size = size;
    std::vector<std::uint16_t> writes;
    std::vector<InstructionInfo> infos;
    for (std::uint32_t offset = 0; offset < size;) {
        const InstructionInfo info = decode_instruction(halfword(code, offset), halfword(code, offset + 2), start + offset);
        BlockStep s{start + offset, info.length, info.cycles, 0, 0, 0, info.memory};
        if (info.stores) s.flags |= BlockStep::kStores;
        if (info.writes_sp) s.flags |= BlockStep::kNotesSp;
        if (info.stack == StackEffect::Unknown) s.flags |= BlockStep::kStackUnknown;
        else if (info.stack == StackEffect::Delta) s.sp_delta = info.sp_delta;
        if (always_checked(info)) s.flags |= BlockStep::kChecked;
        s.traps = static_cast<std::uint8_t>(trap_checks(info));
        if (info.divisor >= 0) b.operand_cycles += kDivideMostCycles - info.cycles;
        if (info.branch_to_self) s.flags |= BlockStep::kBranchToSelf;
        if (info.system != SystemHint::None && info.system != SystemHint::MaskChange) s.flags |= BlockStep::kRunByCore;
        b.steps.push_back(s);
        writes.push_back(info.registers.writes);
        infos.push_back(info);
        offset += info.length;
    }
    // Which steps set the flags, as they stand in or out of an IT block.
    std::vector<std::uint8_t> inside(b.steps.size(), 0);
    for (std::size_t i = 0; i < b.steps.size(); ++i) {
        for (std::size_t k = 1; k <= infos[i].it_length && i + k < b.steps.size(); ++k) inside[i + k] = 1;
    }
    std::vector<std::uint8_t> sets_flags(b.steps.size());
    for (std::size_t i = 0; i < b.steps.size(); ++i) {
        sets_flags[i] = inside[i] ? infos[i].sets_flags_in_it : infos[i].sets_flags;
    }
    for (std::size_t i = 0; i < b.steps.size(); ++i) {
        if (infos[i].it_length) mark_it_block(b, i, infos[i], sets_flags);
    }
    b.counted = b.steps.size();
    if (b.counted > 0 && (b.steps.back().flags & BlockStep::kBranchToSelf)) b.counted--;
    for (std::size_t i = 0; i < b.steps.size(); ++i) {
        if (b.steps[i].memory.loads()) b.loads.push_back(static_cast<std::uint16_t>(i));
        if (b.steps[i].memory.stores()) b.stores_at.push_back(static_cast<std::uint16_t>(i));
    }
    add_totals(b);
    add_position_points(b, writes);
    if (b.counted > 0) {
        b.last_counted = b.steps[b.counted - 1].address;
        b.counted_end = b.last_counted + b.steps[b.counted - 1].length;
    }
    b.countable = b.counted > 0 && b.stack_constant && !b.conditional;
    if (b.countable) {
        b.cycles_before.assign(b.counted + 1, 0);
        b.stores_before.assign(b.counted + 1, 0);
        for (std::size_t i = 0; i < b.counted; ++i) {
            b.cycles_before[i + 1] = b.cycles_before[i] + b.steps[i].cycles;
            b.stores_before[i + 1] = static_cast<std::uint16_t>(b.stores_before[i] + ((b.steps[i].flags & BlockStep::kStores) ? 1 : 0));
        }
    }
    return b;
}

}  // namespace sim
