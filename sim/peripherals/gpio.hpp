// A GPIO port at register level: the masked data window, direction, alternate
// function, pad control, wake set-up and the port-control (pin-mux) register.
// Every change of a pin's level is kept as an event with its simulated time.
//
// Pin levels (what the outside world sees on the pad):
// - A pin that is a digital output under software control (direction 1,
//   digital enable 1, alternate function 0) drives its data bit.
// - Any other pin is not driven by the port: it sits at its pull level, high
//   with the weak pull-up on, low otherwise (pull-down or floating; a floating
//   pad is taken as low since the simulation has no half levels, and the
//   pull-up wins when both pulls are on).
// - A pin handed to its peripheral (alternate function 1) is driven by that
//   peripheral, whose own model records what it sends; the port shows such a
//   pin at its pull level, as it does not drive it from the data register.
//
// Reset: every register reads 0, so every pin is an undriven, low input.
//
// Decoded offsets are the data window 0x000-0x3FC and the registers listed
// in gpio.cpp; any other offset in the port's 4 KiB is a bus error, so a
// driver that reaches for a register this model lacks fails loudly instead of
// silently reading 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/peripheral.hpp"

namespace sim {

class GpioPort final : public Peripheral {
public:
    static constexpr unsigned kPinCount = 8;

    struct PinEvent {
        SimTime time;
        unsigned pin;
        bool level;
    };

    // letter: 'A' to 'H', 'J' to 'N', 'P' or 'Q'. Throws std::invalid_argument otherwise.
    GpioPort(char letter, std::uint32_t base);

    std::string_view name() const override { return name_; }
    std::uint32_t base() const override { return base_; }
    std::optional<std::uint32_t> read(std::uint32_t offset, SimTime now) override;
    bool write(std::uint32_t offset, std::uint32_t value, SimTime now) override;
    std::string register_name(std::uint32_t offset) const override;

    char letter() const { return letter_; }
    // Level of the pin as the outside world sees it. Throws std::out_of_range for pin > 7.
    bool pin_level(unsigned pin) const;
    // All eight levels, bit n for pin n.
    std::uint8_t pin_levels() const { return levels_; }
    // Level changes in the order they happened; pins changed by one access are
    // listed in ascending pin order.
    const std::vector<PinEvent>& events() const { return events_; }
    // Lets go of the events kept so far (a long run that has shown them).
    void forget_events() { events_.clear(); }

    // The registers besides the data window, in the order of their offsets.
    enum class Register : unsigned {
        Direction,
        AltFunction,
        Drive2mA,
        Drive4mA,
        Drive8mA,
        OpenDrain,
        PullUp,
        PullDown,
        SlewControl,
        DigitalEnable,
        AnalogSelect,
        PortControl,
        Drive12mA,
        WakeEnable,
        WakeLevel,
        PeriphConfig,
        Count
    };

private:
    std::uint32_t reg(Register r) const { return registers_[static_cast<unsigned>(r)]; }
    std::uint8_t software_outputs() const;
    std::uint8_t levels_from_registers() const;
    void update_levels(SimTime now);

    char letter_;
    std::uint32_t base_;
    std::string name_;
    std::uint8_t data_ = 0;  // the output latch behind the masked data window
    std::array<std::uint32_t, static_cast<unsigned>(Register::Count)> registers_{};
    std::uint8_t levels_ = 0;
    std::vector<PinEvent> events_;
};

}  // namespace sim
