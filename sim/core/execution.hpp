// Execution: every instruction the core runs is counted here. It keeps the
// decode cache, counts instructions and cycles, tracks the lowest stack
// pointer and holds the places a run stops at (a cycle budget, a stop
// address, breakpoints) and the hooks that run before an instruction.
//
// Instructions are counted in one of two ways:
// - Per instruction: a hook before every instruction. Used when every
//   instruction is executed, and whenever a watchpoint is set. The delay loop
//   is then run by the engine itself, with no hook in it, and counted from its
//   entry registers and its exit.
// - Per translated block (fast mode): a hook before every block counts the
//   whole block, from a table worked out when it is first met; point hooks sit
//   on the few instructions that need one (a breakpoint, an execute hook, the
//   stop address, a ROM entry, a delay loop, and those the block's table asks
//   for). A register access inside a block is placed at its instruction, so
//   that it happens at the time and count the per-instruction hook would give.
//   The end of a slice is taken where a block starts; within a block's length
//   of a run's own limit (a budget of cycles or time) every instruction is
//   hooked, so that the run ends where it would with a hook on every one.
// Instructions that need more than counting (a ROM entry, a branch to self, a
// floating-point instruction, a delay loop) are handed to the unit that owns
// them.
//
// The unit is split by concern: the decode cache (decode_cache.hpp), the
// stop points and the engine's run (execution_stops.cpp), the hook plan
// (execution_hooks.cpp), and counting per instruction and per block
// (execution_counting.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/blocks.hpp"
#include "core/call_graph.hpp"
#include "core/cpu.hpp"
#include "core/decode_cache.hpp"
#include "core/executed_code.hpp"
#include "core/instruction_timing.hpp"
#include "core/memory_layout.hpp"
#include "core/time_base.hpp"

namespace sim {

class Exceptions;
class FastPaths;
class RomCalls;

class Execution {
public:
    // Why the engine was stopped from inside a hook.
    enum class Cause {
        None,
        Limit,
        Address,
        Breakpoint,
        SelfBranch,
        Exception,
        Restart,  // hooks or points changed: start the engine again where it is
        ConfigurationError,
        Watchpoint,
        // Before a WFI, WFE or SEV, which the core runs itself (step_over).
        SystemHint,
        // The program asked to exit (semihosting).
        Exited,
    };

    using HookId = std::uint64_t;
    using Hook = std::function<void()>;

    Execution(Cpu& cpu, TimeBase& time, const MemoryLayout& layout);

    // The units that take over the rare instructions; set once by the machine.
    void attach(FastPaths& fast_paths, Exceptions& exceptions, RomCalls& rom_calls);
    // Installs the engine hooks. `fast_delay`: delay loops (found at
    // `delay_loops`) are run in one step by the fast paths and instructions
    // are counted per block; else every instruction is hooked and the engine
    // runs the loops. `rom_entries`: where the ROM's functions start.
    void install(std::vector<std::uint32_t> delay_loops, const std::vector<std::uint32_t>& rom_entries, bool fast_delay);
    // While set (watchpoints need it) every instruction is hooked in either mode.
    void set_every_instruction_hooked(bool on);
    // While set (an interrupt waits for the masks to open) every instruction
    // is hooked, and the run stops after each one that may change the masks.
    void set_watching_masks(bool on);
    bool watching_masks() const { return watching_masks_; }
    // The traps of CCR armed now (kTrap... of instruction_timing.hpp): only
    // the instructions those can fault get a check, in either way of
    // counting; a change moves the point hooks of just those instructions.
    void set_armed_traps(unsigned traps);
    bool counts_blocks() const { return block_mode_; }
    // Inside the engine's run: an access made now is an instruction's.
    bool engine_running() const { return running_; }

    // ---- Counters ----
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t stores() const { return stores_; }
    std::uint32_t lowest_sp() const { return lowest_sp_; }
    void note_sp(std::uint32_t sp) { lowest_sp_ = std::min(lowest_sp_, sp); }
    void reset_lowest_sp(std::uint32_t sp) { lowest_sp_ = sp; }
    // Instructions and cycles run without the engine (a skipped loop).
    void count(std::uint64_t instructions, std::uint64_t cycles);
    // Counts the instruction at `address` as executed, as the engine would,
    // and moves the pc past it; for those the core runs itself.
    void step_over(std::uint32_t address);
    // Where execution goes on: the next instruction is taken as sequential
    // (no refill) when it is at `address`.
    void continue_at(std::uint32_t address) { expected_next_ = address; }
    std::uint32_t expected_next() const { return expected_next_; }
    void set_previous_pc(std::uint32_t address) { previous_pc_ = address; }
    std::uint32_t previous_pc() const { return previous_pc_; }
    // Back to the state at reset, with the core about to run `pc`.
    void reset(std::uint32_t pc, std::uint32_t sp);
    // The core's registers were changed from outside (a harness call's end).
    void registers_replaced(std::uint32_t pc);

    // ---- Flash timing ----
    // With flash timing on, a refill from flash waits the flash's wait states
    // (straight-line code is prefetched); the states follow the memory timing
    // committed with the clock.
    void set_flash_timing(bool on) { flash_timing_ = on; }
    void set_flash_wait_states(unsigned states) { flash_wait_states_ = states; }
    // Cycles of a refill that fetches from `target`, after the instruction
    // that ends at `fall_through` (by default the one counted last).
    unsigned refill_cycles(std::uint32_t target, std::uint32_t fall_through) const
    {
        return kBranchRefillCycles + (layout_.flash_prefetch.holds(target, fall_through) ? 0 : fetch_wait_cycles(target));
    }
    unsigned refill_cycles(std::uint32_t target) const { return refill_cycles(target, expected_next_); }
    // Cycles the first fetch at `target` waits beyond the refill.
    unsigned fetch_wait_cycles(std::uint32_t target) const
    {
        return flash_timing_ && layout_.flash.contains(target) ? flash_wait_states_ : 0;
    }

    // ---- Where the core is ----
    // The address of the instruction making the register access being made
    // now (`store`: a write); counts the instructions up to and including it.
    std::uint32_t locate_access(bool store, std::uint32_t address);
    // The instruction at `address` raised an exception: counts up to and
    // including it. finish_block: the whole block the engine was in ran.
    void settle_through(std::uint32_t address);
    // The same, with the instruction at `address` not run.
    void settle_before(std::uint32_t address);
    void finish_block()
    {
        if (!block_) return;
        const BlockInfo& block = *block_;
        if (block_settled_ == 0 && block.countable && !sp_pending_) {
            count_whole(block);
        } else {
            settle(block.counted, true);
        }
        block_ = nullptr;
    }

    // ---- Stopping ----
    // Records why the run is to stop; the next hook stops the engine.
    void set_cause(Cause cause);
    // The same, and the engine stops at once.
    void stop(Cause cause);
    Cause cause() const { return cause_; }
    void set_budget(CycleBudget budget);
    void begin_slice(CycleBudget budget);
    // The cycle count at which the run stops (the hooks test it first); a
    // pending cause holds it at 0.
    std::uint64_t cycle_budget() const { return stop_at_cycles_; }
    void set_stop_address(std::uint32_t address);
    std::uint32_t stop_address() const { return stop_address_; }
    // Whether a run would stop before the instruction at `address` (a stop
    // address, a breakpoint, an execute hook).
    bool stops_at(std::uint32_t address) const;
    // A register write asked for the run to stop after its instruction, in
    // block counting, where no hook follows it: the engine stops at once and
    // the instruction is run to its end again with the accesses it made
    // answered as before. `made`: the values those accesses had.
    void stop_after_instruction(std::uint32_t address, std::vector<std::uint32_t> made);
    // In block counting, whether the access just made must stop the engine
    // after its instruction.
    bool must_stop_after_access() const
    {
        // (Under an IT block the stop waits for a point after it.)
        return block_mode_ && !in_hooked_block_ && !replay_ && !access_in_it_ && cause_ != Cause::Exception &&
               time_.cycles() >= exact_from_;
    }
    // While an instruction is run again: its next access, as it was made.
    std::optional<std::uint32_t> replayed_access();
    // Runs the engine until a hook stops it.
    Cpu::RunEnd run_engine();

    // ---- Breakpoints and execute hooks ----
    // A run that starts at a breakpoint leaves it first: the breakpoint at
    // `address` does not stop the instruction the run begins with.
    void resume_from(std::uint32_t address);
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    const std::set<std::uint32_t>& breakpoints() const { return breakpoints_; }
    // Calls `hook` each time execution reaches `address`, before that instruction runs.
    HookId add_execute_hook(std::uint32_t address, Hook hook);
    void remove_execute_hook(HookId id);
    void clear_execute_hooks();

    // From now on every instruction that is counted is counted in `code`
    // too (nullptr: no longer), with the branches it took.
    void record_executed(ExecutedCode* code);
    // The same for the calls made (with `code` recorded too).
    void record_calls(CallGraph* calls) { calls_ = calls; }
    // A delay loop at `address` that a fast path counted for `iterations`
    // without the engine: entered by a branch or not, left at its end or
    // cut short by the budget.
    void count_delay_loop(std::uint32_t address, std::uint64_t iterations, bool entered_by_branch, bool left);
    // For a poll loop counted without being run: what was counted since the
    // last register read is counted `times` times more, if it is one period
    // of `instructions`; false if it cannot be (nothing counted then).
    void restart_trail()
    {
        if (executed_) executed_->restart_trail();
    }
    bool repeat_trail(std::uint64_t times, std::uint64_t instructions);

    // Code at [address, address + size) changed: decode it again.
    void forget_decoded(std::uint32_t address, std::size_t size);
    // Code in [begin, end) was rewritten under the program (flash programmed
    // or erased): besides what forget_decoded drops, the delay loops found
    // there and what the fast paths learnt of its loops go too.
    void code_rewritten(std::uint32_t begin, std::uint32_t end);
    bool is_delay_loop(std::uint32_t address) const;
    // What one instruction is, decoded from memory.
    InstructionInfo decode_at(std::uint32_t address) const;

private:
    static constexpr std::uint32_t kThumbBit = 1;
    static constexpr std::uint32_t kLastAddress = 0xFFFFFFFF;
    static constexpr std::uint32_t kDelayLoopBytes = 4;  // subs r0, #1; bne <subs>
    // More cycles than a translated block can take (at most 512 instructions
    // of at most kMaxInstructionCycles, and a refill with wait states): where
    // the run's own limit is this close, every instruction is hooked.
    static constexpr std::uint64_t kBlockReach = 8192;
    static_assert(kBlockReach > 512 * kMaxInstructionCycles + 2 * 16);

    // What a point hook (a code hook on one address, in block counting) is for.
    enum PointKind : unsigned {
        kPointBreakpoint = 1,
        kPointExecuteHook = 2,
        kPointStopAddress = 4,
        kPointPosition = 8,  // tells where in its block the core is (and what ran)
        kPointTrap = 16,     // an instruction an armed trap of CCR may fault
    };
    struct Point {
        unsigned kinds = 0;
        std::optional<Cpu::HookId> hook;
    };

    struct ExecuteHook {
        HookId id;
        Hook hook;
    };

    // A delay loop the engine runs with no hook in it, when every instruction
    // is executed: planned at its entry, counted at its exit.
    struct NativeLoop {
        std::uint32_t address;
        std::uint32_t count;         // r0 at entry
        std::uint64_t iterations;    // to run before the exit or the budget
        std::uint64_t entry_refill;  // cycles of the refill that led to it
        bool started = false;        // the engine runs it (r0 holds `iterations`)
    };

    // An instruction being run again to its end (see stop_after_instruction).
    struct Replay {
        std::uint32_t address;
        std::uint32_t length;
        std::vector<std::uint32_t> accesses;
        std::size_t next = 0;
        bool active = false;  // the engine runs it now
    };

    std::uint16_t& slot(std::uint32_t address) { return decoded_.slot(address); }
    std::uint16_t decode(std::uint32_t address);
    // Counts one instruction: its cycles, and the refill when it is not the
    // one after the last (a branch was taken to it).
    [[gnu::always_inline]] void account(std::uint32_t address, std::uint16_t info)
    {
        if (executed_) record_run(address);
        instructions_++;
        time_.add_cycles((info & decoded::kCyclesMask) + (address != expected_next_ ? refill_cycles(address) : 0));
        expected_next_ = address + ((info & decoded::kLong) ? 4 : 2);
        previous_pc_ = address;
        if (info & decoded::kStores) stores_++;
    }
    // The stack pointer is read only after an instruction that may lower it.
    [[gnu::always_inline]] void track_sp(std::uint16_t info)
    {
        if (note_pending_) lowest_sp_ = std::min(lowest_sp_, cpu_.reg(Reg::SP));
        note_pending_ = (info & decoded::kWritesSp) != 0;
    }
    bool on_rare(std::uint32_t address, std::uint16_t info);
    bool on_system(std::uint32_t address);
    void on_special(std::uint32_t address);
    bool run_execute_hooks(std::uint32_t address);
    bool breakpoint_stops(std::uint32_t address) const;

    // ---- Hooks on the engine ----
    // Counting per block now: fast mode, no watchpoint, and the run's own
    // limit more than a block away.
    bool blocks_wanted() const;
    void install_hooks();
    // In block counting, the block that would reach the run's exact limit is
    // counted per instruction: a code hook on its range alone, its
    // translation dropped (once the engine has stopped), so that the rest of
    // the code keeps its translations. The hooks go once the limit is more
    // than a block away again (after the interrupt it was set for).
    struct HookedRange {
        std::uint32_t begin, end;
        Cpu::HookId hook;
    };
    void hook_instructions_of(std::uint32_t begin, std::uint32_t end);
    void hook_uncovered_instructions_of(std::uint32_t begin, std::uint32_t end);
    void drop_instruction_hooks();
    // The block at [begin, end) is one the per-instruction hook counts (true),
    // or has just been made one (the engine stops before it); false if no
    // range hooks it.
    bool counted_per_instruction(std::uint32_t begin, std::uint32_t end);
    void drop_translations();
    void remove_hooks();
    void set_point(std::uint32_t address, unsigned kind, bool on);
    void hooks_changed();
    void update_thresholds();
    // The delay loop at `address` run in one step; false if it is to run as it is.
    bool skip_delay_at(std::uint32_t address);

    // ---- Per instruction ----
    void on_code(std::uint32_t address);
    // The engine runs an IT block as one instruction: a stop asked for inside
    // it takes effect after it, and every instruction of it that runs counts.
    void on_code_in_it(std::uint32_t address);
    void begin_it(std::uint32_t address);
    bool enter_native_loop(std::uint32_t address);
    void leave_native_loop();

    // ---- Per block ----
    void on_block(std::uint32_t address, std::uint32_t size);
    void on_point(std::uint32_t address);
    void on_point_in_it(std::uint32_t address, std::size_t step);
    unsigned point_kinds(std::uint32_t address) const;
    const BlockInfo& block_info(std::uint32_t address, std::uint32_t size)
    {
        const BlockInfo* recent = recent_blocks_[(address >> 1) % kRecentBlocks];
        if (recent && recent->start == address && recent->size == size) return *recent;
        return block_info_slow(address, size);
    }
    const BlockInfo& block_info_slow(std::uint32_t address, std::uint32_t size);
    void enter(const BlockInfo& block);
    // Counts the current block's steps up to (not including) `to`.
    void settle(std::size_t to, bool registers_current);
    [[gnu::always_inline]] void count_whole(const BlockInfo& block)
    {
        if (executed_) record_steps(block, 0, block.counted);
        instructions_ += block.counted;
        time_.add_cycles(block.cycles + (block.start != expected_next_ ? refill_cycles(block.start) : 0));
        stores_ += block.stores;
        if (note_pending_) apply_sp_note();
        if (sp_known_ && block.moves_sp) {
            if (block.notes_sp) lowest_sp_ = std::min(lowest_sp_, static_cast<std::uint32_t>(sp_ + block.sp_lowest));
            sp_ += static_cast<std::uint32_t>(block.sp_total);
            note_pending_ = block.last_notes_sp;
        }
        expected_next_ = block.counted_end;
        previous_pc_ = block.last_counted;
    }
    void on_block_rare(const BlockInfo& block, std::uint32_t address);
    // Into the executed code, before the counters move on: the instruction at
    // `address` (and the branch that led to it, if one did), or the steps
    // [from, to) of a block.
    void record_run(std::uint32_t address)
    {
        if (address != expected_next_) record_transfer(address);
        executed_->ran(address);
    }
    void record_transfer(std::uint32_t to)
    {
        executed_->jumped(previous_pc_);
        if (calls_) calls_->transfer(previous_pc_, to, instructions_);
    }
    void record_steps(const BlockInfo& block, std::size_t from, std::size_t to)
    {
        if (from >= to) return;
        record_run(block.steps[from].address);  // the steps after it follow in sequence
        for (std::size_t i = from + 1; i < to; ++i) executed_->ran(block.steps[i].address);
    }
    // Asks for the point hooks `block` needs.
    void want_points(const BlockInfo& block);
    // The step at `address` needs its check before it runs: always, or while
    // one of its traps is armed.
    bool step_checked(const BlockStep& step) const
    {
        return (step.flags & BlockStep::kChecked) || (step.traps & armed_traps_);
    }
    // An instruction under an IT block, with condition `condition`: runs its
    // check when the condition holds (one that fails runs as a no-operation
    // and faults nothing); false if the check faulted.
    bool may_run_in_it(std::uint32_t address, unsigned condition);
    const InstructionInfo& checked_instruction(std::uint32_t address);
    // The condition of the instruction at `address` under the IT block the
    // per-instruction hook is in.
    unsigned it_condition_at(std::uint32_t address) const;
    // The most a refill can cost now.
    std::uint64_t most_refill() const { return kBranchRefillCycles + (flash_timing_ ? flash_wait_states_ : 0); }
    void settle_step(const BlockStep& step);
    void read_pending_sp();
    // The instruction after one that may have lowered the stack pointer
    // starts: the stack pointer is looked at, as the per-instruction hook does.
    void apply_sp_note();
    void abandon_block() { block_ = nullptr; }
    void forget_changed_code();

    Cpu& cpu_;
    TimeBase& time_;
    FastPaths* fast_paths_ = nullptr;
    Exceptions* exceptions_ = nullptr;
    RomCalls* rom_calls_ = nullptr;
    ExecutedCode* executed_ = nullptr;
    CallGraph* calls_ = nullptr;

    MemoryLayout layout_;
    DecodeCache decoded_;

    std::uint64_t instructions_ = 0;
    std::uint64_t stores_ = 0;  // store instructions executed
    std::uint32_t lowest_sp_ = 0xFFFFFFFF;
    std::uint32_t expected_next_ = 0;
    std::uint32_t previous_pc_ = 0;  // address of the instruction executed last
    // The IT block the per-instruction hook is in: (it_start_, it_end_).
    std::uint32_t it_start_ = 0;
    std::uint32_t it_end_ = 0;

    bool flash_timing_ = false;
    unsigned flash_wait_states_ = 0;

    Cause cause_ = Cause::None;
    CycleBudget budget_;
    // What the hooks test: per instruction, the exact budget or the look,
    // whichever comes first; the block and point hooks, the look or a block's
    // length before the exact budget, whichever comes first (0 while they
    // must stop the engine whatever the count: hooks or points changed); a
    // register access in block counting, that same length before the exact
    // budget, from where a poll it skips must stop the engine at once (the
    // rest of its block might run past the budget).
    std::uint64_t stop_at_cycles_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t block_stop_at_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t exact_from_ = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t stop_address_ = 0xFFFFFFFF;

    std::set<std::uint32_t> breakpoints_;
    std::unordered_map<std::uint32_t, std::vector<ExecuteHook>> execute_hooks_;
    HookId next_hook_id_ = 1;
    std::uint32_t resume_address_ = 0xFFFFFFFF;
    std::uint64_t resume_instructions_ = 0;

    std::vector<std::uint32_t> delay_loops_;
    std::vector<std::uint32_t> rom_entries_;
    bool fast_delay_ = false;

    // The traps armed, the decode bits that are rare with them, and the
    // instructions met that each trap may fault (kTrap... bits by address).
    unsigned armed_traps_ = 0;
    std::uint16_t rare_ = decoded::kRare;
    std::unordered_map<std::uint32_t, std::uint8_t> trap_checked_;
    // The checked instructions as decoded (dropped with changed code).
    std::unordered_map<std::uint32_t, InstructionInfo> checked_;

    // The engine's hooks as installed.
    bool block_mode_ = false;           // counting per block now
    bool every_instruction_ = false;    // forced per instruction (watchpoints)
    bool watching_masks_ = false;       // forced per instruction (an interrupt held by the masks)
    bool running_ = false;              // inside run_engine
    bool hooks_dirty_ = false;          // to be installed again before the next start
    bool points_dirty_ = false;         // point hooks to be brought in line then
    std::vector<Cpu::HookId> engine_hooks_;
    std::vector<HookedRange> hooked_ranges_;
    bool in_hooked_block_ = false;  // the engine is in a block of hooked_ranges_
    // Translations to drop once the engine has stopped (code unchanged).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stale_translations_;
    std::map<std::uint32_t, Point> points_;

    // Code changed while the engine ran: forgotten when it stops.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed_code_;

    std::optional<NativeLoop> native_;
    std::optional<std::uint32_t> pc_after_stop_;
    std::optional<Replay> replay_;

    // Block counting: the tables met so far, the block the engine is in, the
    // steps of it counted, the first step that may make the next access.
    std::unordered_map<std::uint32_t, std::unique_ptr<BlockInfo>> blocks_;
    // The tables met last, by address: most blocks are found here.
    static constexpr std::size_t kRecentBlocks = 4096;
    std::vector<const BlockInfo*> recent_blocks_ = std::vector<const BlockInfo*>(kRecentBlocks, nullptr);
    const BlockInfo* block_ = nullptr;
    std::size_t block_settled_ = 0;
    std::size_t block_from_ = 0;
    bool access_in_it_ = false;  // the last register access was made under an IT block
    // The stack pointer as block counting follows it: known, or to be read at
    // the next moment the registers hold it (after a step that set it).
    std::uint32_t sp_ = 0;
    bool sp_known_ = false;
    bool sp_pending_ = false;
    // In either way of counting: the lowest stack pointer is to be looked at
    // when the next instruction starts.
    bool note_pending_ = false;
};

}  // namespace sim
