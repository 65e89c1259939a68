// Registers of a watchdog timer (offsets into the block):
//
//   0x000 WDT_LOAD           the count the counter starts from; a write
//                            reloads the counter at once (reset 0xFFFFFFFF)
//   0x004 WDT_VALUE          the counter (read only)
//   0x008 WDT_CTL            bit 0 interrupt enable, which also starts the
//                            counter and once set stays set until a reset;
//                            bit 1 reset enable; bit 2 the NMI instead of the
//                            interrupt; bit 31 (watchdog 1) write complete
//                            (read only)
//   0x00C WDT_ICR            any write clears the interrupt and reloads the
//                            counter (write only)
//   0x010 WDT_RIS            bit 0: the counter has reached 0 since the last clear
//   0x014 WDT_MIS            the same while the interrupt is enabled
//   0x418 WDT_TEST           bit 8 stall: kept, no effect (simulated time
//                            stands still while gdb halts the core)
//   0xC00 WDT_LOCK           writing 0x1ACCE551 opens the other registers,
//                            any other value locks them; reads 1 while locked
//   0xFD0-0xFFC              identification words (read only)
//
// Counting down from WDT_LOAD, the counter times out when it reaches 0 and
// reloads on the next tick, so time-outs come every load + 1 ticks. The first
// time-out raises the interrupt (with WDT_CTL bit 2 it pends the processor's
// NMI instead, once as it rises, and the interrupt line stays low); a
// time-out with the interrupt still raised asks for a system reset, if the
// reset is enabled. While locked, a write to
// any register but WDT_LOCK is misuse and changes nothing. Watchdog 1's
// registers lie in the 16 MHz oscillator's domain: a write drops
// write-complete for Config::write_periods of its periods, and a write made
// while it is low is misuse (the device may lose it; the model takes it and
// starts the delay again). Any other offset is reserved: it reads 0 and takes
// no write, noted as misuse.
#include "peripherals/watchdog.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "peripherals/identification.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kPioscHz = 16'000'000;
constexpr std::uint32_t kControlBits = Watchdog::kInterruptEnable | Watchdog::kResetEnable | Watchdog::kInterruptType;
constexpr std::uint32_t kStall = 1u << 8;
constexpr std::uint32_t kIdentificationStart = 0xFD0;
// Peripheral identification 4-7 and 0-3, then component identification 0-3.
constexpr std::array<std::uint32_t, 12> kWatchdogIdentification = {0x00, 0x00, 0x00, 0x00, 0x05, 0x18,
                                                                0x18, 0x01, 0x0D, 0xF0, 0x06, 0xB1};

}  // namespace

const Register<Watchdog> Watchdog::kRegisters[] = {
    {.offset = kLoad, .name = "WDT_LOAD", .reset = 0xFFFFFFFF, .on_write = &Watchdog::write_load},
    {.offset = kValue, .name = "WDT_VALUE", .access = Access::ReadOnly, .on_read = &Watchdog::read_value},
    {.offset = kControl, .name = "WDT_CTL", .writable = kControlBits, .on_read = &Watchdog::read_control,
     .on_write = &Watchdog::write_control},
    {.offset = kIntClear, .name = "WDT_ICR", .access = Access::WriteOnly, .on_write = &Watchdog::clear_interrupt},
    {.offset = kRawIntStatus, .name = "WDT_RIS", .access = Access::ReadOnly, .on_read = &Watchdog::read_raw},
    {.offset = kMaskedIntStatus, .name = "WDT_MIS", .access = Access::ReadOnly, .on_read = &Watchdog::read_masked},
    {.offset = kTest, .name = "WDT_TEST", .writable = kStall},
    {.offset = kLock, .name = "WDT_LOCK", .on_read = &Watchdog::read_lock, .on_write = &Watchdog::write_lock},
    {.offset = kIdentificationStart, .name = "WDT_ID", .access = Access::ReadOnly,
     .on_read = &Watchdog::read_identification, .count = 12},
};

Watchdog::Watchdog(unsigned index, std::uint32_t system_clock_hz, Config config)
    : RegisterModel(kRegisters),
      name_(fmt::format("WDT{}", index)),
      index_(index),
      config_(config),
      clock_(index == 0 ? system_clock_hz : kPioscHz, SimTime{0})
{
    on_reset();
}

void Watchdog::on_reset()
{
    locked_ = false;
    raw_ = false;
    anchor_tick_ = 0;
    anchor_value_ = 0xFFFFFFFF;
    counted_ = 0;
    present_ = SimTime{0};
    write_done_at_ = SimTime{0};
    reset_request_.reset();
    nmi_raised_ = false;
}

std::string Watchdog::element_name(const Register<Watchdog>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return identification_name("WDT", index);
}

// The lock comes first; then watchdog 1's write-complete.
bool Watchdog::write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now)
{
    if (offset != kLock && locked_ && listed(offset)) {
        return !log().misuse(name(), fmt::format("write to {} while the watchdog is locked (WDT_LOCK takes "
                                                 "0x1ACCE551 to open it): the write is ignored",
                                                 register_name(offset)));
    }
    if (index_ == 1 && listed(offset)) {
        if (!write_complete(now) &&
            log().misuse(name(), fmt::format("write to {} while write-complete (WDT_CTL bit 31) is low",
                                             register_name(offset)))) {
            return false;
        }
        write_done_at_ = now + time_of_ticks(config_.write_periods, kPioscHz, Rounding::Up);
    }
    return RegisterModel::write_lanes(offset, value, lanes, now);
}

// ---- The counting --------------------------------------------------------------------

std::uint64_t Watchdog::ticks_now(SimTime now) const
{
    const std::uint64_t tick = clock_.ticks_by(now);
    return tick > anchor_tick_ ? tick - anchor_tick_ : 0;
}

std::uint32_t Watchdog::value_after(std::uint64_t ticks) const
{
    if (ticks <= anchor_value_) return anchor_value_ - static_cast<std::uint32_t>(ticks);
    const std::uint64_t period = std::uint64_t{stored(kLoad)} + 1;
    return stored(kLoad) - static_cast<std::uint32_t>((ticks - anchor_value_ - 1) % period);
}

// From 0 the first tick reloads.
std::uint64_t Watchdog::first_timeout() const
{
    return anchor_value_ > 0 ? anchor_value_ : std::uint64_t{stored(kLoad)} + 1;
}

std::uint64_t Watchdog::timeouts_through(std::uint64_t ticks) const
{
    const std::uint64_t first = first_timeout();
    if (ticks < first) return 0;
    return 1 + (ticks - first) / (std::uint64_t{stored(kLoad)} + 1);
}

// The time of the nth time-out after the anchor (1 for the first).
SimTime Watchdog::time_of_timeout(std::uint64_t nth) const
{
    const std::uint64_t tick = first_timeout() + (nth - 1) * (std::uint64_t{stored(kLoad)} + 1);
    return clock_.time_of(anchor_tick_ + tick);
}

void Watchdog::reload(SimTime now)
{
    anchor_tick_ = clock_.ticks_by(now);
    anchor_value_ = stored(kLoad);
    counted_ = 0;
}

// The first time-out raises the interrupt; one that finds it raised asks for
// the reset.
void Watchdog::advance(SimTime now)
{
    if (now <= present_) return;
    present_ = now;
    if (!running()) return;
    const std::uint64_t ticks = ticks_now(now);
    if (ticks <= counted_) return;
    std::uint64_t passed = timeouts_through(counted_);
    const std::uint64_t through = timeouts_through(ticks);
    counted_ = ticks;
    if (through == passed) return;
    if (!raw_) {
        raw_ = true;
        nmi_raised_ = (stored(kControl) & kInterruptType) != 0;
        ++passed;
    }
    if (through > passed && (stored(kControl) & kResetEnable) && !reset_request_) {
        reset_request_ = time_of_timeout(passed + 1);
    }
}

std::optional<SimTime> Watchdog::next_event(SimTime now) const
{
    if (!running()) return std::nullopt;
    return clock_.time_of(clock_.ticks_by(now) + 1);
}

std::optional<SimTime> Watchdog::next_interrupt_event(unsigned, SimTime) const
{
    if (!running() || raw_) return std::nullopt;
    return time_of_timeout(timeouts_through(counted_) + 1);
}

std::optional<SimTime> Watchdog::next_reset(SimTime) const
{
    if (!running() || !(stored(kControl) & kResetEnable) || reset_request_) return reset_request_;
    return time_of_timeout(timeouts_through(counted_) + (raw_ ? 1 : 2));
}

std::optional<SimTime> Watchdog::next_nmi(SimTime) const
{
    if (!running() || raw_ || !(stored(kControl) & kInterruptType)) return std::nullopt;
    return time_of_timeout(timeouts_through(counted_) + 1);
}

std::optional<SimTime> Watchdog::take_reset_request() { return std::exchange(reset_request_, std::nullopt); }

bool Watchdog::interrupt_asserted(unsigned) const
{
    return raw_ && running() && !(stored(kControl) & kInterruptType);
}

void Watchdog::set_system_clock(std::uint32_t hz, SimTime now)
{
    if (index_ != 0 || hz == clock_.hz() || hz == 0) return;
    advance(now);
    const std::uint32_t value = running() ? value_after(counted_) : anchor_value_;
    clock_ = TickClock(hz, now);
    anchor_tick_ = 0;
    anchor_value_ = value;
    counted_ = 0;
}

// ---- The registers' actions -------------------------------------------------------------

std::uint32_t Watchdog::read_value(unsigned, SimTime now)
{
    return running() ? value_after(ticks_now(now)) : stored(kLoad);
}

std::uint32_t Watchdog::read_control(unsigned, SimTime now)
{
    const bool complete = index_ == 1 && write_complete(now);
    return stored(kControl) | (complete ? kWriteComplete : 0);
}

std::uint32_t Watchdog::read_raw(unsigned, SimTime) { return raw_ ? 1 : 0; }
std::uint32_t Watchdog::read_masked(unsigned, SimTime) { return raw_ && running() ? 1 : 0; }
std::uint32_t Watchdog::read_lock(unsigned, SimTime) { return locked_ ? 1 : 0; }
std::uint32_t Watchdog::read_identification(unsigned index, SimTime) { return kWatchdogIdentification.at(index); }

bool Watchdog::write_load(const RegisterWrite&, SimTime now)
{
    if (running()) reload(now);
    return true;
}

// The interrupt enable cannot be cleared but by a reset; setting it starts the count.
bool Watchdog::write_control(const RegisterWrite& write, SimTime now)
{
    store(kControl, write.value | (write.old & kInterruptEnable));
    if (!(write.old & kInterruptEnable) && (write.value & kInterruptEnable)) reload(now);
    // An interrupt already raised becomes the NMI as the type turns to it.
    if (raw_ && running() && (write.value & kInterruptType) && !(write.old & kInterruptType)) nmi_raised_ = true;
    return true;
}

bool Watchdog::clear_interrupt(const RegisterWrite&, SimTime now)
{
    raw_ = false;
    if (running()) reload(now);
    return true;
}

bool Watchdog::write_lock(const RegisterWrite& write, SimTime)
{
    locked_ = write.written != kUnlockKey;
    return true;
}

}  // namespace sim
