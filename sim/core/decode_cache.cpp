#include "core/decode_cache.hpp"

#include <algorithm>

namespace sim {

void DecodeCache::clear()
{
    std::fill(flash_info_.begin(), flash_info_.end(), 0);
    std::fill(rom_info_.begin(), rom_info_.end(), 0);
    other_info_.clear();
    used_ = false;
}

}  // namespace sim
