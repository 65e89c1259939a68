#include "core/execution.hpp"

#include <algorithm>

#include "board/memory_map.hpp"
#include "coverage/coverage.hpp"
#include "core/exceptions.hpp"
#include "core/fast_paths.hpp"
#include "core/instruction_timing.hpp"
#include "core/rom_calls.hpp"

namespace sim {

using namespace memory_map;

namespace {
constexpr std::uint32_t kThumbBit = 1;
}  // namespace

Execution::Execution(Cpu& cpu, TimeBase& time)
    : cpu_(cpu), time_(time), flash_info_(kFlashSize / 2), rom_info_(kRomSize / 2)
{
}

void Execution::attach(FastPaths& fast_paths, Exceptions& exceptions, RomCalls& rom_calls)
{
    fast_paths_ = &fast_paths;
    exceptions_ = &exceptions;
    rom_calls_ = &rom_calls;
}

void Execution::install(std::vector<std::uint32_t> delay_loops, bool fast_delay)
{
    delay_loops_ = std::move(delay_loops);
    std::sort(delay_loops_.begin(), delay_loops_.end());
    note_stops_changed();
    // In fast mode the code hook covers everything and the fast paths skip
    // the loops; else it covers everything but the loops, which a block hook
    // counts.
    block_counted_loops_ = !fast_delay && !delay_loops_.empty();
    if (!block_counted_loops_) {
        cpu_.add_code_hook<Execution, &Execution::on_code>(*this);
        return;
    }
    std::uint64_t begin = 0;
    for (std::uint32_t loop : delay_loops_) {
        if (loop > begin) {
            cpu_.add_code_hook<Execution, &Execution::on_code>(*this, static_cast<std::uint32_t>(begin), loop - 1);
        }
        cpu_.add_block_hook<Execution, &Execution::on_delay_block>(*this, loop, loop + 3);
        begin = loop + 4;
    }
    cpu_.add_code_hook<Execution, &Execution::on_code>(*this, static_cast<std::uint32_t>(begin), 0xFFFFFFFFu);
}

void Execution::reset(std::uint32_t pc, std::uint32_t sp)
{
    instructions_ = 0;
    cause_ = Cause::None;
    std::fill(flash_info_.begin(), flash_info_.end(), 0);
    std::fill(rom_info_.begin(), rom_info_.end(), 0);
    other_info_.clear();
    expected_next_ = pc;
    sp_dirty_ = false;
    lowest_sp_ = sp;
}

void Execution::registers_replaced(std::uint32_t pc)
{
    expected_next_ = pc;
    sp_dirty_ = false;
}

void Execution::count(std::uint64_t instructions, std::uint64_t cycles)
{
    instructions_ += instructions;
    time_.add_cycles(cycles);
}

// ---- Stopping ------------------------------------------------------------------

// A pending cause also sets the cycle budget to 0, so the hooks' first test
// covers both.
void Execution::set_cause(Cause cause)
{
    cause_ = cause;
    stop_at_cycles_ = 0;
}

void Execution::stop(Cause cause)
{
    set_cause(cause);
    cpu_.stop();
}

void Execution::set_cycle_budget(std::uint64_t stop_at_cycles) { stop_at_cycles_ = stop_at_cycles; }

void Execution::begin_slice(std::uint64_t stop_at_cycles)
{
    stop_at_cycles_ = stop_at_cycles;
    cause_ = Cause::None;
}

bool Execution::stops_at(std::uint32_t address) const
{
    return address == stop_address_ || breakpoints_.contains(address) || execute_hooks_.contains(address);
}

// The code hook does not see the instructions of a block-counted delay loop:
// a stop address there is left to the engine.
bool Execution::stop_in_loop() const
{
    return block_counted_loops_ && std::any_of(delay_loops_.begin(), delay_loops_.end(), [&](std::uint32_t loop) {
               return stop_address_ - loop < 4;
           });
}

Cpu::RunEnd Execution::run_engine()
{
    const bool in_loop = stop_in_loop();
    // The engine cuts its blocks at the stop address only when it translates
    // them: drop the loop's earlier translation.
    if (in_loop) cpu_.forget_code(stop_address_ & ~3u, (stop_address_ & ~3u) + 8);
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    const Cpu::RunEnd end = cpu_.start(pc | kThumbBit, in_loop ? stop_address_ : 0);
    if (in_loop && cause_ == Cause::None && end.end == Cpu::End::Stopped && cpu_.reg(Reg::PC) == stop_address_) {
        cause_ = Cause::Address;
    }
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
    note_stops_changed();
}

void Execution::remove_breakpoint(std::uint32_t address)
{
    address &= ~kThumbBit;
    breakpoints_.erase(address);
    slot(address) = 0;
    note_stops_changed();
}

void Execution::note_stops_changed()
{
    loop_has_stops_ = std::any_of(delay_loops_.begin(), delay_loops_.end(), [&](std::uint32_t loop) {
        return breakpoints_.contains(loop) || execute_hooks_.contains(loop);
    });
}

Execution::HookId Execution::add_execute_hook(std::uint32_t address, Hook hook)
{
    address &= ~kThumbBit;
    const HookId id = next_hook_id_++;
    execute_hooks_[address].push_back({id, std::move(hook)});
    slot(address) = 0;
    note_stops_changed();
    return id;
}

void Execution::remove_execute_hook(HookId id)
{
    for (auto it = execute_hooks_.begin(); it != execute_hooks_.end(); ++it) {
        auto& hooks = it->second;
        const auto match = std::find_if(hooks.begin(), hooks.end(), [id](const ExecuteHook& h) { return h.id == id; });
        if (match == hooks.end()) continue;
        hooks.erase(match);
        slot(it->first) = 0;
        if (hooks.empty()) execute_hooks_.erase(it);
        note_stops_changed();
        return;
    }
}

void Execution::clear_execute_hooks()
{
    for (const auto& [address, hooks] : execute_hooks_) slot(address) = 0;
    execute_hooks_.clear();
    note_stops_changed();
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

void Execution::forget_decoded(std::uint32_t address, std::size_t size)
{
    for (std::uint32_t a = address & ~1u; a < address + size; a += 2) slot(a) = 0;
}

bool Execution::is_delay_loop(std::uint32_t address) const
{
    return std::binary_search(delay_loops_.begin(), delay_loops_.end(), address);
}

// ---- Decoding and accounting ---------------------------------------------------------

std::uint16_t& Execution::slot(std::uint32_t address)
{
    if (address - kFlashBase < kFlashSize) return flash_info_[(address - kFlashBase) / 2];
    if (address - kRomBase < kRomSize) return rom_info_[(address - kRomBase) / 2];
    return other_info_[address];
}

void Execution::record_executed(ExecutedCode* code)
{
    executed_ = code;
    // What was decoded before ran unmarked: decode it again.
    std::fill(flash_info_.begin(), flash_info_.end(), 0);
    std::fill(rom_info_.begin(), rom_info_.end(), 0);
    other_info_.clear();
}

void Execution::note_executed(std::uint32_t address)
{
    if (executed_) executed_->mark(address);
}

std::uint16_t Execution::decode(std::uint32_t address)
{
    note_executed(address);
    std::uint16_t halfwords[2] = {0, 0};
    cpu_.read(address, halfwords, 4);
    const InstructionInfo info = decode_instruction(halfwords[0], halfwords[1]);
    std::uint16_t bits = kDecoded | std::min<std::uint16_t>(info.cycles, kCyclesMask);
    if (info.length == 4) bits |= kLong;
    if (info.floating_point) bits |= kFloatingPoint;
    if (info.branch_to_self) bits |= kSelfBranch;
    if (info.writes_sp) bits |= kWritesSp;
    if (info.delay_loop) bits |= kDelayLoop;
    if (info.stores) bits |= kStores;
    if (info.may_branch) bits |= kMayBranch;
    if (execute_hooks_.contains(address) || breakpoints_.contains(address) || rom_calls_->is_entry(address)) {
        bits |= kSpecial;
    }
    return bits;
}

void Execution::on_code(std::uint32_t address)
{
    if (time_.cycles() >= stop_at_cycles_) {
        if (cause_ != Cause::None) return cpu_.stop();
        return stop(Cause::Limit);
    }
    if (address == stop_address_) return stop(Cause::Address);

    std::uint16_t& cached = slot(address);
    if (!(cached & kDecoded)) cached = decode(address);
    const std::uint16_t info = cached;
    track_sp(info);
    if ((info & kRare) && !on_rare(address, info)) return;
    account(address, info);
    if (block_counted_loops_) count_loop_entered_in_block(info);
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
    if ((info & kFloatingPoint) && !exceptions_->floating_point_allowed(address)) return false;
    if ((info & kDelayLoop) && !block_counted_loops_ && is_delay_loop(address)) {
        return !fast_paths_->skip_delay(address);
    }
    return true;
}

void Execution::on_special(std::uint32_t address)
{
    if (breakpoint_stops(address)) return stop(Cause::Breakpoint);
    rom_calls_->on_entry(address, previous_pc_);
    run_execute_hooks(address);
}

// ---- Delay loops counted by a block hook -----------------------------------------------

// A stop asked for here takes effect before the block runs, as a stop in the
// code hook does before its instruction.
void Execution::on_delay_block(std::uint32_t address, std::uint32_t size)
{
    if (cause_ != Cause::None) return cpu_.stop();
    if (time_.cycles() >= stop_at_cycles_) return stop(Cause::Limit);
    if (loop_has_stops_) {
        if (breakpoint_stops(address)) return stop(Cause::Breakpoint);
        if (!run_execute_hooks(address)) return cpu_.stop();
    }
    if (executed_) {
        executed_->mark(address);
        executed_->mark(address + 2);
    }
    account_loop_block(address, size);
}

// A block that runs on from a hooked instruction into a delay loop holds the
// loop's first iteration, which no block hook sees: count it here.
void Execution::count_loop_entered_in_block(std::uint16_t info)
{
    const std::uint32_t next = expected_next_;
    const bool same_block = !(info & kMayBranch) && (next & 0xFFF) != 0;
    if (!same_block || !is_delay_loop(next)) return;
    note_executed(next);
    note_executed(next + 2);
    account_loop_block(next, 4);
}

}  // namespace sim
