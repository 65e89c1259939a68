// A start-up check that finds a torn write: every start runs the EEPROM's
// start-up check and keeps what it found in .noinit (which survives the
// board's restart); the first start marks block 1 word 0 and then writes
// word 1, the write a power loss may tear. Each start keeps word 1 as it
// finds it after the check.

#include <cstdint>

#include "eeprom_image.h"

namespace
{
constexpr std::uint32_t MARK = 0x7EA2B007;
constexpr std::uint32_t MAX_STARTS = 3;
constexpr std::uint32_t WRITTEN_MARK = 0xA5A5A5A5;
constexpr std::uint32_t NEW_WORD = 0x600DF00D;
}  // namespace

__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32Mark;
__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32Starts;
__attribute__((section(".noinit"))) volatile std::uint32_t g_pui32Found[MAX_STARTS];
__attribute__((section(".noinit"))) volatile std::uint32_t g_pui32After[MAX_STARTS];
__attribute__((section(".noinit"))) volatile std::uint32_t g_pui32Word[MAX_STARTS];
volatile std::uint32_t g_ui32Done;

int main()
{
    if (g_ui32Mark != MARK)
    {
        g_ui32Mark = MARK;
        g_ui32Starts = 0;
    }
    const std::uint32_t ui32Start = g_ui32Starts;
    g_ui32Starts = ui32Start + 1;
    std::uint32_t ui32After = 0;
    const std::uint32_t ui32Found = EepromStart(&ui32After);
    const std::uint32_t ui32Word = EepromRead(1, 1);
    if (ui32Start < MAX_STARTS)
    {
        g_pui32Found[ui32Start] = ui32Found;
        g_pui32After[ui32Start] = ui32After;
        g_pui32Word[ui32Start] = ui32Word;
    }
    if (EepromRead(1, 0) != WRITTEN_MARK)
    {
        EepromWrite(1, 0, WRITTEN_MARK);
        EepromWrite(1, 1, NEW_WORD);
    }
    g_ui32Done = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
