#include "core/sram_bit_band.hpp"

namespace sim {

namespace {

// The bit an alias offset stands for in its SRAM word.
unsigned aliased_bit(std::uint32_t offset) { return (offset >> 2) & 31; }

}  // namespace

void SramBitBand::map(AddressSpan alias, std::uint32_t first_word)
{
    first_word_ = first_word;
    cpu_.map_registers<SramBitBand, &SramBitBand::read, &SramBitBand::write>(alias.base, alias.size, *this);
}

// The SRAM word that holds the bit an alias offset stands for.
std::uint32_t SramBitBand::aliased_word(std::uint32_t offset) const { return first_word_ + ((offset >> 5) & ~3u); }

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
