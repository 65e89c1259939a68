#include "peripherals/system_control.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr std::uint32_t kDeviceId0 = 0x000;  // SYSCTL_DEVICE_ID0, read-only
constexpr std::uint32_t kBankSize = 0x100;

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

SystemControl::SystemControl(Config config) : config_(config), clock_(config.clock)
{
    classes_[kClassGpio / 4].present = kGpioPortsPresent;
    classes_[kClassHibernation / 4].present = kHibernationPresent;
    classes_[kClassUart / 4].present = kUartsPresent;
}

std::optional<SystemControl::BankRegister> SystemControl::decode_bank(std::uint32_t offset)
{
    for (auto [start, bank] : {std::pair{kPresentBank, Bank::Present},
                               std::pair{kRunClockGateBank, Bank::RunClockGate},
                               std::pair{kReadyBank, Bank::Ready}}) {
        if (offset >= start && offset < start + kBankSize)
            return BankRegister{bank, (offset - start) / 4};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> SystemControl::read(std::uint32_t offset, SimTime now)
{
    if (ClockControl::decodes(offset)) return clock_.read(offset, now);
    if (offset == kDeviceId0) return config_.device_id0;

    const auto reg = decode_bank(offset);
    if (!reg) return std::nullopt;
    const PeripheralClass& cls = classes_[reg->class_index];
    switch (reg->bank) {
    case Bank::Present: return cls.present;
    case Bank::RunClockGate: return cls.clock_gate;
    case Bank::Ready: return ready_bits(cls, now);
    }
    return std::nullopt;
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    if (ClockControl::decodes(offset)) return clock_.write(offset, value, now);
    // Identification, presence and readiness are read-only: the device ignores writes.
    if (offset == kDeviceId0) return true;

    const auto reg = decode_bank(offset);
    if (!reg) return false;
    if (reg->bank == Bank::RunClockGate) write_clock_gate(classes_[reg->class_index], value, now);
    return true;
}

// Only instances the device has can be clocked; a newly set bit starts the
// instance's way to ready, a cleared bit makes it not ready at once.
void SystemControl::write_clock_gate(PeripheralClass& cls, std::uint32_t value, SimTime now)
{
    const std::uint32_t gate = value & cls.present;
    for (std::uint32_t rising = gate & ~cls.clock_gate; rising != 0; rising &= rising - 1)
        cls.gated_at[std::countr_zero(rising)] = now;
    cls.clock_gate = gate;
}

// An instance is ready once its clock has run for the ready delay.
std::uint32_t SystemControl::ready_bits(const PeripheralClass& cls, SimTime now) const
{
    std::uint32_t ready = 0;
    for (std::uint32_t gated = cls.clock_gate & ~cls.held_not_ready; gated != 0; gated &= gated - 1) {
        const int bit = std::countr_zero(gated);
        if (now - cls.gated_at[bit] >= config_.ready_delay) ready |= 1u << bit;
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
            const SimTime ready_at = cls.gated_at[std::countr_zero(bits)] + config_.ready_delay;
            next = next ? std::min(*next, ready_at) : ready_at;
        }
    }
    return next;
}

std::string SystemControl::register_name(std::uint32_t offset) const
{
    if (ClockControl::decodes(offset)) return clock_.register_name(offset);
    if (offset == kDeviceId0) return "SYSCTL_DEVICE_ID0";

    const auto reg = decode_bank(offset);
    if (!reg) return {};
    const std::string label = class_label(static_cast<std::uint32_t>(reg->class_index * 4));
    switch (reg->bank) {
    case Bank::Present: return "SYSCTL_PERIPH_PRESENT_" + label;
    case Bank::RunClockGate: return "SYSCTL_RUN_CLOCK_GATE_" + label;
    case Bank::Ready: return "SYSCTL_PERIPH_READY_" + label;
    }
    return {};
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
