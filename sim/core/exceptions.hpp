// Exceptions: faults, the exceptions an instruction raises and the device's
// interrupts, taken as the Cortex-M4 takes them: the frame stacked on the
// stack in use (eight words, or with the floating-point context 26 when the
// interrupted code had used the FPU: CONTROL.FPCA), 8-byte alignment,
// EXC_RETURN, the vector fetch through VTOR; late arrival; the return from a
// handler, which tail-chains into a pending exception that may run then
// instead of unstacking; and the lockup of a fault that cannot be taken.
// Stacking of the floating-point context is lazy (FPCCR.LSPEN, the reset
// state): the entry reserves its space, and the registers are stacked there
// only when the handler first executes an FP instruction
// (core/floating_point_context.hpp).
//
// Faults follow the ARMv7-M fault model: each sets its status bits (CFSR,
// HFSR, and BFAR or MMFAR where it has an address) and goes to its own
// handler (MemManage, BusFault, UsageFault) when SHCSR enables it and it may
// preempt what runs; else it escalates to HardFault with HFSR FORCED. A
// fault that HardFault cannot preempt (in HardFault or NMI, or with
// FAULTMASK set) locks the core up. Exception returns are checked
// (INVPC), a handler without the Thumb bit faults on its first instruction
// (INVSTATE), a vector the core cannot read is HFSR VECTTBL, and a frame it
// cannot stack or unstack is a BusFault (STKERR, UNSTKERR).
//
// Which exception comes next is the interrupt controller's rule (Nvic): the
// pending, enabled one with the highest priority, taken when its group
// priority is above the execution priority that the active exceptions and
// PRIMASK, FAULTMASK and BASEPRI make.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/cpu.hpp"
#include "core/execution.hpp"
#include "core/floating_point_context.hpp"
#include "core/memory_layout.hpp"
#include "core/stop.hpp"
#include "core/time_base.hpp"
#include "core/system_control_space.hpp"

namespace sim {

// An exception entered or returned from, for the trace.
struct ExceptionEvent {
    enum class Kind { Entry, Return, TailChain, LateArrival };
    SimTime time;
    Kind kind;
    unsigned exception;       // the one entered, or the one returned from
    std::uint32_t pc;         // the handler entered, or where the return went
};

class Exceptions {
public:
    // `sram`: where an exception frame may be stacked.
    Exceptions(Cpu& cpu, TimeBase& time, Execution& execution, SystemControlSpace& scs, AddressSpan sram);

    using FaultStatus = SystemControlSpace::FaultStatus;
    // The FPU's context registers, whose FPCCR.LSPEN makes stacking lazy;
    // without them the FP context is stacked at entry in full.
    void attach_floating_point(FloatingPointContext& fp) { fp_ = &fp; }
    // Called as a fault is taken, before its frame is stacked (e.g. to undo
    // what the engine let through of the faulting instruction).
    void before_fault_entry(std::function<void()> follower) { before_fault_entry_ = std::move(follower); }
    // A fault with the status bits of its cause; the first fault of a slice
    // wins. The engine stops and the fault is taken between slices.
    void raise_fault(FaultInfo fault, FaultStatus status);
    // The same with CFSR bits, at the fault's own address (if it has one).
    void raise_fault(FaultInfo fault, std::uint32_t cfsr_bits)
    {
        const FaultStatus status{cfsr_bits, 0, fault.address};
        raise_fault(std::move(fault), status);
    }
    // The engine could not run the instruction at `pc`: undefined, or
    // fetched from a region the default memory map never executes.
    void raise_undefined(std::uint32_t pc);
    // What an undefined instruction at a pc stands for, where something
    // knows (a ROM entry the stand-in does not offer), for the fault's detail.
    void name_undefined(std::function<std::optional<std::string>(std::uint32_t pc)> namer)
    {
        name_undefined_ = std::move(namer);
    }
    // A BKPT instruction at `pc`: with no debugger to halt the core, a debug
    // event that escalates to HardFault (HFSR DEBUGEVT).
    void raise_breakpoint(std::uint32_t pc);
    // The reset vector: one without the Thumb bit makes the first
    // instruction fault (INVSTATE), taken at once.
    void check_reset_vector(std::uint32_t vector);
    // The default memory map's execute-never regions: the peripherals, the
    // external devices and the system space.
    static bool execute_never(std::uint32_t address);
    // An exception that is not a fault (an SVC), returning to `return_address`.
    void raise_exception(unsigned number, std::uint32_t return_address, FaultInfo why);
    // The engine found a return from a handler (a branch to EXC_RETURN).
    void raise_exception_return();
    // An access the core could not make, and a trap an instruction raised:
    // each becomes the fault or exception the processor takes for it.
    void raise_memory_fault(const MemoryFault& fault);
    // Whether a store to `address` goes through the write buffer: every store
    // outside the system space (strongly ordered, never buffered) unless
    // ACTLR.DISDEFWBUF is set.
    bool store_buffered(std::uint32_t address) const;
    // A buffered store the bus refused: the store completed for the core, and
    // its error comes back after the core has gone on. IMPRECISERR (no BFAR)
    // and BusFault pending (HardFault with FORCED when BusFault is disabled),
    // taken at the next instruction boundary its priority allows.
    void raise_buffered_store_fault(FaultInfo fault);
    void raise_trap(CpuTrap trap, std::uint32_t number);
    // The FPU is open to the program (CPACR); else a usage fault is raised
    // for the floating-point instruction at `address`.
    bool floating_point_allowed(std::uint32_t address);
    // The instruction at `address` may run: the FPU is open to a
    // floating-point one, a divide with CCR.DIV_0_TRP set has a divisor that
    // is not 0 (else DIVBYZERO), an LDRD/STRD/LDM/STM a word-aligned base
    // (else UNALIGNED, whatever CCR.UNALIGN_TRP says). Else the usage fault
    // is raised and the instruction does not run.
    // With CCR.UNALIGN_TRP set, a single halfword or word access must be
    // aligned to its size too.
    // A divide's cycles beyond its least are counted here too, from its
    // operands.
    bool may_run(std::uint32_t address);
    // The same, with the instruction at `address` decoded as `info`.
    bool may_run(std::uint32_t address, const InstructionInfo& info);
    // The traps CCR arms now (kTrap... of instruction_timing.hpp).
    unsigned armed_traps() const;
    // BASEPRI with only the priority bits the device implements, CONTROL with
    // only nPRIV, SPSEL and FPCA: as the core reads them back.
    void settle_special_registers();
    bool fpu_enabled() const { return scs_.fpu_enabled(); }

    // Takes the exception or return raised in the slice that just ended;
    // false (with the reason in `lockup`) when the core locks up instead.
    bool take_pending(std::string& lockup);

    // ---- Interrupts ----
    // The core's masks now.
    Nvic::Masks masks() const;
    // The pending exception that would be taken now, if any.
    std::optional<unsigned> takeable() const;
    // One that would be taken but for PRIMASK, FAULTMASK or BASEPRI.
    bool held_by_masks() const;
    // Whether a pending exception ends a WFI: one that would be taken if
    // PRIMASK were clear.
    bool wakes() const;
    // Whether an exception of priority `priority` could ever preempt what
    // runs now (the masks as they are).
    bool could_preempt(int priority) const;
    // Takes `exception` between instructions: the core resumes at the pc
    // when it returns. false with the reason in `lockup` if it cannot.
    bool take_interrupt(unsigned exception, std::string& lockup);
    // Late arrival: an exception that became pending while the one just
    // entered was being stacked, and would preempt it, runs first on the
    // same frame; the one entered is pending again (it follows by a
    // tail-chain).
    bool take_late_arrival(std::string& lockup);
    // A return to thread mode with SCR SLEEPONEXIT set: the core sleeps
    // (asked once, then cleared).
    bool take_sleep_on_exit() { return std::exchange(sleep_on_exit_, false); }
    // Called before a return picks what runs next: the interrupt lines are
    // looked at again (a line still high pends its interrupt once more).
    void on_deactivate(std::function<void()> sample_lines) { sample_lines_ = std::move(sample_lines); }
    // Every entry and return, as it happens.
    void set_sink(std::function<void(const ExceptionEvent&)> sink) { sink_ = std::move(sink); }
    // The event register of WFE: set by every entry and return and by SEV.
    bool take_event() { return std::exchange(event_, false); }
    void set_event() { event_ = true; }

    const std::optional<FaultInfo>& last_fault() const { return last_fault_; }
    // The exception entered most often since the machine was made (entries
    // and tail-chains), with its count; nullopt before the first.
    struct MostTaken {
        unsigned exception;
        std::uint64_t times;
    };
    std::optional<MostTaken> most_taken() const;
    void reset();

private:
    struct PendingException {
        unsigned number = 0;
        std::array<std::uint32_t, 8> frame{};  // r0-r3, r12, lr, return address, xpsr
        FaultInfo fault;
        std::optional<FaultStatus> status;  // for a fault
    };

    void snapshot_frame(std::uint32_t return_address);
    void charge_divide(const InstructionInfo& divide);
    bool enter(std::string& lockup);
    // Takes a fault raised while an exception is being entered or returned
    // from, on a frame stacked now.
    bool take_fault_now(FaultInfo fault, FaultStatus status, std::string& lockup);
    void escalate_unrunnable_svc();
    // The handler a pending fault goes to (its own or HardFault), its status recorded.
    void route_fault();
    // HardFault cannot preempt: the core locks up.
    bool locks_up(std::string& lockup) const;
    bool stack_frame(std::uint32_t& exc_return);
    void stack_lazy_frame();
    void read_floating_point(std::uint32_t* words) const;  // s0-s15, FPSCR
    std::uint32_t lazy_frame_state(bool from_thread, std::uint32_t control) const;
    bool take_stacking_fault(std::uint32_t frame, std::string& lockup);
    bool jump_to_handler(unsigned number, std::string& lockup);
    bool return_from_handler(std::string& lockup);
    // Why `exc_return` may not return from `returning` (empty if it may).
    std::string invalid_return(std::uint32_t exc_return, unsigned returning) const;
    bool unstack_frame(std::uint32_t exc_return);
    bool tail_chain(std::uint32_t exc_return, unsigned next, std::string& lockup);
    void emit(ExceptionEvent::Kind kind, unsigned exception, std::uint32_t pc);

    Cpu& cpu_;
    TimeBase& time_;
    Execution& execution_;
    SystemControlSpace& scs_;
    FloatingPointContext* fp_ = nullptr;
    std::function<void()> before_fault_entry_;
    AddressSpan sram_;
    PendingException pending_;
    bool exception_return_ = false;
    bool sleep_on_exit_ = false;
    bool event_ = false;
    std::optional<FaultInfo> last_fault_;
    // The buffered store whose error is pending, for the stop report.
    std::optional<FaultInfo> buffered_fault_;
    // Entries by exception number (16 system exceptions and the interrupts).
    std::array<std::uint64_t, 256> entries_{};
    std::function<void()> sample_lines_;
    std::function<std::optional<std::string>(std::uint32_t)> name_undefined_;
    std::function<void(const ExceptionEvent&)> sink_;
};

}  // namespace sim
