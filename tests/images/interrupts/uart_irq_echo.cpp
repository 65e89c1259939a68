// UART0 at 115200 baud 8N1 from the 16 MHz clock at reset with its FIFOs on:
// the receive interrupt (the FIFO at its level) and the receive timeout (data
// left in it on a quiet line) run the handler, which sends every byte back.
// The main program says "irq echo" and sleeps in WFI.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t GPIOA_BASE = 0x40004000;
constexpr std::uint32_t UART0_BASE = 0x4000C000;
constexpr std::uint32_t GPIO_AFSEL = 0x420;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_PCTL = 0x52C;
constexpr std::uint32_t PINS_UART0 = 0x03;  // PA0 receive, PA1 transmit
constexpr std::uint32_t PCTL_UART0 = 0x11;
constexpr std::uint32_t UART_DR = 0x000;
constexpr std::uint32_t UART_FR = 0x018;
constexpr std::uint32_t UART_IBRD = 0x024;
constexpr std::uint32_t UART_FBRD = 0x028;
constexpr std::uint32_t UART_LCRH = 0x02C;
constexpr std::uint32_t UART_CTL = 0x030;
constexpr std::uint32_t UART_IM = 0x038;
constexpr std::uint32_t UART_ICR = 0x044;
constexpr std::uint32_t UART_FR_RXFE = 0x10;
constexpr std::uint32_t UART_FR_TXFF = 0x20;
constexpr std::uint32_t UART_LCRH_8_BITS_FIFO = 0x70;
constexpr std::uint32_t UART_CTL_ON = 0x301;      // receive, transmit, UART enable
constexpr std::uint32_t UART_INT_RX = 0x10;
constexpr std::uint32_t UART_INT_RX_TIMEOUT = 0x40;
constexpr std::uint32_t DIVISOR_INTEGER = 8;      // 16 MHz / (16 x 115200) = 8 + 44/64
constexpr std::uint32_t DIVISOR_FRACTION = 44;
constexpr std::uint32_t RCGC_UART0 = 0x01;
constexpr std::uint32_t RCGC_GPIOA = 0x01;

void Put(char cByte)
{
    while (HWREG(UART0_BASE + UART_FR) & UART_FR_TXFF)
    {
    }
    HWREG(UART0_BASE + UART_DR) = static_cast<std::uint8_t>(cByte);
}
}  // namespace

volatile std::uint32_t g_ui32Echoed;

extern "C" void Uart0ISR()
{
    HWREG(UART0_BASE + UART_ICR) = UART_INT_RX | UART_INT_RX_TIMEOUT;
    while ((HWREG(UART0_BASE + UART_FR) & UART_FR_RXFE) == 0)
    {
        Put(static_cast<char>(HWREG(UART0_BASE + UART_DR)));
        g_ui32Echoed = g_ui32Echoed + 1;
    }
}

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOA);
    PeripheralPowerOn(SYSCTL_RCGCUART, SYSCTL_PRUART, RCGC_UART0);
    HWREG(GPIOA_BASE + GPIO_AFSEL) = PINS_UART0;
    HWREG(GPIOA_BASE + GPIO_DEN) = PINS_UART0;
    HWREG(GPIOA_BASE + GPIO_PCTL) = PCTL_UART0;
    HWREG(UART0_BASE + UART_IBRD) = DIVISOR_INTEGER;
    HWREG(UART0_BASE + UART_FBRD) = DIVISOR_FRACTION;
    HWREG(UART0_BASE + UART_LCRH) = UART_LCRH_8_BITS_FIFO;
    HWREG(UART0_BASE + UART_CTL) = UART_CTL_ON;
    for (const char* pcText = "irq echo\r\n"; *pcText; ++pcText)
    {
        Put(*pcText);
    }
    HWREG(UART0_BASE + UART_IM) = UART_INT_RX | UART_INT_RX_TIMEOUT;
    IntEnable(INT_UART0);
    for (;;)
    {
        WaitForInterrupt();
    }
}
