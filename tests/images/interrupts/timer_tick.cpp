// Timers at 120 MHz: timer 1 split into two 16-bit periodic timers with
// prescalers, A counting down (the prescaler divides: 10000 counts of 12
// cycles, 1 ms) and B counting up (the prescaler extends the count to 24
// bits: 4 * 65536 + 37855 + 1 cycles, 2.5 ms); half a millisecond after
// A's first time-out, timer 0 as one 32-bit periodic timer of 100 ms. Each
// handler clears its time-out and counts it; the main program sleeps in WFI,
// with the timers' sleep-mode clock gates on so that they count meanwhile.

#include <cstdint>

#include "driverlib/sysctl.h"
#include "test_images.h"

namespace
{
constexpr std::uint32_t RCGC_TIMER0 = 1u << 0;
constexpr std::uint32_t RCGC_TIMER1 = 1u << 1;
constexpr std::uint32_t CLOCK_CONFIG = SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480;
constexpr std::uint32_t CLOCK_HZ = 120000000;
}  // namespace

volatile std::uint32_t g_ui32Clock;
volatile std::uint32_t g_ui32PeriodTicks;
volatile std::uint32_t g_ui32DownTicks;
volatile std::uint32_t g_ui32UpTicks;

extern "C" void Timer0AISR()
{
    HWREG(TIMER0_BASE + TIMER_ICR) = TIMER_INT_TATO;
    g_ui32PeriodTicks = g_ui32PeriodTicks + 1;
}

extern "C" void Timer1AISR()
{
    HWREG(TIMER1_BASE + TIMER_ICR) = TIMER_INT_TATO;
    g_ui32DownTicks = g_ui32DownTicks + 1;
}

extern "C" void Timer1BISR()
{
    HWREG(TIMER1_BASE + TIMER_ICR) = TIMER_INT_TBTO;
    g_ui32UpTicks = g_ui32UpTicks + 1;
}

int main()
{
    g_ui32Clock = SysCtlClockFreqSet(CLOCK_CONFIG, CLOCK_HZ);
    PeripheralPowerOn(SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, RCGC_TIMER0 | RCGC_TIMER1);
    HWREG(SYSCTL_SCGCTIMER) = RCGC_TIMER0 | RCGC_TIMER1;
    IntPrioritySet(INT_TIMER0A, 0x00);
    IntPrioritySet(INT_TIMER1A, 0x20);
    IntPrioritySet(INT_TIMER1B, 0x40);

    HWREG(TIMER1_BASE + TIMER_CFG) = TIMER_CFG_16_BIT;
    HWREG(TIMER1_BASE + TIMER_TAMR) = TIMER_MR_PERIODIC;
    HWREG(TIMER1_BASE + TIMER_TAILR) = 9999;
    HWREG(TIMER1_BASE + TIMER_TAPR) = 11;
    HWREG(TIMER1_BASE + TIMER_TBMR) = TIMER_MR_PERIODIC | TIMER_MR_COUNT_UP;
    HWREG(TIMER1_BASE + TIMER_TBILR) = 37855;
    HWREG(TIMER1_BASE + TIMER_TBPR) = 4;
    HWREG(TIMER1_BASE + TIMER_IMR) = TIMER_INT_TATO | TIMER_INT_TBTO;
    IntEnable(INT_TIMER1A);
    IntEnable(INT_TIMER1B);
    HWREG(TIMER1_BASE + TIMER_CTL) = TIMER_CTL_TAEN | TIMER_CTL_TBEN;

    while (g_ui32DownTicks == 0)
    {
        WaitForInterrupt();
    }
    SysCtlDelay(CLOCK_HZ / 2000 / 3);

    HWREG(TIMER0_BASE + TIMER_CFG) = TIMER_CFG_32_BIT;
    HWREG(TIMER0_BASE + TIMER_TAMR) = TIMER_MR_PERIODIC;
    HWREG(TIMER0_BASE + TIMER_TAILR) = CLOCK_HZ / 10 - 1;
    HWREG(TIMER0_BASE + TIMER_IMR) = TIMER_INT_TATO;
    IntEnable(INT_TIMER0A);
    HWREG(TIMER0_BASE + TIMER_CTL) = TIMER_CTL_TAEN;
    for (;;)
    {
        WaitForInterrupt();
    }
}
