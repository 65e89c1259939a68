/*
 * Turns typed numbers and durations into values in two stages: split_decimal cuts the text into
 * digit runs and a remainder it does not judge, and its callers decide what that remainder may be.
 * whole_number refuses any fraction or remainder, while parse_duration looks the remainder up as a
 * unit and has scaled do the arithmetic in 64-bit integers, without floating-point rounding. The
 * helpers answer bad input with nullopt; only parse_duration turns it into an exception.
 */
#include "core/quantities.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace sim {

namespace {

struct Unit {
    std::string_view name;
    std::int64_t picoseconds;
};

constexpr std::array<Unit, 7> kTimeUnits{{{"us", 1'000'000},
                                          {"ms", 1'000'000'000},
                                          {"s", 1'000'000'000'000},
                                          {"m", 60'000'000'000'000},
                                          {"min", 60'000'000'000'000},
                                          {"h", 3'600'000'000'000'000},
                                          {"d", 86'400'000'000'000'000}}};

// `whole`.`fraction` times `unit` picoseconds, rounded down to the
// picosecond; nullopt if it does not fit a SimTime.
std::optional<SimTime> scaled(const std::string& whole, const std::string& fraction, std::int64_t unit)
{
    std::int64_t picos = 0;
    for (const char digit : whole) {
        if (__builtin_mul_overflow(picos, 10, &picos) || __builtin_add_overflow(picos, digit - '0', &picos))
            return std::nullopt;
    }
    // The 64-bit range ends near 9.22e18 picoseconds: 106d (about 9.16e18) still fits, 107d
    // overflows here.
    if (__builtin_mul_overflow(picos, unit, &picos)) return std::nullopt;
    // Each further digit is worth a tenth of the one before; below a
    // picosecond nothing counts.
    for (std::int64_t scale = unit / 10; const char digit : fraction) {
        if (scale == 0) break;
        // For "1.5m" picos is 60e12 by now and scale 6e12, so the digit 5 adds 30e12: 90 seconds.
        if (__builtin_add_overflow(picos, (digit - '0') * scale, &picos)) return std::nullopt;
        scale /= 10;
    }
    return SimTime(picos);
}

}  // namespace

std::optional<Decimal> split_decimal(std::string_view text)
{
    const auto digits_from = [&](std::size_t start) {
        std::size_t end = start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    const std::size_t whole_end = digits_from(0);
    if (whole_end == 0) return std::nullopt;
    Decimal number{std::string(text.substr(0, whole_end)), {}, {}};
    std::size_t end = whole_end;
    if (end < text.size() && text[end] == '.') {
        end = digits_from(whole_end + 1);
        // A point needs a digit after it, so "5." and "5.s" are refused.
        if (end == whole_end + 1) return std::nullopt;
        number.fraction = text.substr(whole_end + 1, end - whole_end - 1);
    }
    // A second point ends up here: "1.2.3" leaves ".3", which neither caller accepts.
    number.rest = text.substr(end);
    return number;
}

std::optional<unsigned long> whole_number(std::string_view text, unsigned long max)
{
    const auto number = split_decimal(text);
    // The length test comes before std::stoul, which would throw on a number too long for it.
    // Leading zeros count as digits: "00007" gives 7, "000007" is refused.
    if (!number || !number->fraction.empty() || !number->rest.empty() || number->whole.size() > 5 ||
        std::stoul(number->whole) > max) {
        return std::nullopt;
    }
    return std::stoul(number->whole);
}

SimTime parse_duration(std::string_view text)
{
    const std::string given(text);
    const auto number = split_decimal(text);
    if (!number || number->rest.empty()) {
        throw std::invalid_argument("'" + given + "' is not a duration: a decimal number and a unit, e.g. 10s, "
                                    "250ms, 1.5m, 2h, 1d");
    }
    // The whole remainder must equal a name, case included, so "10 s" and "10S" fail.
    const auto unit = std::ranges::find(kTimeUnits, number->rest, &Unit::name);
    if (unit == kTimeUnits.end()) {
        throw std::invalid_argument("'" + given + "' has an unknown time unit '" + number->rest +
                                    "' (use us, ms, s, m, h or d)");
    }
    const auto time = scaled(number->whole, number->fraction, unit->picoseconds);
    if (!time) throw std::invalid_argument("'" + given + "' is longer than the simulator can count (about 100 days)");
    return *time;
}

}  // namespace sim
