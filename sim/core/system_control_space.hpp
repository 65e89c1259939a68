// The Cortex-M4's system control space at 0xE000E000: CPUID, the vector
// table offset, the coprocessor access control register (CPACR) that gates
// the FPU, the auxiliary control register (ACTLR), the fault status and
// address registers that the core fills when it takes a fault and the fault
// handlers' enables (SHCSR), the interrupt controller (enable, disable, pending set
// and clear, active and priority registers for the device's 112 lines, the
// software trigger), the system control block's interrupt control and state,
// application interrupt and reset control (the priority grouping), system
// control, configuration and control, system handler priority and handler
// control and state registers, and the system tick timer. The rest of the
// space (debug, the memory protection unit) reads 0 and ignores writes,
// noted as not modelled.
//
// The interrupt controller's set and clear registers act on the bits written
// as 1; a byte store writes only its lanes (the priority bytes, SHPR and
// CFSR take them; SysTick, ICSR, VTOR, AIRCR and STIR take whole words only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/signal.hpp"
#include "core/nvic.hpp"
#include "core/register_table.hpp"
#include "core/systick.hpp"

namespace sim {

class SystemControlSpace final : public RegisterModel<SystemControlSpace> {
public:
    // Offsets within the space.
    static constexpr std::uint32_t kIctr = 0x004;
    static constexpr std::uint32_t kActlr = 0x008;
    static constexpr std::uint32_t kStCtrl = 0x010;
    static constexpr std::uint32_t kStReload = 0x014;
    static constexpr std::uint32_t kStCurrent = 0x018;
    static constexpr std::uint32_t kStCalib = 0x01C;
    static constexpr std::uint32_t kIser = 0x100;
    static constexpr std::uint32_t kIcer = 0x180;
    static constexpr std::uint32_t kIspr = 0x200;
    static constexpr std::uint32_t kIcpr = 0x280;
    static constexpr std::uint32_t kIabr = 0x300;
    static constexpr std::uint32_t kIpr = 0x400;
    static constexpr std::uint32_t kCpuid = 0xD00;
    static constexpr std::uint32_t kIcsr = 0xD04;
    static constexpr std::uint32_t kVtor = 0xD08;
    static constexpr std::uint32_t kAircr = 0xD0C;
    static constexpr std::uint32_t kScr = 0xD10;
    static constexpr std::uint32_t kCcr = 0xD14;
    static constexpr std::uint32_t kShpr1 = 0xD18;
    static constexpr std::uint32_t kShcsr = 0xD24;
    static constexpr std::uint32_t kCfsr = 0xD28;  // configurable fault status
    static constexpr std::uint32_t kHfsr = 0xD2C;  // hard fault status
    static constexpr std::uint32_t kMmfar = 0xD34;
    static constexpr std::uint32_t kBfar = 0xD38;
    static constexpr std::uint32_t kCpacr = 0xD88;
    static constexpr std::uint32_t kStir = 0xF00;

    // Fault status bits the core sets: CFSR is MMFSR (bits 7:0, MemManage),
    // BFSR (15:8, BusFault) and UFSR (31:16, UsageFault).
    static constexpr std::uint32_t kCfsrInstructionAccessViolation = 1u << 0;  // IACCVIOL
    static constexpr std::uint32_t kCfsrDataAccessViolation = 1u << 1;         // DACCVIOL
    static constexpr std::uint32_t kCfsrMemManageUnstacking = 1u << 3;         // MUNSTKERR
    static constexpr std::uint32_t kCfsrMemManageStacking = 1u << 4;           // MSTKERR
    static constexpr std::uint32_t kCfsrMemManageAddressValid = 1u << 7;       // MMARVALID
    static constexpr std::uint32_t kCfsrInstructionBusError = 1u << 8;         // IBUSERR
    static constexpr std::uint32_t kCfsrPreciseBusError = 1u << 9;             // PRECISERR
    static constexpr std::uint32_t kCfsrImpreciseBusError = 1u << 10;          // IMPRECISERR
    static constexpr std::uint32_t kCfsrUnstackingBusError = 1u << 11;         // UNSTKERR
    static constexpr std::uint32_t kCfsrStackingBusError = 1u << 12;           // STKERR
    static constexpr std::uint32_t kCfsrBusFaultAddressValid = 1u << 15;       // BFARVALID
    static constexpr std::uint32_t kCfsrUndefinedInstruction = 1u << 16;       // UNDEFINSTR
    static constexpr std::uint32_t kCfsrInvalidState = 1u << 17;               // INVSTATE
    static constexpr std::uint32_t kCfsrInvalidPc = 1u << 18;                  // INVPC
    static constexpr std::uint32_t kCfsrNoCoprocessor = 1u << 19;              // NOCP
    static constexpr std::uint32_t kCfsrUnaligned = 1u << 24;                  // UNALIGNED
    static constexpr std::uint32_t kCfsrDivideByZero = 1u << 25;               // DIVBYZERO
    static constexpr std::uint32_t kCfsrMemManageBits = 0x000000FF;
    static constexpr std::uint32_t kCfsrBusFaultBits = 0x0000FF00;
    static constexpr std::uint32_t kCfsrUsageFaultBits = 0xFFFF0000;
    static constexpr std::uint32_t kHfsrVectorTable = 1u << 1;    // VECTTBL
    static constexpr std::uint32_t kHfsrForced = 1u << 30;        // FORCED
    static constexpr std::uint32_t kHfsrDebugEvent = 1u << 31;    // DEBUGEVT
    // CCR: thread mode with exceptions active, the traps, 8-byte stacking.
    static constexpr std::uint32_t kCcrNonBaseThread = 1u << 0;
    static constexpr std::uint32_t kCcrUserSetPending = 1u << 1;  // USERSETMPEND
    static constexpr std::uint32_t kCcrUnalignedTrap = 1u << 3;
    static constexpr std::uint32_t kCcrDivideByZeroTrap = 1u << 4;
    static constexpr std::uint32_t kCcrStackAlign = 1u << 9;
    // ACTLR: no write buffer for the default memory map (bus faults precise).
    static constexpr std::uint32_t kActlrDisableWriteBuffer = 1u << 1;
    // SCR: sleep when a handler returns to thread mode.
    static constexpr std::uint32_t kScrSleepOnExit = 1u << 1;
    static constexpr std::uint32_t kScrSleepDeep = 1u << 2;

    SystemControlSpace();

    std::string_view name() const override { return "SCS"; }
    // Unprivileged code may pend an interrupt through STIR while
    // CCR.USERSETMPEND is set; every other register of the space faults it.
    bool unprivileged_allowed(std::uint32_t offset, bool write) const override
    {
        return write && offset == kStir && ccr(kCcrUserSetPending);
    }
    void advance(SimTime now) override;
    // The system tick timer's next count to 0 (its flag rises).
    std::optional<SimTime> next_event(SimTime now) const override;

    std::uint32_t vector_table() const { return stored(kVtor); }
    // Full or privileged access to both CP10 and CP11 (the FPU).
    bool fpu_enabled() const;
    // The status bits of a fault the core takes, and the address it faulted
    // at where the fault has one (BFAR with BFARVALID, MMFAR with MMARVALID).
    struct FaultStatus {
        std::uint32_t cfsr = 0;
        std::uint32_t hfsr = 0;
        std::optional<std::uint32_t> address;
    };
    void record_fault(const FaultStatus& status);
    // Whether SHCSR enables the handler of MemManage (4), BusFault (5) or
    // UsageFault (6); other exceptions have no enable.
    bool fault_handler_enabled(unsigned exception) const;
    bool ccr(std::uint32_t bit) const { return (stored(kCcr) & bit) != 0; }
    bool write_buffer_disabled() const { return (stored(kActlr) & kActlrDisableWriteBuffer) != 0; }
    bool sleep_on_exit() const { return (stored(kScr) & kScrSleepOnExit) != 0; }
    // A sleep is a deep sleep (SCR.SLEEPDEEP).
    bool sleep_deep() const { return (stored(kScr) & kScrSleepDeep) != 0; }

    Nvic& nvic() { return nvic_; }
    const Nvic& nvic() const { return nvic_; }
    SysTick& systick() { return systick_; }
    const SysTick& systick() const { return systick_; }
    // The exception the core is handling now (0 in thread mode), for ICSR.
    void set_current_exception(unsigned exception) { current_exception_ = exception; }
    // The processor clock changed at `now` (the tick timer may count it).
    void set_processor_clock(std::uint32_t hz, SimTime now) { systick_.set_processor_clock(hz, now); }

    // A write changed what the interrupt controller could take: enables,
    // pending bits, priorities, grouping or the tick timer.
    Signal<> interrupt_state_changed;
    // CCR's DIV_0_TRP or UNALIGN_TRP changed.
    Signal<> traps_changed;
    // AIRCR SYSRESETREQ written with its key: the core asks for a system reset.
    Signal<> system_reset_requested;

private:
    friend class RegisterModel<SystemControlSpace>;
    static const Register<SystemControlSpace> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(nvic_, systick_, current_exception_);
    }

    std::uint32_t read_enabled(unsigned index, SimTime now);
    std::uint32_t read_pending(unsigned index, SimTime now);
    std::uint32_t read_active(unsigned index, SimTime now);
    bool set_enables(const RegisterWrite& write, SimTime now);
    bool clear_enables(const RegisterWrite& write, SimTime now);
    bool set_pendings(const RegisterWrite& write, SimTime now);
    bool clear_pendings(const RegisterWrite& write, SimTime now);
    std::uint32_t read_priorities(unsigned index, SimTime now);
    bool write_priorities(const RegisterWrite& write, SimTime now);
    std::uint32_t read_system_priorities(unsigned index, SimTime now);
    bool write_system_priorities(const RegisterWrite& write, SimTime now);
    bool write_software_trigger(const RegisterWrite& write, SimTime now);
    std::uint32_t read_icsr(unsigned index, SimTime now);
    bool write_icsr(const RegisterWrite& write, SimTime now);
    std::uint32_t read_aircr(unsigned index, SimTime now);
    bool write_aircr(const RegisterWrite& write, SimTime now);
    bool write_ccr(const RegisterWrite& write, SimTime now);
    std::uint32_t read_shcsr(unsigned index, SimTime now);
    std::uint32_t read_systick_ctrl(unsigned index, SimTime now);
    std::uint32_t peek_systick_ctrl(unsigned index, SimTime now);
    bool write_systick_ctrl(const RegisterWrite& write, SimTime now);
    bool write_systick_reload(const RegisterWrite& write, SimTime now);
    std::uint32_t read_systick_current(unsigned index, SimTime now);
    bool write_systick_current(const RegisterWrite& write, SimTime now);
    // Applies `change` to each exception whose bit is 1 in a word of the
    // interrupt registers.
    template <class Change>
    bool for_each_line(const RegisterWrite& write, Change change);

    std::string element_name(const Register<SystemControlSpace>& row, unsigned index) const override;
    void on_reset() override;
    GuestEventKind unlisted_kind() const override { return GuestEventKind::Unmodelled; }

    Nvic nvic_;
    SysTick systick_;
    unsigned current_exception_ = 0;
};

}  // namespace sim
