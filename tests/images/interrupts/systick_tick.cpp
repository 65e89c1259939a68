// SysTick at 1 kHz from the processor clock: the handler counts ticks. The
// image runs at TICK_CLOCK_HZ (16 MHz, the clock at reset, or 120 MHz from
// the PLL) and waits in WFI between ticks, or, with g_ui32Sleep cleared
// before it gets there, counts passes of a busy loop that the ticks preempt.

#include <cstdint>

#include "driverlib/sysctl.h"
#include "test_images.h"

namespace
{
constexpr std::uint32_t TICK_RATE_HZ = 1000;
constexpr std::uint32_t CLOCK_CONFIG = SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480;
constexpr std::uint32_t RESET_CLOCK_HZ = 16000000;
}  // namespace

volatile std::uint32_t g_ui32Ticks;
volatile std::uint32_t g_ui32Sleep = 1;
volatile std::uint32_t g_ui32Spins;
volatile std::uint32_t g_ui32Clock = RESET_CLOCK_HZ;

extern "C" void SysTickISR()
{
    g_ui32Ticks = g_ui32Ticks + 1;
}

int main()
{
    if (TICK_CLOCK_HZ != RESET_CLOCK_HZ)
    {
        g_ui32Clock = SysCtlClockFreqSet(CLOCK_CONFIG, TICK_CLOCK_HZ);
    }
    HWREG(NVIC_ST_RELOAD) = g_ui32Clock / TICK_RATE_HZ - 1;
    HWREG(NVIC_ST_CURRENT) = 0;
    HWREG(NVIC_ST_CTRL) = NVIC_ST_CTRL_ENABLE_ALL;
    for (;;)
    {
        if (g_ui32Sleep)
        {
            WaitForInterrupt();
        }
        else
        {
            g_ui32Spins = g_ui32Spins + 1;
        }
    }
}
