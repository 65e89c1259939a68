#include "peripherals/unmodelled_block.hpp"

#include <fmt/format.h>

namespace sim {

UnmodelledBlock::UnmodelledBlock(std::string name, std::uint32_t base, std::uint32_t size, Guise guise)
    : name_(std::move(name)), base_(base), size_(size), guise_(guise)
{
}

std::string UnmodelledBlock::not_modelled() const { return fmt::format("{} at 0x{:08X} is not modelled", name_, base_); }

// One note per block for the not-modelled guise (the log counts the
// accesses); the stub names each register it is asked for.
bool UnmodelledBlock::note(std::string_view access, std::uint32_t offset)
{
    // A strict board (misuse fails) fails it too: the program's next steps
    // would rest on registers nobody answers.
    if (guise_ == Guise::NotModelled) {
        const bool fail = log().unmodelled(name_, not_modelled());
        return !fail && log().policy(GuestEventKind::Misuse) != GuestPolicy::Fault;
    }
    log().unmodelled(name_, fmt::format("stub: {} +0x{:03X} (reads 0, takes no write)", access, offset));
    return true;
}

std::optional<std::uint32_t> UnmodelledBlock::read(std::uint32_t offset, SimTime)
{
    if (!note("read of", offset)) return std::nullopt;
    return 0;
}

bool UnmodelledBlock::write(std::uint32_t offset, std::uint32_t, SimTime) { return note("write to", offset); }

}  // namespace sim
