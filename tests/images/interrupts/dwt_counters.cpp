// The data watchpoint and trace unit as firmware uses it: the cycle counter
// across a delay of g_ui32Iterations passes (the harness sets the count, and
// g_ui32FromPll the clock: 16 MHz from reset or 120 MHz from the PLL), then
// comparator 0 on the writes of g_ui32Watched, taken by DebugMonISR when
// g_ui32Monitor asks for DEMCR.MON_EN, else a stop as at a watchpoint. The
// image ends in DwtDone.

#include <cstdint>

#include "core_units.h"
#include "driverlib/sysctl.h"

extern "C" {
// In flash (a volatile constant would go to .data), where the harness patches them.
__attribute__((used, section(".rodata.iterations"))) extern const volatile std::uint32_t g_ui32Iterations = 1000;
__attribute__((used, section(".rodata.monitor"))) extern const volatile std::uint32_t g_ui32Monitor = 0;
// Not 0: the delay runs at 120 MHz from the PLL, with the flash's wait states.
__attribute__((used, section(".rodata.pll"))) extern const volatile std::uint32_t g_ui32FromPll = 0;
}
volatile std::uint32_t g_ui32Cycles;
volatile std::uint32_t g_ui32Watched;
volatile std::uint32_t g_ui32MonitorHits;
volatile std::uint32_t g_ui32Function;

// Three cycles a pass, as the driver library's delay.
extern "C" __attribute__((naked, noinline)) void CoreUnitsDelay(std::uint32_t)
{
    __asm volatile(
        "1: subs r0, #1 \n"
        "   bne 1b      \n"
        "   bx lr       \n");
}

extern "C" __attribute__((noinline)) void DwtDone() { __asm volatile("" ::: "memory"); }

extern "C" void DebugMonISR()
{
    g_ui32MonitorHits = g_ui32MonitorHits + 1;
    g_ui32Function = HWREG(DWT_FUNCTION0);
}

int main()
{
    if (g_ui32FromPll)
    {
        SysCtlClockFreqSet(SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
    }
    HWREG(DEMCR) = DEMCR_TRCENA | (g_ui32Monitor ? DEMCR_MON_EN : 0);
    const std::uint32_t ui32Iterations = g_ui32Iterations;
    HWREG(DWT_CYCCNT) = 0;
    HWREG(DWT_CTRL) = HWREG(DWT_CTRL) | DWT_CTRL_CYCCNTENA;
    const std::uint32_t ui32Start = HWREG(DWT_CYCCNT);
    CoreUnitsDelay(ui32Iterations);
    g_ui32Cycles = HWREG(DWT_CYCCNT) - ui32Start;

    HWREG(DWT_COMP0) = reinterpret_cast<std::uint32_t>(&g_ui32Watched);
    HWREG(DWT_MASK0) = 2;
    HWREG(DWT_FUNCTION0) = DWT_FUNCTION_WRITE;
    g_ui32Watched = 1;
    g_ui32Watched = 2;
    DwtDone();
    for (;;)
    {
    }
}
