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
// Decoded offsets are the data window 0x000-0x3FC and the registers of the
// table in gpio.cpp; any other offset in the port's 4 KiB is reserved: it
// reads 0 and takes no write, and the access is noted as misuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peripherals/register_table.hpp"

namespace sim {

class GpioPort final : public RegisterModel<GpioPort> {
public:
    static constexpr unsigned kPinCount = 8;

    struct PinEvent {
        SimTime time;
        unsigned pin;
        bool level;
    };

    // letter: 'A' to 'H', 'J' to 'N', 'P' or 'Q'. Throws std::invalid_argument otherwise.
    explicit GpioPort(char letter);

    std::string_view name() const override { return name_; }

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

private:
    friend class RegisterModel<GpioPort>;
    static const Register<GpioPort> kRegisters[];

    std::uint32_t read_data(unsigned index, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool pads_changed(const RegisterWrite& write, SimTime now);
    void on_reset() override;

    std::uint8_t software_outputs() const;
    std::uint8_t levels_from_registers() const;
    void update_levels(SimTime now);

    char letter_;
    std::string name_;
    std::uint8_t data_ = 0;  // the output latch behind the masked data window
    std::uint8_t levels_ = 0;
    std::vector<PinEvent> events_;
};

}  // namespace sim
