#include "core/systick.hpp"

namespace sim {

void SysTick::reset()
{
    ctrl_ = 0;
    count_flag_ = false;
    reload_ = 0;
    anchor_time_ = SimTime{0};
    anchor_value_ = 0;
    counted_ = 0;
}

std::uint64_t SysTick::counts_until(SimTime t) const
{
    if (t <= anchor_time_) return 0;
    return ticks_in(t - anchor_time_, rate_hz());
}

SimTime SysTick::time_of_count(std::uint64_t k) const
{
    return anchor_time_ + time_of_ticks(k, rate_hz(), Rounding::Up);
}

std::uint32_t SysTick::value_after(std::uint64_t k) const
{
    if (k <= anchor_value_) return anchor_value_ - static_cast<std::uint32_t>(k);
    if (reload_ == 0) return 0;
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    return reload_ - static_cast<std::uint32_t>((k - anchor_value_ - 1) % period);
}

// From a value of 0 the first count loads the reload value: the first wrap
// is then a whole period away.
std::optional<std::uint64_t> SysTick::wrap_after(std::uint64_t k) const
{
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    std::optional<std::uint64_t> first;
    if (anchor_value_ > 0) first = anchor_value_;
    else if (reload_ > 0) first = period;
    if (!first) return std::nullopt;
    if (*first > k) return first;
    if (reload_ == 0) return std::nullopt;
    return *first + ((k - *first) / period + 1) * period;
}

std::uint64_t SysTick::wraps_until(std::uint64_t k) const
{
    std::uint64_t wraps = 0;
    if (anchor_value_ > 0 && k >= anchor_value_) {
        wraps = 1;
        if (reload_ == 0) return wraps;
        const std::uint64_t period = std::uint64_t{reload_} + 1;
        return wraps + (k - anchor_value_) / period;
    }
    if (anchor_value_ == 0 && reload_ > 0) return k / (std::uint64_t{reload_} + 1);
    return 0;
}

bool SysTick::advance(SimTime now)
{
    if (!running()) return false;
    const std::uint64_t k = counts_until(now);
    if (k <= counted_) return false;
    const std::uint64_t wraps = wraps_until(k) - wraps_until(counted_);
    counted_ = k;
    if (wraps == 0) return false;
    count_flag_ = true;
    return (ctrl_ & kTickInt) != 0;
}

void SysTick::anchor(SimTime now)
{
    if (running()) anchor_value_ = value_after(counted_);
    anchor_time_ = now;
    counted_ = 0;
}

std::optional<SimTime> SysTick::next_wrap(SimTime now) const
{
    if (!running()) return std::nullopt;
    const auto wrap = wrap_after(std::max(counts_until(now), counted_));
    if (!wrap) return std::nullopt;
    return time_of_count(*wrap);
}

std::optional<SimTime> SysTick::next_exception(SimTime now) const
{
    if (!(ctrl_ & kTickInt)) return std::nullopt;
    return next_wrap(now);
}

std::uint32_t SysTick::ctrl_without_clear() const { return ctrl_ | (count_flag_ ? kCountFlag : 0); }

std::uint32_t SysTick::read_ctrl(SimTime now)
{
    advance(now);
    const std::uint32_t value = ctrl_without_clear();
    count_flag_ = false;
    return value;
}

void SysTick::write_ctrl(std::uint32_t value, SimTime now)
{
    advance(now);
    anchor(now);
    ctrl_ = value & (kEnable | kTickInt | kClockSource);
}

std::uint32_t SysTick::read_current(SimTime now)
{
    advance(now);
    return running() ? value_after(counted_) : anchor_value_;
}

void SysTick::write_current(SimTime now)
{
    advance(now);
    anchor(now);
    anchor_value_ = 0;
    count_flag_ = false;
}

void SysTick::write_reload(std::uint32_t value, SimTime now)
{
    advance(now);
    anchor(now);
    reload_ = value & kCounterMask;
}

// (A stopped counter has no reckoning to restart: it starts anew when enabled.)
void SysTick::set_processor_clock(std::uint32_t hz, SimTime now)
{
    if (!running()) {
        processor_hz_ = hz;
        return;
    }
    advance(now);
    anchor(now);
    processor_hz_ = hz;
}

}  // namespace sim
