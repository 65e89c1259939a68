// The delay loops of an image, found before it runs: "subs r0, #1" directly
// followed by "bne" back to it, in flash. The fast paths run each in one
// step (fast_paths.hpp); code written to SRAM at run time is not searched.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/memory_layout.hpp"
#include "loader/image.hpp"

namespace sim {

// The address of every delay loop of `image` that lies in `flash`.
std::vector<std::uint32_t> find_delay_loops(const Image& image, AddressSpan flash);
// The same in memory as it is (a flash kept in a file, which no image describes).
std::vector<std::uint32_t> find_delay_loops(std::span<const Segment> segments, AddressSpan flash);

}  // namespace sim
