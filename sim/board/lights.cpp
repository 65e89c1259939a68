#include "board/lights.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace sim {

namespace {

std::string led_labels(const Board& board)
{
    std::string text;
    for (const BoardLight& led : board.description().leds) text += (text.empty() ? "" : ", ") + led.label;
    return text.empty() ? "none" : text;
}

}  // namespace

WatchedSignal watched_signal(const Board& board, std::string_view name)
{
    for (const BoardLight& led : board.description().leds) {
        if (led.label == name)
            return {led.label, &board.gpio(led.pin.port), led.pin.pin, led.pin.active_low, true};
    }
    const bool pin_like = name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'P' &&
                          std::isalpha(static_cast<unsigned char>(name[1])) && name[2] >= '0' && name[2] <= '7';
    if (pin_like) {
        const char port = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
        try {
            const GpioPort& gpio = board.gpio(port);
            return {fmt::format("P{}{}", port, name[2]), &gpio, static_cast<unsigned>(name[2] - '0'), false, false};
        } catch (const std::out_of_range&) {
            throw std::invalid_argument(fmt::format("'{}': the board has no GPIO port {}", name, port));
        }
    }
    throw std::invalid_argument(fmt::format("'{}' is neither an LED of the board ({}) nor a pin such as PN0", name,
                                            led_labels(board)));
}

std::string describe_leds(const Board& board)
{
    std::string text;
    for (const BoardLight& led : board.description().leds) {
        const WatchedSignal signal = watched_signal(board, led.label);
        const bool high = signal.port->pin_level(signal.pin);
        text += fmt::format("{}{} {} ({} {})", text.empty() ? "" : ", ", led.label, signal.level() ? "on" : "off",
                            led.pin.name(), high ? "high" : "low");
    }
    return text;
}

SignalWatch::SignalWatch(const Board& board, const std::vector<std::string>& extra) : board_(board)
{
    for (const BoardLight& led : board.description().leds) add(watched_signal(board, led.label));
    leds_ = signals_.size();
    for (const std::string& name : extra) index_of(name);
}

void SignalWatch::add(WatchedSignal signal)
{
    if (signals_.size() == 32) throw std::invalid_argument("at most 32 LEDs and pins can be followed");
    if (std::find(ports_.begin(), ports_.end(), signal.port) == ports_.end()) {
        ports_.push_back(signal.port);
        seen_.push_back(0);
    }
    if (started_ && signal.level()) levels_ |= 1u << signals_.size();
    signals_.push_back(std::move(signal));
}

std::size_t SignalWatch::index_of(std::string_view name)
{
    const WatchedSignal signal = watched_signal(board_, name);
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i].name == signal.name) return i;
    }
    add(signal);
    return signals_.size() - 1;
}

std::uint32_t SignalWatch::levels() const
{
    std::uint32_t levels = 0;
    for (std::size_t i = 0; i < signals_.size(); ++i) levels |= static_cast<std::uint32_t>(signals_[i].level()) << i;
    return levels;
}

void SignalWatch::forget()
{
    std::fill(seen_.begin(), seen_.end(), 0);
}

}  // namespace sim
