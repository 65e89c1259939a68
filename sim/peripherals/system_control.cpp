#include "peripherals/system_control.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr std::uint32_t kDeviceId0 = 0x000;  // SYSCTL_DEVICE_ID0, read-only
constexpr std::int64_t kPicosPerSecond = 1'000'000'000'000;
__extension__ using Wide = unsigned __int128;

// Instances the board has, per class, at reset.
constexpr std::uint32_t kGpioPortsPresent = 0x00007FFF;  // A-H, J-N, P, Q
constexpr std::uint32_t kHibernationPresent = 0x00000001;
constexpr std::uint32_t kUartsPresent = 0x000000FF;  // UART0-UART7

std::string class_label(std::uint32_t class_offset)
{
    switch (class_offset) {
    case SystemControl::kClassGpio: return "GPIO";
    case SystemControl::kClassHibernation: return "HIB";
    case SystemControl::kClassUart: return "UART";
    default: {
        char label[8];
        std::snprintf(label, sizeof label, "%02X", static_cast<unsigned>(class_offset));
        return label;
    }
    }
}

}  // namespace

// Identification, presence and readiness are read-only. Each bank holds one
// register per peripheral class.
const Register<SystemControl> SystemControl::kRegisters[] = {
    {.offset = kDeviceId0, .name = "SYSCTL_DEVICE_ID0", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_device_id0},
    {.offset = kPresentBank, .name = "SYSCTL_PERIPH_PRESENT", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_present, .count = kClassCount},
    {.offset = kRunClockGateBank, .name = "SYSCTL_RUN_CLOCK_GATE", .on_read = &SystemControl::read_clock_gate,
     .on_write = &SystemControl::write_clock_gate, .count = kClassCount},
    {.offset = kSleepClockGateBank, .name = "SYSCTL_SLEEP_CLOCK_GATE",
     .on_write = &SystemControl::keep_present_bits<kSleepClockGateBank>, .count = kClassCount},
    {.offset = kDeepSleepClockGateBank, .name = "SYSCTL_DEEP_SLEEP_CLOCK_GATE",
     .on_write = &SystemControl::keep_present_bits<kDeepSleepClockGateBank>, .count = kClassCount},
    {.offset = kReadyBank, .name = "SYSCTL_PERIPH_READY", .access = Access::ReadOnly,
     .on_read = &SystemControl::read_ready, .count = kClassCount},
};

// The clock registers report to the block's log (the board gives both the
// board's log).
SystemControl::SystemControl(Config config) : RegisterModel(kRegisters), config_(config), clock_(config.clock)
{
    clock_.attach_log(log());
    on_reset();
}

void SystemControl::on_reset()
{
    classes_ = {};
    classes_[kClassGpio / 4].present = kGpioPortsPresent;
    classes_[kClassHibernation / 4].present = kHibernationPresent;
    classes_[kClassUart / 4].present = kUartsPresent;
    clock_.reset();
}

std::uint32_t SystemControl::read_device_id0(unsigned, SimTime) { return config_.device_id0; }
std::uint32_t SystemControl::read_present(unsigned index, SimTime) { return classes_[index].present; }
std::uint32_t SystemControl::read_clock_gate(unsigned index, SimTime) { return classes_[index].clock_gate; }
std::uint32_t SystemControl::read_ready(unsigned index, SimTime now) { return ready_bits(classes_[index], now); }

std::optional<std::uint32_t> SystemControl::read_unlisted(std::uint32_t offset, SimTime now)
{
    return clock_.read(offset, now);
}

bool SystemControl::write_unlisted(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    const std::uint32_t hz = clock_.system_clock_hz();
    const bool taken = clock_.write(offset, value, now);
    if (clock_.system_clock_hz() != hz) rescale_ready_windows(hz, now);
    return taken;
}

std::string SystemControl::unlisted_name(std::uint32_t offset) const { return clock_.register_name(offset); }

std::string SystemControl::element_name(const Register<SystemControl>& row, unsigned index) const
{
    if (row.count == 1) return std::string(row.name);
    return std::string(row.name) + "_" + class_label(index * 4);
}

// A bank bit that names no instance of the device reads 0.
template <std::uint32_t Bank>
bool SystemControl::keep_present_bits(const RegisterWrite& write, SimTime)
{
    store(Bank + 4 * write.index, write.value & classes_[write.index].present);
    return true;
}

// Only instances the device has can be clocked; a newly set bit starts the
// instance's ready window, a cleared bit makes it not ready at once.
bool SystemControl::write_clock_gate(const RegisterWrite& write, SimTime now)
{
    PeripheralClass& cls = classes_[write.index];
    const std::uint32_t gate = write.written & cls.present;
    const SimTime window = cycles_of_system_clock(config_.ready_cycles);
    for (std::uint32_t rising = gate & ~cls.clock_gate; rising != 0; rising &= rising - 1)
        cls.ready_at[std::countr_zero(rising)] = now + window;
    cls.clock_gate = gate;
    return true;
}

// The time `cycles` of the system clock in force take (rounded down, so that
// the cycle that ends the window sees the instance ready).
SimTime SystemControl::cycles_of_system_clock(std::uint64_t cycles) const
{
    return SimTime{static_cast<std::int64_t>(static_cast<Wide>(cycles) * kPicosPerSecond / clock_.system_clock_hz())};
}

// The clock changed from `old_hz`: what is left of each open window is the
// same number of cycles of the new clock.
void SystemControl::rescale_ready_windows(std::uint32_t old_hz, SimTime now)
{
    for (PeripheralClass& cls : classes_) {
        for (std::uint32_t pending = cls.clock_gate & ~ready_bits(cls, now); pending != 0; pending &= pending - 1) {
            SimTime& ready_at = cls.ready_at[std::countr_zero(pending)];
            const auto left = static_cast<Wide>((ready_at - now).count());
            ready_at = now + cycles_of_system_clock(
                                 static_cast<std::uint64_t>((left * old_hz + kPicosPerSecond - 1) / kPicosPerSecond));
        }
    }
}

std::uint32_t SystemControl::ready_bits(const PeripheralClass& cls, SimTime now) const
{
    std::uint32_t ready = 0;
    for (std::uint32_t gated = cls.clock_gate & ~cls.held_not_ready; gated != 0; gated &= gated - 1) {
        const int bit = std::countr_zero(gated);
        if (now >= cls.ready_at[bit]) ready |= 1u << bit;
    }
    return ready;
}

std::optional<SimTime> SystemControl::next_event(SimTime now) const
{
    // The oscillator's power-up and the PLL's lock change registers of this block too.
    std::optional<SimTime> next = clock_.next_event(now);
    for (const PeripheralClass& cls : classes_) {
        const std::uint32_t pending = cls.clock_gate & ~cls.held_not_ready & ~ready_bits(cls, now);
        for (std::uint32_t bits = pending; bits != 0; bits &= bits - 1) {
            const SimTime ready_at = cls.ready_at[std::countr_zero(bits)];
            next = next ? std::min(*next, ready_at) : ready_at;
        }
    }
    return next;
}

SystemControl::PeripheralClass& SystemControl::class_at(std::uint32_t class_offset, unsigned bit)
{
    if (class_offset % 4 != 0 || class_offset >= kBankSize || bit > 31) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "system control: no peripheral instance at class offset 0x%X, bit %u "
                      "(offsets are multiples of 4 below 0x100, bits 0 to 31)",
                      static_cast<unsigned>(class_offset), bit);
        throw std::out_of_range(message);
    }
    return classes_[class_offset / 4];
}

bool SystemControl::clock_gate_on(std::uint32_t class_offset, unsigned bit) const
{
    if (class_offset % 4 != 0 || class_offset >= kBankSize || bit > 31) return false;
    return (classes_[class_offset / 4].clock_gate >> bit) & 1u;
}

void SystemControl::set_present(std::uint32_t class_offset, unsigned bit, bool present)
{
    PeripheralClass& cls = class_at(class_offset, bit);
    const std::uint32_t mask = 1u << bit;
    cls.present = present ? (cls.present | mask) : (cls.present & ~mask);
    cls.clock_gate &= cls.present;
}

void SystemControl::hold_not_ready(std::uint32_t class_offset, unsigned bit, bool held)
{
    PeripheralClass& cls = class_at(class_offset, bit);
    const std::uint32_t mask = 1u << bit;
    cls.held_not_ready = held ? (cls.held_not_ready | mask) : (cls.held_not_ready & ~mask);
}

void SystemControl::set_device_id0(std::uint32_t value) { config_.device_id0 = value; }

}  // namespace sim
