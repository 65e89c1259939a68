// UART0 at 115200 baud 8N1 from the 16 MHz clock at reset with its FIFOs on:
// the receive interrupt (the FIFO at its level) and the receive timeout (data
// left in it on a quiet line) run the handler, which sends every byte back.
// The main program says "irq echo" and sleeps in WFI.

#include <cstdint>

#include "uart0_lines.h"

namespace
{
constexpr std::uint32_t UART_LCRH_8_BITS_FIFO = 0x70;
}  // namespace

volatile std::uint32_t g_ui32Echoed;

extern "C" void Uart0ISR()
{
    HWREG(UART0_BASE + UART_ICR) = UART_INT_RX | UART_INT_RX_TIMEOUT;
    while ((HWREG(UART0_BASE + UART_FR) & UART_FR_RXFE) == 0)
    {
        Uart0Put(static_cast<char>(HWREG(UART0_BASE + UART_DR)));
        g_ui32Echoed = g_ui32Echoed + 1;
    }
}

int main()
{
    Uart0Start(UART_LCRH_8_BITS_FIFO, UART_CTL_ON);
    HWREG(SYSCTL_SCGCUART) = RCGC_UART0;  // it receives while the core sleeps
    for (const char* pcText = "irq echo\r\n"; *pcText; ++pcText)
    {
        Uart0Put(*pcText);
    }
    HWREG(UART0_BASE + UART_IM) = UART_INT_RX | UART_INT_RX_TIMEOUT;
    IntEnable(INT_UART0);
    for (;;)
    {
        WaitForInterrupt();
    }
}
