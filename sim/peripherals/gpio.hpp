// A GPIO port at register level: the masked data window, direction, interrupt
// detection, alternate function, pad control, lock and commit, wake set-up,
// the port-control (pin-mux) register and the identification words. Every
// change of a pin's level is kept as an event with its simulated time.
//
// Pin levels (what the outside world sees on the pad):
// - A pin that is a digital output under software control (direction 1,
//   digital enable 1, alternate function 0) drives its data bit.
// - Any other pin is not driven by the port: it sits at its pull level, high
//   with the weak pull-up on, low otherwise (pull-down or floating; a floating
//   pad is taken as low since the simulation has no half levels, and the
//   pull-up wins when both pulls are on).
// - A pin handed to its peripheral (alternate function 1) is driven by that
//   peripheral. A peripheral whose output is a level on the pin (a timer's
//   PWM) hands it to the port (drive_by_peripheral), which then shows it; one
//   with a record of its own (a UART's transmit line) leaves the pin at its
//   pull level here, as it does not drive it from the data register.
//   Whether a pin carries a given peripheral signal is function_problem()'s
//   answer: digitally enabled, handed to its alternate function, and its
//   GPIO_PORT_CONTROL field set to that signal's code.
//
// Interrupt detection follows the pad levels: an edge-sensitive pin latches
// its raw status on the edge GPIO_INTERRUPT_EVENT (or both edges) selects
// until GPIO_INT_CLEAR clears it; a level-sensitive pin's raw status is its
// level matched against GPIO_INTERRUPT_EVENT. The port's interrupt line to
// the core is high while a raised status is unmasked in GPIO_INTERRUPT_MASK.
//
// The outside world can drive a pin (drive_input): the pad then takes that
// level unless the port drives the pin as a software output, which wins.
//
// Lock and commit: the alternate function, pull-up, pull-down and digital
// enable bits of a pin change only while its GPIO_COMMIT bit is set, and
// GPIO_COMMIT takes writes only while GPIO_LOCK is unlocked (0x4C4F434B
// written; any other value locks again). Every pin is committed at reset but
// the debug pins PC0-PC3 and the NMI pin PD7, whose protected bits stay as
// they are and are noted as misuse.
//
// Reset: every register reads 0, except GPIO_DRIVE_2MA (0xFF, every pin at
// 2 mA), GPIO_COMMIT, GPIO_LOCK (locked), the identification words, and port
// C's debug pins, which come up handed to the debug port (alternate function,
// digital enable, pull-up and port control code 1 on PC0-PC3).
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

#include "core/signal.hpp"
#include "core/register_table.hpp"

namespace sim {

class GpioPort final : public RegisterModel<GpioPort> {
public:
    static constexpr unsigned kPinCount = 8;
    // GPIO_LOCK opens GPIO_COMMIT to writes while it holds this.
    static constexpr std::uint32_t kUnlockKey = 0x4C4F434B;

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

    // The outside world drives `pin` to `level` from `now` on (nullopt: lets
    // it go, back to its pull level). Throws std::out_of_range for pin > 7.
    void drive_input(unsigned pin, std::optional<bool> level, SimTime now);
    // A peripheral the pin is handed to drives it to `level` from `now` on
    // (nullopt: lets it go); shown while the pin's alternate function is on
    // and the program does not drive it as a software output.
    void drive_by_peripheral(unsigned pin, std::optional<bool> level, SimTime now);
    // Whether the program drives the pin as a software output (which a level
    // from outside would fight).
    bool drives_output(unsigned pin) const { return (software_outputs() >> pin) & 1U; }
    // The level the outside world drives the pin to; nullopt while it lets it go.
    std::optional<bool> outside_level(unsigned pin) const
    {
        if (!((driven_from_outside_ >> pin) & 1U)) return std::nullopt;
        return ((outside_levels_ >> pin) & 1U) != 0;
    }
    // Whether the pin's pad is open-drain (GPIO_OPEN_DRAIN).
    bool open_drain(unsigned pin) const;
    bool interrupt_asserted(unsigned output) const override;
    // The port's clock stops (its gate for the core's sleep is off) or runs
    // again at `now`. The pads go on following their drives, but the
    // interrupt logic samples nothing meanwhile: a pulse while stopped is
    // missed, and a level that differs when the clock returns counts as its
    // edge then.
    void hold_clock(bool held, SimTime now);

    // Why `pin` does not carry the peripheral signal with mux code `function`,
    // e.g. "PA1 is not a digital pin (bit 1 of GPIO_DIGITAL_ENABLE is 0)";
    // nullopt when it does. Throws std::out_of_range for pin > 7.
    std::optional<std::string> function_problem(unsigned pin, unsigned function) const;
    // Why `pin` does not pass its voltage to an analog input (the ADC's
    // channel): analog select clear or digital enable set; nullopt when it does.
    std::optional<std::string> analog_problem(unsigned pin) const;
    // The same question without the words, for those that ask it at every look ahead.
    bool carries_function(unsigned pin, unsigned function) const;
    // Published, with the time of the write, whenever the digital enable, the
    // alternate function or the port control is written: what a pin carries
    // may have changed.
    Signal<SimTime> routing_changed;
    // Published whenever pins change level: the pins changed (bit n for pin
    // n), with the time; what a peripheral that takes a pin as its input sees.
    Signal<std::uint8_t, SimTime> levels_changed;

private:
    friend class RegisterModel<GpioPort>;
    static const Register<GpioPort> kRegisters[];
    // The state beyond the registers (config and test holds are not state).
    template <class Fields>
    void fields(Fields& f)
    {
        f(data_, levels_, edges_, driven_from_outside_, outside_levels_, driven_by_peripheral_, peripheral_levels_,
          locked_, events_);
    }

    std::uint32_t read_data(unsigned index, SimTime now);
    bool write_data(const RegisterWrite& write, SimTime now);
    bool pads_changed(const RegisterWrite& write, SimTime now);
    template <std::uint32_t Offset>
    bool write_committed(const RegisterWrite& write, SimTime now);
    bool write_port_control(const RegisterWrite& write, SimTime now);
    std::uint32_t read_lock(unsigned index, SimTime now);
    bool write_lock(const RegisterWrite& write, SimTime now);
    bool write_commit(const RegisterWrite& write, SimTime now);
    std::uint32_t read_raw_interrupts(unsigned index, SimTime now);
    std::uint32_t read_masked_interrupts(unsigned index, SimTime now);
    bool clear_interrupts(const RegisterWrite& write, SimTime now);
    std::uint32_t read_identification(unsigned index, SimTime now);
    std::string element_name(const Register<GpioPort>& row, unsigned index) const override;
    void on_reset() override;

    bool keep_uncommitted_bits(std::uint32_t offset, const RegisterWrite& write);
    std::uint8_t software_outputs() const;
    std::uint8_t levels_from_registers() const;
    std::uint8_t raw_interrupts() const;
    void update_levels(SimTime now);
    void set_drive(std::uint8_t& driven, std::uint8_t& levels, unsigned pin, std::optional<bool> level) const;
    void latch_edges(std::uint8_t changed);

    char letter_;
    std::string name_;
    std::uint8_t data_ = 0;  // the output latch behind the masked data window
    std::uint8_t levels_ = 0;
    std::uint8_t edges_ = 0;  // latched edge interrupts
    std::uint8_t driven_from_outside_ = 0;
    std::uint8_t outside_levels_ = 0;
    std::uint8_t driven_by_peripheral_ = 0;
    std::uint8_t peripheral_levels_ = 0;
    bool locked_ = true;
    bool clock_held_ = false;
    std::uint8_t sampled_levels_ = 0;  // what the interrupt logic last saw, while the clock is held
    std::vector<PinEvent> events_;
};

}  // namespace sim
