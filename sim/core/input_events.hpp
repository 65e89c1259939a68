// Input from outside the chip, as timed events: one format for every way
// input is given (the command line, Python, the board file, a record of a
// run). One event a line, its simulated time first:
//
//   10ms   pin PJ0=0              drive a pin low (1: high, z: let it go)
//   12ms   pin WAKE=0             the hibernation module's WAKE pin, likewise
//   20ms   button USER=pressed    press a button of the board by its label
//                                 (released: let it go)
//   1.5s   uart0 "AT\r\n"         bytes on a UART's receive line (C escapes, \xHH)
//   2s     uart0 break            a break on the line
//   2s     uart0 framing-error 0x41   a byte with a framing (or parity-error) fault
//   3s     adc0.ain3=1.65V        an ADC input's voltage (V or mV)
//   4s     tmp102.celsius=-12.5   a value of a chip on the board
//
// Blank lines and text after '#' are ignored. Times are as --stop-after takes
// them (a decimal number and a unit), counted from reset, never decreasing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim_time.hpp"

namespace sim {

struct InputEvent {
    enum class Kind { Pin, Button, UartBytes, UartBreak, UartFramingError, UartParityError, AdcInput, ChipValue };

    SimTime at{0};
    Kind kind = Kind::Pin;
    // The pin (PJ0), the button's label (USER), the UART (uart0), the ADC
    // input (adc0.ain3) or the chip's value (tmp102.celsius), as written.
    std::string target;
    std::optional<bool> level;  // a pin: driven high or low; nullopt: let go. A button: pressed or not
    std::string bytes;          // a UART's bytes; the byte of a framing or parity error
    double value = 0;           // volts for an ADC input; the chip's value

    bool operator==(const InputEvent&) const = default;
};

// One event from its line. Throws std::invalid_argument with one line
// naming the problem.
InputEvent parse_input_event(std::string_view line);
// Every event of a text, one a line; an error names `origin` and the line
// ("inputs.txt:3: ...").
std::vector<InputEvent> parse_input_events(std::string_view text, std::string_view origin);
// The event's line, as parse_input_event reads it back.
std::string format_input_event(const InputEvent& event);

}  // namespace sim
