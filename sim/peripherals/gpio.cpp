#include "peripherals/gpio.hpp"

#include <stdexcept>
#include <string_view>

namespace sim {

namespace {

// Per-pin registers hold one bit per pin in bits 7:0; the upper bits are
// reserved, read 0 and ignore writes.
constexpr std::uint32_t kPinBits = 0x000000FF;

constexpr std::uint32_t kDirection = 0x400;       // 1: output
constexpr std::uint32_t kAltFunction = 0x420;     // 1: the peripheral drives the pin
constexpr std::uint32_t kPullUp = 0x510;          // an undriven pin reads high
constexpr std::uint32_t kDigitalEnable = 0x51C;   // output buffer usable

// Masked data window: bits 9:2 of the offset select the pins an access sees.
constexpr unsigned kDataWindowWords = 256;
constexpr std::uint8_t selected_pins(unsigned data_word) { return static_cast<std::uint8_t>(data_word & kPinBits); }

bool is_valid_port_letter(char letter) {
    constexpr std::string_view kPortLetters = "ABCDEFGHJKLMNPQ";
    return kPortLetters.find(letter) != std::string_view::npos;
}

}  // namespace

// Every register resets to 0. Direction, alternate function, digital enable,
// the pulls and the data latch decide pin levels: a write to any of them
// re-derives the levels.
const Register<GpioPort> GpioPort::kRegisters[] = {
    {.offset = 0x000, .name = "GPIO_DATA_MASKED", .on_read = &GpioPort::read_data,
     .on_write = &GpioPort::write_data, .count = kDataWindowWords},
    {.offset = kDirection, .name = "GPIO_DIRECTION", .writable = kPinBits, .on_write = &GpioPort::pads_changed},
    {.offset = 0x410, .name = "GPIO_INTERRUPT_MASK", .writable = kPinBits},
    {.offset = kAltFunction, .name = "GPIO_ALT_FUNCTION", .writable = kPinBits, .on_write = &GpioPort::pads_changed},
    {.offset = 0x500, .name = "GPIO_DRIVE_2MA", .writable = kPinBits},
    {.offset = 0x504, .name = "GPIO_DRIVE_4MA", .writable = kPinBits},
    {.offset = 0x508, .name = "GPIO_DRIVE_8MA", .writable = kPinBits},
    {.offset = 0x50C, .name = "GPIO_OPEN_DRAIN", .writable = kPinBits},
    {.offset = kPullUp, .name = "GPIO_PULL_UP", .writable = kPinBits, .on_write = &GpioPort::pads_changed},
    {.offset = 0x514, .name = "GPIO_PULL_DOWN", .writable = kPinBits},
    {.offset = 0x518, .name = "GPIO_SLEW_CONTROL", .writable = kPinBits},
    {.offset = kDigitalEnable, .name = "GPIO_DIGITAL_ENABLE", .writable = kPinBits,
     .on_write = &GpioPort::pads_changed},
    {.offset = 0x528, .name = "GPIO_ANALOG_SELECT", .writable = kPinBits},
    {.offset = 0x52C, .name = "GPIO_PORT_CONTROL"},  // 4-bit mux code per pin
    {.offset = 0x53C, .name = "GPIO_DRIVE_12MA", .writable = kPinBits},
    {.offset = 0x540, .name = "GPIO_WAKE_ENABLE", .writable = kPinBits},
    {.offset = 0x544, .name = "GPIO_WAKE_LEVEL", .writable = kPinBits},  // 1: wake on high level
    {.offset = 0xFC4, .name = "GPIO_PERIPH_CONFIG", .writable = 0x0000FFFF},  // 2-bit extended drive per pin
};

GpioPort::GpioPort(char letter)
    : RegisterModel(kRegisters), letter_(letter), name_(std::string("GPIO") + letter) {
    if (!is_valid_port_letter(letter)) {
        throw std::invalid_argument("there is no GPIO port '" + std::string(1, letter) +
                                    "': ports are A to H, J to N, P and Q");
    }
}

void GpioPort::on_reset() {
    data_ = 0;
    levels_ = 0;
    events_.clear();
}

// Selected pins read their level on the pad, the others read 0.
std::uint32_t GpioPort::read_data(unsigned index, SimTime /*now*/) { return levels_ & selected_pins(index); }

// Only selected pins that are outputs take the new level; no read of the
// latch is needed, which is what lets one store change some pins.
bool GpioPort::write_data(const RegisterWrite& write, SimTime now) {
    const auto changed = static_cast<std::uint8_t>(selected_pins(write.index) & stored(kDirection));
    data_ = static_cast<std::uint8_t>((data_ & ~changed) | (write.written & changed));
    update_levels(now);
    return true;
}

bool GpioPort::pads_changed(const RegisterWrite& /*write*/, SimTime now) {
    update_levels(now);
    return true;
}

bool GpioPort::pin_level(unsigned pin) const {
    if (pin >= kPinCount) {
        throw std::out_of_range(name_ + " has pins 0 to 7; there is no pin " + std::to_string(pin));
    }
    return (levels_ >> pin) & 1U;
}

std::uint8_t GpioPort::software_outputs() const {
    return static_cast<std::uint8_t>(stored(kDirection) & stored(kDigitalEnable) & ~stored(kAltFunction));
}

std::uint8_t GpioPort::levels_from_registers() const {
    const std::uint8_t driven = software_outputs();
    const auto pulled_high = static_cast<std::uint8_t>(stored(kPullUp));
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
