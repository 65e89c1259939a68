#include "core/interrupts.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace sim {

namespace {
constexpr const char* kSystemExceptionNames[Nvic::kFirstInterrupt] = {
    "thread mode", "Reset",   "NMI",      "HardFault", "MemManage",     "BusFault", "UsageFault", "exception 7",
    "exception 8", "exception 9", "exception 10", "SVCall", "DebugMonitor", "exception 13", "PendSV", "SysTick",
};
}  // namespace

Interrupts::Interrupts(SystemControlSpace& scs, const std::vector<InterruptLine>& lines, TimeBase& time)
    : scs_(scs), lines_(lines), time_(time)
{
}

// A line is looked at while its interrupt is enabled: one high when it is
// enabled pends it then (the enabling write is followed by a look).
void Interrupts::sample_lines()
{
    if (!armed_) return;
    Nvic& nvic = scs_.nvic();
    for (const InterruptLine* line : enabled_lines_) {
        const unsigned exception = Nvic::kFirstInterrupt + line->interrupt;
        if (!nvic.active(exception) && line->level()) nvic.set_pending(exception, true);
    }
}

void Interrupts::changed()
{
    const SystemControlSpace& scs = scs_;
    enabled_lines_.clear();
    for (const InterruptLine& line : lines_) {
        if (scs.nvic().enabled(Nvic::kFirstInterrupt + line.interrupt)) enabled_lines_.push_back(&line);
    }
    armed_ = scs.systick().next_exception(time_.now()).has_value() || !enabled_lines_.empty();
}

std::optional<std::uint64_t> Interrupts::next_event_cycle() const
{
    if (!armed_) return std::nullopt;
    const SystemControlSpace& scs = scs_;
    const SimTime now = time_.now();
    std::optional<SimTime> next = scs.systick().next_exception(now);
    const auto earliest = [&](std::optional<SimTime> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    for (const InterruptLine* line : enabled_lines_) {
        earliest(line->next_event(now));
    }
    if (!next) return std::nullopt;
    return std::max(time_.cycle_at(*next), time_.cycles() + 1);
}

std::optional<int> Interrupts::best_armed_priority() const
{
    if (!armed_) return std::nullopt;
    const SystemControlSpace& scs = scs_;
    std::optional<int> best;
    const auto consider = [&](unsigned exception) {
        const int priority = scs.nvic().priority(exception);
        if (!best || priority < *best) best = priority;
    };
    if (scs.systick().next_exception(time_.now())) consider(Nvic::kSysTick);
    for (const InterruptLine* line : enabled_lines_) consider(Nvic::kFirstInterrupt + line->interrupt);
    return best;
}

std::string Interrupts::describe(unsigned exception) const
{
    if (exception < Nvic::kFirstInterrupt) return kSystemExceptionNames[exception];
    const unsigned interrupt = exception - Nvic::kFirstInterrupt;
    for (const InterruptLine& line : lines_) {
        if (line.interrupt == interrupt) return fmt::format("interrupt {} ({})", interrupt, line.name());
    }
    return fmt::format("interrupt {}", interrupt);
}

}  // namespace sim
