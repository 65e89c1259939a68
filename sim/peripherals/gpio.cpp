#include "peripherals/gpio.hpp"

#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

using Register = GpioPort::Register;

// Per-pin registers hold one bit per pin in bits 7:0; the upper bits are
// reserved, read 0 and ignore writes.
constexpr std::uint32_t kPinBits = 0x000000FF;

// Masked data window: bits 9:2 of the offset select the pins an access sees.
constexpr std::uint32_t kDataWindowEnd = 0x3FC;

constexpr std::uint8_t selected_pins(std::uint32_t data_offset) {
    return static_cast<std::uint8_t>((data_offset >> 2) & kPinBits);
}

struct RegisterInfo {
    std::uint32_t offset;
    std::string_view name;
    Register reg;
    std::uint32_t implemented_bits;  // the rest read 0 and ignore writes
};

// Every register resets to 0.
constexpr RegisterInfo kRegisters[] = {
    {0x400, "GPIO_DIRECTION", Register::Direction, kPinBits},         // 1: output
    {0x420, "GPIO_ALT_FUNCTION", Register::AltFunction, kPinBits},    // 1: peripheral drives the pin
    {0x500, "GPIO_DRIVE_2MA", Register::Drive2mA, kPinBits},
    {0x504, "GPIO_DRIVE_4MA", Register::Drive4mA, kPinBits},
    {0x508, "GPIO_DRIVE_8MA", Register::Drive8mA, kPinBits},
    {0x50C, "GPIO_OPEN_DRAIN", Register::OpenDrain, kPinBits},
    {0x510, "GPIO_PULL_UP", Register::PullUp, kPinBits},              // undriven pin reads high
    {0x514, "GPIO_PULL_DOWN", Register::PullDown, kPinBits},
    {0x518, "GPIO_SLEW_CONTROL", Register::SlewControl, kPinBits},
    {0x51C, "GPIO_DIGITAL_ENABLE", Register::DigitalEnable, kPinBits},  // output buffer usable
    {0x528, "GPIO_ANALOG_SELECT", Register::AnalogSelect, kPinBits},
    {0x52C, "GPIO_PORT_CONTROL", Register::PortControl, 0xFFFFFFFF},  // 4-bit mux code per pin
    {0x53C, "GPIO_DRIVE_12MA", Register::Drive12mA, kPinBits},
    {0x540, "GPIO_WAKE_ENABLE", Register::WakeEnable, kPinBits},
    {0x544, "GPIO_WAKE_LEVEL", Register::WakeLevel, kPinBits},        // 1: wake on high level
    {0xFC4, "GPIO_PERIPH_CONFIG", Register::PeriphConfig, 0x0000FFFF},  // 2-bit extended drive per pin
};

const RegisterInfo* find_register(std::uint32_t offset) {
    for (const RegisterInfo& info : kRegisters) {
        if (info.offset == offset) return &info;
    }
    return nullptr;
}

bool is_valid_port_letter(char letter) {
    constexpr std::string_view kPortLetters = "ABCDEFGHJKLMNPQ";
    return kPortLetters.find(letter) != std::string_view::npos;
}

}  // namespace

GpioPort::GpioPort(char letter, std::uint32_t base)
    : letter_(letter), base_(base), name_(std::string("GPIO") + letter) {
    if (!is_valid_port_letter(letter)) {
        throw std::invalid_argument("there is no GPIO port '" + std::string(1, letter) +
                                    "': ports are A to H, J to N, P and Q");
    }
}

std::optional<std::uint32_t> GpioPort::read(std::uint32_t offset, SimTime /*now*/) {
    if (offset <= kDataWindowEnd) {
        // Selected pins read their level on the pad, the others read 0.
        return levels_ & selected_pins(offset);
    }
    if (const RegisterInfo* info = find_register(offset)) return reg(info->reg);
    return std::nullopt;
}

bool GpioPort::write(std::uint32_t offset, std::uint32_t value, SimTime now) {
    if (offset <= kDataWindowEnd) {
        // Only selected pins that are outputs take the new level; no read of
        // the latch is needed, which is what lets one store change some pins.
        const auto changed = static_cast<std::uint8_t>(selected_pins(offset) & reg(Register::Direction));
        data_ = static_cast<std::uint8_t>((data_ & ~changed) | (value & changed));
    } else if (const RegisterInfo* info = find_register(offset)) {
        registers_[static_cast<unsigned>(info->reg)] = value & info->implemented_bits;
    } else {
        return false;
    }
    // Direction, alternate function, digital enable, the pulls and the data
    // latch all decide pin levels; re-deriving them after any write keeps
    // that rule in one place.
    update_levels(now);
    return true;
}

std::string GpioPort::register_name(std::uint32_t offset) const {
    if (offset <= kDataWindowEnd) return "GPIO_DATA_MASKED";
    if (const RegisterInfo* info = find_register(offset)) return std::string(info->name);
    return {};
}

bool GpioPort::pin_level(unsigned pin) const {
    if (pin >= kPinCount) {
        throw std::out_of_range(name_ + " has pins 0 to 7; there is no pin " + std::to_string(pin));
    }
    return (levels_ >> pin) & 1U;
}

std::uint8_t GpioPort::software_outputs() const {
    return static_cast<std::uint8_t>(reg(Register::Direction) & reg(Register::DigitalEnable) &
                                     ~reg(Register::AltFunction));
}

std::uint8_t GpioPort::levels_from_registers() const {
    const std::uint8_t driven = software_outputs();
    const auto pulled_high = static_cast<std::uint8_t>(reg(Register::PullUp));
    return static_cast<std::uint8_t>((data_ & driven) | (pulled_high & ~driven));
}

void GpioPort::update_levels(SimTime now) {
    const std::uint8_t levels = levels_from_registers();
    const std::uint8_t changed = levels ^ levels_;
    for (unsigned pin = 0; pin < kPinCount; ++pin) {
        if ((changed >> pin) & 1U) events_.push_back({now, pin, static_cast<bool>((levels >> pin) & 1U)});
    }
    levels_ = levels;
}

}  // namespace sim
