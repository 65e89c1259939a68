// One interrupt line of the controller. A block may drive several lines (a
// timer's A and B halves), and several blocks may drive one line, which then
// reads as their wired OR (the two watchdogs share one, as do the flash
// controller and the EEPROM).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/peripheral.hpp"
#include "core/sim_time.hpp"

namespace sim {

// One of a block's interrupt outputs.
struct InterruptSource {
    const Peripheral* block;
    unsigned output = 0;
};

struct InterruptLine {
    unsigned interrupt;  // the device's interrupt number
    std::vector<InterruptSource> sources;

    bool level() const
    {
        for (const InterruptSource& source : sources) {
            if (source.block->interrupt_asserted(source.output)) return true;
        }
        return false;
    }
    // The earliest time any source may change by itself.
    std::optional<SimTime> next_event(SimTime now) const
    {
        std::optional<SimTime> next;
        for (const InterruptSource& source : sources) {
            const auto t = source.block->next_interrupt_event(source.output, now);
            if (t && (!next || *t < *next)) next = t;
        }
        return next;
    }
    // "UART0", "TIMER0A", or "WDT0/WDT1" for a shared line.
    std::string name() const
    {
        std::string text;
        for (const InterruptSource& source : sources) {
            if (!text.empty()) text += '/';
            text += source.block->interrupt_output_name(source.output);
        }
        return text;
    }
};

}  // namespace sim
