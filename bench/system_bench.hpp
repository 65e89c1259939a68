// Figures of the whole system: image size, stack, start-up cost, and the
// simulator's speed in both modes.
#pragma once

#include "figures.hpp"

namespace bench {

struct SystemOptions {
    int repetitions = 5;
    double fast_seconds = 86'400;  // simulated time per fast-mode repetition
    double exact_seconds = 10;     // simulated time per execute-everything repetition
};

Figures image_figures();
Figures stack_figures();
Figures startup_figures();
Figures speed_figures(const SystemOptions& options);

}  // namespace bench
