// An EEPROM word that outlives the run: reads block 2's words 5 and 6, then
// writes them (word 6 through the auto-increment register after word 5), so
// that a run on the same EEPROM file finds what the run before wrote.

#include <cstdint>

#include "eeprom_image.h"

volatile std::uint32_t g_ui32Support;
volatile std::uint32_t g_ui32SupportAfter;
volatile std::uint32_t g_ui32Found5;
volatile std::uint32_t g_ui32Found6;
volatile std::uint32_t g_ui32Offset;
volatile std::uint32_t g_ui32Done;

int main()
{
    std::uint32_t ui32After = 0;
    g_ui32Support = EepromStart(&ui32After);
    g_ui32SupportAfter = ui32After;
    g_ui32Found5 = EepromRead(2, 5);
    g_ui32Found6 = EepromRead(2, 6);

    HWREG(EEPROM_EEBLOCK) = 2;
    HWREG(EEPROM_EEOFFSET) = 5;
    HWREG(EEPROM_EERDWRINC) = 0x12345678;
    EepromWait();
    HWREG(EEPROM_EERDWRINC) = 0x9ABCDEF0;
    EepromWait();
    g_ui32Offset = HWREG(EEPROM_EEOFFSET);
    g_ui32Done = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
