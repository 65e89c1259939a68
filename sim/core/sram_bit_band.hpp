// The Cortex-M4's bit-band alias of SRAM at 0x22000000: each word of the alias
// stands for one bit of SRAM, the word at 0x22000000 + (A - 0x20000000) x 32
// + b x 4 for bit b of the byte at A. A load of the word reads the bit as 0 or
// 1; a store writes bit 0 of the value to the bit, one read-modify-write of
// the SRAM word that nothing can split. Any access size reaches the same bit.
// The alias covers the board's SRAM only; beyond it nothing answers.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"
#include "core/memory_layout.hpp"

namespace sim {

class SramBitBand {
public:
    explicit SramBitBand(Cpu& cpu) : cpu_(cpu) {}
    SramBitBand(const SramBitBand&) = delete;
    SramBitBand& operator=(const SramBitBand&) = delete;

    // Serves `alias` on the core: its first word stands for bit 0 of the
    // SRAM word at `first_word`.
    void map(AddressSpan alias, std::uint32_t first_word);

private:
    std::uint32_t read(std::uint32_t offset, unsigned size);
    void write(std::uint32_t offset, unsigned size, std::uint32_t value);
    std::uint32_t aliased_word(std::uint32_t offset) const;

    Cpu& cpu_;
    std::uint32_t first_word_ = 0;
};

}  // namespace sim
