#include "harness/board_inputs.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

using Kind = InputEvent::Kind;

[[noreturn]] void refuse(std::string_view origin, std::string_view problem)
{
    throw std::invalid_argument(fmt::format("{}: {}", origin, problem));
}

void drive(Machine& machine, char port, unsigned pin, std::optional<bool> level, SimTime at, std::string_view origin)
{
    try {
        machine.board().schedule_drive({port, pin, level, at, std::string(origin)});
    } catch (const std::out_of_range& error) {
        refuse(origin, error.what());
    }
}

void schedule_pin(Machine& machine, const InputEvent& event, std::string_view origin)
{
    if (event.target == "WAKE") return drive(machine, Board::kWakePin, 0, event.level, event.at, origin);
    drive(machine, event.target[1], static_cast<unsigned>(event.target[2] - '0'), event.level, event.at, origin);
}

// Pressed: held at its active level; released: let go, to read as the
// program's pull makes it.
void schedule_button(Machine& machine, const InputEvent& event, std::string_view origin)
{
    ButtonPin button{};
    try {
        button = button_pin(machine, event.target);
    } catch (const std::invalid_argument& error) {
        refuse(origin, error.what());
    }
    const bool pressed = event.level.value_or(false);
    drive(machine, button.port, button.pin, pressed ? std::optional(button.pressed_level) : std::nullopt, event.at,
          origin);
}

Uart& uart_named(Machine& machine, const std::string& target, std::string_view origin)
{
    const unsigned index = static_cast<unsigned>(target.at(4) - '0');
    if (index >= machine.board().uart_count()) refuse(origin, fmt::format("the board has no {}", target));
    return machine.uart(index);
}

void schedule_uart(Machine& machine, const InputEvent& event, std::string_view origin)
{
    using Fault = Uart::LineFault;
    Uart& uart = uart_named(machine, event.target, origin);
    const auto byte = static_cast<std::uint8_t>(event.bytes.empty() ? 0 : event.bytes.front());
    switch (event.kind) {
    case Kind::UartBytes: uart.receive(event.bytes, event.at); break;
    case Kind::UartBreak: uart.receive_fault(Fault::Break, 0, event.at); break;
    case Kind::UartFramingError: uart.receive_fault(Fault::Framing, byte, event.at); break;
    default: uart.receive_fault(Fault::Parity, byte, event.at); break;
    }
}

void schedule_chip_value(Machine& machine, const InputEvent& event, std::string_view origin)
{
    try {
        if (event.target.starts_with("adc") && event.target.ends_with(".celsius")) {
            const unsigned converter = static_cast<unsigned>(std::stoul(event.target.substr(3)));
            return machine.board().adc(converter).set_celsius(event.value, event.at);
        }
        machine.board().i2c_chips().set_value(event.target, event.value, event.at);
    } catch (const std::out_of_range& error) {
        refuse(origin, error.what());
    } catch (const std::invalid_argument& error) {
        refuse(origin, error.what());
    }
}

// "adc0.ain3": converter 0's input AIN3.
void schedule_adc_input(Machine& machine, const InputEvent& event, std::string_view origin)
{
    const auto dot = event.target.find(".ain");
    if (dot == std::string::npos || dot <= 3) refuse(origin, fmt::format("'{}' is not an ADC input (adcN.ainM)", event.target));
    try {
        const unsigned converter = static_cast<unsigned>(std::stoul(event.target.substr(3, dot - 3)));
        const unsigned channel = static_cast<unsigned>(std::stoul(event.target.substr(dot + 4)));
        machine.board().adc(converter).set_input(channel, event.value, event.at);
    } catch (const std::out_of_range& error) {
        refuse(origin, error.what());
    } catch (const std::invalid_argument& error) {
        refuse(origin, error.what());
    }
}

}  // namespace

ButtonPin button_pin(Machine& machine, std::string_view label)
{
    const BoardDescription& board = machine.board().description();
    if (const BoardLight* button = board.button(label)) {
        return {button->pin.port, button->pin.pin, !button->pin.active_low};
    }
    std::string labels;
    for (const BoardLight& button : board.buttons) labels += (labels.empty() ? "" : ", ") + button.label;
    throw std::invalid_argument(fmt::format("the board has no button '{}' ({})", label,
                                            labels.empty() ? "it has none" : "its buttons: " + labels));
}

void schedule_input(Machine& machine, const InputEvent& event, std::string_view origin)
{
    if (event.at < machine.now()) {
        refuse(origin, fmt::format("{} lies before the board's time, {}", format_short_time(event.at),
                                   format_short_time(machine.now())));
    }
    switch (event.kind) {
    case Kind::Pin: return schedule_pin(machine, event, origin);
    case Kind::Button: return schedule_button(machine, event, origin);
    case Kind::UartBytes:
    case Kind::UartBreak:
    case Kind::UartFramingError:
    case Kind::UartParityError: return schedule_uart(machine, event, origin);
    case Kind::ChipValue: return schedule_chip_value(machine, event, origin);
    case Kind::AdcInput: return schedule_adc_input(machine, event, origin);
    }
}

}  // namespace sim
