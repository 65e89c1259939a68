#include "board/shared_page.hpp"

#include <algorithm>

namespace sim {

void SharedPage::lend(std::uint32_t offset, std::uint32_t size, Peripheral& guest)
{
    lent_.push_back({offset, size, &guest});
}

Peripheral& SharedPage::at(std::uint32_t offset) const
{
    for (const Lent& range : lent_) {
        if (offset - range.offset < range.size) return *range.guest;
    }
    return owner_;
}

std::optional<std::uint32_t> SharedPage::read(std::uint32_t offset, SimTime now)
{
    Peripheral& block = at(offset);
    block.advance(now);
    return block.read(offset, now);
}

bool SharedPage::write(std::uint32_t offset, std::uint32_t value, SimTime now)
{
    return write_lanes(offset, value, 0xFFFFFFFF, now);
}

bool SharedPage::write_lanes(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, SimTime now)
{
    Peripheral& block = at(offset);
    block.advance(now);
    return block.write_lanes(offset, value, lanes, now);
}

std::optional<std::uint32_t> SharedPage::debug_read(std::uint32_t offset, SimTime now)
{
    return at(offset).debug_read(offset, now);
}

std::optional<std::uint32_t> SharedPage::peek(std::uint32_t offset) const { return at(offset).peek(offset); }

std::string SharedPage::register_name(std::uint32_t offset) const { return at(offset).register_name(offset); }

void SharedPage::advance(SimTime now)
{
    owner_.advance(now);
    for (const Lent& range : lent_) range.guest->advance(now);
}

std::optional<SimTime> SharedPage::next_event(SimTime now) const
{
    std::optional<SimTime> next = owner_.next_event(now);
    for (const Lent& range : lent_) {
        const auto at = range.guest->next_event(now);
        if (at && (!next || *at < *next)) next = at;
    }
    return next;
}

}  // namespace sim
