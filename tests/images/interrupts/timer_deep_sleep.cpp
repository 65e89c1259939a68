// Timer 0 as a 10 ms one-shot timer at 16 MHz, and the core in deep sleep
// (SCR.SLEEPDEEP) until its interrupt: with g_ui32DeepSleepGate set the
// timer keeps its clock in deep sleep (SYSCTL_DCGCTIMER bit 0) and wakes the
// core; without it the timer stops while the core sleeps, and nothing wakes it.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t SYSCTL_DCGCTIMER = 0x400FE804;
constexpr std::uint32_t NVIC_SYS_CTRL = 0xE000ED10;
constexpr std::uint32_t NVIC_SYS_CTRL_SLEEPDEEP = 0x4;
}  // namespace

volatile std::uint32_t g_ui32DeepSleepGate;
volatile std::uint32_t g_ui32Woken;

extern "C" void Timer0AISR()
{
    HWREG(TIMER0_BASE + TIMER_ICR) = TIMER_INT_TATO;
    g_ui32Woken = 1;
}

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, 1);
    if (g_ui32DeepSleepGate)
    {
        HWREG(SYSCTL_DCGCTIMER) = 1;
    }
    HWREG(NVIC_SYS_CTRL) = HWREG(NVIC_SYS_CTRL) | NVIC_SYS_CTRL_SLEEPDEEP;
    HWREG(TIMER0_BASE + TIMER_TAMR) = TIMER_MR_ONE_SHOT;
    HWREG(TIMER0_BASE + TIMER_TAILR) = 160000;
    HWREG(TIMER0_BASE + TIMER_IMR) = TIMER_INT_TATO;
    IntEnable(INT_TIMER0A);
    HWREG(TIMER0_BASE + TIMER_CTL) = 1;
    while (!g_ui32Woken)
    {
        WaitForInterrupt();
    }
    for (;;)
    {
    }
}
