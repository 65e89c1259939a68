// Input from outside, given as timed events (core/input_events.hpp), put on
// the board at their times: a pin driven or let go, a button of the board
// pressed or released by its label, bytes, a break or a faulty frame on a
// UART's receive line, a value of a chip on a bus. The command line, the
// Python module and a file of events all go through here.
#pragma once

#include <string>
#include <string_view>

#include "core/input_events.hpp"
#include "machine/machine.hpp"

namespace sim {

// Puts `event` on the board for its time (which must not lie before the
// board's time). Throws std::invalid_argument with one line, starting with
// `origin`, for what the board cannot take: a pin, button, UART or chip it
// lacks, an input of a kind no model takes.
void schedule_input(Machine& machine, const InputEvent& event, std::string_view origin);

// The pin a button of the board is on, with the level it is held at while
// pressed (low for an active-low button); throws std::invalid_argument,
// naming the buttons there are, for a label the board lacks.
struct ButtonPin {
    char port;
    unsigned pin;
    bool pressed_level;
};
ButtonPin button_pin(Machine& machine, std::string_view label);

}  // namespace sim
