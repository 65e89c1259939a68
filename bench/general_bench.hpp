// General code under a 1 kHz SysTick (tests/images/interrupts/general_code:
// integer, list, matrix and state-machine work checking its own results) on
// the simulator in both counting modes, on the engine alone with no hook and
// with one empty block hook (the floor of any counting), and on QEMU.
#pragma once

#include <cstdint>
#include <string>

#include "figures.hpp"

namespace bench {

// `rounds` of the workload each time, in `repetitions` interleaved rounds;
// `side_by_side` gets the table of the rows against each other.
Figures general_figures(int repetitions, std::uint32_t rounds, std::string& side_by_side);

}  // namespace bench
