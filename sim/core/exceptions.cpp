#include "core/exceptions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "board/memory_map.hpp"
#include "core/instruction_timing.hpp"

namespace sim {

using namespace memory_map;

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // frame was realigned to 8 bytes
constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;
constexpr std::uint32_t kXpsrItMask = 0x0600FC00;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;

constexpr unsigned kExceptionNmi = 2;
constexpr unsigned kExceptionHardFault = 3;
constexpr unsigned kExceptionSvCall = 11;

std::string describe(const MemoryFault& fault)
{
    using Kind = MemoryFault::Kind;
    if (fault.kind == Kind::FetchUnmapped && (fault.address & 0xFFFFFFF0u) == 0xFFFFFFF0u) {
        return "exception return to an unsupported EXC_RETURN value";
    }
    switch (fault.kind) {
    case Kind::ReadUnmapped: return fmt::format("{}-byte read of unmapped address", fault.size);
    case Kind::WriteUnmapped: return fmt::format("{}-byte write to unmapped address", fault.size);
    case Kind::FetchUnmapped: return "instruction fetch from unmapped address";
    case Kind::WriteProtected: return "write to read-only memory (flash or ROM)";
    case Kind::FetchProtected: return "instruction fetch from non-executable memory";
    case Kind::Other: break;
    }
    return "invalid memory access";
}

}  // namespace

Exceptions::Exceptions(Cpu& cpu, TimeBase& time, Execution& execution, SystemControlSpace& scs)
    : cpu_(cpu), time_(time), execution_(execution), scs_(scs)
{
}

void Exceptions::reset()
{
    last_fault_.reset();
    exception_return_ = false;
}

void Exceptions::snapshot_frame(std::uint32_t return_address)
{
    pending_.frame = {cpu_.reg(Reg::R0), cpu_.reg(Reg::R1), cpu_.reg(Reg::R2), cpu_.reg(Reg::R3),
                      cpu_.reg(Reg::R12), cpu_.reg(Reg::LR), return_address,   cpu_.reg(Reg::XPSR)};
}

void Exceptions::raise_fault(FaultInfo fault, std::uint32_t cfsr_bits)
{
    if (execution_.cause() == Execution::Cause::Exception) return;  // the first fault wins
    snapshot_frame(fault.pc);
    pending_.number = kExceptionHardFault;
    pending_.fault = std::move(fault);
    pending_.cfsr_bits = cfsr_bits;
    exception_return_ = false;
    execution_.stop(Execution::Cause::Exception);
}

void Exceptions::raise_exception(unsigned number, std::uint32_t return_address, FaultInfo why)
{
    snapshot_frame(return_address);
    pending_.number = number;
    pending_.fault = std::move(why);
    pending_.cfsr_bits = 0;
    exception_return_ = false;
    execution_.stop(Execution::Cause::Exception);
}

void Exceptions::raise_exception_return()
{
    exception_return_ = true;
    execution_.stop(Execution::Cause::Exception);
}

// A fetch from nowhere follows a block that ran to its end; a data access
// that could not be made is placed at its instruction.
void Exceptions::raise_memory_fault(const MemoryFault& fault)
{
    using Kind = MemoryFault::Kind;
    std::uint32_t pc = fault.address;
    if (fault.kind == Kind::FetchUnmapped || fault.kind == Kind::FetchProtected) {
        execution_.finish_block();
    } else {
        const bool store = fault.kind == Kind::WriteUnmapped || fault.kind == Kind::WriteProtected;
        pc = execution_.locate_access(store, fault.address);
    }
    raise_fault({"bus fault", fault.address, pc, describe(fault)}, SystemControlSpace::kCfsrPreciseBusError);
}

// The instruction that raised it was the last to run.
void Exceptions::raise_trap(CpuTrap trap, std::uint32_t number)
{
    const std::uint32_t pc = cpu_.reg(Reg::PC);
    switch (trap) {
    case CpuTrap::SupervisorCall: execution_.settle_through(pc - 2); break;
    case CpuTrap::ExceptionReturn: execution_.finish_block(); break;
    default: execution_.settle_through(pc); break;
    }
    switch (trap) {
    case CpuTrap::SupervisorCall:
        return raise_exception(kExceptionSvCall, pc, {"supervisor call", std::nullopt, pc - 2, "svc"});
    case CpuTrap::ExceptionReturn: return raise_exception_return();
    case CpuTrap::Breakpoint: return raise_fault({"debug event", std::nullopt, pc, "bkpt with no debugger attached"}, 0);
    case CpuTrap::UndefinedInstruction:
        return raise_fault({"usage fault", std::nullopt, pc, "undefined instruction"},
                           SystemControlSpace::kCfsrUndefinedInstruction);
    case CpuTrap::Other:
        return raise_fault({"usage fault", std::nullopt, pc, fmt::format("CPU exception {}", number)},
                           SystemControlSpace::kCfsrUndefinedInstruction);
    }
}

bool Exceptions::floating_point_allowed(std::uint32_t address)
{
    if (scs_.fpu_enabled()) return true;
    raise_fault({"usage fault", std::nullopt, address, "floating-point instruction while CPACR denies access to the FPU"},
                SystemControlSpace::kCfsrNoCoprocessor);
    return false;
}

bool Exceptions::take_pending(std::string& lockup)
{
    const bool returning = exception_return_;
    exception_return_ = false;
    return returning ? return_from_handler(lockup) : enter(lockup);
}

bool Exceptions::enter(std::string& lockup)
{
    const unsigned active = cpu_.reg(Reg::XPSR) & kXpsrExceptionMask;
    last_fault_ = pending_.fault;
    if (pending_.number == kExceptionHardFault && (active == kExceptionHardFault || active == kExceptionNmi)) {
        lockup = "a fault inside the " + std::string(active == kExceptionNmi ? "NMI" : "HardFault") + " handler";
        return false;
    }
    const std::uint32_t sp = cpu_.reg(Reg::SP);
    std::uint32_t stacked_xpsr = pending_.frame[7];
    if (sp & 4) stacked_xpsr |= kXpsrStackAligned;
    const std::uint32_t frame = (sp - 32) & ~7u;
    auto words = pending_.frame;
    words[7] = stacked_xpsr;
    if (frame < kSramBase || frame + 32 > kSramBase + kSramSize) {
        lockup = fmt::format("exception stacking at 0x{:08X} outside SRAM", frame);
        return false;
    }
    cpu_.write(frame, words.data(), sizeof words);
    std::uint32_t vector = 0;
    cpu_.read(scs_.vector_table() + 4 * pending_.number, &vector, 4);
    if ((vector & kThumbBit) == 0) {
        lockup = fmt::format("vector {} (0x{:08X}) is not a Thumb handler address", pending_.number, vector);
        return false;
    }
    if (pending_.number == kExceptionHardFault) scs_.record_fault(pending_.cfsr_bits, pending_.fault.address);
    cpu_.set_reg(Reg::SP, frame);
    execution_.note_sp(frame);
    cpu_.set_reg(Reg::LR, kExcReturnThreadMsp);
    cpu_.set_reg(Reg::XPSR, (pending_.frame[7] & ~(kXpsrExceptionMask | kXpsrItMask)) | kXpsrThumb | pending_.number);
    cpu_.set_reg(Reg::PC, vector | kThumbBit);
    execution_.continue_at(vector & ~kThumbBit);
    time_.add_cycles(kExceptionEntryCycles + execution_.fetch_wait_cycles(vector & ~kThumbBit));
    return true;
}

bool Exceptions::return_from_handler(std::string& lockup)
{
    std::array<std::uint32_t, 8> words{};
    const std::uint32_t sp = cpu_.reg(Reg::SP);
    if (!cpu_.read(sp, words.data(), sizeof words)) {
        lockup = fmt::format("exception return with the frame at 0x{:08X} outside memory", sp);
        return false;
    }
    const Reg regs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
    for (std::size_t i = 0; i < 6; ++i) cpu_.set_reg(regs[i], words[i]);
    cpu_.set_reg(Reg::SP, sp + 32 + ((words[7] & kXpsrStackAligned) ? 4 : 0));
    cpu_.set_reg(Reg::XPSR, words[7] & ~kXpsrStackAligned);
    cpu_.set_reg(Reg::PC, words[6] | kThumbBit);
    execution_.continue_at(words[6] & ~kThumbBit);
    return true;
}

}  // namespace sim
