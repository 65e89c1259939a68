// What the EEPROM test images share: the block's registers, and its start-up
// as the datasheet's initialisation has it (wait for WORKING to clear, look
// at the retry bits; if one is set, reset the block, which retries, and look
// again).
#pragma once

#include <cstdint>

#include "test_images.h"

constexpr std::uint32_t EEPROM_EEBLOCK = 0x400AF004;
constexpr std::uint32_t EEPROM_EEOFFSET = 0x400AF008;
constexpr std::uint32_t EEPROM_EERDWR = 0x400AF010;
constexpr std::uint32_t EEPROM_EERDWRINC = 0x400AF014;
constexpr std::uint32_t EEPROM_EEDONE = 0x400AF018;
constexpr std::uint32_t EEPROM_EESUPP = 0x400AF01C;
constexpr std::uint32_t EEPROM_EEDONE_WORKING = 0x1;
constexpr std::uint32_t EEPROM_EESUPP_RETRY = 0xC;
constexpr std::uint32_t SYSCTL_SREEPROM = 0x400FE558;
constexpr std::uint32_t SYSCTL_RCGCEEPROM = 0x400FE658;
constexpr std::uint32_t SYSCTL_PREEPROM = 0x400FEA58;

inline void EepromWait()
{
    while (HWREG(EEPROM_EEDONE) & EEPROM_EEDONE_WORKING)
    {
    }
}

// The start-up check: the retry bits as first found, and (in *pui32After)
// after the reset that retries.
inline std::uint32_t EepromStart(std::uint32_t* pui32After)
{
    PeripheralPowerOn(SYSCTL_RCGCEEPROM, SYSCTL_PREEPROM, 1);
    EepromWait();
    const std::uint32_t ui32Found = HWREG(EEPROM_EESUPP);
    *pui32After = ui32Found;
    if (ui32Found & EEPROM_EESUPP_RETRY)
    {
        HWREG(SYSCTL_SREEPROM) = 1;
        HWREG(SYSCTL_SREEPROM) = 0;
        while ((HWREG(SYSCTL_PREEPROM) & 1) == 0)
        {
        }
        EepromWait();
        *pui32After = HWREG(EEPROM_EESUPP);
    }
    return ui32Found;
}

inline std::uint32_t EepromRead(std::uint32_t ui32Block, std::uint32_t ui32Offset)
{
    HWREG(EEPROM_EEBLOCK) = ui32Block;
    HWREG(EEPROM_EEOFFSET) = ui32Offset;
    return HWREG(EEPROM_EERDWR);
}

inline void EepromWrite(std::uint32_t ui32Block, std::uint32_t ui32Offset, std::uint32_t ui32Word)
{
    HWREG(EEPROM_EEBLOCK) = ui32Block;
    HWREG(EEPROM_EEOFFSET) = ui32Offset;
    HWREG(EEPROM_EERDWR) = ui32Word;
    EepromWait();
}
