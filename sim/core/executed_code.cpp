#include "core/executed_code.hpp"

namespace sim {

bool ExecutedCode::any(std::uint32_t begin, std::uint32_t end) const
{
    for (std::uint32_t address = begin & ~1u; address < end; address += 2) {
        const std::uint32_t index = (address - base_) / 2;
        if (index < ran_.size() && ran_[index]) return true;
    }
    return false;
}

void ExecutedCode::merge(const ExecutedCode& other)
{
    for (std::size_t i = 0; i < ran_.size() && i < other.ran_.size(); ++i) ran_[i] = ran_[i] || other.ran_[i];
}

}  // namespace sim
