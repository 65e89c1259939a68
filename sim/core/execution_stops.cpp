// Execution: where a run stops (the cause, the cycle budget, the stop address,
// an instruction run again to its end), the engine run until then, and the
// breakpoints and execute hooks.
#include "core/execution.hpp"

#include <algorithm>

#include "core/exceptions.hpp"
#include "core/fast_paths.hpp"

namespace sim {

using namespace decoded;

// ---- Stopping ------------------------------------------------------------------

// A pending cause also sets the cycle budgets to 0, so the hooks' first test
// covers both.
void Execution::set_cause(Cause cause)
{
    cause_ = cause;
    stop_at_cycles_ = block_stop_at_ = exact_from_ = 0;
}

// Whatever was counted of the block the engine is in stands; the rest of it
// does not run.
void Execution::stop(Cause cause)
{
    set_cause(cause);
    abandon_block();
    cpu_.stop();
}

void Execution::set_budget(CycleBudget budget)
{
    budget_ = budget;
    update_thresholds();
}

void Execution::begin_slice(CycleBudget budget)
{
    cause_ = Cause::None;
    set_budget(budget);
}

void Execution::update_thresholds()
{
    stop_at_cycles_ = std::min(budget_.exact, budget_.look);
    exact_from_ = budget_.exact - std::min(budget_.exact, kBlockReach);
    block_stop_at_ = points_dirty_ || hooks_dirty_ ? 0 : std::min(budget_.look, exact_from_);
}

void Execution::set_stop_address(std::uint32_t address)
{
    if (address == stop_address_) return;
    if (stop_address_ != 0xFFFFFFFF) set_point(stop_address_, kPointStopAddress, false);
    stop_address_ = address;
    if (stop_address_ != 0xFFFFFFFF) set_point(stop_address_, kPointStopAddress, true);
}

bool Execution::stops_at(std::uint32_t address) const
{
    return address == stop_address_ || breakpoints_.contains(address) || execute_hooks_.contains(address);
}

void Execution::stop_after_instruction(std::uint32_t address, std::vector<std::uint32_t> made)
{
    replay_ = Replay{address, decode_at(address).length, std::move(made)};
    if (cause_ == Cause::None) set_cause(Cause::Limit);
    abandon_block();
    cpu_.stop();
}

std::optional<std::uint32_t> Execution::replayed_access()
{
    if (!replay_ || !replay_->active || replay_->next >= replay_->accesses.size()) return std::nullopt;
    return replay_->accesses[replay_->next++];
}

Cpu::RunEnd Execution::run_engine()
{
    if (native_ && !native_->started) {
        // The loop runs in the engine for as many iterations as the budget allows.
        cpu_.set_reg(Reg::R0, static_cast<std::uint32_t>(native_->iterations));
        native_->started = true;
        hooks_dirty_ = true;
    }
    // (CCR changes by a register write, which ends the run after it.)
    if (exceptions_) set_armed_traps(exceptions_->armed_traps());
    if (blocks_wanted() != block_mode_) hooks_dirty_ = true;
    if (hooks_dirty_) install_hooks();
    hooks_changed();
    update_thresholds();
    if (!hooked_ranges_.empty() && time_.cycles() < exact_from_) drop_instruction_hooks();
    drop_translations();
    abandon_block();
    in_hooked_block_ = false;
    // The registers may have changed since: a note still owed reads them.
    sp_known_ = sp_pending_ = false;

    running_ = true;
    const Cpu::RunEnd end = cpu_.start(cpu_.reg(Reg::PC) | kThumbBit, 0);
    running_ = false;
    // An instruction the engine could not run (the per-instruction hook saw
    // it), unless the run stops before it.
    if (end.end == Cpu::End::InvalidInstruction) {
        const std::uint32_t pc = cpu_.reg(Reg::PC);
        if (cause_ == Cause::None) settle_through(pc);
        else settle_before(pc);
    }
    abandon_block();
    if (pc_after_stop_) cpu_.set_reg(Reg::PC, *std::exchange(pc_after_stop_, std::nullopt));
    if (replay_) {
        // The instruction that was stopped inside runs to its end, once more.
        const std::uint32_t from = replay_->address;
        const std::uint32_t to = from + replay_->length;
        cpu_.forget_code(from, to);
        replay_->active = running_ = true;
        cpu_.start(from | kThumbBit, to);
        running_ = false;
        cpu_.forget_code(from, to);
        replay_.reset();
    }
    forget_changed_code();
    drop_translations();
    return end;
}

// ---- Breakpoints and execute hooks ------------------------------------------------

void Execution::resume_from(std::uint32_t address)
{
    resume_address_ = address & ~kThumbBit;
    resume_instructions_ = instructions_;
}

bool Execution::breakpoint_stops(std::uint32_t address) const
{
    if (!breakpoints_.contains(address)) return false;
    return address != resume_address_ || instructions_ != resume_instructions_;
}

void Execution::add_breakpoint(std::uint32_t address)
{
    address &= ~kThumbBit;
    breakpoints_.insert(address);
    slot(address) = 0;  // decode again, now as a special address
    set_point(address, kPointBreakpoint, true);
}

void Execution::remove_breakpoint(std::uint32_t address)
{
    address &= ~kThumbBit;
    breakpoints_.erase(address);
    slot(address) = 0;
    set_point(address, kPointBreakpoint, false);
}

Execution::HookId Execution::add_execute_hook(std::uint32_t address, Hook hook)
{
    address &= ~kThumbBit;
    const HookId id = next_hook_id_++;
    execute_hooks_[address].push_back({id, std::move(hook)});
    slot(address) = 0;
    set_point(address, kPointExecuteHook, true);
    return id;
}

void Execution::remove_execute_hook(HookId id)
{
    for (auto it = execute_hooks_.begin(); it != execute_hooks_.end(); ++it) {
        auto& hooks = it->second;
        const auto match = std::find_if(hooks.begin(), hooks.end(), [id](const ExecuteHook& h) { return h.id == id; });
        if (match == hooks.end()) continue;
        hooks.erase(match);
        const std::uint32_t address = it->first;
        slot(address) = 0;
        if (hooks.empty()) {
            execute_hooks_.erase(it);
            set_point(address, kPointExecuteHook, false);
        }
        return;
    }
}

void Execution::clear_execute_hooks()
{
    for (const auto& [address, hooks] : execute_hooks_) {
        slot(address) = 0;
        set_point(address, kPointExecuteHook, false);
    }
    execute_hooks_.clear();
}

bool Execution::run_execute_hooks(std::uint32_t address)
{
    const auto hooks = execute_hooks_.find(address);
    if (hooks == execute_hooks_.end()) return true;
    // A hook may add or remove hooks: run a copy.
    const std::vector<ExecuteHook> now = hooks->second;
    for (const ExecuteHook& hook : now) hook.hook();
    return cause_ == Cause::None;
}

}  // namespace sim
