#include "core/machine.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/instruction_timing.hpp"
#include "peripherals/system_control_space.hpp"

namespace sim {

extern const std::uint8_t kRomImage[];
extern const std::size_t kRomImageSize;

using namespace memory_map;

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // frame was realigned to 8 bytes
constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;
constexpr std::uint32_t kXpsrItMask = 0x0600FC00;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr std::uint32_t kFlagN = 1u << 31, kFlagZ = 1u << 30, kFlagC = 1u << 29, kFlagV = 1u << 28;

constexpr unsigned kExceptionHardFault = 3;
constexpr unsigned kExceptionNmi = 2;
constexpr unsigned kExceptionSvCall = 11;

// Where a harness call returns to: an address in the ROM region that no code
// of the ROM stand-in uses; the core stops before executing it.
constexpr std::uint32_t kCallReturnAddress = kRomBase + kRomSize - 0x10;

constexpr std::size_t kRomCallLogLimit = 200'000;

constexpr LoadRegion kFirmwareRegions[] = {
    {kFlashBase, kFlashSize, "flash"},
    {kSramBase, kSramSize, "SRAM"},
};
constexpr LoadRegion kRomRegions[] = {{kRomBase, kRomSize, "ROM"}};

// The ROM entries the firmware may call: group, entry, name, argument count.
struct KnownRomEntry {
    unsigned group;
    unsigned entry;
    const char* name;
    unsigned arguments;
};
constexpr KnownRomEntry kRomEntries[] = {
    {13, 4, "SysCtlPeripheralPresent", 1},
    {13, 6, "SysCtlPeripheralEnable", 1},
    {4, 26, "GPIOPinConfigure", 1},
    {4, 21, "GPIOPinTypeUART", 2},
    {1, 5, "UARTConfigSetExpClk", 4},
    {1, 7, "UARTEnable", 1},
    {1, 0, "UARTCharPut", 2},
};

int unicorn_reg(Reg r)
{
    switch (r) {
    case Reg::R0: return UC_ARM_REG_R0;
    case Reg::R1: return UC_ARM_REG_R1;
    case Reg::R2: return UC_ARM_REG_R2;
    case Reg::R3: return UC_ARM_REG_R3;
    case Reg::R4: return UC_ARM_REG_R4;
    case Reg::R5: return UC_ARM_REG_R5;
    case Reg::R6: return UC_ARM_REG_R6;
    case Reg::R7: return UC_ARM_REG_R7;
    case Reg::R8: return UC_ARM_REG_R8;
    case Reg::R9: return UC_ARM_REG_R9;
    case Reg::R10: return UC_ARM_REG_R10;
    case Reg::R11: return UC_ARM_REG_R11;
    case Reg::R12: return UC_ARM_REG_R12;
    case Reg::SP: return UC_ARM_REG_SP;
    case Reg::LR: return UC_ARM_REG_LR;
    case Reg::PC: return UC_ARM_REG_PC;
    case Reg::XPSR: return UC_ARM_REG_XPSR;
    }
    return UC_ARM_REG_INVALID;
}

constexpr Reg kAllRegs[] = {Reg::R0, Reg::R1, Reg::R2,  Reg::R3,  Reg::R4,  Reg::R5,
                            Reg::R6, Reg::R7, Reg::R8,  Reg::R9,  Reg::R10, Reg::R11,
                            Reg::R12, Reg::SP, Reg::LR, Reg::PC, Reg::XPSR};

std::string format_time(SimTime t)
{
    const auto ps = t.count();
    return fmt::format("{}.{:012d} s", ps / 1'000'000'000'000, ps % 1'000'000'000'000);
}

}  // namespace

std::string_view to_string(StopReason reason)
{
    switch (reason) {
    case StopReason::TimeLimit: return "time limit reached";
    case StopReason::CycleLimit: return "cycle limit reached";
    case StopReason::ReachedAddress: return "reached the stop address";
    case StopReason::Returned: return "call returned";
    case StopReason::StuckInHandler: return "stuck in an exception handler";
    case StopReason::Halted: return "halted in a branch-to-self";
    case StopReason::Lockup: return "core locked up";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::ConfigurationError: return "hardware configuration error";
    }
    return "?";
}

std::string StopInfo::report() const
{
    std::string text = fmt::format("stopped: {} at {}\n", to_string(reason), where);
    if (!message.empty()) text += fmt::format("  {}\n", message);
    if (fault) {
        text += fmt::format("  last fault: {} at pc 0x{:08X}", fault->kind, fault->pc);
        if (fault->address) text += fmt::format(", address 0x{:08X}", *fault->address);
        if (!fault->detail.empty()) text += fmt::format(" ({})", fault->detail);
        text += "\n";
    }
    if (poll_loop) {
        text += fmt::format("  polling {} (0x{:08X}) from pc 0x{:08X}\n", poll_loop->register_name,
                            poll_loop->address, poll_loop->pc);
    }
    text += fmt::format("  simulated time: {}\n", format_time(time));
    text += fmt::format("  instructions: {}\n  cycles: {}\n", instructions, cycles);
    text += fmt::format("  lowest stack pointer: 0x{:08X}\n", lowest_sp);
    return text;
}

// ---- Execution state and the core's hooks ----------------------------------

struct Machine::Execution {
    // Per-halfword decode cache for flash and ROM; other addresses in a map.
    static constexpr std::uint16_t kDecoded = 1u << 15;
    static constexpr std::uint16_t kCyclesMask = 0x0F;
    static constexpr std::uint16_t kLong = 1u << 4;
    static constexpr std::uint16_t kFloatingPoint = 1u << 5;
    static constexpr std::uint16_t kSelfBranch = 1u << 6;
    static constexpr std::uint16_t kWritesSp = 1u << 7;
    static constexpr std::uint16_t kDelayLoop = 1u << 8;
    static constexpr std::uint16_t kSpecial = 1u << 9;  // execute hook or ROM entry
    static constexpr std::uint16_t kStores = 1u << 10;
    static constexpr std::uint16_t kMayBranch = 1u << 11;
    static constexpr std::uint16_t kRare = kFloatingPoint | kSelfBranch | kDelayLoop | kSpecial;

    std::vector<std::uint16_t> flash_info = std::vector<std::uint16_t>(kFlashSize / 2);
    std::vector<std::uint16_t> rom_info = std::vector<std::uint16_t>(kRomSize / 2);
    std::unordered_map<std::uint32_t, std::uint16_t> other_info;

    std::unordered_map<std::uint32_t, std::vector<std::function<void(Machine&)>>> execute_hooks;
    std::unordered_map<std::uint32_t, KnownRomEntry> rom_entries;

    // Why the emulator was stopped from inside a hook.
    enum class Cause { None, Limit, Address, SelfBranch, Exception, Replan, ConfigurationError };
    Cause cause = Cause::None;
    std::string cause_message;

    std::uint64_t stop_at_cycles = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t stop_address = 0xFFFFFFFF;
    std::uint32_t expected_next = 0;
    std::uint32_t previous_pc = 0;  // address of the instruction executed last
    std::uint64_t stores = 0;       // store instructions executed
    bool sp_dirty = false;

    // Delay loops found in flash. When every instruction is executed they are
    // left out of the code hook and counted by a block hook, an iteration at a
    // time (the engine runs them several times faster that way).
    std::vector<std::uint32_t> delay_loops;
    bool block_counted_loops = false;

    // The poll loop being watched for skipping.
    struct Poll {
        bool valid = false;
        std::uint32_t pc = 0;
        std::uint32_t address = 0;
        std::uint64_t instructions = 0;
        std::uint64_t cycles = 0;
        std::uint64_t stores = 0;
        std::uint64_t period_instructions = 0;
        std::uint64_t period_cycles = 0;
        std::array<std::uint32_t, 16> regs{};
        bool has_regs = false;
        std::optional<SimTime> change;  // the polled block's next change, as of the last read
        unsigned stable = 0;
    } poll;
    bool trace_on = false;

    struct PendingException {
        unsigned number = 0;
        std::array<std::uint32_t, 8> frame{};  // r0-r3, r12, lr, return address, xpsr
        FaultInfo fault;
        std::uint32_t cfsr_bits = 0;
    } pending;
    std::optional<FaultInfo> last_fault;
    bool exception_return = false;

    std::uint16_t& slot(std::uint32_t address)
    {
        if (address - kFlashBase < kFlashSize) return flash_info[(address - kFlashBase) / 2];
        if (address - kRomBase < kRomSize) return rom_info[(address - kRomBase) / 2];
        return other_info[address];
    }
};

struct Machine::Internals {
    static Machine::Execution& x(Machine& m) { return *m.exec_; }

    static std::uint16_t decode(Machine& m, std::uint32_t address)
    {
        std::uint16_t halfwords[2] = {0, 0};
        m.cpu_->read(address, halfwords, 4);
        const InstructionInfo info = decode_instruction(halfwords[0], halfwords[1]);
        std::uint16_t bits = Execution::kDecoded | std::min<std::uint16_t>(info.cycles, Execution::kCyclesMask);
        if (info.length == 4) bits |= Execution::kLong;
        if (info.floating_point) bits |= Execution::kFloatingPoint;
        if (info.branch_to_self) bits |= Execution::kSelfBranch;
        if (info.writes_sp) bits |= Execution::kWritesSp;
        if (info.delay_loop) bits |= Execution::kDelayLoop;
        if (info.stores) bits |= Execution::kStores;
        if (info.may_branch) bits |= Execution::kMayBranch;
        if (x(m).execute_hooks.contains(address) || x(m).rom_entries.contains(address)) bits |= Execution::kSpecial;
        return bits;
    }

    static void stop(Machine& m, Execution::Cause cause)
    {
        set_cause(m, cause);
        m.cpu_->stop();
    }

    // Records why the run is to stop; the next hook stops the engine.
    static void set_cause(Machine& m, Execution::Cause cause)
    {
        x(m).cause = cause;
        x(m).stop_at_cycles = 0;
    }

    static void snapshot_frame(Machine& m, std::uint32_t return_address)
    {
        auto& frame = x(m).pending.frame;
        frame = {m.reg(Reg::R0), m.reg(Reg::R1), m.reg(Reg::R2), m.reg(Reg::R3),
                 m.reg(Reg::R12), m.reg(Reg::LR), return_address, m.reg(Reg::XPSR)};
    }

    // A fault that escalates to HardFault, as it does on this system where the
    // configurable fault handlers stay disabled.
    static void raise_fault(Machine& m, FaultInfo fault, std::uint32_t cfsr_bits)
    {
        if (x(m).cause == Execution::Cause::Exception) return;  // the first fault wins
        snapshot_frame(m, fault.pc);
        x(m).pending.number = kExceptionHardFault;
        x(m).pending.fault = std::move(fault);
        x(m).pending.cfsr_bits = cfsr_bits;
        stop(m, Execution::Cause::Exception);
    }

    static void raise_exception(Machine& m, unsigned number, std::uint32_t return_address, FaultInfo why)
    {
        snapshot_frame(m, return_address);
        x(m).pending.number = number;
        x(m).pending.fault = std::move(why);
        x(m).pending.cfsr_bits = 0;
        stop(m, Execution::Cause::Exception);
    }

    static void account(Machine& m, std::uint32_t address, std::uint16_t info)
    {
        Execution& e = x(m);
        m.instructions_++;
        m.time_.add_cycles((info & Execution::kCyclesMask) + (address != e.expected_next ? kBranchRefillCycles : 0));
        e.expected_next = address + ((info & Execution::kLong) ? 4 : 2);
        e.previous_pc = address;
        if (info & Execution::kStores) e.stores++;
    }

    // One iteration of a delay loop, "subs r0, #1; bne <subs>": the branch is
    // left out of the code hook (the engine runs the loop much faster that
    // way), so both instructions are counted here, at the subs. A taken branch
    // shows as the refill counted when the subs comes round again.
    static bool is_loop(const Execution& e, std::uint32_t address)
    {
        return std::find(e.delay_loops.begin(), e.delay_loops.end(), address) != e.delay_loops.end();
    }

    // Counts the instructions of a block of a delay loop (normally the whole
    // "subs r0, #1; bne <subs>" iteration) as the code hook would count them:
    // one cycle each, plus the refill of the branch that led here if it was
    // taken.
    static void account_loop_block(Machine& m, std::uint32_t address, std::uint32_t size)
    {
        Execution& e = x(m);
        if (e.sp_dirty) m.lowest_sp_ = std::min(m.lowest_sp_, m.reg(Reg::SP));
        e.sp_dirty = false;
        const std::uint32_t instructions = size / 2;  // both instructions are 16-bit
        m.instructions_ += instructions;
        m.time_.add_cycles(instructions + (address != e.expected_next ? kBranchRefillCycles : 0));
        e.expected_next = address + size;
        e.previous_pc = address + size - 2;
    }

    // A stop asked for here takes effect before the block runs, as a stop in
    // the code hook does before its instruction.
    static void on_delay_block(uc_engine*, std::uint64_t address64, std::uint32_t size, void* context)
    {
        Machine& m = *static_cast<Machine*>(context);
        Execution& e = x(m);
        const auto address = static_cast<std::uint32_t>(address64);
        if (e.cause != Execution::Cause::None) return m.cpu_->stop();
        if (m.time_.cycles() >= e.stop_at_cycles) return stop(m, Execution::Cause::Limit);
        if (auto hooks = e.execute_hooks.find(address); hooks != e.execute_hooks.end()) {
            for (auto& hook : hooks->second) hook(m);
            if (e.cause != Execution::Cause::None) return m.cpu_->stop();
        }
        account_loop_block(m, address, size);
    }

    // A block that runs on from a hooked instruction into a delay loop holds
    // the loop's first iteration, which no block hook sees: count it here.
    static void count_loop_entered_in_block(Machine& m, std::uint16_t info)
    {
        Execution& e = x(m);
        const std::uint32_t next = e.expected_next;
        const bool same_block = !(info & Execution::kMayBranch) && (next & 0xFFF) != 0;
        if (same_block && is_loop(e, next)) account_loop_block(m, next, 4);
    }

    static void track_sp(Machine& m, std::uint16_t info)
    {
        Execution& e = x(m);
        if (e.sp_dirty) m.lowest_sp_ = std::min(m.lowest_sp_, m.reg(Reg::SP));
        e.sp_dirty = (info & Execution::kWritesSp) != 0;
    }

    static void on_code(uc_engine*, std::uint64_t address64, std::uint32_t, void* context)
    {
        Machine& m = *static_cast<Machine*>(context);
        Execution& e = x(m);
        const auto address = static_cast<std::uint32_t>(address64);
        // A pending stop cause also sets the cycle limit to 0, so one test
        // covers both.
        if (m.time_.cycles() >= e.stop_at_cycles) return on_limit(m);
        if (address == e.stop_address) return stop(m, Execution::Cause::Address);

        std::uint16_t& slot = e.slot(address);
        if (!(slot & Execution::kDecoded)) slot = decode(m, address);
        const std::uint16_t info = slot;
        track_sp(m, info);
        if ((info & Execution::kRare) && !on_rare(m, address, info)) return;
        account(m, address, info);
        if (e.block_counted_loops) count_loop_entered_in_block(m, info);
    }

    static void on_limit(Machine& m)
    {
        if (x(m).cause != Execution::Cause::None) return m.cpu_->stop();
        stop(m, Execution::Cause::Limit);
    }

    // Instructions that need more than counting; false if the instruction
    // is not to be counted (the run stops before it, or it was skipped).
    static bool on_rare(Machine& m, std::uint32_t address, std::uint16_t info)
    {
        Execution& e = x(m);
        if (info & Execution::kSpecial) {
            on_special(m, address);
            if (e.cause != Execution::Cause::None) return false;
        }
        if (info & Execution::kSelfBranch) {
            stop(m, Execution::Cause::SelfBranch);
            return false;
        }
        if ((info & Execution::kFloatingPoint) && !m.scs_->fpu_enabled()) {
            raise_fault(m, {"usage fault", std::nullopt, address,
                            "floating-point instruction while CPACR denies access to the FPU"},
                        SystemControlSpace::kCfsrNoCoprocessor);
            return false;
        }
        if ((info & Execution::kDelayLoop) && m.config_.fast_delay && is_loop(e, address)) {
            skip_delay(m, address);
            return false;
        }
        return true;
    }

    static void on_special(Machine& m, std::uint32_t address)
    {
        Execution& e = x(m);
        // A call into the ROM comes from outside it; a ROM function that loops
        // back to its own first instruction is not called again.
        if (auto rom = e.rom_entries.find(address); rom != e.rom_entries.end() && !in_rom(e.previous_pc)) {
            log_rom_call(m, rom->second);
        }
        if (auto hooks = e.execute_hooks.find(address); hooks != e.execute_hooks.end()) {
            for (auto& hook : hooks->second) hook(m);
        }
    }

    static bool in_rom(std::uint32_t address) { return address - kRomBase < kRomSize; }

    static void log_rom_call(Machine& m, const KnownRomEntry& known)
    {
        if (m.rom_calls_.size() >= kRomCallLogLimit && !m.rom_call_sink_) return;
        RomCall call{m.now(), known.group, known.entry, known.name, {}, m.reg(Reg::LR) & ~kThumbBit};
        constexpr Reg kArgs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
        for (unsigned i = 0; i < known.arguments; ++i) call.args.push_back(m.reg(kArgs[i]));
        if (m.rom_call_sink_) m.rom_call_sink_(call);
        if (m.rom_calls_.size() < kRomCallLogLimit) m.rom_calls_.push_back(std::move(call));
    }

    // "subs r0, #1; bne <subs>" run in one step: the same registers, flags,
    // instruction count and cycles as counting every iteration gives, up to
    // the iteration at which the run would stop.
    static bool skip_delay(Machine& m, std::uint32_t address)
    {
        Execution& e = x(m);
        const std::uint32_t count = m.reg(Reg::R0);
        const std::uint64_t iterations = count == 0 ? (1ull << 32) : count;
        const std::uint64_t entry_refill = address != e.expected_next ? kBranchRefillCycles : 0;
        const std::uint64_t budget = e.stop_at_cycles - m.time_.cycles();  // at least 1 here
        // Iteration j's hook sees C0 + 3j + refill - 1 cycles; the run stops at
        // the first that reaches the budget.
        const std::uint64_t until_stop = (budget - entry_refill + 1 + 2) / 3;
        const std::uint64_t done = std::min(iterations, until_stop);
        const auto left = static_cast<std::uint32_t>(count - done);
        std::uint32_t flags = 0;
        if (left & 0x80000000u) flags |= kFlagN;
        if (left == 0) flags |= kFlagZ;
        if (left != 0xFFFFFFFFu) flags |= kFlagC;  // no borrow unless it was 0 - 1
        if (left == 0x7FFFFFFFu) flags |= kFlagV;
        m.instructions_ += 2 * done;
        m.time_.add_cycles(3 * done + entry_refill - 1);
        m.set_reg(Reg::R0, left);
        m.set_reg(Reg::XPSR, (m.reg(Reg::XPSR) & ~(kFlagN | kFlagZ | kFlagC | kFlagV)) | flags);
        e.expected_next = address + 4;
        e.previous_pc = address + 2;
        if (done == iterations) {
            m.set_reg(Reg::PC, address + 4);  // on past the loop
        } else {
            stop(m, Execution::Cause::Limit);  // the budget is spent: stop back at the subs
        }
        return true;
    }

    static std::array<std::uint32_t, 16> core_registers(const Machine& m)
    {
        static constexpr int kWatched[] = {
            UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
            UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
        std::array<std::uint32_t, 16> regs{};
        m.cpu_->regs(kWatched, regs.data(), 16);
        return regs;
    }

    // Called before a register read. When the same instruction reads the same
    // register again, one loop period after the last read, with the registers
    // as they were then and no store in between, and the polled block has not
    // changed since that read, the loop cannot tell one iteration from the
    // next until the block changes: the iterations before that change are
    // counted without being run.
    static void skip_poll_iterations(Machine& m, std::uint32_t address, std::uint32_t pc)
    {
        Execution& e = x(m);
        Execution::Poll& poll = e.poll;
        const Peripheral* owner = m.bus_->owner(address);
        if (!owner) return;
        const std::uint64_t instructions = m.instructions_;
        const std::uint64_t cycles = m.cycles();
        const SimTime now = m.now();
        if (poll.valid && poll.pc == pc && poll.address == address && poll.stores == e.stores) {
            // The registers are only worth reading once the same read repeats.
            const auto regs = core_registers(m);
            const bool same_state = poll.has_regs && poll.regs == regs;
            const std::uint64_t period_instructions = instructions - poll.instructions;
            const std::uint64_t period_cycles = cycles - poll.cycles;
            const bool same_period =
                period_instructions == poll.period_instructions && period_cycles == poll.period_cycles;
            const bool unchanged_since_last_read = !poll.change || *poll.change > now;
            poll.stable = same_state && same_period && period_cycles > 0 && unchanged_since_last_read
                              ? poll.stable + 1
                              : 0;
            poll.period_instructions = period_instructions;
            poll.period_cycles = period_cycles;
            poll.regs = regs;
            poll.has_regs = true;
        } else {
            poll = {};
            poll.valid = true;
            poll.pc = pc;
            poll.address = address;
        }
        poll.instructions = instructions;
        poll.cycles = cycles;
        poll.stores = e.stores;
        poll.change = owner->next_event(now);
        if (poll.stable == 0) return;

        // Nothing changes on its own: the loop polls until the run stops.
        const std::uint64_t cycles_to_change =
            poll.change ? m.time_.cycles_until(*poll.change) : std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t before_change = cycles_to_change / poll.period_cycles;
        const std::uint64_t before_stop =
            e.stop_at_cycles > cycles ? (e.stop_at_cycles - cycles) / poll.period_cycles : 0;
        const std::uint64_t skipped = std::min(before_change, before_stop);
        if (skipped == 0) return;
        m.instructions_ += skipped * poll.period_instructions;
        m.time_.add_cycles(skipped * poll.period_cycles);
        poll.instructions = m.instructions_;
        poll.cycles = m.cycles();
        m.bus_->repeat_last_read(skipped, m.instructions_ - poll.period_instructions);
    }

    static Bus::Context bus_context(Machine& m)
    {
        return {m.now(), m.reg(Reg::PC), m.instructions_};
    }

    using Region = Machine::RegionContext;

    static std::uint64_t on_register_read(uc_engine*, std::uint64_t offset, unsigned size, void* context)
    {
        auto& region = *static_cast<Region*>(context);
        Machine& m = *region.machine;
        const auto address = region.base + static_cast<std::uint32_t>(offset);
        const std::uint32_t pc = m.reg(Reg::PC);
        if (m.config_.skip_polls) skip_poll_iterations(m, address, pc);
        const auto value = m.bus_->read(address, size, {m.now(), pc, m.instructions_});
        if (!value) {
            raise_fault(m, {"bus fault", address, pc, "read: " + m.bus_->last_error()},
                        SystemControlSpace::kCfsrPreciseBusError);
            return 0;
        }
        return *value;
    }

    static void on_register_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                                  void* context)
    {
        auto& region = *static_cast<Region*>(context);
        Machine& m = *region.machine;
        const auto address = region.base + static_cast<std::uint32_t>(offset);
        x(m).poll.valid = false;
        if (!m.bus_->write(address, size, static_cast<std::uint32_t>(value), bus_context(m))) {
            raise_fault(m, {"bus fault", address, m.reg(Reg::PC), "write: " + m.bus_->last_error()},
                        SystemControlSpace::kCfsrPreciseBusError);
            return;
        }
        if (m.bus_->owner(address) == m.system_control_.get()) after_system_control_write(m);
    }

    // The clock may have been switched: re-time the simulation, and stop on a
    // set-up that the hardware could not run. The stop is left to the next
    // instruction's hook: stopping the engine inside a store would make it
    // issue the store again when it resumes.
    static void after_system_control_write(Machine& m)
    {
        auto errors = m.system_control_->clock().take_errors();
        if (!errors.empty()) {
            x(m).cause_message = errors.front();
            set_cause(m, Execution::Cause::ConfigurationError);
            return;
        }
        const std::uint32_t hz = m.system_control_->system_clock_hz();
        if (hz != m.time_.frequency_hz() && hz != 0) {
            m.time_.set_frequency(hz);
            if (x(m).cause == Execution::Cause::None) set_cause(m, Execution::Cause::Replan);
        }
    }

    static bool on_invalid_memory(uc_engine*, uc_mem_type type, std::uint64_t address64, int size,
                                  std::int64_t, void* context)
    {
        Machine& m = *static_cast<Machine*>(context);
        const auto address = static_cast<std::uint32_t>(address64);
        const std::uint32_t pc = m.reg(Reg::PC);
        std::string what;
        switch (type) {
        case UC_MEM_READ_UNMAPPED: what = fmt::format("{}-byte read of unmapped address", size); break;
        case UC_MEM_WRITE_UNMAPPED: what = fmt::format("{}-byte write to unmapped address", size); break;
        case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped address"; break;
        case UC_MEM_WRITE_PROT: what = "write to read-only memory (flash or ROM)"; break;
        case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable memory"; break;
        default: what = "invalid memory access"; break;
        }
        if (type == UC_MEM_FETCH_UNMAPPED && (address & 0xFFFFFFF0u) == 0xFFFFFFF0u) {
            what = "exception return to an unsupported EXC_RETURN value";
        }
        raise_fault(m, {"bus fault", address, type == UC_MEM_FETCH_UNMAPPED ? address : pc, what},
                    SystemControlSpace::kCfsrPreciseBusError);
        return false;
    }

    static void on_interrupt(uc_engine*, std::uint32_t number, void* context)
    {
        Machine& m = *static_cast<Machine*>(context);
        const std::uint32_t pc = m.reg(Reg::PC);
        constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8;
        switch (number) {
        case kExcpSwi:
            return raise_exception(m, kExceptionSvCall, pc, {"supervisor call", std::nullopt, pc - 2, "svc"});
        case kExcpExceptionExit:
            x(m).exception_return = true;
            return stop(m, Execution::Cause::Exception);
        case kExcpBkpt:
            return raise_fault(m, {"debug event", std::nullopt, pc, "bkpt with no debugger attached"}, 0);
        case kExcpUdef:
            return raise_fault(m, {"usage fault", std::nullopt, pc, "undefined instruction"},
                               SystemControlSpace::kCfsrUndefinedInstruction);
        default:
            return raise_fault(m, {"usage fault", std::nullopt, pc, fmt::format("CPU exception {}", number)},
                               SystemControlSpace::kCfsrUndefinedInstruction);
        }
    }

    static bool take_exception(Machine& m, std::string& lockup)
    {
        Execution& e = x(m);
        const auto& pending = e.pending;
        const unsigned active = m.reg(Reg::XPSR) & kXpsrExceptionMask;
        e.last_fault = pending.fault;
        if (pending.number == kExceptionHardFault && (active == kExceptionHardFault || active == kExceptionNmi)) {
            lockup = "a fault inside the " + std::string(active == kExceptionNmi ? "NMI" : "HardFault") +
                     " handler";
            return false;
        }
        std::uint32_t sp = m.reg(Reg::SP);
        std::uint32_t stacked_xpsr = pending.frame[7];
        if (sp & 4) stacked_xpsr |= kXpsrStackAligned;
        const std::uint32_t frame = (sp - 32) & ~7u;
        auto words = pending.frame;
        words[7] = stacked_xpsr;
        if (frame < kSramBase || frame + 32 > kSramBase + kSramSize) {
            lockup = fmt::format("exception stacking at 0x{:08X} outside SRAM", frame);
            return false;
        }
        m.cpu_->write(frame, words.data(), sizeof words);
        const std::uint32_t vector = m.read32(m.scs_->vector_table() + 4 * pending.number);
        if ((vector & kThumbBit) == 0) {
            lockup = fmt::format("vector {} (0x{:08X}) is not a Thumb handler address", pending.number, vector);
            return false;
        }
        if (pending.number == kExceptionHardFault) {
            m.scs_->record_fault(pending.cfsr_bits, pending.fault.address);
        }
        m.set_reg(Reg::SP, frame);
        m.lowest_sp_ = std::min(m.lowest_sp_, frame);
        m.set_reg(Reg::LR, kExcReturnThreadMsp);
        m.set_reg(Reg::XPSR, (pending.frame[7] & ~(kXpsrExceptionMask | kXpsrItMask)) | kXpsrThumb | pending.number);
        m.set_reg(Reg::PC, vector & ~kThumbBit);
        e.expected_next = vector & ~kThumbBit;
        m.time_.add_cycles(kExceptionEntryCycles);
        return true;
    }

    static bool return_from_exception(Machine& m, std::string& lockup)
    {
        std::array<std::uint32_t, 8> words{};
        const std::uint32_t sp = m.reg(Reg::SP);
        if (!m.cpu_->read(sp, words.data(), sizeof words)) {
            lockup = fmt::format("exception return with the frame at 0x{:08X} outside memory", sp);
            return false;
        }
        const Reg regs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
        for (std::size_t i = 0; i < 6; ++i) m.set_reg(regs[i], words[i]);
        m.set_reg(Reg::SP, sp + 32 + ((words[7] & kXpsrStackAligned) ? 4 : 0));
        m.set_reg(Reg::XPSR, words[7] & ~kXpsrStackAligned);
        m.set_reg(Reg::PC, words[6] & ~kThumbBit);
        x(m).expected_next = words[6] & ~kThumbBit;
        return true;
    }
};

// ---- Construction ----------------------------------------------------------

Machine::Machine(Image firmware, MachineConfig config)
    : firmware_(std::move(firmware)),
      rom_(Image::from_bytes({kRomImage, kRomImageSize}, "built-in ROM stand-in", kRomRegions)),
      config_(config),
      exec_(std::make_unique<Execution>())
{
    map_memory();
    load(firmware_);
    load(rom_);
    find_rom_entries();
    install_hooks();
    reset();
}

Machine::~Machine() = default;

Image Machine::load_firmware(const std::filesystem::path& path) { return Image::load(path, kFirmwareRegions); }

void Machine::build_models()
{
    system_control_ = std::make_unique<SystemControl>(config_.system_control);
    hibernation_ = std::make_unique<Hibernation>(config_.hibernation);
    scs_ = std::make_unique<SystemControlSpace>();
    bus_ = std::make_unique<Bus>(*system_control_);
    bus_->set_trace(trace_on_);
    bus_->set_trace_filter(trace_filter_);
    bus_->set_trace_sink(trace_sink_);

    constexpr std::uint32_t kGpioClass = 0x08, kHibernationClass = 0x14, kUartClass = 0x18;
    struct PortSpec {
        char letter;
        std::uint32_t base;
    };
    constexpr PortSpec kPorts[] = {
        {'A', 0x40004000}, {'B', 0x40005000}, {'C', 0x40006000}, {'D', 0x40007000}, {'E', 0x40024000},
        {'F', 0x40025000}, {'G', 0x40026000}, {'H', 0x40027000}, {'J', 0x4003D000}, {'K', 0x40061000},
        {'L', 0x40062000}, {'M', 0x40063000}, {'N', 0x40064000}, {'P', 0x40065000}, {'Q', 0x40066000},
    };
    gpios_.clear();
    for (unsigned bit = 0; const PortSpec& port : kPorts) {
        gpios_.push_back(std::make_unique<GpioPort>(port.letter, port.base));
        bus_->attach(*gpios_.back(), ClockGate{kGpioClass, bit++});
    }
    uarts_.clear();
    for (unsigned index = 0; index < 8; ++index) {
        uarts_.push_back(std::make_unique<Uart>(index, 0x4000C000 + 0x1000 * index, *system_control_));
        bus_->attach(*uarts_.back(), ClockGate{kUartClass, index});
    }
    bus_->attach(*hibernation_, ClockGate{kHibernationClass, 0});
    bus_->attach(*system_control_);
    bus_->attach(*scs_);
}

void Machine::map_memory()
{
    cpu_ = std::make_unique<Cpu>();
    cpu_->map_memory(kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
    cpu_->map_memory(kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC);
    cpu_->map_memory(kSramBase, kSramSize, UC_PROT_ALL);

    regions_.clear();
    for (std::uint32_t base : {kPeripheralBase, kBitBandBase, kSystemControlSpaceBase}) {
        regions_.push_back(std::make_unique<RegionContext>(RegionContext{this, base}));
    }
    cpu_->map_registers(kPeripheralBase, kPeripheralSize, Internals::on_register_read,
                        Internals::on_register_write, regions_[0].get());
    cpu_->map_registers(kBitBandBase, kBitBandSize, Internals::on_register_read, Internals::on_register_write,
                        regions_[1].get());
    cpu_->map_registers(kSystemControlSpaceBase, kSystemControlSpaceSize, Internals::on_register_read,
                        Internals::on_register_write, regions_[2].get());

}

void Machine::install_hooks()
{
    // Delay loops in flash: "subs r0, #1" directly followed by "bne" back to it.
    std::vector<std::uint32_t>& loops = exec_->delay_loops;
    loops.clear();
    for (const Segment& segment : firmware_.segments()) {
        if (segment.address - kFlashBase >= kFlashSize || segment.bytes.size() < 4) continue;
        for (std::size_t i = (segment.address & 1); i + 3 < segment.bytes.size(); i += 2) {
            const auto halfword = [&](std::size_t at) {
                return static_cast<std::uint16_t>(segment.bytes[at] | (segment.bytes[at + 1] << 8));
            };
            if (decode_instruction(halfword(i), halfword(i + 2)).delay_loop) {
                loops.push_back(segment.address + static_cast<std::uint32_t>(i));
            }
        }
    }
    // In fast mode the code hook covers everything and skips the loops; else
    // it covers everything but the loops, which a block hook counts.
    exec_->block_counted_loops = !config_.fast_delay && !loops.empty();
    if (!exec_->block_counted_loops) {
        cpu_->add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Internals::on_code), this);
    } else {
        std::uint64_t begin = 0;
        for (std::uint32_t loop : loops) {
            if (loop > begin) {
                cpu_->add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Internals::on_code), this, begin, loop - 1);
            }
            cpu_->add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(Internals::on_delay_block), this, loop, loop + 3);
            begin = loop + 4;
        }
        cpu_->add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Internals::on_code), this, begin, 0xFFFFFFFFu);
    }
    cpu_->add_hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(Internals::on_invalid_memory), this);
    cpu_->add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(Internals::on_interrupt), this);
}

void Machine::load(const Image& image)
{
    for (const Segment& segment : image.segments()) {
        if (!cpu_->write(segment.address, segment.bytes.data(), segment.bytes.size())) {
            throw ImageError(fmt::format("{}: segment at 0x{:08X} could not be placed", image.origin(),
                                         segment.address));
        }
    }
}

void Machine::find_rom_entries()
{
    exec_->rom_entries.clear();
    const auto fault = rom_.find("RomFault");
    for (const KnownRomEntry& known : kRomEntries) {
        const std::uint32_t group = read32(kRomBase + 0x10 + 4 * known.group);
        const std::uint32_t entry = read32(group + 4 * known.entry) & ~kThumbBit;
        if (entry == 0 || (fault && entry == *fault)) continue;
        exec_->rom_entries.emplace(entry, known);
    }
}

void Machine::reset()
{
    build_models();
    time_.reset(system_control_->system_clock_hz());
    instructions_ = 0;
    rom_calls_.clear();
    Execution& e = *exec_;
    e.cause = Execution::Cause::None;
    e.last_fault.reset();
    e.flash_info.assign(e.flash_info.size(), 0);
    e.rom_info.assign(e.rom_info.size(), 0);
    e.other_info.clear();
    for (Reg r : kAllRegs) set_reg(r, 0);
    const std::uint32_t sp = read32(0);
    const std::uint32_t pc = read32(4) & ~kThumbBit;
    set_reg(Reg::SP, sp);
    set_reg(Reg::LR, 0xFFFFFFFF);
    set_reg(Reg::XPSR, kXpsrThumb);
    set_reg(Reg::PC, pc);
    e.expected_next = pc;
    e.sp_dirty = false;
    lowest_sp_ = sp;
}

// ---- Running ---------------------------------------------------------------

StopInfo Machine::make_stop(StopReason reason, std::string message) const
{
    const std::uint32_t pc = reg(Reg::PC);
    StopInfo info{reason,
                  pc,
                  (pc - kRomBase < kRomSize ? rom_ : firmware_).describe(pc),
                  time_.now(),
                  instructions_,
                  time_.cycles(),
                  lowest_sp_,
                  exec_->last_fault,
                  std::nullopt,
                  std::move(message)};
    if (reason == StopReason::TimeLimit || reason == StopReason::CycleLimit || reason == StopReason::Interrupted) {
        info.poll_loop = bus_->current_poll_loop();
    }
    return info;
}

StopInfo Machine::run(const RunLimits& limits)
{
    using Cause = Execution::Cause;
    Execution& e = *exec_;
    stop_requested_.store(false);
    e.stop_address = limits.until_address ? (*limits.until_address & ~kThumbBit) : 0xFFFFFFFF;
    // Slices exist for the caller's look between them; without one, a run
    // stops only for its limits.
    const auto next_slice_end = [&] {
        return limits.between_slices ? now() + limits.slice : SimTime::max();
    };
    SimTime slice_end = next_slice_end();
    for (;;) {
        std::uint64_t stop_at = std::numeric_limits<std::uint64_t>::max();
        if (limits.max_cycles) stop_at = std::min(stop_at, *limits.max_cycles);
        if (limits.max_time) stop_at = std::min(stop_at, cycles() + time_.cycles_until(*limits.max_time));
        stop_at = std::min(stop_at, cycles() + std::max<std::uint64_t>(1, time_.cycles_until(slice_end)));
        e.stop_at_cycles = stop_at;
        e.cause = Cause::None;
        e.exception_return = false;

        // The code hook does not see the instructions of a block-counted delay
        // loop: a stop there is left to the engine.
        const bool stop_in_loop = e.block_counted_loops &&
                                  std::any_of(e.delay_loops.begin(), e.delay_loops.end(), [&](std::uint32_t loop) {
                                      return e.stop_address - loop < 4;
                                  });
        // The engine cuts its blocks at the stop address only when it
        // translates them: drop the loop's earlier translation.
        if (stop_in_loop) cpu_->forget_code(e.stop_address & ~3u, (e.stop_address & ~3u) + 8);
        const uc_err err = cpu_->start(reg(Reg::PC) | kThumbBit, stop_in_loop ? e.stop_address : 0);
        if (stop_in_loop && e.cause == Cause::None && err == UC_ERR_OK && reg(Reg::PC) == e.stop_address) {
            e.cause = Cause::Address;
        }
        if (e.cause == Cause::None && err == UC_ERR_INSN_INVALID) {
            const std::uint32_t pc = reg(Reg::PC);
            Internals::raise_fault(*this, {"usage fault", std::nullopt, pc, "undefined instruction"},
                                   SystemControlSpace::kCfsrUndefinedInstruction);
        } else if (e.cause == Cause::None && err != UC_ERR_OK) {
            const std::uint32_t pc = reg(Reg::PC);
            Internals::raise_fault(*this, {"fault", std::nullopt, pc, uc_strerror(err)}, 0);
        }

        switch (e.cause) {
        case Cause::Limit:
            bus_->advance_all(now());
            if (limits.max_cycles && cycles() >= *limits.max_cycles) return make_stop(StopReason::CycleLimit);
            if (limits.max_time && now() >= *limits.max_time) return make_stop(StopReason::TimeLimit);
            if (now() >= slice_end) {
                if (stop_requested_.load()) return make_stop(StopReason::Interrupted);
                if (limits.between_slices && !limits.between_slices(*this)) {
                    return make_stop(StopReason::Interrupted);
                }
                if (stop_requested_.load()) return make_stop(StopReason::Interrupted);
                slice_end = next_slice_end();
            }
            break;
        case Cause::Address:
            bus_->advance_all(now());
            return make_stop(StopReason::ReachedAddress);
        case Cause::SelfBranch: {
            bus_->advance_all(now());
            const bool handler = (reg(Reg::XPSR) & kXpsrExceptionMask) != 0;
            return make_stop(handler ? StopReason::StuckInHandler : StopReason::Halted);
        }
        case Cause::Exception: {
            std::string lockup;
            const bool ok = e.exception_return ? Internals::return_from_exception(*this, lockup)
                                               : Internals::take_exception(*this, lockup);
            if (!ok) {
                bus_->advance_all(now());
                return make_stop(StopReason::Lockup, lockup);
            }
            break;
        }
        case Cause::ConfigurationError:
            bus_->advance_all(now());
            return make_stop(StopReason::ConfigurationError, e.cause_message);
        case Cause::Replan:
        case Cause::None:
            break;
        }
    }
}

Machine::CallResult Machine::call(std::uint32_t address, const std::vector<std::uint32_t>& args,
                                  std::optional<SimTime> limit)
{
    std::array<std::uint32_t, std::size(kAllRegs)> saved{};
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = reg(kAllRegs[i]);

    std::uint32_t sp = reg(Reg::SP) & ~7u;
    if (args.size() > 4) {
        sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - 4)) & ~7u;
        for (std::size_t i = 4; i < args.size(); ++i) write32(sp + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
    }
    constexpr Reg kArgs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3};
    for (std::size_t i = 0; i < std::min<std::size_t>(4, args.size()); ++i) set_reg(kArgs[i], args[i]);
    set_reg(Reg::SP, sp);
    set_reg(Reg::LR, kCallReturnAddress | kThumbBit);
    set_reg(Reg::PC, address & ~kThumbBit);

    const std::uint64_t instructions_before = instructions_;
    const std::uint64_t cycles_before = cycles();
    RunLimits limits;
    limits.until_address = kCallReturnAddress;
    if (limit) limits.max_time = now() + *limit;
    StopInfo stop = run(limits);
    if (stop.reason == StopReason::ReachedAddress) stop.reason = StopReason::Returned;
    CallResult result{reg(Reg::R0), instructions_ - instructions_before, cycles() - cycles_before, stop};

    for (std::size_t i = 0; i < saved.size(); ++i) set_reg(kAllRegs[i], saved[i]);
    exec_->expected_next = saved[std::size(kAllRegs) - 2];
    exec_->sp_dirty = false;
    return result;
}

// ---- Registers, memory, models ---------------------------------------------

std::uint32_t Machine::reg(Reg r) const { return cpu_->reg(unicorn_reg(r)); }

void Machine::set_reg(Reg r, std::uint32_t value)
{
    // The engine takes bit 0 of a PC write as the Thumb state; an M-profile
    // core is always in Thumb state.
    if (r == Reg::PC) value |= kThumbBit;
    cpu_->set_reg(unicorn_reg(r), value);
}

std::vector<std::uint8_t> Machine::read_memory(std::uint32_t address, std::size_t size) const
{
    std::vector<std::uint8_t> bytes(size);
    if (!cpu_->read(address, bytes.data(), size)) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, size));
    }
    return bytes;
}

void Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    if (!cpu_->write(address, bytes.data(), bytes.size())) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} (+{} bytes) is not mapped", address, bytes.size()));
    }
    // Code may have changed: forget what was decoded there.
    for (std::uint32_t a = address & ~1u; a < address + bytes.size(); a += 2) exec_->slot(a) = 0;
}

std::uint32_t Machine::read32(std::uint32_t address) const
{
    std::uint32_t value = 0;
    if (!cpu_->read(address, &value, 4)) {
        throw std::out_of_range(fmt::format("memory at 0x{:08X} is not mapped", address));
    }
    return value;
}

void Machine::write32(std::uint32_t address, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    write_memory(address, bytes);
}

std::optional<std::uint32_t> Machine::bus_read(std::uint32_t address)
{
    return bus_->read(address, 4, {now(), reg(Reg::PC), instructions_});
}

bool Machine::bus_write(std::uint32_t address, std::uint32_t value)
{
    const bool ok = bus_->write(address, 4, value, {now(), reg(Reg::PC), instructions_});
    if (ok && bus_->owner(address) == system_control_.get()) {
        time_.set_frequency(system_control_->system_clock_hz());
    }
    return ok;
}

void Machine::set_trace(bool on)
{
    trace_on_ = on;
    bus_->set_trace(on);
}

void Machine::set_trace_filter(std::function<bool(std::uint32_t)> filter)
{
    trace_filter_ = filter;
    bus_->set_trace_filter(std::move(filter));
}

void Machine::set_trace_sink(std::function<void(const RegisterAccess&)> sink)
{
    trace_sink_ = sink;
    bus_->set_trace_sink(std::move(sink));
}

const std::vector<RegisterAccess>& Machine::trace() const { return bus_->trace(); }
void Machine::clear_trace() { bus_->clear_trace(); }
void Machine::set_rom_call_sink(std::function<void(const RomCall&)> sink) { rom_call_sink_ = std::move(sink); }

void Machine::on_execute(std::uint32_t address, std::function<void(Machine&)> callback)
{
    address &= ~kThumbBit;
    exec_->execute_hooks[address].push_back(std::move(callback));
    exec_->slot(address) = 0;  // decode again, now as a special address
}

void Machine::clear_execute_hooks()
{
    for (const auto& [address, hooks] : exec_->execute_hooks) exec_->slot(address) = 0;
    exec_->execute_hooks.clear();
}

void Machine::reset_lowest_sp() { lowest_sp_ = reg(Reg::SP); }

GpioPort& Machine::gpio(char letter)
{
    for (auto& port : gpios_) {
        if (port->letter() == letter) return *port;
    }
    throw std::out_of_range(fmt::format("the board has no GPIO port {}", letter));
}

std::vector<Peripheral*> Machine::peripherals() { return bus_->peripherals(); }

std::string Machine::register_name(std::uint32_t address) const { return bus_->register_name(address); }

Peripheral* Machine::peripheral_at(std::uint32_t address) const { return bus_->owner(address); }

}  // namespace sim
