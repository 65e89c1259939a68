#include "core/sram_bit_band.hpp"

#include "board/memory_map.hpp"

namespace sim {

namespace {

// The SRAM word that holds the bit an alias offset stands for, and the bit in it.
std::uint32_t aliased_word(std::uint32_t offset) { return memory_map::kSramBase + ((offset >> 5) & ~3u); }
unsigned aliased_bit(std::uint32_t offset) { return (offset >> 2) & 31; }

}  // namespace

void SramBitBand::map(std::uint32_t base, std::uint32_t size)
{
    cpu_.map_registers<SramBitBand, &SramBitBand::read, &SramBitBand::write>(base, size, *this);
}

std::uint32_t SramBitBand::read(std::uint32_t offset, unsigned /*size*/)
{
    std::uint32_t word = 0;
    cpu_.read(aliased_word(offset), &word, sizeof word);
    return (word >> aliased_bit(offset)) & 1;
}

void SramBitBand::write(std::uint32_t offset, unsigned /*size*/, std::uint32_t value)
{
    std::uint32_t word = 0;
    cpu_.read(aliased_word(offset), &word, sizeof word);
    const std::uint32_t mask = 1u << aliased_bit(offset);
    word = (value & 1) ? (word | mask) : (word & ~mask);
    cpu_.write(aliased_word(offset), &word, sizeof word);
}

}  // namespace sim
