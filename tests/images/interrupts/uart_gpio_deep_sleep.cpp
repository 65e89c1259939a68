// UART0's receive interrupt and a falling edge on PJ0 (the user switch,
// pulled up), the core in deep sleep (SCR.SLEEPDEEP) until either comes.
// g_ui32DeepSleepGates says which blocks keep their clock in deep sleep:
// bit 0 UART0 (SYSCTL_DCGCUART bit 0), bit 1 port J (SYSCTL_DCGCGPIO bit 8).
// A block without its gate neither receives nor sees the edge, so it cannot
// wake the core.

#include <cstdint>

#include "uart0_lines.h"

namespace
{
constexpr std::uint32_t SYSCTL_DCGCGPIO = 0x400FE808;
constexpr std::uint32_t SYSCTL_DCGCUART = 0x400FE818;
constexpr std::uint32_t NVIC_SYS_CTRL = 0xE000ED10;
constexpr std::uint32_t NVIC_SYS_CTRL_SLEEPDEEP = 0x4;
constexpr std::uint32_t GPIOJ_BASE = 0x4003D000;
constexpr std::uint32_t GPIO_IM = 0x410;
constexpr std::uint32_t GPIO_ICR = 0x41C;
constexpr std::uint32_t GPIO_PUR = 0x510;
constexpr std::uint32_t PIN0 = 0x01;
constexpr std::uint32_t RCGC_GPIOJ = 1u << 8;
}  // namespace

volatile std::uint32_t g_ui32DeepSleepGates;
volatile std::uint32_t g_ui32Received;  // the byte, plus 0x100 once one came
volatile std::uint32_t g_ui32Edges;

extern "C" void Uart0ISR()
{
    HWREG(UART0_BASE + UART_ICR) = UART_INT_RX | UART_INT_RX_TIMEOUT;
    while (!(HWREG(UART0_BASE + UART_FR) & UART_FR_RXFE))
    {
        g_ui32Received = 0x100 | (HWREG(UART0_BASE + UART_DR) & 0xFF);
    }
}

extern "C" void GpioJISR()
{
    HWREG(GPIOJ_BASE + GPIO_ICR) = PIN0;
    g_ui32Edges = g_ui32Edges + 1;
}

int main()
{
    Uart0Start(0x60, UART_CTL_ON);  // 8N1, no FIFOs: each byte interrupts
    HWREG(UART0_BASE + UART_IM) = UART_INT_RX;
    IntEnable(INT_UART0);
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOJ);
    HWREG(GPIOJ_BASE + GPIO_DEN) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_PUR) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_ICR) = PIN0;
    HWREG(GPIOJ_BASE + GPIO_IM) = PIN0;  // falling edges (GPIO_IS, IBE, IEV at reset)
    IntEnable(INT_GPIOJ);
    HWREG(SYSCTL_DCGCUART) = g_ui32DeepSleepGates & 1;
    HWREG(SYSCTL_DCGCGPIO) = (g_ui32DeepSleepGates & 2) ? RCGC_GPIOJ : 0;
    HWREG(NVIC_SYS_CTRL) = HWREG(NVIC_SYS_CTRL) | NVIC_SYS_CTRL_SLEEPDEEP;
    for (;;)
    {
        WaitForInterrupt();
    }
}
