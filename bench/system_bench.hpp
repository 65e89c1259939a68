// Figures of the whole system: image size, stack, start-up cost, and the
// simulator's speed in both modes beside its peers.
#pragma once

#include <cstdint>
#include <string>

#include "figures.hpp"

namespace bench {

struct SystemOptions {
    int repetitions = 5;
    double fast_seconds = 86'400;  // simulated time per fast-mode repetition
    double exact_seconds = 10;     // simulated time per execute-everything repetition
    std::uint32_t general_rounds = 1200;  // rounds of the general-code workload (about 144 M instructions)
};

Figures image_figures();
Figures stack_figures();
// Instructions and cycles to the first banner byte and of one loop pass (one
// simulated second); the pass's instructions are the peers' work.
Figures startup_figures(double& instructions_per_pass);

// Wall-clock time from starting a process to its first simulated instruction,
// measured on fresh runs of `self` with kFirstInstructionArgument.
Figures first_instruction_figures(const std::string& self);
inline constexpr const char* kFirstInstructionArgument = "--first-instruction";
// What the process started with kFirstInstructionArgument does: builds the
// board, runs its first instruction and prints the steady clock's reading.
int report_first_instruction();

// The cost of a store to SRAM over a load, in a bare loop on the simulator.
Figures store_figures();

// A 1 kHz SysTick whose core sleeps in WFI between ticks, in both modes, and
// a core asleep with nothing to wake it: the time a wait costs the host.
Figures interrupt_figures(const SystemOptions& options);

// Both modes' speed and the peers' (the engine alone, QEMU with and without
// exact instruction counting), measured in interleaved rounds; `side_by_side`
// gets the table of every ratio.
Figures speed_figures(const SystemOptions& options, double instructions_per_second, std::string& side_by_side);

}  // namespace bench
