// Hibernation and the wake by the RTC: the first start (the hibernation
// memory without its mark) counts the RTC from 0 with its match at 2 s,
// marks the hibernation memory and a .noinit word in SRAM, and asks to
// hibernate with the wake on the RTC alarm or the WAKE pin. The start after the wake keeps
// what it finds: the reset causes, the raw interrupt status (why it woke),
// HIB_CONTROL, the hibernation memory's word and the SRAM mark.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t HIB_BASE = 0x400FC000;
constexpr std::uint32_t HIB_RTCM0 = 0x004;
constexpr std::uint32_t HIB_RTCLD = 0x00C;
constexpr std::uint32_t HIB_CTL = 0x010;
constexpr std::uint32_t HIB_RIS = 0x018;
constexpr std::uint32_t HIB_IC = 0x020;
constexpr std::uint32_t HIB_DATA = 0x030;
constexpr std::uint32_t HIB_CTL_WRC = 0x80000000;
constexpr std::uint32_t HIB_CTL_CLK32EN = 0x40;
constexpr std::uint32_t HIB_CTL_PINWEN = 0x10;
constexpr std::uint32_t HIB_CTL_RTCWEN = 0x08;
constexpr std::uint32_t HIB_CTL_HIBREQ = 0x02;
constexpr std::uint32_t HIB_CTL_RTCEN = 0x01;
constexpr std::uint32_t HIB_INT_ALL = 0x7F;
constexpr std::uint32_t SYSCTL_RCGCHIB = 0x400FE614;
constexpr std::uint32_t SYSCTL_PRHIB = 0x400FEA14;
constexpr std::uint32_t HIB_MARK = 0x48494221;
constexpr std::uint32_t SRAM_MARK = 0x5EA1ED00;
constexpr std::uint32_t KEPT_WORD = 0x12345678;

void HibWrite(std::uint32_t ui32Offset, std::uint32_t ui32Value)
{
    while ((HWREG(HIB_BASE + HIB_CTL) & HIB_CTL_WRC) == 0)
    {
    }
    HWREG(HIB_BASE + ui32Offset) = ui32Value;
}
}  // namespace

__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32SramMark;
volatile std::uint32_t g_ui32Woken;
volatile std::uint32_t g_ui32Causes;
volatile std::uint32_t g_ui32WakeStatus;
volatile std::uint32_t g_ui32Control;
volatile std::uint32_t g_ui32Kept;
volatile std::uint32_t g_ui32MarkAfter;

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCHIB, SYSCTL_PRHIB, 1);
    if (HWREG(HIB_BASE + HIB_DATA) == HIB_MARK)
    {
        g_ui32Causes = HWREG(SYSCTL_RESC);
        g_ui32WakeStatus = HWREG(HIB_BASE + HIB_RIS);
        g_ui32Control = HWREG(HIB_BASE + HIB_CTL);
        g_ui32Kept = HWREG(HIB_BASE + HIB_DATA + 4);
        g_ui32MarkAfter = g_ui32SramMark;
        g_ui32Woken = 1;
        for (;;)
        {
            WaitForInterrupt();
        }
    }
    g_ui32SramMark = SRAM_MARK;
    HibWrite(HIB_CTL, HIB_CTL_CLK32EN);
    HibWrite(HIB_RTCLD, 0);
    HibWrite(HIB_RTCM0, 2);
    HibWrite(HIB_CTL, HIB_CTL_CLK32EN | HIB_CTL_RTCEN);
    HibWrite(HIB_DATA, HIB_MARK);
    HibWrite(HIB_DATA + 4, KEPT_WORD);
    HibWrite(HIB_IC, HIB_INT_ALL);
    HibWrite(HIB_CTL, HIB_CTL_CLK32EN | HIB_CTL_RTCEN | HIB_CTL_RTCWEN | HIB_CTL_PINWEN | HIB_CTL_HIBREQ);
    for (;;)
    {
        WaitForInterrupt();
    }
}
