#include "core/debug_control.hpp"

namespace sim {

namespace {
constexpr std::uint32_t kDhcsrKey = 0xA05F0000;
// VC_CORERESET and VC_MMERR to VC_HARDERR, MON_EN to MON_REQ, TRCENA.
constexpr std::uint32_t kDemcrWritable = 0x010F07F1;
}  // namespace

const Register<DebugControl> DebugControl::kRegisters[] = {
    {.offset = kDhcsr, .name = "DHCSR", .writable = 0, .on_write = &DebugControl::write_dhcsr, .word_only = true},
    {.offset = kDcrsr, .name = "DCRSR", .writable = 0, .access = Access::WriteOnly,
     .on_write = &DebugControl::write_dcrsr},
    {.offset = kDcrdr, .name = "DCRDR"},
    {.offset = kDemcr, .name = "DEMCR", .writable = kDemcrWritable, .on_write = &DebugControl::write_demcr},
};

DebugControl::DebugControl(DataWatchpointTrace& dwt) : RegisterModel(kRegisters, 0x10), dwt_(dwt) {}

void DebugControl::on_reset() { trace_enable_changed.emit(false); }

bool DebugControl::write_dhcsr(const RegisterWrite& write, SimTime)
{
    if ((write.written & 0xFFFF0000) != kDhcsrKey) {
        return !log().misuse(name(), "DHCSR written without its key 0xA05F in bits 31:16 (the write is ignored)");
    }
    return true;
}

bool DebugControl::write_dcrsr(const RegisterWrite&, SimTime)
{
    return !log().misuse(name(), "DCRSR written while the core is not in debug state (no register moves)");
}

bool DebugControl::write_demcr(const RegisterWrite& write, SimTime)
{
    if (write.value & (kDemcrMonitorPend | kDemcrMonitorStep)) {
        log().unmodelled(name(), "DEMCR: MON_PEND and MON_STEP (pending and stepping the debug monitor) are not "
                                 "modelled");
    }
    const bool trace = (write.value & kDemcrTraceEnable) != 0;
    if (trace != ((write.old & kDemcrTraceEnable) != 0)) {
        dwt_.set_trace_enabled(trace);
        trace_enable_changed.emit(trace);
    }
    return true;
}

}  // namespace sim
