// Execution: counting, per instruction and per translated block.
#include "core/execution.hpp"

#include <algorithm>
#include <array>

#include "core/executed_code.hpp"
#include "core/exceptions.hpp"
#include "core/fast_paths.hpp"
#include "core/instruction_timing.hpp"
#include "core/rom_calls.hpp"

namespace sim {

using namespace decoded;

// ---- Per instruction -------------------------------------------------------------------

void Execution::on_code(std::uint32_t address)
{
    if (it_end_) {
        if (address > it_start_ && address < it_end_) return on_code_in_it(address);
        it_end_ = 0;
    }
    if (native_ && native_->started && address == native_->address + kDelayLoopBytes) return leave_native_loop();
    if (time_.cycles() >= stop_at_cycles_) {
        if (cause_ != Cause::None) return cpu_.stop();
        return stop(Cause::Limit);
    }
    if (hooks_dirty_) return stop(Cause::Restart);
    if (address == stop_address_) return stop(Cause::Address);

    std::uint16_t& cached = slot(address);
    if (!(cached & kDecoded)) cached = decode(address);
    const std::uint16_t info = cached;
    track_sp(info);
    if ((info & rare_) && !on_rare(address, info)) return;
    account(address, info);
    if (info & kIt) begin_it(address);
}

void Execution::begin_it(std::uint32_t address)
{
    const InstructionInfo it = decode_at(address);
    std::uint32_t end = address + it.length;
    // The engine runs the block as one: each of its instructions counts as
    // executed (one whose condition fails runs as a no-operation).
    for (unsigned i = 0; i < it.it_length; ++i) end += decode_at(end).length;
    it_start_ = address;
    it_end_ = end;
}

void Execution::on_code_in_it(std::uint32_t address)
{
    std::uint16_t& cached = slot(address);
    if (!(cached & kDecoded)) cached = decode(address);
    const std::uint16_t info = cached;
    track_sp(info);
    if (info & kSpecial) {
        rom_calls_->on_entry(address, previous_pc_);
        run_execute_hooks(address);
    }
    if ((info & rare_ & (kChecked | kDivideChecked | kAlignmentChecked)) &&
        !may_run_in_it(address, it_condition_at(address))) {
        return;
    }
    account(address, info);
}

unsigned Execution::it_condition_at(std::uint32_t address) const
{
    const InstructionInfo it = decode_at(it_start_);
    unsigned k = 0;
    for (std::uint32_t at = it_start_ + it.length; at < address; at += decode_at(at).length) ++k;
    return it_condition(it.it_conditions, k);
}

bool Execution::may_run_in_it(std::uint32_t address, unsigned condition)
{
    if (!condition_holds(condition, cpu_.reg(Reg::XPSR))) return true;
    return exceptions_->may_run(address, checked_instruction(address));
}

// Checked instructions run often (a divide in a loop): decoded once, not at
// every check.
const InstructionInfo& Execution::checked_instruction(std::uint32_t address)
{
    const auto known = checked_.find(address);
    if (known != checked_.end()) return known->second;
    return checked_.emplace(address, decode_at(address)).first->second;
}

// Instructions that need more than counting; false if the instruction is not
// to be counted (the run stops before it, or it was skipped).
bool Execution::on_rare(std::uint32_t address, std::uint16_t info)
{
    if (info & kSpecial) {
        on_special(address);
        if (cause_ != Cause::None) return false;
    }
    if (info & kSelfBranch) {
        stop(Cause::SelfBranch);
        return false;
    }
    if ((info & rare_ & (kChecked | kDivideChecked | kAlignmentChecked)) &&
        !exceptions_->may_run(address, checked_instruction(address))) {
        return false;
    }
    if ((info & kSystem) && !on_system(address)) return false;
    if ((info & kDelayLoop) && is_delay_loop(address)) {
        if (fast_delay_) return !skip_delay_at(address);
        return !enter_native_loop(address);
    }
    return true;
}

// The sleeps and SEV stop the run before them, for the core to run; a
// change of the masks, while an interrupt waits for them, stops it after.
bool Execution::on_system(std::uint32_t address)
{
    if (decode_at(address).system == SystemHint::MaskChange) {
        if (watching_masks_) stop_at_cycles_ = 0;
        return true;
    }
    stop(Cause::SystemHint);
    return false;
}

void Execution::step_over(std::uint32_t address)
{
    const std::uint16_t info = slot(address) & kDecoded ? slot(address) : (slot(address) = decode(address));
    account(address, info);
    cpu_.set_reg(Reg::PC, expected_next_);
}

// The loop is counted in one step. Where the budget cuts it, the run stops
// back at its subs; else it goes on past it (the engine leaves its block for
// a new pc, so a block hook looks at the budget next).
bool Execution::skip_delay_at(std::uint32_t address)
{
    if (fast_paths_->stops_inside_delay(address)) return false;
    if (fast_paths_->finish_delay(address, fast_paths_->plan_delay(address))) {
        stop(Cause::Limit);
    } else {
        cpu_.set_reg(Reg::PC, address + kDelayLoopBytes);
    }
    return true;
}

void Execution::on_special(std::uint32_t address)
{
    if (breakpoint_stops(address)) return stop(Cause::Breakpoint);
    rom_calls_->on_entry(address, previous_pc_);
    run_execute_hooks(address);
}

// The delay loop about to run its first iteration, every instruction being
// executed: unless a stop point lies inside it, the engine runs it with no
// hook in it, for as many iterations as the budget allows (from its next
// start), and its exit counts them.
bool Execution::enter_native_loop(std::uint32_t address)
{
    if (fast_paths_->stops_inside_delay(address)) return false;
    const DelayPlan plan = fast_paths_->plan_delay(address);
    native_ = NativeLoop{address, plan.count, plan.iterations, plan.entry_refill};
    stop(Cause::Restart);
    return true;
}

// The first instruction after a loop the engine ran on its own.
void Execution::leave_native_loop()
{
    const NativeLoop loop = *native_;
    native_.reset();
    hooks_dirty_ = true;
    const DelayPlan plan{loop.count, loop.iterations, loop.entry_refill};
    if (fast_paths_->finish_delay(loop.address, plan)) {
        // The budget is spent: back at the subs, once the engine has stopped
        // (a new pc set from a hook would have it go on there).
        pc_after_stop_ = loop.address;
        return stop(Cause::Limit);
    }
    stop(Cause::Restart);
}

// ---- Per block ---------------------------------------------------------------------------

const BlockInfo& Execution::block_info_slow(std::uint32_t address, std::uint32_t size)
{
    const BlockInfo*& recent = recent_blocks_[(address >> 1) % kRecentBlocks];
    std::unique_ptr<BlockInfo>& known = blocks_[address];
    if (!known || known->size != size) {
        std::vector<std::uint8_t> code(size + 2, 0);
        if (!cpu_.read(address, code.data(), code.size())) cpu_.read(address, code.data(), size);
        known = std::make_unique<BlockInfo>(build_block(address, size, code));
        known->starts_rom_call = std::binary_search(rom_entries_.begin(), rom_entries_.end(), address);
        want_points(*known);
    }
    recent = known.get();
    return *known;
}

// Besides those of its table, a block needs points on its delay loops, its
// ROM entries but a first instruction (which the block hook logs) and its
// floating-point instructions (which fault while the FPU is off). Points
// wanted while the engine runs stop it before the block, which then runs
// translated with them.
void Execution::want_points(const BlockInfo& block)
{
    const auto want = [&](std::uint32_t address) {
        const auto point = points_.find(address);
        if (point == points_.end() || !(point->second.kinds & kPointPosition)) set_point(address, kPointPosition, true);
    };
    for (std::uint32_t address : block.position_points) want(address);
    for (const BlockStep& step : block.steps) {
        const bool rom_entry = step.address != block.start &&
                               std::binary_search(rom_entries_.begin(), rom_entries_.end(), step.address);
        const bool delay_loop = fast_delay_ && is_delay_loop(step.address);
        const bool special_step = step.flags & (BlockStep::kChecked | BlockStep::kRunByCore);
        if (rom_entry || delay_loop || special_step) want(step.address);
        if (step.traps) {
            trap_checked_[step.address] |= step.traps;
            if (step.traps & armed_traps_) set_point(step.address, kPointTrap, true);
        }
    }
}

void Execution::set_armed_traps(unsigned traps)
{
    if (traps == armed_traps_) return;
    armed_traps_ = traps;
    rare_ = rare_with(traps);
    for (const auto& [address, checks] : trap_checked_) set_point(address, kPointTrap, (checks & traps) != 0);
    // Armed by a store to CCR: from the next instruction on, in either way of counting.
    if (running_ && cause_ == Cause::None) set_cause(Cause::Restart);
}

// A stop asked for here takes effect before the block runs, as a stop in the
// per-instruction hook does before its instruction. The block is counted when
// the next one starts.
void Execution::on_block(std::uint32_t address, std::uint32_t size)
{
    finish_block();
    in_hooked_block_ = false;
    if (!hooked_ranges_.empty() && counted_per_instruction(address, address + size)) return;
    const BlockInfo& block = block_info(address, size);
    if (time_.cycles() + most_refill() + block.most_cycles() >= block_stop_at_ || block.counted == 0 ||
        block.starts_rom_call) {
        return on_block_rare(block, address);
    }
    // (A stop at the address would come first.)
    if (note_pending_ && address != stop_address_) apply_sp_note();
    enter(block);
}

void Execution::enter(const BlockInfo& block)
{
    block_ = &block;
    block_settled_ = 0;
    block_from_ = 0;
    if (block.moves_sp && !sp_known_ && !sp_pending_) {
        sp_ = cpu_.reg(Reg::SP);
        sp_known_ = true;
    }
}

// The end of a slice is taken at the first block that starts after it; the
// run's own limit before the block that would reach it, so that the
// per-instruction hook takes the rest. The engine stops before the block, but
// with the pc of an earlier block unless it is set again once stopped (a new
// pc set from a hook would have it go on there).
void Execution::on_block_rare(const BlockInfo& block, std::uint32_t address)
{
    if (replay_ && replay_->active) {
        // Only the instruction run again may run.
        if (address != replay_->address) cpu_.stop();
        return;
    }
    const auto stop_before = [&](Cause cause) {
        pc_after_stop_ = address;
        stop(cause);
    };
    if (cause_ != Cause::None) return stop_before(cause_);
    if (points_dirty_ || hooks_dirty_) return stop_before(Cause::Restart);
    const std::uint64_t refill = address != expected_next_ ? refill_cycles(address) : 0;
    if (time_.cycles() >= budget_.look || time_.cycles() >= budget_.exact) return stop_before(Cause::Limit);
    if (time_.cycles() + refill + block.most_cycles() >= budget_.exact) {
        hook_instructions_of(block.start, block.end());
        return stop_before(Cause::Restart);
    }
    // (A point at the start handles these itself.)
    if (block.counted == 0 && !block.steps.empty() && !points_.contains(address)) return stop_before(Cause::SelfBranch);
    if (note_pending_ && address != stop_address_) apply_sp_note();
    enter(block);
    if (block.starts_rom_call && !points_.contains(address)) rom_calls_->on_entry(address, previous_pc_);
}

void Execution::on_point(std::uint32_t address)
{
    // (In a block counted per instruction the per-instruction hook does all.)
    if ((replay_ && replay_->active) || in_hooked_block_) return;
    std::optional<std::size_t> step;
    if (block_) {
        step = block_->step_at(address);
        if (step) {
            settle(*step, true);
            block_from_ = std::max(block_from_, *step);
        }
    }
    // Inside an IT block no stop is taken (the engine runs it as one).
    if (step && (block_->steps[*step].flags & BlockStep::kConditional)) return on_point_in_it(address, *step);
    // (The block fits before the exact limit, or is counted per instruction.)
    if (time_.cycles() >= block_stop_at_ && (time_.cycles() >= stop_at_cycles_ || points_dirty_ || hooks_dirty_)) {
        abandon_block();
        if (cause_ != Cause::None) return cpu_.stop();
        return stop(Cause::Limit);
    }
    if (address == stop_address_) {
        abandon_block();
        return stop(Cause::Address);
    }
    if (note_pending_) apply_sp_note();
    // (Most points only tell where the core is: no breakpoint or execute hook to look up.)
    const unsigned kinds = breakpoints_.empty() && execute_hooks_.empty() ? 0u : point_kinds(address);
    if ((kinds & kPointBreakpoint) && breakpoint_stops(address)) {
        abandon_block();
        return stop(Cause::Breakpoint);
    }
    if (std::binary_search(rom_entries_.begin(), rom_entries_.end(), address)) {
        rom_calls_->on_entry(address, previous_pc_);
    }
    if ((kinds & kPointExecuteHook) && !run_execute_hooks(address)) {
        abandon_block();
        return cpu_.stop();
    }
    if (step && block_) {
        const BlockStep& s = block_->steps[*step];
        if (s.flags & BlockStep::kBranchToSelf) {
            abandon_block();
            return stop(Cause::SelfBranch);
        }
        if (step_checked(s) && !exceptions_->may_run(address, checked_instruction(address))) return abandon_block();
        if (s.flags & BlockStep::kRunByCore) {
            abandon_block();
            pc_after_stop_ = address;
            return stop(Cause::SystemHint);
        }
    }
    if (fast_delay_ && is_delay_loop(address) && skip_delay_at(address)) abandon_block();
}

unsigned Execution::point_kinds(std::uint32_t address) const
{
    const auto point = points_.find(address);
    return point != points_.end() ? point->second.kinds : 0;
}

void Execution::on_point_in_it(std::uint32_t address, std::size_t step)
{
    if (std::binary_search(rom_entries_.begin(), rom_entries_.end(), address)) {
        rom_calls_->on_entry(address, previous_pc_);
    }
    if (points_.contains(address)) run_execute_hooks(address);
    const BlockStep& s = block_->steps[step];
    if (step_checked(s) && !may_run_in_it(address, s.condition)) return abandon_block();
    // A conditional instruction of an IT block that sets the flags runs: it counts now.
    if ((s.flags & BlockStep::kCountedAtPoint) && step >= block_settled_) {
        settle_step(s);
        block_settled_ = step + 1;
    }
}

void Execution::settle(std::size_t to, bool registers_current)
{
    const BlockInfo& block = *block_;
    to = std::min(to, block.counted);
    if (to <= block_settled_) return;
    if (block_settled_ == 0 && to == block.counted && block.countable && !sp_pending_) {
        count_whole(block);
    } else if (block.countable && !block.moves_sp && !sp_pending_ && !note_pending_) {
        // Straight counting from the block's running totals.
        const BlockStep& first = block.steps[block_settled_];
        const BlockStep& last = block.steps[to - 1];
        if (executed_) record_steps(block, block_settled_, to);
        instructions_ += to - block_settled_;
        time_.add_cycles(block.cycles_before[to] - block.cycles_before[block_settled_] +
                         (first.address != expected_next_ ? refill_cycles(first.address) : 0));
        stores_ += static_cast<std::uint64_t>(block.stores_before[to] - block.stores_before[block_settled_]);
        expected_next_ = last.address + last.length;
        previous_pc_ = last.address;
    } else {
        // A conditional step counts if it ran: as the flags it was run under
        // (still in place) tell, or at its own point.
        std::optional<std::uint32_t> xpsr;
        for (std::size_t i = block_settled_; i < to; ++i) {
            const BlockStep& step = block.steps[i];
            if (step.flags & BlockStep::kConditional) {
                if (step.flags & BlockStep::kCountedAtPoint) continue;
                if (!xpsr) xpsr = cpu_.reg(Reg::XPSR);
                if (!condition_holds(step.condition, *xpsr)) continue;
            }
            settle_step(step);
        }
    }
    block_settled_ = to;
    if (sp_pending_ && registers_current) read_pending_sp();
}

// Counts one step as the per-instruction hook counts an instruction.
void Execution::settle_step(const BlockStep& step)
{
    if (sp_pending_) read_pending_sp();
    if (note_pending_) apply_sp_note();
    if (executed_) record_run(step.address);
    instructions_++;
    time_.add_cycles(step.cycles + (step.address != expected_next_ ? refill_cycles(step.address) : 0));
    expected_next_ = step.address + step.length;
    previous_pc_ = step.address;
    if (step.flags & BlockStep::kStores) stores_++;
    if (step.flags & BlockStep::kNotesSp) note_pending_ = true;
    if (step.flags & BlockStep::kStackUnknown) {
        sp_known_ = false;
        sp_pending_ = true;
    } else if (sp_known_) {
        sp_ += static_cast<std::uint32_t>(static_cast<std::int32_t>(step.sp_delta));
    }
}

void Execution::read_pending_sp()
{
    sp_ = cpu_.reg(Reg::SP);
    sp_known_ = true;
    sp_pending_ = false;
}

void Execution::apply_sp_note()
{
    if (!sp_known_) read_pending_sp();
    lowest_sp_ = std::min(lowest_sp_, sp_);
    note_pending_ = false;
}

void Execution::settle_through(std::uint32_t address)
{
    if (!block_) return;
    if (const auto step = block_->step_at(address)) {
        settle(*step + 1, false);
        abandon_block();
    } else {
        finish_block();
    }
}

void Execution::settle_before(std::uint32_t address)
{
    if (!block_) return;
    if (const auto step = block_->step_at(address)) {
        settle(*step, false);
        abandon_block();
    } else {
        finish_block();
    }
}

std::uint32_t Execution::locate_access(bool store, std::uint32_t address)
{
    if (!block_mode_ || in_hooked_block_) return previous_pc_;
    if (!block_) return cpu_.reg(Reg::PC);
    const BlockInfo& block = *block_;
    std::array<std::uint32_t, 16> values;
    std::uint16_t read = 0;
    const auto reg = [&](unsigned r) {
        if (!(read & (1u << r))) {
            values[r] = cpu_.reg(static_cast<Reg>(r));
            read = static_cast<std::uint16_t>(read | (1u << r));
        }
        return values[r];
    };
    const auto step = find_access(block, block_from_, store, address, reg);
    if (!step) return cpu_.reg(Reg::PC);
    settle(*step + 1, false);
    // An instruction that makes several accesses (ldm, push, ldrd) may make the next one too.
    const BlockStep& s = block.steps[*step];
    access_in_it_ = (s.flags & BlockStep::kConditional) != 0;
    block_from_ = s.memory.bytes > 4 ? *step : *step + 1;
    return s.address;
}

}  // namespace sim
