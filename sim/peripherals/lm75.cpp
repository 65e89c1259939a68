#include "peripherals/lm75.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

constexpr std::uint8_t kTemperature = 0;
constexpr std::uint8_t kConfiguration = 1;
constexpr std::uint8_t kHysteresis = 2;
constexpr std::uint8_t kThreshold = 3;
constexpr std::uint8_t kShutdown = 1u << 0;
constexpr std::uint16_t kNineBits = 0xFF80;
constexpr double kPowerOnCelsius = 25;

// Degrees in 0.5 degC steps in bits 15:7, rounded to the nearest step.
std::uint16_t nine_bit(double celsius)
{
    const auto halves = static_cast<std::int32_t>(std::lround(celsius * 2));
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(halves) << 7) & kNineBits;
}

}  // namespace

Lm75::Lm75(std::string name, std::uint8_t address) : name_(std::move(name)), address_(address) { power_on(); }

void Lm75::power_on()
{
    pointer_ = kTemperature;
    config_ = 0;
    hysteresis_ = nine_bit(75);
    threshold_ = nine_bit(80);
    bytes_ = 0;
    shutdown_reading_ = 0;
}

bool Lm75::set_value(std::string_view value, double number, SimTime at)
{
    if (value != "celsius") return false;
    if (!(number >= kLowest && number <= kHighest))
        throw std::invalid_argument(fmt::format("{}.celsius={}: an LM75 reads {} to {} degC", name_, number, kLowest,
                                                kHighest));
    const auto later = std::upper_bound(set_points_.begin(), set_points_.end(), at,
                                        [](SimTime t, const SetPoint& point) { return t < point.at; });
    set_points_.insert(later, {at, number});
    return true;
}

double Lm75::celsius_at(SimTime at) const
{
    double celsius = kPowerOnCelsius;
    for (const SetPoint& point : set_points_) {
        if (point.at > at) break;
        celsius = point.celsius;
    }
    return celsius;
}

std::uint16_t Lm75::temperature_register(SimTime at) const
{
    if (config_ & kShutdown) return shutdown_reading_;
    return nine_bit(celsius_at(SimTime{at.count() - at.count() % kConversion.count()}));
}

std::uint16_t Lm75::register_value(SimTime at) const
{
    switch (pointer_) {
    case kTemperature: return temperature_register(at);
    case kConfiguration: return static_cast<std::uint16_t>(config_ << 8);
    case kHysteresis: return hysteresis_;
    default: return threshold_;
    }
}

bool Lm75::start(std::uint8_t, bool, SimTime)
{
    bytes_ = 0;
    return true;
}

bool Lm75::write(std::uint8_t byte, SimTime at)
{
    const unsigned index = bytes_++;
    if (index == 0) {
        if (byte > kThreshold) log().misuse(name_, fmt::format("pointer byte 0x{:02x}: the LM75 has pointers 0 to 3", byte));
        pointer_ = byte & 0x3;
        return true;
    }
    switch (pointer_) {
    case kTemperature:
        log().misuse(name_, "write to the LM75's temperature register, which is read-only");
        return true;
    case kConfiguration:
        if (index == 1) {
            if ((byte & kShutdown) && !(config_ & kShutdown)) shutdown_reading_ = temperature_register(at);
            config_ = byte & 0x1F;
        }
        return true;
    default: {
        std::uint16_t& limit = pointer_ == kHysteresis ? hysteresis_ : threshold_;
        if (index == 1) limit = static_cast<std::uint16_t>((limit & 0x00FF) | (byte << 8));
        if (index == 2) limit = static_cast<std::uint16_t>((limit & 0xFF00) | (byte & 0x80));
        return true;
    }
    }
}

// The configuration is one byte, sent again and again; the others two.
std::uint8_t Lm75::read(bool, SimTime at)
{
    const unsigned index = bytes_++;
    const std::uint16_t value = register_value(at);
    if (pointer_ == kConfiguration) return static_cast<std::uint8_t>(value >> 8);
    return static_cast<std::uint8_t>(index % 2 == 0 ? value >> 8 : value & 0xFF);
}

void Lm75::save(StateWriter& out) const { const_cast<Lm75&>(*this).fields(out); }
void Lm75::restore(StateReader& in) { fields(in); }

}  // namespace sim
