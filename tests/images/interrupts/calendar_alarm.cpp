// The hibernation module's calendar at 2018-11-24 13:38:00 with its alarm
// two seconds ahead (13:38:02 on the 24th): the main program sleeps in WFI
// until the alarm's interrupt wakes it; the handler clears the alarm and
// keeps the calendar's time word as it read it.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t HIB_BASE = 0x400FC000;
constexpr std::uint32_t HIB_CTL = 0x010;
constexpr std::uint32_t HIB_IM = 0x014;
constexpr std::uint32_t HIB_IC = 0x020;
constexpr std::uint32_t HIB_CALCTL = 0x300;
constexpr std::uint32_t HIB_CAL0 = 0x310;
constexpr std::uint32_t HIB_CALLD0 = 0x320;
constexpr std::uint32_t HIB_CALLD1 = 0x324;
constexpr std::uint32_t HIB_CALM0 = 0x330;
constexpr std::uint32_t HIB_CALM1 = 0x334;
constexpr std::uint32_t HIB_LOCK = 0x360;
constexpr std::uint32_t HIB_LOCK_KEY = 0xA3359554;
constexpr std::uint32_t HIB_CTL_WRC = 0x80000000;
constexpr std::uint32_t HIB_CTL_CLK32EN = 0x40;
constexpr std::uint32_t HIB_CTL_RTCEN = 0x01;
constexpr std::uint32_t HIB_CALCTL_24HOUR_CALENDAR = 0x5;
constexpr std::uint32_t HIB_INT_RTCALT0 = 0x1;
constexpr std::uint32_t SYSCTL_RCGCHIB = 0x400FE614;
constexpr std::uint32_t SYSCTL_PRHIB = 0x400FEA14;

constexpr std::uint32_t TimeWord(std::uint32_t ui32Hour, std::uint32_t ui32Minute, std::uint32_t ui32Second)
{
    return ui32Hour << 16 | ui32Minute << 8 | ui32Second;
}

// Each write to the module waits until it has reached the slow clock domain.
void HibWrite(std::uint32_t ui32Offset, std::uint32_t ui32Value)
{
    while ((HWREG(HIB_BASE + HIB_CTL) & HIB_CTL_WRC) == 0)
    {
    }
    HWREG(HIB_BASE + ui32Offset) = ui32Value;
}
}  // namespace

volatile std::uint32_t g_ui32Alarms;
volatile std::uint32_t g_ui32AlarmTime;

extern "C" void HibernateISR()
{
    HibWrite(HIB_IC, HIB_INT_RTCALT0);
    g_ui32AlarmTime = HWREG(HIB_BASE + HIB_CAL0);
    g_ui32Alarms = g_ui32Alarms + 1;
}

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCHIB, SYSCTL_PRHIB, 1);
    HibWrite(HIB_CTL, HIB_CTL_CLK32EN);
    HibWrite(HIB_CTL, HIB_CTL_CLK32EN | HIB_CTL_RTCEN);
    HibWrite(HIB_CALCTL, HIB_CALCTL_24HOUR_CALENDAR);
    HibWrite(HIB_LOCK, HIB_LOCK_KEY);
    HibWrite(HIB_CALLD1, 6u << 24 | 18u << 16 | 11u << 8 | 24u);  // a Saturday
    HibWrite(HIB_CALLD0, TimeWord(13, 38, 0));
    HibWrite(HIB_LOCK, 0);
    HibWrite(HIB_CALM0, TimeWord(13, 38, 2));
    HibWrite(HIB_CALM1, 24);
    HibWrite(HIB_IM, HIB_INT_RTCALT0);
    IntEnable(INT_HIBERNATE);
    while (g_ui32Alarms == 0)
    {
        WaitForInterrupt();
    }
    for (;;)
    {
        WaitForInterrupt();
    }
}
