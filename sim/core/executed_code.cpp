#include "core/executed_code.hpp"

#include <algorithm>

namespace sim {

ExecutedCode::ExecutedCode(std::vector<Range> ranges)
{
    for (const Range& range : ranges) {
        counts_.push_back({range, std::vector<std::uint64_t>(range.size / 2), std::vector<std::uint64_t>(range.size / 2)});
    }
}

const ExecutedCode::Counts* ExecutedCode::counts_of(std::uint32_t address) const
{
    for (const Counts& counts : counts_) {
        if (address - counts.range.base < counts.range.size) return &counts;
    }
    return nullptr;
}

ExecutedCode::Counts* ExecutedCode::counts_of(std::uint32_t address)
{
    for (Counts& counts : counts_) {
        if (address - counts.range.base < counts.range.size) return &counts;
    }
    return nullptr;
}

std::uint64_t* ExecutedCode::runs_slot(std::uint32_t address)
{
    Counts* counts = counts_of(address);
    return counts ? &counts->runs[(address - counts->range.base) / 2] : nullptr;
}

std::uint64_t* ExecutedCode::jumps_slot(std::uint32_t address)
{
    Counts* counts = counts_of(address);
    return counts ? &counts->jumps[(address - counts->range.base) / 2] : nullptr;
}

std::uint64_t ExecutedCode::runs(std::uint32_t address) const
{
    const Counts* counts = counts_of(address);
    return counts ? counts->runs[(address - counts->range.base) / 2] : 0;
}

std::uint64_t ExecutedCode::jumps(std::uint32_t address) const
{
    const Counts* counts = counts_of(address);
    return counts ? counts->jumps[(address - counts->range.base) / 2] : 0;
}

std::uint64_t ExecutedCode::most(std::uint32_t begin, std::uint32_t end) const
{
    std::uint64_t most = 0;
    for (std::uint32_t address = begin & ~1u; address < end; address += 2) most = std::max(most, runs(address));
    return most;
}

bool ExecutedCode::repeat_trail(std::uint64_t times, std::uint64_t instructions)
{
    const auto ran = static_cast<std::uint64_t>(
        std::count_if(trail_.begin(), trail_.end(), [](std::uint32_t entry) { return !(entry & kJumpTag); }));
    if (trail_lost_ || ran != instructions) return false;
    for (const std::uint32_t entry : trail_) {
        if (entry & kJumpTag) *jumps_slot(entry & ~kJumpTag) += times;
        else *runs_slot(entry) += times;
    }
    return true;
}

}  // namespace sim
