// Access to memory-mapped registers: one 32-bit volatile load or store at an
// absolute address, written as block base plus a named offset.
#ifndef REGISTERS_HW_H
#define REGISTERS_HW_H

#include <cstdint>

inline volatile std::uint32_t& HWREG(std::uint32_t ui32Address)
{
    return *reinterpret_cast<volatile std::uint32_t*>(ui32Address);
}

// Cortex-M4 bit-band alias of the peripheral space: one word per register bit.
constexpr std::uint32_t BITBAND_PERIPH_BASE = 0x40000000;
constexpr std::uint32_t BITBAND_ALIAS_BASE = 0x42000000;

constexpr std::uint32_t HWREGBITW_ADDRESS(std::uint32_t ui32Address, std::uint32_t ui32Bit)
{
    return BITBAND_ALIAS_BASE + (ui32Address - BITBAND_PERIPH_BASE) * 32 + ui32Bit * 4;
}

#endif
