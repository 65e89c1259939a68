// Execution: the plan of hooks on the engine, per instruction or per block
// with point hooks, and what changes it.
#include "core/execution.hpp"

#include <algorithm>

namespace sim {

using namespace decoded;

// ---- Hooks on the engine ------------------------------------------------------------

// A running engine takes the change before its next block (or instruction).
void Execution::set_every_instruction_hooked(bool on)
{
    if (on == every_instruction_) return;
    every_instruction_ = on;
    hooks_dirty_ = true;
    block_stop_at_ = 0;
}

void Execution::set_watching_masks(bool on)
{
    if (on == watching_masks_) return;
    watching_masks_ = on;
    hooks_dirty_ = true;
    block_stop_at_ = 0;
}

void Execution::remove_hooks()
{
    drop_instruction_hooks();
    for (Cpu::HookId hook : engine_hooks_) cpu_.remove_hook(hook);
    engine_hooks_.clear();
    for (auto& [address, point] : points_) {
        if (point.hook) cpu_.remove_hook(*point.hook);
        point.hook.reset();
    }
}

bool Execution::blocks_wanted() const
{
    return fast_delay_ && !every_instruction_ && !watching_masks_;
}

void Execution::hook_instructions_of(std::uint32_t begin, std::uint32_t end)
{
    hooked_ranges_.push_back({begin, end, cpu_.add_code_hook<Execution, &Execution::on_code>(*this, begin, end - 1)});
    stale_translations_.emplace_back(begin, end);
}

void Execution::drop_instruction_hooks()
{
    for (const HookedRange& range : hooked_ranges_) {
        cpu_.remove_hook(range.hook);
        stale_translations_.emplace_back(range.begin, range.end);
    }
    hooked_ranges_.clear();
    in_hooked_block_ = false;
    if (!running_) drop_translations();
}

void Execution::drop_translations()
{
    for (const auto& [begin, end] : stale_translations_) cpu_.forget_code(begin, end);
    stale_translations_.clear();
}

// The parts of [begin, end) that no hooked range covers yet get hooks of
// their own: an instruction under two hooks would count twice.
void Execution::hook_uncovered_instructions_of(std::uint32_t begin, std::uint32_t end)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
    for (const HookedRange& range : hooked_ranges_) {
        if (range.begin < end && begin < range.end) covered.emplace_back(range.begin, range.end);
    }
    std::sort(covered.begin(), covered.end());
    std::uint32_t from = begin;
    for (const auto& [range_begin, range_end] : covered) {
        if (range_begin > from) hook_instructions_of(from, range_begin);
        from = std::max(from, range_end);
    }
    if (from < end) hook_instructions_of(from, end);
}

// A block partly in a hooked range (a branch into a block made one, or a
// block whose translation began before it) is hooked whole: its instructions
// outside the range would count nowhere.
bool Execution::counted_per_instruction(std::uint32_t begin, std::uint32_t end)
{
    std::uint32_t covered = 0;
    bool overlaps = false;
    for (const HookedRange& range : hooked_ranges_) {
        if (range.begin >= end || begin >= range.end) continue;
        overlaps = true;
        covered += std::min(end, range.end) - std::max(begin, range.begin);
    }
    if (!overlaps) return false;
    if (covered < end - begin) {
        hook_uncovered_instructions_of(begin, end);
        pc_after_stop_ = begin;
        stop(Cause::Restart);
        return true;
    }
    in_hooked_block_ = true;
    // The per-instruction hook follows the stack pointer from the registers.
    sp_known_ = sp_pending_ = false;
    return true;
}

// Every translated block carries the hooks of its time: a change of mode (for
// watchpoints, or an interrupt held by the masks) drops them all; a delay loop
// that leaves or joins the hooked code drops its own. Nearing the run's exact
// limit changes no mode: the one block that reaches it is hooked on its own.
void Execution::install_hooks()
{
    const bool was_block_mode = block_mode_;
    remove_hooks();
    block_mode_ = blocks_wanted();
    if (block_mode_) {
        engine_hooks_.push_back(cpu_.add_block_hook<Execution, &Execution::on_block>(*this));
        for (auto& [address, point] : points_) {
            if (point.kinds) point.hook = cpu_.add_code_hook<Execution, &Execution::on_point>(*this, address, address);
        }
    } else if (native_ && native_->started) {
        const std::uint32_t loop = native_->address;
        if (loop > 0) engine_hooks_.push_back(cpu_.add_code_hook<Execution, &Execution::on_code>(*this, 0, loop - 1));
        engine_hooks_.push_back(
            cpu_.add_code_hook<Execution, &Execution::on_code>(*this, loop + kDelayLoopBytes, kLastAddress));
    } else {
        engine_hooks_.push_back(cpu_.add_code_hook<Execution, &Execution::on_code>(*this));
    }
    if (block_mode_ != was_block_mode) {
        // (The engine's own flush clears its whole code buffer, a gigabyte.)
        for (const MemoryRegion& region : layout_.regions()) {
            if (region.is_memory()) cpu_.forget_code(region.base, region.base + region.size);
        }
    } else {
        for (std::uint32_t loop : delay_loops_) cpu_.forget_code(loop, loop + kDelayLoopBytes);
    }
    hooks_dirty_ = false;
}

void Execution::set_point(std::uint32_t address, unsigned kind, bool on)
{
    Point& point = points_[address];
    point.kinds = on ? (point.kinds | kind) : (point.kinds & ~kind);
    if (!block_mode_) return;
    // A running engine takes new points before its next block.
    if (running_) {
        points_dirty_ = true;
        block_stop_at_ = 0;
        return;
    }
    hooks_changed();
}

// Brings the point hooks in line with the points wanted.
void Execution::hooks_changed()
{
    points_dirty_ = false;
    if (!block_mode_) return;
    for (auto it = points_.begin(); it != points_.end();) {
        auto& [address, point] = *it;
        if (point.kinds && !point.hook) {
            point.hook = cpu_.add_code_hook<Execution, &Execution::on_point>(*this, address, address);
            cpu_.forget_code(address, address + 2);
        } else if (!point.kinds && point.hook) {
            cpu_.remove_hook(*point.hook);
            point.hook.reset();
            cpu_.forget_code(address, address + 2);
        }
        it = point.kinds ? std::next(it) : points_.erase(it);
    }
}

}  // namespace sim
