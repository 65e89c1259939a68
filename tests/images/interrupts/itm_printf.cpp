// printf through the ITM: the image unlocks and enables the ITM and ports 0
// and 3, prints a few lines on port 0 a byte at a time (waiting, as a driver
// does, for the port's FIFO), writes a halfword and a word to port 3 and a
// byte to port 5, which is not enabled, and ends in ItmDone.

#include <cstdarg>
#include <cstdint>

#include "core_units.h"

namespace
{
void ItmPutUnsigned(std::uint32_t ui32Value, std::uint32_t ui32Base)
{
    char pcDigits[10];
    unsigned uiCount = 0;
    do
    {
        pcDigits[uiCount++] = "0123456789abcdef"[ui32Value % ui32Base];
        ui32Value /= ui32Base;
    } while (ui32Value != 0);
    while (uiCount > 0)
    {
        ItmPutChar(pcDigits[--uiCount]);
    }
}

// %s, %u and %x: what the image prints.
void ItmPrintf(const char* pcFormat, ...)
{
    va_list vaArgs;
    va_start(vaArgs, pcFormat);
    for (; *pcFormat != '\0'; ++pcFormat)
    {
        if (*pcFormat != '%')
        {
            ItmPutChar(*pcFormat);
            continue;
        }
        ++pcFormat;
        if (*pcFormat == 's')
        {
            for (const char* pcText = va_arg(vaArgs, const char*); *pcText != '\0'; ++pcText)
            {
                ItmPutChar(*pcText);
            }
        }
        else
        {
            ItmPutUnsigned(va_arg(vaArgs, std::uint32_t), *pcFormat == 'x' ? 16 : 10);
        }
    }
    va_end(vaArgs);
}
}  // namespace

extern "C" __attribute__((noinline)) void ItmDone() { __asm volatile("" ::: "memory"); }

int main()
{
    HWREG(DEMCR) = DEMCR_TRCENA;
    HWREG(ITM_LAR) = ITM_LAR_KEY;
    HWREG(ITM_TCR) = ITM_TCR_ITMENA;
    HWREG(ITM_TER) = (1u << 0) | (1u << 3);
    for (std::uint32_t ui32Line = 1; ui32Line <= 3; ++ui32Line)
    {
        ItmPrintf("%s line %u of 3: 0x%x\n", "ITM", ui32Line, 0xC0DE0000u + ui32Line);
    }
    *reinterpret_cast<volatile std::uint16_t*>(ItmStimulus(3)) = 0x3412;
    HWREG(ItmStimulus(3)) = 0x78563412;
    HWREGB(ItmStimulus(5)) = '!';
    ItmDone();
    for (;;)
    {
    }
}
