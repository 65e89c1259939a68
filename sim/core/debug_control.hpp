// The core's debug control registers at 0xE000EDF0 (ARMv7-M C1.6): the
// halting debug control and status register (DHCSR), the core register
// selector and data (DCRSR, DCRDR) and the exception and monitor control
// register (DEMCR), whose TRCENA turns the trace units (the DWT, the ITM) on
// and whose MON_EN routes the program's own debug events (DWT comparators,
// BKPT with no debugger) to the DebugMonitor exception.
//
// No debugger ever halts the core through these registers (boardsim's gdb
// server halts the simulation itself), so DHCSR reads 0 (C_DEBUGEN clear) and
// a write with its key changes nothing, as on a core no debugger has enabled;
// DCRSR, which moves registers only in debug state, is noted as misuse;
// DCRDR holds what the program writes. Of DEMCR, MON_STEP and MON_PEND are
// not modelled; the vector catches matter only to a halting debugger.
#pragma once

#include <cstdint>

#include "core/data_watchpoint_trace.hpp"
#include "core/register_table.hpp"
#include "core/signal.hpp"

namespace sim {

class DebugControl final : public RegisterModel<DebugControl> {
public:
    static constexpr std::uint32_t kBase = 0xE000EDF0;
    static constexpr std::uint32_t kDhcsr = 0x0;
    static constexpr std::uint32_t kDcrsr = 0x4;
    static constexpr std::uint32_t kDcrdr = 0x8;
    static constexpr std::uint32_t kDemcr = 0xC;
    static constexpr std::uint32_t kDemcrMonitorEnable = 1u << 16;  // MON_EN
    static constexpr std::uint32_t kDemcrMonitorPend = 1u << 17;    // MON_PEND
    static constexpr std::uint32_t kDemcrMonitorStep = 1u << 18;    // MON_STEP
    static constexpr std::uint32_t kDemcrTraceEnable = 1u << 24;    // TRCENA

    explicit DebugControl(DataWatchpointTrace& dwt);

    std::string_view name() const override { return "DEBUG"; }
    std::uint32_t size() const override { return 0x10; }

    // The program's debug events are the DebugMonitor exception's.
    bool monitor_enabled() const { return (stored(kDemcr) & kDemcrMonitorEnable) != 0; }
    bool trace_enabled() const { return (stored(kDemcr) & kDemcrTraceEnable) != 0; }
    // TRCENA changed (the ITM follows it).
    Signal<bool> trace_enable_changed;

private:
    friend class RegisterModel<DebugControl>;
    static const Register<DebugControl> kRegisters[];
    template <class Fields>
    void fields(Fields&)
    {
    }

    bool write_dhcsr(const RegisterWrite& write, SimTime now);
    bool write_dcrsr(const RegisterWrite& write, SimTime now);
    bool write_demcr(const RegisterWrite& write, SimTime now);
    void on_reset() override;

    DataWatchpointTrace& dwt_;
};

}  // namespace sim
