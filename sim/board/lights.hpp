// The board's lights as the tools follow them: each LED by its label (lit or
// dark, honouring GPIO_ACTIVE_LOW) and any pin by its name (its level), over
// the change records of the GPIO ports they are on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"

namespace sim {

// One signal watched: an LED (logical: 1 = lit) or a pin (physical: 1 = high).
struct WatchedSignal {
    std::string name;  // "D1" or "PN0"
    const GpioPort* port;
    unsigned pin;
    bool inverted;  // an active-low LED: lit while its pin is low
    bool is_led;

    bool level() const { return port->pin_level(pin) != inverted; }
};

// "D1" for an LED of the board, "PN0" for a pin; nullopt-like empty name
// when it is neither. Throws std::invalid_argument naming what the board has.
WatchedSignal watched_signal(const Board& board, std::string_view name);

// "D1 off (PN1 low), D2 on (PN0 high)": the board's LEDs as they are.
std::string describe_leds(const Board& board);

class SignalWatch {
public:
    // The board's LEDs, in the order the board file lists them, then `pins`.
    explicit SignalWatch(const Board& board, const std::vector<std::string>& extra = {});

    const std::vector<WatchedSignal>& signals() const { return signals_; }
    std::size_t led_count() const { return leds_; }
    // Bit i: signal i's level now.
    std::uint32_t levels() const;
    // The index of the signal named `name`, adding it if it is a pin not
    // watched yet. Throws std::invalid_argument for a name the board lacks.
    std::size_t index_of(std::string_view name);

    // Replays the changes recorded since the last replay (or forget), in
    // time order: visit(time, levels after every change of that time).
    // Changes of one time (one store) count as one.
    template <class Visit>
    void replay(Visit visit);
    // The ports' records are about to be forgotten (or were, by a reset).
    void forget();
    // The ports the signals are on, each once.
    const std::vector<const GpioPort*>& ports() const { return ports_; }

private:
    void add(WatchedSignal signal);

    std::vector<WatchedSignal> signals_;
    std::size_t leds_ = 0;
    std::vector<const GpioPort*> ports_;
    std::vector<std::size_t> seen_;  // per port: events replayed
    std::uint32_t levels_ = 0;       // as replayed so far
    bool started_ = false;
    const Board& board_;
};

template <class Visit>
void SignalWatch::replay(Visit visit)
{
    if (!started_) {
        levels_ = levels();
        started_ = true;
    }
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        if (seen_[p] > ports_[p]->events().size()) seen_[p] = 0;  // the board was reset
    }
    for (;;) {
        // The earliest time of a change not replayed yet, on any port.
        bool any = false;
        SimTime time{};
        for (std::size_t p = 0; p < ports_.size(); ++p) {
            const auto& events = ports_[p]->events();
            if (seen_[p] < events.size() && (!any || events[seen_[p]].time < time)) {
                time = events[seen_[p]].time;
                any = true;
            }
        }
        if (!any) return;
        for (std::size_t p = 0; p < ports_.size(); ++p) {
            const auto& events = ports_[p]->events();
            for (; seen_[p] < events.size() && events[seen_[p]].time == time; ++seen_[p]) {
                const GpioPort::PinEvent& event = events[seen_[p]];
                for (std::size_t s = 0; s < signals_.size(); ++s) {
                    if (signals_[s].port != ports_[p] || signals_[s].pin != event.pin) continue;
                    const bool level = event.level != signals_[s].inverted;
                    levels_ = level ? (levels_ | (1u << s)) : (levels_ & ~(1u << s));
                }
            }
        }
        visit(time, levels_);
    }
}

}  // namespace sim
