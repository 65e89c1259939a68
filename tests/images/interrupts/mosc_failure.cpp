// The main oscillator failing under a clock at 120 MHz from the PLL on the
// 25 MHz crystal, with clock validation on: the failure resets the device
// (the start after it keeps SYSCTL_RESC), or, built with MOSC_INTERRUPT,
// raises system control's interrupt, whose handler keeps the raw status and
// clears it while the clock falls back to the precision oscillator.

#include <cstdint>

#include "driverlib/sysctl.h"
#include "test_images.h"

namespace
{
constexpr std::uint32_t SYSCTL_RIS = 0x400FE050;
constexpr std::uint32_t SYSCTL_IMC = 0x400FE054;
constexpr std::uint32_t SYSCTL_MISC = 0x400FE058;
constexpr std::uint32_t SYSCTL_MOSCCTL = 0x400FE07C;
constexpr std::uint32_t SYSCTL_MOSCCTL_CVAL = 0x1;
constexpr std::uint32_t SYSCTL_MOSCCTL_MOSCIM = 0x2;
constexpr std::uint32_t SYSCTL_INT_MOSC_FAIL = 0x8;
constexpr std::uint32_t SYSCTL_RESC_MOSCFAIL = 1u << 16;
constexpr std::uint32_t CLOCK_CONFIG = SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480;
}  // namespace

volatile std::uint32_t g_ui32Clock;
volatile std::uint32_t g_ui32Causes;
volatile std::uint32_t g_ui32Failures;
volatile std::uint32_t g_ui32RawAtFailure;

extern "C" void SysCtlISR()
{
    g_ui32RawAtFailure = HWREG(SYSCTL_RIS);
    HWREG(SYSCTL_MISC) = SYSCTL_INT_MOSC_FAIL;
    g_ui32Failures = g_ui32Failures + 1;
}

int main()
{
    g_ui32Causes = HWREG(SYSCTL_RESC);
    HWREG(SYSCTL_RESC) = 0;
    if ((g_ui32Causes & SYSCTL_RESC_MOSCFAIL) == 0)
    {
        g_ui32Clock = SysCtlClockFreqSet(CLOCK_CONFIG, 120000000);
#ifdef MOSC_INTERRUPT
        HWREG(SYSCTL_IMC) = SYSCTL_INT_MOSC_FAIL;
        IntEnable(INT_SYSCTL);
        HWREG(SYSCTL_MOSCCTL) = HWREG(SYSCTL_MOSCCTL) | SYSCTL_MOSCCTL_CVAL | SYSCTL_MOSCCTL_MOSCIM;
#else
        HWREG(SYSCTL_MOSCCTL) = HWREG(SYSCTL_MOSCCTL) | SYSCTL_MOSCCTL_CVAL;
#endif
    }
    for (;;)
    {
        WaitForInterrupt();
    }
}
