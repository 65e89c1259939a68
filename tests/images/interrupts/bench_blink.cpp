// The bench board's image (boards/bench-board.dts): the PLL at 120 MHz from
// the board's 16 MHz crystal, then its two LEDs blinking in turn, the status
// LED on PF4 (lit while the pin is low) and the activity LED on PF0, each
// lit for about 100 ms.

#include <cstdint>

#include "driverlib/sysctl.h"
#include "test_images.h"

namespace
{
constexpr std::uint32_t GPIOF_BASE = 0x40025000;
constexpr std::uint32_t GPIO_DATA_PINS = 0x044;  // the masked data address of pins 0 and 4
constexpr std::uint32_t GPIO_DIR = 0x400;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t PIN0 = 0x01;
constexpr std::uint32_t PIN4 = 0x10;
constexpr std::uint32_t RCGC_GPIOF = 1u << 5;

constexpr std::uint32_t BENCH_XTAL_16MHZ = 21u << 6;  // crystal index 21
constexpr std::uint32_t BENCH_CLOCK_HZ = 120000000;
// Three cycles a loop: 100 ms at 120 MHz.
constexpr std::uint32_t BENCH_HALF_PERIOD_LOOPS = BENCH_CLOCK_HZ / 30;
}  // namespace

int main()
{
    SysCtlClockFreqSet(BENCH_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, BENCH_CLOCK_HZ);
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOF);
    HWREG(GPIOF_BASE + GPIO_DIR) = PIN0 | PIN4;
    HWREG(GPIOF_BASE + GPIO_DEN) = PIN0 | PIN4;
    for (;;)
    {
        HWREG(GPIOF_BASE + GPIO_DATA_PINS) = 0;  // status lit, activity dark
        SysCtlDelay(BENCH_HALF_PERIOD_LOOPS);
        HWREG(GPIOF_BASE + GPIO_DATA_PINS) = PIN0 | PIN4;  // status dark, activity lit
        SysCtlDelay(BENCH_HALF_PERIOD_LOOPS);
    }
}
