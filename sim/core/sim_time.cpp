#include "core/sim_time.hpp"

#include <fmt/format.h>

namespace sim {

std::string format_time(SimTime t)
{
    const auto ps = t.count();
    return fmt::format("{}.{:012d} s", ps / 1'000'000'000'000, ps % 1'000'000'000'000);
}

std::string format_short_time(SimTime t)
{
    const auto us = t.count() / 1'000'000;
    std::string text = fmt::format("{}.{:06d}", us / 1'000'000, us % 1'000'000);
    while (text.size() > text.find('.') + 4 && text.back() == '0') text.pop_back();
    return text + " s";
}

namespace {
__extension__ using Wide = unsigned __int128;
constexpr Wide kPicosPerSecond = 1'000'000'000'000;

Wide divided(Wide value, Wide by, Rounding rounding)
{
    return rounding == Rounding::Up ? (value + by - 1) / by : value / by;
}
}  // namespace

SimTime time_of_ticks(std::uint64_t ticks, std::uint64_t hz, Rounding rounding)
{
    return SimTime(static_cast<SimTime::rep>(divided(Wide{ticks} * kPicosPerSecond, hz, rounding)));
}

std::uint64_t ticks_in(SimTime t, std::uint64_t hz, Rounding rounding)
{
    return static_cast<std::uint64_t>(divided(static_cast<Wide>(t.count()) * hz, kPicosPerSecond, rounding));
}

}  // namespace sim
