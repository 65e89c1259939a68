// Resets, counted in a .noinit mark that survives them: the first start (at
// power-on) sets watchdog 0 to 100 ms with its reset enabled and sleeps; the
// handler counts the interrupt, leaves it raised (so the second time-out
// resets the board) and disables it at the controller, where its level
// would enter the handler again at once. The second start asks for a software reset (AIRCR
// SYSRESETREQ); the third stays. Each start keeps SYSCTL_RESC as it found it
// and clears it. Built with WATCHDOG_NMI the watchdog raises the NMI instead
// (WDT_CTL's interrupt type), which pends once as the interrupt rises.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t WATCHDOG0_BASE = 0x40000000;
constexpr std::uint32_t WDT_LOAD = 0x000;
constexpr std::uint32_t WDT_CTL = 0x008;
constexpr std::uint32_t WDT_CTL_INTEN = 0x1;
constexpr std::uint32_t WDT_CTL_RESEN = 0x2;
#ifdef WATCHDOG_NMI
constexpr std::uint32_t WDT_CTL_TYPE = 0x4;
#else
constexpr std::uint32_t WDT_CTL_TYPE = 0x0;
#endif
constexpr std::uint32_t RCGC_WATCHDOG0 = 1u << 0;
constexpr std::uint32_t NVIC_APINT_RESET = 0x05FA0004;  // the key and SYSRESETREQ
constexpr std::uint32_t MARK = 0x600DB007;
constexpr std::uint32_t MAX_STARTS = 4;
}  // namespace

__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32Mark;
__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32Starts;
__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32WatchdogInterrupts;
__attribute__((section(".noinit"))) volatile std::uint32_t g_pui32Causes[MAX_STARTS];
volatile std::uint32_t g_ui32Done;

extern "C" void WatchdogISR()
{
    g_ui32WatchdogInterrupts = g_ui32WatchdogInterrupts + 1;
    IntDisable(INT_WATCHDOG);
}

extern "C" void NmiISR() { g_ui32WatchdogInterrupts = g_ui32WatchdogInterrupts + 1; }

int main()
{
    if (g_ui32Mark != MARK)
    {
        g_ui32Mark = MARK;
        g_ui32Starts = 0;
        g_ui32WatchdogInterrupts = 0;
    }
    const std::uint32_t ui32Start = g_ui32Starts;
    g_ui32Starts = ui32Start + 1;
    if (ui32Start < MAX_STARTS)
    {
        g_pui32Causes[ui32Start] = HWREG(SYSCTL_RESC);
    }
    HWREG(SYSCTL_RESC) = 0;

    if (ui32Start == 0)
    {
        PeripheralPowerOn(SYSCTL_RCGCWD, SYSCTL_PRWD, RCGC_WATCHDOG0);
        HWREG(WATCHDOG0_BASE + WDT_LOAD) = 1600000;
        IntEnable(INT_WATCHDOG);
        HWREG(WATCHDOG0_BASE + WDT_CTL) = WDT_CTL_INTEN | WDT_CTL_RESEN | WDT_CTL_TYPE;
    }
    else if (ui32Start == 1)
    {
        HWREG(NVIC_APINT) = NVIC_APINT_RESET;
    }
    g_ui32Done = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
