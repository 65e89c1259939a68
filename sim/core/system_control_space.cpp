#include "core/system_control_space.hpp"

#include <utility>

namespace sim {

namespace {
constexpr std::uint32_t kCpuidCortexM4r0p1 = 0x410FC241;
constexpr std::uint32_t kCpacrWritable = 0x00F00000;  // only CP10 and CP11 exist
// 128 lines decoded (ICTR INTLINESNUM 3), 112 of them present.
constexpr std::uint32_t kIctrLines = 3;
constexpr unsigned kLineWords = 4;
constexpr unsigned kPriorityWords = Nvic::kLines / 4;
constexpr std::uint32_t kPriorityBytes = 0xE0E0E0E0;
// No calibration value: SKEW set, TENMS 0; the reference clock exists (NOREF 0).
constexpr std::uint32_t kStCalibReset = 1u << 30;
constexpr std::uint32_t kCcrWritable = 0x0000031B;
// DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP.
constexpr std::uint32_t kActlrWritable = 0x00000307;
constexpr std::uint32_t kScrWritable = 0x16;  // SLEEPONEXIT, SLEEPDEEP, SEVONPEND

// ICSR
constexpr std::uint32_t kIcsrRetToBase = 1u << 11;
constexpr unsigned kIcsrVectPendingShift = 12;
constexpr std::uint32_t kIcsrIsrPending = 1u << 22;
constexpr std::uint32_t kIcsrPendStClear = 1u << 25;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
constexpr std::uint32_t kIcsrPendSvClear = 1u << 27;
constexpr std::uint32_t kIcsrPendSvSet = 1u << 28;
constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31;
constexpr std::uint32_t kIcsrWritable = kIcsrPendStClear | kIcsrPendStSet | kIcsrPendSvClear | kIcsrPendSvSet |
                                        kIcsrNmiPendSet;
// AIRCR
constexpr std::uint32_t kAircrKeyWrite = 0x05FA0000;
constexpr std::uint32_t kAircrKeyRead = 0xFA050000;
constexpr std::uint32_t kAircrSysResetRequest = 1u << 2;
constexpr unsigned kAircrGroupShift = 8;
// SHPR1-3: the priority bytes of exceptions 4 to 15 that exist on this core
// (MemManage, BusFault, UsageFault; SVCall; DebugMonitor, PendSV, SysTick).
constexpr std::uint32_t kShprWritable[] = {0x00E0E0E0, 0xE0000000, 0xE0E000E0};
constexpr unsigned kFirstSystemPriority = 4;
// SHCSR: the active bits of the system exceptions, then the fault enables.
struct ActiveBit {
    unsigned exception;
    unsigned bit;
};
constexpr ActiveBit kShcsrActive[] = {{4, 0}, {5, 1}, {6, 3}, {Nvic::kSvCall, 7}, {12, 8},
                                      {Nvic::kPendSv, 10}, {Nvic::kSysTick, 11}};
constexpr std::uint32_t kShcsrFaultEnables = 0x00070000;
constexpr unsigned kShcsrFirstEnable = 16;  // MEMFAULTENA; BUSFAULTENA, USGFAULTENA follow
constexpr unsigned kMemManage = 4;
constexpr unsigned kUsageFault = 6;
}  // namespace

// FPU access is denied until the start-up grants it.
const Register<SystemControlSpace> SystemControlSpace::kRegisters[] = {
    {.offset = kIctr, .name = "ICTR", .reset = kIctrLines, .access = Access::ReadOnly},
    {.offset = kActlr, .name = "ACTLR", .writable = kActlrWritable},
    {.offset = kStCtrl, .name = "STCTRL", .writable = 0x7, .on_read = &SystemControlSpace::read_systick_ctrl,
     .on_write = &SystemControlSpace::write_systick_ctrl, .word_only = true,
     .on_debug_read = &SystemControlSpace::peek_systick_ctrl},
    {.offset = kStReload, .name = "STRELOAD", .writable = SysTick::kCounterMask,
     .on_write = &SystemControlSpace::write_systick_reload, .word_only = true},
    {.offset = kStCurrent, .name = "STCURRENT", .on_read = &SystemControlSpace::read_systick_current,
     .on_write = &SystemControlSpace::write_systick_current, .word_only = true},
    {.offset = kStCalib, .name = "STCALIB", .reset = kStCalibReset, .access = Access::ReadOnly},
    {.offset = kIser, .name = "NVIC_ISER", .on_read = &SystemControlSpace::read_enabled,
     .on_write = &SystemControlSpace::set_enables, .count = kLineWords},
    {.offset = kIcer, .name = "NVIC_ICER", .on_read = &SystemControlSpace::read_enabled,
     .on_write = &SystemControlSpace::clear_enables, .count = kLineWords},
    {.offset = kIspr, .name = "NVIC_ISPR", .on_read = &SystemControlSpace::read_pending,
     .on_write = &SystemControlSpace::set_pendings, .count = kLineWords},
    {.offset = kIcpr, .name = "NVIC_ICPR", .on_read = &SystemControlSpace::read_pending,
     .on_write = &SystemControlSpace::clear_pendings, .count = kLineWords},
    {.offset = kIabr, .name = "NVIC_IABR", .access = Access::ReadOnly, .on_read = &SystemControlSpace::read_active,
     .count = kLineWords},
    {.offset = kIpr, .name = "NVIC_IPR", .writable = kPriorityBytes, .on_read = &SystemControlSpace::read_priorities,
     .on_write = &SystemControlSpace::write_priorities, .count = kPriorityWords},
    {.offset = kCpuid, .name = "CPUID", .reset = kCpuidCortexM4r0p1, .access = Access::ReadOnly},
    {.offset = kIcsr, .name = "ICSR", .writable = kIcsrWritable, .on_read = &SystemControlSpace::read_icsr,
     .on_write = &SystemControlSpace::write_icsr, .word_only = true},
    {.offset = kVtor, .name = "VTOR", .writable = 0xFFFFFC00, .word_only = true},
    {.offset = kAircr, .name = "AIRCR", .on_read = &SystemControlSpace::read_aircr,
     .on_write = &SystemControlSpace::write_aircr, .word_only = true},
    {.offset = kScr, .name = "SCR", .writable = kScrWritable},
    {.offset = kCcr, .name = "CCR", .reset = kCcrStackAlign, .writable = kCcrWritable,
     .on_write = &SystemControlSpace::write_ccr},
    {.offset = kShpr1, .name = "SHPR", .on_read = &SystemControlSpace::read_system_priorities,
     .on_write = &SystemControlSpace::write_system_priorities, .count = 3},
    {.offset = kShcsr, .name = "SHCSR", .writable = kShcsrFaultEnables, .on_read = &SystemControlSpace::read_shcsr},
    {.offset = kCfsr, .name = "CFSR", .access = Access::WriteOneToClear},
    {.offset = kHfsr, .name = "HFSR", .access = Access::WriteOneToClear},
    {.offset = kMmfar, .name = "MMFAR"},
    {.offset = kBfar, .name = "BFAR"},
    {.offset = kCpacr, .name = "CPACR", .writable = kCpacrWritable},
    {.offset = kStir, .name = "STIR", .writable = 0x1FF, .access = Access::WriteOnly,
     .on_write = &SystemControlSpace::write_software_trigger, .word_only = true},
};

SystemControlSpace::SystemControlSpace() : RegisterModel(kRegisters) {}

void SystemControlSpace::on_reset()
{
    nvic_.reset();
    systick_.reset();
    current_exception_ = 0;
}

std::string SystemControlSpace::element_name(const Register<SystemControlSpace>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    // SHPR1 to SHPR3; the interrupt controller's words from 0.
    return fmt::format("{}{}", row.name, row.offset == kShpr1 ? index + 1 : index);
}

bool SystemControlSpace::fpu_enabled() const
{
    const std::uint32_t cpacr = stored(kCpacr);
    return ((cpacr >> 20) & 0x3) != 0 && ((cpacr >> 22) & 0x3) != 0;
}

// BFAR and MMFAR keep the address of the last fault that set their valid bit.
void SystemControlSpace::record_fault(const FaultStatus& status)
{
    std::uint32_t cfsr = stored(kCfsr) | status.cfsr;
    if (status.address && (status.cfsr & kCfsrPreciseBusError)) {
        store(kBfar, *status.address);
        cfsr |= kCfsrBusFaultAddressValid;
    }
    if (status.address && (status.cfsr & kCfsrDataAccessViolation)) {
        store(kMmfar, *status.address);
        cfsr |= kCfsrMemManageAddressValid;
    }
    store(kCfsr, cfsr);
    store(kHfsr, stored(kHfsr) | status.hfsr);
}

bool SystemControlSpace::write_ccr(const RegisterWrite& write, SimTime)
{
    if ((write.old ^ write.value) & (kCcrUnalignedTrap | kCcrDivideByZeroTrap)) traps_changed.emit();
    return true;
}

bool SystemControlSpace::fault_handler_enabled(unsigned exception) const
{
    if (exception < kMemManage || exception > kUsageFault) return false;
    return (stored(kShcsr) >> (kShcsrFirstEnable + exception - kMemManage)) & 1u;
}

// ---- The system tick timer --------------------------------------------------------

void SystemControlSpace::advance(SimTime now)
{
    if (systick_.advance(now)) nvic_.set_pending(Nvic::kSysTick, true);
}

std::optional<SimTime> SystemControlSpace::next_event(SimTime now) const { return systick_.next_wrap(now); }

std::uint32_t SystemControlSpace::read_systick_ctrl(unsigned, SimTime now) { return systick_.read_ctrl(now); }

std::uint32_t SystemControlSpace::peek_systick_ctrl(unsigned, SimTime) { return systick_.ctrl_without_clear(); }

bool SystemControlSpace::write_systick_ctrl(const RegisterWrite& write, SimTime now)
{
    systick_.write_ctrl(write.value, now);
    interrupt_state_changed.emit();
    return true;
}

bool SystemControlSpace::write_systick_reload(const RegisterWrite& write, SimTime now)
{
    systick_.write_reload(write.value, now);
    interrupt_state_changed.emit();
    return true;
}

std::uint32_t SystemControlSpace::read_systick_current(unsigned, SimTime now) { return systick_.read_current(now); }

bool SystemControlSpace::write_systick_current(const RegisterWrite&, SimTime now)
{
    systick_.write_current(now);
    interrupt_state_changed.emit();
    return true;
}

// ---- The interrupt controller ------------------------------------------------------

template <class Change>
bool SystemControlSpace::for_each_line(const RegisterWrite& write, Change change)
{
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned exception = Nvic::kFirstInterrupt + 32 * write.index + bit;
        if ((write.written >> bit) & 1u && exception < Nvic::kExceptions) change(exception);
    }
    interrupt_state_changed.emit();
    return true;
}

std::uint32_t SystemControlSpace::read_enabled(unsigned index, SimTime) { return nvic_.enabled_word(index); }
std::uint32_t SystemControlSpace::read_pending(unsigned index, SimTime) { return nvic_.pending_word(index); }
std::uint32_t SystemControlSpace::read_active(unsigned index, SimTime) { return nvic_.active_word(index); }

bool SystemControlSpace::set_enables(const RegisterWrite& write, SimTime)
{
    return for_each_line(write, [this](unsigned exception) { nvic_.set_enabled(exception, true); });
}

bool SystemControlSpace::clear_enables(const RegisterWrite& write, SimTime)
{
    return for_each_line(write, [this](unsigned exception) { nvic_.set_enabled(exception, false); });
}

bool SystemControlSpace::set_pendings(const RegisterWrite& write, SimTime)
{
    return for_each_line(write, [this](unsigned exception) { nvic_.set_pending(exception, true); });
}

bool SystemControlSpace::clear_pendings(const RegisterWrite& write, SimTime)
{
    return for_each_line(write, [this](unsigned exception) { nvic_.set_pending(exception, false); });
}

std::uint32_t SystemControlSpace::read_priorities(unsigned index, SimTime)
{
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < 4; ++byte) {
        value |= std::uint32_t{nvic_.priority_byte(Nvic::kFirstInterrupt + 4 * index + byte)} << (8 * byte);
    }
    return value;
}

bool SystemControlSpace::write_priorities(const RegisterWrite& write, SimTime)
{
    for (unsigned byte = 0; byte < 4; ++byte) {
        nvic_.set_priority(Nvic::kFirstInterrupt + 4 * write.index + byte,
                           static_cast<std::uint8_t>(write.value >> (8 * byte)));
    }
    interrupt_state_changed.emit();
    return true;
}

std::uint32_t SystemControlSpace::read_system_priorities(unsigned index, SimTime)
{
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < 4; ++byte) {
        value |= std::uint32_t{nvic_.priority_byte(kFirstSystemPriority + 4 * index + byte)} << (8 * byte);
    }
    return value & kShprWritable[index];
}

bool SystemControlSpace::write_system_priorities(const RegisterWrite& write, SimTime)
{
    const std::uint32_t value = write.value & kShprWritable[write.index];
    for (unsigned byte = 0; byte < 4; ++byte) {
        nvic_.set_priority(kFirstSystemPriority + 4 * write.index + byte, static_cast<std::uint8_t>(value >> (8 * byte)));
    }
    interrupt_state_changed.emit();
    return true;
}

bool SystemControlSpace::write_software_trigger(const RegisterWrite& write, SimTime)
{
    const unsigned exception = Nvic::kFirstInterrupt + (write.written & 0x1FF);
    if (exception < Nvic::kExceptions) nvic_.set_pending(exception, true);
    interrupt_state_changed.emit();
    return true;
}

// ---- The system control block -------------------------------------------------------

std::uint32_t SystemControlSpace::read_icsr(unsigned, SimTime)
{
    std::uint32_t value = current_exception_;
    if (!nvic_.others_active(current_exception_)) value |= kIcsrRetToBase;
    if (const auto next = nvic_.highest_pending()) value |= *next << kIcsrVectPendingShift;
    for (unsigned word = 0; word < kLineWords; ++word) {
        if (nvic_.pending_word(word)) value |= kIcsrIsrPending;
    }
    if (nvic_.pending(Nvic::kSysTick)) value |= kIcsrPendStSet;
    if (nvic_.pending(Nvic::kPendSv)) value |= kIcsrPendSvSet;
    if (nvic_.pending(Nvic::kNmi)) value |= kIcsrNmiPendSet;
    return value;
}

// A set and a clear of one exception written together is misuse: neither is done.
bool SystemControlSpace::write_icsr(const RegisterWrite& write, SimTime)
{
    const std::uint32_t w = write.written;
    const bool both = ((w & kIcsrPendStSet) && (w & kIcsrPendStClear)) || ((w & kIcsrPendSvSet) && (w & kIcsrPendSvClear));
    if (both) return !log().misuse(name(), "ICSR written with both the set and the clear bit of one exception");
    if (w & kIcsrPendStSet) nvic_.set_pending(Nvic::kSysTick, true);
    if (w & kIcsrPendStClear) nvic_.set_pending(Nvic::kSysTick, false);
    if (w & kIcsrPendSvSet) nvic_.set_pending(Nvic::kPendSv, true);
    if (w & kIcsrPendSvClear) nvic_.set_pending(Nvic::kPendSv, false);
    if (w & kIcsrNmiPendSet) nvic_.set_pending(Nvic::kNmi, true);
    interrupt_state_changed.emit();
    return true;
}

std::uint32_t SystemControlSpace::read_aircr(unsigned, SimTime)
{
    return kAircrKeyRead | (nvic_.priority_group() << kAircrGroupShift);
}

// Without the key in its upper half a write does nothing.
bool SystemControlSpace::write_aircr(const RegisterWrite& write, SimTime)
{
    if ((write.written & 0xFFFF0000) != kAircrKeyWrite) {
        return !log().misuse(name(), "AIRCR written without its key 0x05FA in bits 31:16 (the write is ignored)");
    }
    nvic_.set_priority_group((write.written >> kAircrGroupShift) & 7);
    interrupt_state_changed.emit();
    if (write.written & kAircrSysResetRequest) system_reset_requested.emit();
    return true;
}

std::uint32_t SystemControlSpace::read_shcsr(unsigned, SimTime)
{
    std::uint32_t value = stored(kShcsr);
    for (const ActiveBit& active : kShcsrActive) {
        if (nvic_.active(active.exception)) value |= 1u << active.bit;
    }
    // USGFAULTPENDED, MEMFAULTPENDED, BUSFAULTPENDED, SVCALLPENDED.
    constexpr std::pair<unsigned, unsigned> kPendedBits[] = {{6, 12}, {4, 13}, {5, 14}, {Nvic::kSvCall, 15}};
    for (const auto& [exception, bit] : kPendedBits) {
        if (nvic_.pending(exception)) value |= 1u << bit;
    }
    return value;
}

}  // namespace sim
