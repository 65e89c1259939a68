#include "core/delay_loops.hpp"

#include "core/instruction_timing.hpp"

namespace sim {

namespace {

std::uint16_t halfword_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::vector<std::uint32_t> find_delay_loops(const Image& image, AddressSpan flash)
{
    return find_delay_loops(image.segments(), flash);
}

std::vector<std::uint32_t> find_delay_loops(std::span<const Segment> segments, AddressSpan flash)
{
    std::vector<std::uint32_t> loops;
    for (const Segment& segment : segments) {
        const std::vector<std::uint8_t>& bytes = segment.bytes;
        if (!flash.contains(segment.address) || bytes.size() < 4) continue;
        // Thumb code is halfword aligned: start at the segment's first even address.
        for (std::size_t i = (segment.address & 1); i + 3 < bytes.size(); i += 2) {
            if (decode_instruction(halfword_at(bytes, i), halfword_at(bytes, i + 2)).delay_loop) {
                loops.push_back(segment.address + static_cast<std::uint32_t>(i));
            }
        }
    }
    return loops;
}

}  // namespace sim
