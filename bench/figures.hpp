// A figure that the benchmark program prints: a measured value, its unit, and
// the target it is held against (if any).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::optional<double> target;  // bound the value should meet
    bool higher_is_better = false; // target is a lower bound rather than an upper bound
    std::string spread;            // e.g. "min 1.2 / max 1.4 over 5 runs", if repeated
};

using Figures = std::vector<Figure>;

// The firmware's targets, with the console's output functions in C++.
namespace targets {
constexpr double kImageBytes = 3600;            // the whole image in flash
constexpr double kTimeLineInstructions = 1100;  // UARTprintf of the time line, transmit FIFO never full
constexpr double kOutputFunctionBytes = 460;    // UARTprintf, UARTvprintf and UARTwrite
constexpr double kStackBytes = 160;             // deepest point of the 256-byte stack over a simulated minute
}  // namespace targets

inline Figure make_figure(std::string name, double value, std::string unit, std::optional<double> target = {},
                          bool higher_is_better = false)
{
    Figure figure;
    figure.name = std::move(name);
    figure.value = value;
    figure.unit = std::move(unit);
    figure.target = target;
    figure.higher_is_better = higher_is_better;
    return figure;
}

}  // namespace bench
