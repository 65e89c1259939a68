// The Cortex-M4's bit-band alias of SRAM at 0x22000000: each word of the alias
// stands for one bit of SRAM, the word at 0x22000000 + (A - 0x20000000) x 32
// + b x 4 for bit b of the byte at A. A load of the word reads the bit as 0 or
// 1; a store writes bit 0 of the value to the bit, one read-modify-write of
// the SRAM word that nothing can split. Any access size reaches the same bit.
// The alias covers the board's SRAM only; beyond it nothing answers.
#pragma once

#include <cstdint>

#include "core/cpu.hpp"

namespace sim {

class SramBitBand {
public:
    explicit SramBitBand(Cpu& cpu) : cpu_(cpu) {}
    SramBitBand(const SramBitBand&) = delete;
    SramBitBand& operator=(const SramBitBand&) = delete;

    // Serves [base, base + size) of the alias on the core.
    void map(std::uint32_t base, std::uint32_t size);

private:
    std::uint32_t read(std::uint32_t offset, unsigned size);
    void write(std::uint32_t offset, unsigned size, std::uint32_t value);

    Cpu& cpu_;
};

}  // namespace sim
