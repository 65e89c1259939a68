// PJ0 (the board's user switch, pulled up) as an input whose falling edges
// interrupt: the handler counts them and keeps the pin's level as it read
// it. The main program sleeps in WFI.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t GPIOJ_BASE = 0x4003D000;
constexpr std::uint32_t GPIO_DATA_PIN0 = 0x004;  // the masked data address of pin 0
constexpr std::uint32_t GPIO_IS = 0x404;
constexpr std::uint32_t GPIO_IBE = 0x408;
constexpr std::uint32_t GPIO_IEV = 0x40C;
constexpr std::uint32_t GPIO_IM = 0x410;
constexpr std::uint32_t GPIO_ICR = 0x41C;
constexpr std::uint32_t GPIO_PUR = 0x510;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t PIN0 = 0x01;
constexpr std::uint32_t RCGC_GPIOJ = 1u << 8;
constexpr std::uint32_t SYSCTL_SCGCGPIO = 0x400FE708;  // the ports' clocks while the core sleeps
}  // namespace

volatile std::uint32_t g_ui32Edges;
volatile std::uint32_t g_ui32Level = 0xFF;

extern "C" void GpioJISR()
{
    HWREG(GPIOJ_BASE + GPIO_ICR) = PIN0;
    g_ui32Edges = g_ui32Edges + 1;
    g_ui32Level = HWREG(GPIOJ_BASE + GPIO_DATA_PIN0);
}

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOJ);
    HWREG(SYSCTL_SCGCGPIO) = RCGC_GPIOJ;  // its edges seen while the core sleeps
    HWREG(GPIOJ_BASE + GPIO_DEN) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_PUR) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_IS) = 0;
    HWREG(GPIOJ_BASE + GPIO_IBE) = 0;
    HWREG(GPIOJ_BASE + GPIO_IEV) = 0;
    HWREG(GPIOJ_BASE + GPIO_ICR) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_IM) = PIN0;
    IntEnable(INT_GPIOJ);
    for (;;)
    {
        WaitForInterrupt();
    }
}
