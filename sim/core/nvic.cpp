#include "core/nvic.hpp"

#include <algorithm>

namespace sim {

void Nvic::reset()
{
    enabled_.reset();
    pending_.reset();
    active_.reset();
    priorities_.fill(0);
    priority_group_ = 0;
}

void Nvic::set_enabled(unsigned exception, bool on)
{
    if (exception >= kFirstInterrupt && exception < kExceptions) enabled_[exception] = on;
}

int Nvic::priority(unsigned exception) const
{
    if (exception == kNmi) return -2;
    if (exception == kHardFault) return -1;
    return priorities_[exception];
}

void Nvic::set_priority(unsigned exception, std::uint8_t value)
{
    if (exception > kHardFault && exception < kExceptions) priorities_[exception] = value & kPriorityBits;
}

// PRIGROUP n: bits [7:n+1] are the group priority.
int Nvic::group_priority(int priority) const
{
    if (priority < 0) return priority;
    const unsigned subpriority_bits = priority_group_ + 1;
    return (priority >> subpriority_bits) << subpriority_bits;
}

// The lowest priority value first; among equals, the lowest exception number.
// (Only the set bits are visited: the core asks at every exception entry,
// return and wake.)
std::optional<unsigned> Nvic::highest_pending() const
{
    std::optional<unsigned> best;
    const std::bitset<kExceptions> candidates = pending_ & (enabled_ | kSystemExceptions);
    for (unsigned exception = static_cast<unsigned>(candidates._Find_next(kNmi - 1)); exception < kExceptions;
         exception = static_cast<unsigned>(candidates._Find_next(exception))) {
        if (!best || priority(exception) < priority(*best)) best = exception;
    }
    return best;
}

int Nvic::active_priority() const
{
    int current = kThreadPriority;
    for (unsigned exception = static_cast<unsigned>(active_._Find_next(kNmi - 1)); exception < kExceptions;
         exception = static_cast<unsigned>(active_._Find_next(exception))) {
        current = std::min(current, group_priority(priority(exception)));
    }
    return current;
}

int Nvic::execution_priority(const Masks& masks) const
{
    int current = active_priority();
    if (masks.basepri & kPriorityBits) current = std::min(current, group_priority(masks.basepri & kPriorityBits));
    if (masks.primask) current = std::min(current, 0);
    if (masks.faultmask) current = std::min(current, -1);
    return current;
}

bool Nvic::preempts(unsigned exception, int current) const
{
    return group_priority(priority(exception)) < current;
}

bool Nvic::others_active(unsigned exception) const
{
    auto others = active_;
    others.reset(exception);
    return others.any();
}

void Nvic::activate(unsigned exception)
{
    pending_.reset(exception);
    active_.set(exception);
}

void Nvic::deactivate(unsigned exception) { active_.reset(exception); }

std::uint32_t Nvic::word_of(const std::bitset<kExceptions>& bits, unsigned word)
{
    std::uint32_t value = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        const unsigned exception = kFirstInterrupt + 32 * word + bit;
        if (exception < kExceptions && bits[exception]) value |= 1u << bit;
    }
    return value;
}

}  // namespace sim
