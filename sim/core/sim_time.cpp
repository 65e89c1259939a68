#include "core/sim_time.hpp"

#include <fmt/format.h>

namespace sim {

std::string format_time(SimTime t)
{
    const auto ps = t.count();
    return fmt::format("{}.{:012d} s", ps / 1'000'000'000'000, ps % 1'000'000'000'000);
}

}  // namespace sim
