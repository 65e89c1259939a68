// Execution: every instruction the core runs passes through here. It keeps
// the decode cache, counts instructions and cycles, tracks the lowest stack
// pointer and holds the places a run stops at (a cycle budget, a stop
// address, breakpoints) and the hooks that run before an instruction.
// Instructions that need more than counting (a ROM entry, a branch to self, a
// floating-point instruction, a delay loop) are handed to the unit that owns
// them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cpu.hpp"
#include "core/instruction_timing.hpp"
#include "core/time_base.hpp"

namespace sim {

class Exceptions;
class ExecutedCode;
class FastPaths;
class RomCalls;

class Execution {
public:
    // Why the engine was stopped from inside a hook.
    enum class Cause { None, Limit, Address, Breakpoint, SelfBranch, Exception, Replan, ConfigurationError };

    using HookId = std::uint64_t;
    using Hook = std::function<void()>;

    Execution(Cpu& cpu, TimeBase& time);

    // The units that take over the rare instructions; set once by the machine.
    void attach(FastPaths& fast_paths, Exceptions& exceptions, RomCalls& rom_calls);
    // Installs the engine hooks. `fast_delay`: delay loops are run in one step
    // by the fast paths; else every instruction is executed and the loops
    // (found at `delay_loops`) are counted by a block hook, an iteration at a
    // time, which the engine runs several times faster than a code hook.
    void install(std::vector<std::uint32_t> delay_loops, bool fast_delay);

    // ---- Counters ----
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t stores() const { return stores_; }
    std::uint32_t lowest_sp() const { return lowest_sp_; }
    void note_sp(std::uint32_t sp) { lowest_sp_ = std::min(lowest_sp_, sp); }
    void reset_lowest_sp(std::uint32_t sp) { lowest_sp_ = sp; }
    // Instructions and cycles run without the engine (a skipped loop).
    void count(std::uint64_t instructions, std::uint64_t cycles);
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

    // ---- Stopping ----
    // Records why the run is to stop; the next hook stops the engine.
    void set_cause(Cause cause);
    // The same, and the engine stops at once.
    void stop(Cause cause);
    Cause cause() const { return cause_; }
    // The cycle count at which the run stops (the hooks test it first).
    void set_cycle_budget(std::uint64_t stop_at_cycles);
    std::uint64_t cycle_budget() const { return stop_at_cycles_; }
    void begin_slice(std::uint64_t stop_at_cycles);
    void set_stop_address(std::uint32_t address) { stop_address_ = address; }
    std::uint32_t stop_address() const { return stop_address_; }
    // Whether a run would stop before the instruction at `address` (a stop
    // address, a breakpoint, an execute hook).
    bool stops_at(std::uint32_t address) const;
    // Runs the engine until a hook stops it (a stop address inside a
    // block-counted delay loop, which no hook sees, is left to the engine).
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

    // From now on every instruction that runs is marked in `code` (nullptr:
    // no longer). Marking happens when an address is first decoded, so it
    // costs nothing once the code has been seen.
    void record_executed(ExecutedCode* code);
    // An instruction that a fast path ran without the engine.
    void note_executed(std::uint32_t address);

    // Code at [address, address + size) changed: decode it again.
    void forget_decoded(std::uint32_t address, std::size_t size);
    bool is_delay_loop(std::uint32_t address) const;
    bool block_counted_loops() const { return block_counted_loops_; }

private:
    // Per-halfword decode cache for flash and ROM; other addresses in a map.
    static constexpr std::uint16_t kDecoded = 1u << 15;
    static constexpr std::uint16_t kCyclesMask = 0x0F;
    static constexpr std::uint16_t kLong = 1u << 4;
    static constexpr std::uint16_t kFloatingPoint = 1u << 5;
    static constexpr std::uint16_t kSelfBranch = 1u << 6;
    static constexpr std::uint16_t kWritesSp = 1u << 7;
    static constexpr std::uint16_t kDelayLoop = 1u << 8;
    static constexpr std::uint16_t kSpecial = 1u << 9;  // execute hook, breakpoint or ROM entry
    static constexpr std::uint16_t kStores = 1u << 10;
    static constexpr std::uint16_t kMayBranch = 1u << 11;
    static constexpr std::uint16_t kRare = kFloatingPoint | kSelfBranch | kDelayLoop | kSpecial;

    struct ExecuteHook {
        HookId id;
        Hook hook;
    };

    std::uint16_t& slot(std::uint32_t address);
    std::uint16_t decode(std::uint32_t address);
    // Counts one instruction: its cycles, and the refill when it is not the
    // one after the last (a branch was taken to it).
    [[gnu::always_inline]] void account(std::uint32_t address, std::uint16_t info)
    {
        instructions_++;
        time_.add_cycles((info & kCyclesMask) + (address != expected_next_ ? kBranchRefillCycles : 0));
        expected_next_ = address + ((info & kLong) ? 4 : 2);
        previous_pc_ = address;
        if (info & kStores) stores_++;
    }
    // The stack pointer is read only after an instruction that may lower it.
    [[gnu::always_inline]] void track_sp(std::uint16_t info)
    {
        if (sp_dirty_) lowest_sp_ = std::min(lowest_sp_, cpu_.reg(Reg::SP));
        sp_dirty_ = (info & kWritesSp) != 0;
    }
    bool on_rare(std::uint32_t address, std::uint16_t info);
    void on_special(std::uint32_t address);
    bool run_execute_hooks(std::uint32_t address);
    // Counts the instructions of a block of a delay loop (normally the whole
    // "subs r0, #1; bne <subs>" iteration) as the code hook would count them:
    // one cycle each, plus the refill of the branch that led here if it was
    // taken. Runs once per iteration when every instruction is executed.
    [[gnu::always_inline]] void account_loop_block(std::uint32_t address, std::uint32_t size)
    {
        if (sp_dirty_) lowest_sp_ = std::min(lowest_sp_, cpu_.reg(Reg::SP));
        sp_dirty_ = false;
        const std::uint32_t instructions = size / 2;  // both instructions are 16-bit
        instructions_ += instructions;
        time_.add_cycles(instructions + (address != expected_next_ ? kBranchRefillCycles : 0));
        expected_next_ = address + size;
        previous_pc_ = address + size - 2;
    }
    void count_loop_entered_in_block(std::uint16_t info);
    bool stop_in_loop() const;
    bool breakpoint_stops(std::uint32_t address) const;
    void note_stops_changed();

    // The engine's hooks.
    void on_code(std::uint32_t address);
    void on_delay_block(std::uint32_t address, std::uint32_t size);

    Cpu& cpu_;
    TimeBase& time_;
    FastPaths* fast_paths_ = nullptr;
    Exceptions* exceptions_ = nullptr;
    RomCalls* rom_calls_ = nullptr;
    ExecutedCode* executed_ = nullptr;

    std::vector<std::uint16_t> flash_info_;
    std::vector<std::uint16_t> rom_info_;
    std::unordered_map<std::uint32_t, std::uint16_t> other_info_;

    std::uint64_t instructions_ = 0;
    std::uint64_t stores_ = 0;  // store instructions executed
    std::uint32_t lowest_sp_ = 0xFFFFFFFF;
    bool sp_dirty_ = false;
    std::uint32_t expected_next_ = 0;
    std::uint32_t previous_pc_ = 0;  // address of the instruction executed last

    Cause cause_ = Cause::None;
    std::uint64_t stop_at_cycles_ = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t stop_address_ = 0xFFFFFFFF;

    std::set<std::uint32_t> breakpoints_;
    std::unordered_map<std::uint32_t, std::vector<ExecuteHook>> execute_hooks_;
    HookId next_hook_id_ = 1;
    std::uint32_t resume_address_ = 0xFFFFFFFF;
    std::uint64_t resume_instructions_ = 0;

    // Delay loops found in flash, and whether a block hook counts them.
    std::vector<std::uint32_t> delay_loops_;
    bool block_counted_loops_ = false;
    // A breakpoint or an execute hook on the first instruction of one: only
    // then does the block hook look them up.
    bool loop_has_stops_ = false;
};

}  // namespace sim
