#include "core/exceptions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/instruction_timing.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kThumbBit = 1;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;  // frame was realigned to 8 bytes
constexpr std::uint32_t kXpsrExceptionMask = 0x1FF;
constexpr std::uint32_t kXpsrItMask = 0x0600FC00;
// EXC_RETURN: 0xFFFFFFE1 with bit 2 (return to the process stack), bit 3
// (return to thread mode) and bit 4 (a basic frame, no floating-point context).
constexpr std::uint32_t kExcReturnBase = 0xFFFFFFE1;
constexpr std::uint32_t kExcReturnProcessStack = 1u << 2;
constexpr std::uint32_t kExcReturnThread = 1u << 3;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;
constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kControlFpca = 1u << 2;
constexpr std::uint32_t kBasicFrameBytes = 32;
constexpr std::uint32_t kExtendedFrameBytes = 104;  // + s0-s15, FPSCR and a reserved word
constexpr std::size_t kFloatingPointWords = 16;
// s0-s15 and FPSCR, a cycle each, when a lazy frame is stacked.
constexpr unsigned kLazyStackingCycles = kFloatingPointWords + 1;

constexpr unsigned kExceptionNmi = Nvic::kNmi;
constexpr unsigned kExceptionHardFault = Nvic::kHardFault;
constexpr unsigned kExceptionMemManage = 4;
constexpr unsigned kExceptionBusFault = 5;
constexpr unsigned kExceptionUsageFault = 6;
constexpr unsigned kExceptionSvCall = Nvic::kSvCall;
// EXC_RETURN: bits 31:5 all ones, and bits 3:0 one of three returns.
constexpr std::uint32_t kExcReturnFixedBits = 0xFFFFFFE0;
constexpr std::uint32_t kExcReturnToHandler = 0x1, kExcReturnToThreadMain = 0x9, kExcReturnToThreadProcess = 0xD;

using Scs = SystemControlSpace;

// The configurable fault whose status bits these are; HardFault for none.
unsigned fault_handler_of(std::uint32_t cfsr)
{
    if (cfsr & Scs::kCfsrMemManageBits) return kExceptionMemManage;
    if (cfsr & Scs::kCfsrBusFaultBits) return kExceptionBusFault;
    if (cfsr & Scs::kCfsrUsageFaultBits) return kExceptionUsageFault;
    return kExceptionHardFault;
}

// In the order of the frame's first six words, so that unstack_frame can restore word i into entry
// i.
constexpr Reg kStackedRegs[] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};

// Counts on S0 to S31 being consecutive in Reg.
Reg single_register(std::size_t i) { return static_cast<Reg>(static_cast<std::size_t>(Reg::S0) + i); }

std::string describe(const MemoryFault& fault)
{
    using Kind = MemoryFault::Kind;
    if (fault.kind == Kind::FetchUnmapped && (fault.address & 0xFFFFFFF0u) == 0xFFFFFFF0u) {
        return "exception return to an unsupported EXC_RETURN value";
    }
    switch (fault.kind) {
    // Nothing answers there: said as the bus says it of a hole between blocks.
    case Kind::ReadUnmapped: return fmt::format("read: no device at 0x{:08X}", fault.address);
    case Kind::WriteUnmapped: return fmt::format("write: no device at 0x{:08X}", fault.address);
    case Kind::FetchUnmapped:
        return Exceptions::execute_never(fault.address)
                   ? "instruction fetch from an execute-never region"
                   : fmt::format("instruction fetch: no device at 0x{:08X}", fault.address);
    case Kind::WriteProtected: return "write to read-only memory (flash or ROM)";
    case Kind::FetchProtected: return "instruction fetch from non-executable memory";
    case Kind::Other: break;
    }
    return "invalid memory access";
}

}  // namespace

Exceptions::Exceptions(Cpu& cpu, TimeBase& time, Execution& execution, SystemControlSpace& scs,
                       AddressSpan sram)
    : cpu_(cpu), time_(time), execution_(execution), scs_(scs), sram_(sram)
{
    scs_.traps_changed.connect([this] { execution_.set_armed_traps(armed_traps()); });
}

void Exceptions::reset()
{
    last_fault_.reset();
    buffered_fault_.reset();
    exception_return_ = false;
    sleep_on_exit_ = false;
    event_ = false;
}

void Exceptions::snapshot_frame(std::uint32_t return_address)
{
    // The order is that of the frame in memory: word 6 is the return address and word 7 the xPSR,
    // the indices enter and unstack_frame rely on. SP, CONTROL and the floating-point registers
    // are not part of the snapshot; stack_frame reads them at entry.
    pending_.frame = {cpu_.reg(Reg::R0), cpu_.reg(Reg::R1), cpu_.reg(Reg::R2), cpu_.reg(Reg::R3),
                      cpu_.reg(Reg::R12), cpu_.reg(Reg::LR), return_address,   cpu_.reg(Reg::XPSR)};
}

bool Exceptions::execute_never(std::uint32_t address)
{
    constexpr std::uint32_t kPeripheralRegion = 0x40000000, kExternalRamRegion = 0x60000000;
    constexpr std::uint32_t kExternalDeviceRegion = 0xA0000000;
    return (address >= kPeripheralRegion && address < kExternalRamRegion) || address >= kExternalDeviceRegion;
}

void Exceptions::raise_fault(FaultInfo fault, FaultStatus status)
{
    if (execution_.cause() == Execution::Cause::Exception) return;  // the first fault wins
    snapshot_frame(fault.pc);
    pending_.number = kExceptionHardFault;
    pending_.fault = std::move(fault);
    pending_.status = status;
    exception_return_ = false;
    execution_.stop(Execution::Cause::Exception);
}

// In ARM state (a BLX to an even address) the engine decodes nothing: the
// instruction there faults with INVSTATE, counted as a faulting instruction
// is, once in either way of counting.
void Exceptions::raise_undefined(std::uint32_t pc)
{
    // The fetch comes before the decode: an execute-never region faults
    // whatever the state, and the engine, refused the fetch, must not be
    // stepped on past it.
    if (execute_never(pc)) {
        return raise_fault({"memory management fault", std::nullopt, pc, "instruction fetch from an execute-never region"},
                           Scs::kCfsrInstructionAccessViolation);
    }
    if ((cpu_.reg(Reg::XPSR) & kXpsrThumb) == 0) {
        if (execution_.previous_pc() != pc) execution_.step_over(pc);
        return raise_fault({"usage fault", std::nullopt, pc, "instruction in ARM state (EPSR.T clear)"},
                           Scs::kCfsrInvalidState);
    }
    const auto named = name_undefined_ ? name_undefined_(pc) : std::nullopt;
    raise_fault({"usage fault", std::nullopt, pc, named ? *named + ": undefined instruction" : "undefined instruction"},
                Scs::kCfsrUndefinedInstruction);
}

// No debugger halts the core and the debug monitor is not modelled: the
// event escalates to HardFault.
void Exceptions::raise_breakpoint(std::uint32_t pc)
{
    raise_fault({"debug event", std::nullopt, pc, "bkpt with no debugger attached"},
                FaultStatus{0, Scs::kHfsrDebugEvent, std::nullopt});
}

void Exceptions::check_reset_vector(std::uint32_t vector)
{
    if (vector & kThumbBit) return;
    const std::uint32_t pc = vector & ~kThumbBit;
    std::string lockup;
    take_fault_now({"usage fault", std::nullopt, pc, fmt::format("reset vector 0x{:08X} without the Thumb bit", vector)},
                   {Scs::kCfsrInvalidState, 0, std::nullopt}, lockup);
}

void Exceptions::raise_exception(unsigned number, std::uint32_t return_address, FaultInfo why)
{
    snapshot_frame(return_address);
    pending_.number = number;
    pending_.fault = std::move(why);
    pending_.status.reset();
    exception_return_ = false;
    execution_.stop(Execution::Cause::Exception);
}

void Exceptions::raise_exception_return()
{
    // No snapshot is needed: return_from_handler reads EXC_RETURN from PC and the frame from the
    // stack.
    exception_return_ = true;
    execution_.stop(Execution::Cause::Exception);
}

// A fetch from nowhere follows a block that ran to its end; a data access
// that could not be made is placed at its instruction.
void Exceptions::raise_memory_fault(const MemoryFault& fault)
{
    using Kind = MemoryFault::Kind;
    if (fault.kind == Kind::FetchUnmapped || fault.kind == Kind::FetchProtected) {
        // A fetch fault fills no address register: the stacked pc is the address.
        execution_.finish_block();
        const bool never = execute_never(fault.address);
        return raise_fault({never ? "memory management fault" : "bus fault", fault.address, fault.address, describe(fault)},
                           FaultStatus{never ? Scs::kCfsrInstructionAccessViolation : Scs::kCfsrInstructionBusError, 0,
                                       std::nullopt});
    }
    const bool store = fault.kind == Kind::WriteUnmapped || fault.kind == Kind::WriteProtected;
    const std::uint32_t pc = execution_.locate_access(store, fault.address);
    raise_fault({"bus fault", fault.address, pc, describe(fault)}, Scs::kCfsrPreciseBusError);
}

bool Exceptions::store_buffered(std::uint32_t address) const
{
    constexpr std::uint32_t kSystemSpace = 0xE0000000;
    return address < kSystemSpace && !scs_.write_buffer_disabled();
}

void Exceptions::raise_buffered_store_fault(FaultInfo fault)
{
    const bool own_handler = scs_.fault_handler_enabled(kExceptionBusFault);
    scs_.record_fault({Scs::kCfsrImpreciseBusError, own_handler ? 0 : Scs::kHfsrForced, std::nullopt});
    scs_.nvic().set_pending(own_handler ? kExceptionBusFault : kExceptionHardFault, true);
    if (!buffered_fault_) buffered_fault_ = std::move(fault);
    scs_.interrupt_state_changed.emit();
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
    // The engine refuses to fetch from registers: the region is execute-never.
    if (trap == CpuTrap::Other && execute_never(pc)) return raise_undefined(pc);
    switch (trap) {
    case CpuTrap::SupervisorCall:
        return raise_exception(kExceptionSvCall, pc, {"supervisor call", std::nullopt, pc - 2, "svc"});
    case CpuTrap::ExceptionReturn: return raise_exception_return();
    case CpuTrap::Breakpoint: return raise_breakpoint(pc);
    case CpuTrap::UndefinedInstruction: return raise_undefined(pc);
    case CpuTrap::InvalidState:
        return raise_fault({"usage fault", std::nullopt, pc, "instruction in ARM state (EPSR.T clear): INVSTATE"},
                           Scs::kCfsrInvalidState);
    case CpuTrap::NoCoprocessor:
        return raise_fault({"usage fault", std::nullopt, pc, "coprocessor instruction for no coprocessor"},
                           Scs::kCfsrNoCoprocessor);
    case CpuTrap::Other:
        return raise_fault({"usage fault", std::nullopt, pc, fmt::format("CPU exception {}", number)},
                           SystemControlSpace::kCfsrUndefinedInstruction);
    }
}

bool Exceptions::may_run(std::uint32_t address) { return may_run(address, execution_.decode_at(address)); }

bool Exceptions::may_run(std::uint32_t address, const InstructionInfo& info)
{
    if (info.floating_point) return floating_point_allowed(address);
    if (info.reads_masks) settle_special_registers();
    if (info.divisor >= 0 && scs_.ccr(Scs::kCcrDivideByZeroTrap) && cpu_.reg(static_cast<Reg>(info.divisor)) == 0) {
        raise_fault({"usage fault", std::nullopt, address, "divide by zero with CCR.DIV_0_TRP set"},
                    Scs::kCfsrDivideByZero);
        return false;
    }
    if (info.divisor >= 0) charge_divide(info);
    if (info.aligned_base >= 0) {
        const std::uint32_t base = cpu_.reg(static_cast<Reg>(info.aligned_base));
        if (base & 3) {
            raise_fault({"usage fault", base, address,
                         fmt::format("doubleword or multiple access at 0x{:08X}, not word-aligned", base)},
                        FaultStatus{Scs::kCfsrUnaligned, 0, std::nullopt});
            return false;
        }
    }
    if (info.trap_alignment && scs_.ccr(Scs::kCcrUnalignedTrap)) {
        const auto reg = [&](unsigned r) { return cpu_.reg(static_cast<Reg>(r)); };
        const std::uint32_t at = address_range(info.memory, address, reg).first;
        if (at % info.trap_alignment != 0) {
            raise_fault({"usage fault", at, address,
                         fmt::format("{}-byte access at 0x{:08X} with CCR.UNALIGN_TRP set", info.trap_alignment, at)},
                        FaultStatus{Scs::kCfsrUnaligned, 0, std::nullopt});
            return false;
        }
    }
    return true;
}

unsigned Exceptions::armed_traps() const
{
    return (scs_.ccr(Scs::kCcrDivideByZeroTrap) ? kTrapDivideByZero : 0u) |
           (scs_.ccr(Scs::kCcrUnalignedTrap) ? kTrapUnaligned : 0u);
}

// The divide is counted at its least; what its operands take beyond that is
// counted now, before it runs, in both counting modes alike.
void Exceptions::charge_divide(const InstructionInfo& divide)
{
    const std::uint32_t dividend = cpu_.reg(static_cast<Reg>(divide.dividend));
    const std::uint32_t divisor = cpu_.reg(static_cast<Reg>(divide.divisor));
    time_.add_cycles(divide_cycles(dividend, divisor, divide.signed_divide) - divide.cycles);
}

void Exceptions::settle_special_registers()
{
    constexpr std::uint32_t kControlBits = 0x7;  // nPRIV, SPSEL, FPCA
    const std::uint32_t basepri = cpu_.reg(Reg::BASEPRI);
    if (basepri & ~std::uint32_t{Nvic::kPriorityBits}) cpu_.set_reg(Reg::BASEPRI, basepri & Nvic::kPriorityBits);
    const std::uint32_t control = cpu_.reg(Reg::CONTROL);
    if (control & ~kControlBits) cpu_.set_reg(Reg::CONTROL, control & kControlBits);
}

bool Exceptions::floating_point_allowed(std::uint32_t address)
{
    if (scs_.fpu_enabled()) {
        stack_lazy_frame();
        return true;
    }
    raise_fault({"usage fault", std::nullopt, address, "floating-point instruction while CPACR denies access to the FPU"},
                SystemControlSpace::kCfsrNoCoprocessor);
    return false;
}

// The first FP instruction after an entry that reserved a lazy frame stacks
// the registers into it before it runs, which takes a cycle a word.
void Exceptions::stack_lazy_frame()
{
    if (!fp_) return;
    const auto frame = fp_->lazy_frame();
    if (!frame) return;
    std::array<std::uint32_t, kFloatingPointWords + 1> words{};
    read_floating_point(words.data());
    cpu_.write(*frame, words.data(), sizeof words);
    fp_->end_lazy_frame();
    time_.add_cycles(kLazyStackingCycles);
}

void Exceptions::read_floating_point(std::uint32_t* words) const
{
    for (std::size_t i = 0; i < kFloatingPointWords; ++i) words[i] = cpu_.reg(single_register(i));
    words[kFloatingPointWords] = cpu_.reg(Reg::FPSCR);
}

// FPCCR's record of the entry: the mode and privilege that allocated the
// frame, and which fault handlers could have been taken then.
std::uint32_t Exceptions::lazy_frame_state(bool from_thread, std::uint32_t control) const
{
    using Fp = FloatingPointContext;
    constexpr std::uint32_t kControlUnprivileged = 1u << 0;
    std::uint32_t state = Fp::kFpccrHardFaultReady;
    if (from_thread) state |= Fp::kFpccrThread;
    if (from_thread && (control & kControlUnprivileged)) state |= Fp::kFpccrUser;
    if (scs_.fault_handler_enabled(kExceptionMemManage)) state |= Fp::kFpccrMemManageReady;
    if (scs_.fault_handler_enabled(kExceptionBusFault)) state |= Fp::kFpccrBusFaultReady;
    return state;
}

bool Exceptions::take_pending(std::string& lockup)
{
    // The flag is read and cleared before acting, so one return is not taken twice. Call this only
    // after a slice that ended with Cause::Exception; otherwise enter would work on an old record.
    const bool returning = exception_return_;
    exception_return_ = false;
    return returning ? return_from_handler(lockup) : enter(lockup);
}

// ---- Which exception runs next --------------------------------------------------------

Nvic::Masks Exceptions::masks() const
{
    // The order here fixes which value is which in the result below.
    static constexpr Reg kMaskRegs[] = {Reg::PRIMASK, Reg::FAULTMASK, Reg::BASEPRI};
    std::array<std::uint32_t, 3> values{};
    cpu_.read_regs(kMaskRegs, values);
    return {(values[0] & 1) != 0, (values[1] & 1) != 0, static_cast<std::uint8_t>(values[2])};
}

// (Asked between every two slices: nothing pending is answered first.)
std::optional<unsigned> Exceptions::takeable() const
{
    const Nvic& nvic = scs_.nvic();
    if (!nvic.any_pending()) return std::nullopt;
    const auto next = nvic.highest_pending();
    if (!next || !nvic.preempts(*next, nvic.execution_priority(masks()))) return std::nullopt;
    return next;
}

bool Exceptions::held_by_masks() const
{
    const Nvic& nvic = scs_.nvic();
    if (!nvic.any_pending()) return false;
    const auto next = nvic.highest_pending();
    // The two tests differ only in the masks: the exception beats what is active but not the
    // priority with the masks applied. With PRIMASK set in thread mode, a pending interrupt of
    // priority 0x40 gives true.
    return next && nvic.preempts(*next, nvic.active_priority()) && !nvic.preempts(*next, nvic.execution_priority(masks()));
}

bool Exceptions::wakes() const
{
    const Nvic& nvic = scs_.nvic();
    if (!nvic.any_pending()) return false;
    const auto next = nvic.highest_pending();
    // PRIMASK is cleared in this copy only. The core wakes, but the exception is not taken until
    // the program clears the real mask; BASEPRI and FAULTMASK still hold it back here.
    Nvic::Masks unmasked = masks();
    unmasked.primask = false;
    return next && nvic.preempts(*next, nvic.execution_priority(unmasked));
}

bool Exceptions::could_preempt(int priority) const
{
    const Nvic& nvic = scs_.nvic();
    // A lower number is a higher priority, and the comparison is strict: an equal group priority
    // does not preempt, whatever the subpriority.
    return nvic.group_priority(priority) < nvic.execution_priority(masks());
}

bool Exceptions::take_interrupt(unsigned exception, std::string& lockup)
{
    snapshot_frame(cpu_.reg(Reg::PC));
    pending_.number = exception;
    pending_.fault = {};
    pending_.status.reset();
    std::optional<FaultInfo> fault = last_fault_;
    // A buffered store's error is a fault, reported at the store that made it.
    if (buffered_fault_ && (exception == kExceptionBusFault || exception == kExceptionHardFault)) {
        fault = std::exchange(buffered_fault_, std::nullopt);
    }
    const bool entered = enter(lockup);
    last_fault_ = fault;  // an interrupt is no fault
    return entered;
}

bool Exceptions::take_late_arrival(std::string& lockup)
{
    Nvic& nvic = scs_.nvic();
    const unsigned entered = cpu_.reg(Reg::XPSR) & kXpsrExceptionMask;
    // Asked while the entered exception is still active, so a result here is one that preempts it.
    // With none the call succeeds and changes nothing.
    const auto next = takeable();
    if (!next || entered == 0) return true;
    nvic.deactivate(entered);
    nvic.set_pending(entered, true);
    // Neither the stack nor LR is touched: the frame belongs to the interrupted code, and the
    // EXC_RETURN already in LR describes it for whichever handler returns last.
    if (!jump_to_handler(*next, lockup)) return false;
    emit(ExceptionEvent::Kind::LateArrival, *next, cpu_.reg(Reg::PC) & ~kThumbBit);
    return true;
}

// ---- Entry ------------------------------------------------------------------------------

// An SVC that cannot run at the priority in force (behind PRIMASK, or in a
// handler of its priority or above) escalates to HardFault.
void Exceptions::escalate_unrunnable_svc()
{
    const Nvic& nvic = scs_.nvic();
    if (pending_.number != kExceptionSvCall || nvic.preempts(kExceptionSvCall, nvic.execution_priority(masks()))) return;
    pending_.number = kExceptionHardFault;
    pending_.fault.kind = "hard fault";
    pending_.fault.detail = "svc at a priority that cannot run now (escalated)";
    pending_.status = FaultStatus{0, Scs::kHfsrForced, std::nullopt};
}

void Exceptions::route_fault()
{
    FaultStatus& status = *pending_.status;
    const Nvic& nvic = scs_.nvic();
    const unsigned handler = fault_handler_of(status.cfsr);
    if (handler != kExceptionHardFault && scs_.fault_handler_enabled(handler) &&
        nvic.preempts(handler, nvic.execution_priority(masks()))) {
        pending_.number = handler;
    } else {
        pending_.number = kExceptionHardFault;
        if (handler != kExceptionHardFault) status.hfsr |= Scs::kHfsrForced;
    }
    scs_.record_fault(status);
}

bool Exceptions::locks_up(std::string& lockup) const
{
    const Nvic& nvic = scs_.nvic();
    if (nvic.preempts(kExceptionHardFault, nvic.execution_priority(masks()))) return false;
    const unsigned active = cpu_.reg(Reg::XPSR) & kXpsrExceptionMask;
    if (active == kExceptionHardFault || active == kExceptionNmi) {
        lockup = "a fault inside the " + std::string(active == kExceptionNmi ? "NMI" : "HardFault") + " handler";
    } else {
        lockup = "a fault with FAULTMASK set";
    }
    if (!pending_.fault.detail.empty()) lockup += " (" + pending_.fault.detail + ")";
    return true;
}

bool Exceptions::take_fault_now(FaultInfo fault, FaultStatus status, std::string& lockup)
{
    snapshot_frame(fault.pc);
    pending_.number = kExceptionHardFault;
    pending_.fault = std::move(fault);
    pending_.status = status;
    return enter(lockup);
}

bool Exceptions::enter(std::string& lockup)
{
    escalate_unrunnable_svc();
    if (pending_.status && before_fault_entry_) before_fault_entry_();
    if (pending_.status) route_fault();
    last_fault_ = pending_.fault;
    if (pending_.number == kExceptionHardFault && locks_up(lockup)) return false;
    std::uint32_t exc_return = 0;
    const bool stacked = stack_frame(exc_return);
    cpu_.set_reg(Reg::LR, exc_return);
    cpu_.set_reg(Reg::XPSR, (pending_.frame[7] & ~(kXpsrExceptionMask | kXpsrItMask)) | kXpsrThumb);
    if (!stacked) return take_stacking_fault(cpu_.reg(Reg::SP), lockup);
    if (!jump_to_handler(pending_.number, lockup)) return false;
    time_.add_cycles(kExceptionEntryCycles + execution_.fetch_wait_cycles(cpu_.reg(Reg::PC) & ~kThumbBit));
    emit(ExceptionEvent::Kind::Entry, pending_.number, cpu_.reg(Reg::PC) & ~kThumbBit);
    return true;
}

// The frame goes on the stack in use: the process stack in thread mode with
// CONTROL.SPSEL set, else the main stack; the handler runs on the main stack.
// The frame is 8-byte aligned unless CCR STKALIGN is clear (4 bytes). false
// when it lies outside SRAM: SP moves as if it had been stacked.
bool Exceptions::stack_frame(std::uint32_t& exc_return)
{
    const bool from_thread = (cpu_.reg(Reg::XPSR) & kXpsrExceptionMask) == 0;
    const std::uint32_t control = cpu_.reg(Reg::CONTROL);
    const bool process_stack = from_thread && (control & kControlSpsel);
    const bool floating_point = (control & kControlFpca) != 0;
    const std::uint32_t sp = cpu_.reg(Reg::SP);
    const std::uint32_t bytes = floating_point ? kExtendedFrameBytes : kBasicFrameBytes;
    const bool align8 = scs_.ccr(Scs::kCcrStackAlign);
    const std::uint32_t frame = (sp - bytes) & (align8 ? ~7u : ~3u);
    const bool in_sram = frame >= sram_.base && frame + bytes <= sram_.end();
    std::array<std::uint32_t, kExtendedFrameBytes / 4> words{};
    std::copy(pending_.frame.begin(), pending_.frame.end(), words.begin());
    if (align8 && (sp & 4)) words[7] |= kXpsrStackAligned;
    const bool lazy = floating_point && fp_ && fp_->lazy_stacking();
    if (floating_point && !lazy) read_floating_point(&words[8]);
    if (in_sram) cpu_.write(frame, words.data(), lazy ? kBasicFrameBytes : bytes);
    if (lazy) fp_->begin_lazy_frame(frame + kBasicFrameBytes, lazy_frame_state(from_thread, control));
    cpu_.set_reg(Reg::SP, frame);
    execution_.note_sp(frame);
    // In thread mode still: clearing SPSEL brings the main stack in as SP.
    cpu_.set_reg(Reg::CONTROL, control & ~(kControlSpsel | kControlFpca));
    exc_return = kExcReturnBase | (floating_point ? 0 : kExcReturnBasicFrame) | (from_thread ? kExcReturnThread : 0) |
                 (process_stack ? kExcReturnProcessStack : 0);
    return in_sram;
}

// The frame could not be written: a BusFault (STKERR, no address) is taken
// in place of the exception being entered, on the frame as far as it went;
// an interrupt stays pending. Where HardFault was being entered the core
// locks up.
bool Exceptions::take_stacking_fault(std::uint32_t frame, std::string& lockup)
{
    const std::string detail = fmt::format("exception stacking at 0x{:08X} outside SRAM", frame);
    if (pending_.number == kExceptionHardFault) {
        lockup = detail;
        return false;
    }
    pending_.fault = {"bus fault", std::nullopt, pending_.frame[6], detail};
    pending_.status = FaultStatus{Scs::kCfsrStackingBusError, 0, std::nullopt};
    route_fault();
    last_fault_ = pending_.fault;
    if (pending_.number == kExceptionHardFault && locks_up(lockup)) return false;
    if (!jump_to_handler(pending_.number, lockup)) return false;
    time_.add_cycles(kExceptionEntryCycles + execution_.fetch_wait_cycles(cpu_.reg(Reg::PC) & ~kThumbBit));
    emit(ExceptionEvent::Kind::Entry, pending_.number, cpu_.reg(Reg::PC) & ~kThumbBit);
    return true;
}

// A vector the core cannot read is HFSR VECTTBL, taken as HardFault (the
// exception stays pending); a handler address without the Thumb bit is
// entered, and its first instruction faults (INVSTATE).
bool Exceptions::jump_to_handler(unsigned number, std::string& lockup)
{
    std::uint32_t vector = 0;
    const std::uint32_t vector_address = scs_.vector_table() + 4 * number;
    if (!cpu_.read(vector_address, &vector, 4)) {
        const std::string detail = fmt::format("vector {} read at 0x{:08X} outside memory", number, vector_address);
        if (number == kExceptionHardFault) {
            lockup = detail;
            return false;
        }
        scs_.record_fault({0, Scs::kHfsrVectorTable, std::nullopt});
        last_fault_ = FaultInfo{"hard fault", std::nullopt, pending_.frame[6], detail};
        return jump_to_handler(kExceptionHardFault, lockup);
    }
    if ((vector & kThumbBit) == 0) {
        scs_.nvic().activate(number);
        scs_.set_current_exception(number);
        cpu_.set_reg(Reg::XPSR, (cpu_.reg(Reg::XPSR) & ~kXpsrExceptionMask) | number);
        return take_fault_now({"usage fault", std::nullopt, vector,
                               fmt::format("vector {} (0x{:08X}) without the Thumb bit", number, vector)},
                              {Scs::kCfsrInvalidState, 0, std::nullopt}, lockup);
    }
    scs_.nvic().activate(number);
    scs_.set_current_exception(number);
    cpu_.set_reg(Reg::XPSR, (cpu_.reg(Reg::XPSR) & ~kXpsrExceptionMask) | number);
    cpu_.set_reg(Reg::PC, vector | kThumbBit);
    execution_.continue_at(vector & ~kThumbBit);
    event_ = true;
    return true;
}

// ---- Return -----------------------------------------------------------------------------

// The handler's exception is done; a pending one that may run at the
// priority returned to follows at once, on the frame already stacked.
// An EXC_RETURN that may not return from here is a UsageFault (INVPC) at
// the instruction that made the return; the handler stays active. The
// return clears FAULTMASK (but from NMI).
bool Exceptions::return_from_handler(std::string& lockup)
{
    const std::uint32_t exc_return = cpu_.reg(Reg::PC) | kThumbBit;
    const unsigned returning = cpu_.reg(Reg::XPSR) & kXpsrExceptionMask;
    if (const std::string why = invalid_return(exc_return, returning); !why.empty()) {
        return take_fault_now({"usage fault", std::nullopt, execution_.previous_pc(), why},
                              {Scs::kCfsrInvalidPc, 0, std::nullopt}, lockup);
    }
    Nvic& nvic = scs_.nvic();
    nvic.deactivate(returning);
    if (returning != kExceptionNmi) cpu_.set_reg(Reg::FAULTMASK, 0);
    if (sample_lines_) sample_lines_();
    if (const auto next = nvic.highest_pending()) {
        if (nvic.preempts(*next, nvic.execution_priority(masks()))) return tail_chain(exc_return, *next, lockup);
    }
    if (!unstack_frame(exc_return)) {
        // The handler is done; the BusFault (UNSTKERR) follows it by a tail-chain.
        const std::uint32_t sp = cpu_.reg((exc_return & kExcReturnProcessStack) ? Reg::PSP : Reg::MSP);
        pending_.fault = {"bus fault", std::nullopt, cpu_.reg(Reg::PC) & ~kThumbBit,
                          fmt::format("exception return with the frame at 0x{:08X} outside memory", sp)};
        pending_.status = FaultStatus{Scs::kCfsrUnstackingBusError, 0, std::nullopt};
        route_fault();
        last_fault_ = pending_.fault;
        if (pending_.number == kExceptionHardFault && locks_up(lockup)) return false;
        return tail_chain(exc_return, pending_.number, lockup);
    }
    time_.add_cycles(kExceptionReturnCycles);
    event_ = true;
    emit(ExceptionEvent::Kind::Return, returning, cpu_.reg(Reg::PC) & ~kThumbBit);
    if ((exc_return & kExcReturnThread) && scs_.sleep_on_exit()) sleep_on_exit_ = true;
    return true;
}

bool Exceptions::tail_chain(std::uint32_t exc_return, unsigned next, std::string& lockup)
{
    cpu_.set_reg(Reg::LR, exc_return);
    if (!jump_to_handler(next, lockup)) return false;
    time_.add_cycles(kTailChainCycles + execution_.fetch_wait_cycles(cpu_.reg(Reg::PC) & ~kThumbBit));
    emit(ExceptionEvent::Kind::TailChain, next, cpu_.reg(Reg::PC) & ~kThumbBit);
    return true;
}

// To a handler only from a nested one; to thread mode only from the last
// active handler, unless CCR NONBASETHRDENA allows it.
std::string Exceptions::invalid_return(std::uint32_t exc_return, unsigned returning) const
{
    const std::uint32_t to = exc_return & 0xF;
    if ((exc_return & kExcReturnFixedBits) != kExcReturnFixedBits ||
        (to != kExcReturnToHandler && to != kExcReturnToThreadMain && to != kExcReturnToThreadProcess)) {
        return fmt::format("exception return to the reserved EXC_RETURN value 0x{:08X}", exc_return);
    }
    const bool nested = scs_.nvic().others_active(returning);
    if (to == kExcReturnToHandler && !nested) {
        return fmt::format("exception return to handler mode (0x{:08X}) from the last active handler", exc_return);
    }
    if (to != kExcReturnToHandler && nested && !scs_.ccr(Scs::kCcrNonBaseThread)) {
        return fmt::format("exception return to thread mode (0x{:08X}) with other handlers active", exc_return);
    }
    return {};
}

bool Exceptions::unstack_frame(std::uint32_t exc_return)
{
    const bool process_stack = (exc_return & kExcReturnProcessStack) != 0;
    const bool floating_point = (exc_return & kExcReturnBasicFrame) == 0;
    const std::uint32_t bytes = floating_point ? kExtendedFrameBytes : kBasicFrameBytes;
    const std::uint32_t sp = cpu_.reg(process_stack ? Reg::PSP : Reg::MSP);
    std::array<std::uint32_t, kExtendedFrameBytes / 4> words{};
    if (!cpu_.read(sp, words.data(), bytes)) return false;
    for (std::size_t i = 0; i < std::size(kStackedRegs); ++i) cpu_.set_reg(kStackedRegs[i], words[i]);
    const std::uint32_t popped = sp + bytes + ((words[7] & kXpsrStackAligned) ? 4 : 0);
    // Mode first, then the stack: in thread mode SPSEL brings the process stack in as SP.
    cpu_.set_reg(Reg::XPSR, words[7] & ~kXpsrStackAligned);
    std::uint32_t control = cpu_.reg(Reg::CONTROL) & ~(kControlSpsel | kControlFpca);
    if (process_stack) control |= kControlSpsel;
    if (floating_point) control |= kControlFpca;
    cpu_.set_reg(Reg::CONTROL, control);
    cpu_.set_reg(Reg::SP, popped);
    // A lazy frame whose registers were never stacked leaves them as they are.
    const bool never_stacked = floating_point && fp_ && fp_->lazy_frame();
    if (never_stacked) fp_->end_lazy_frame();
    if (floating_point && !never_stacked) {
        for (std::size_t i = 0; i < kFloatingPointWords; ++i) cpu_.set_reg(single_register(i), words[8 + i]);
        cpu_.set_reg(Reg::FPSCR, words[8 + kFloatingPointWords]);
    }
    scs_.set_current_exception(words[7] & kXpsrExceptionMask);
    cpu_.set_reg(Reg::PC, words[6] | kThumbBit);
    execution_.continue_at(words[6] & ~kThumbBit);
    return true;
}

void Exceptions::emit(ExceptionEvent::Kind kind, unsigned exception, std::uint32_t pc)
{
    if (kind == ExceptionEvent::Kind::Entry || kind == ExceptionEvent::Kind::TailChain) {
        entries_[exception % entries_.size()]++;
    }
    if (sink_) sink_({time_.now(), kind, exception, pc});
}

std::optional<Exceptions::MostTaken> Exceptions::most_taken() const
{
    const auto most = std::max_element(entries_.begin(), entries_.end());
    if (*most == 0) return std::nullopt;
    return MostTaken{static_cast<unsigned>(most - entries_.begin()), *most};
}

}  // namespace sim
