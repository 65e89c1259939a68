// Numbers and durations as people type them on a command line or in a
// script: "10s", "250ms", "1.5m", "3". Plain decimal digits only (no sign,
// exponent, hex or space), so that what is accepted is what it looks like.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sim_time.hpp"

namespace sim {

// A number split into its digits before and after an optional point, and
// the text after it (e.g. a unit).
struct Decimal {
    std::string whole;
    std::string fraction;
    std::string rest;
};
// nullopt unless the text starts with a digit (and a point, if any, is
// followed by one).
std::optional<Decimal> split_decimal(std::string_view text);

// A whole decimal number of at most `max` (at most five digits); nullopt if
// the text is anything else.
std::optional<unsigned long> whole_number(std::string_view text, unsigned long max);

// A decimal number with a unit: "10s", "250ms", "1.5m", "2h", "1d", "100us",
// rounded down to the picosecond. Throws std::invalid_argument with a
// message naming the problem.
SimTime parse_duration(std::string_view text);

}  // namespace sim
