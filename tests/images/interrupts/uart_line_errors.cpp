// UART0 at 115200 baud 8E1 (even parity) from the 16 MHz clock at reset,
// FIFOs on. First in loopback: "loop" is sent and read back from the
// receiver, each entry of UARTDR with its error bits into g_aui32Looped,
// while PA1 stays idle. Then loopback off, "ready" on PA1, and every byte
// from outside is taken by the receive handler, woken by the receive,
// timeout and error interrupts: UARTDR into g_aui32Received, the raw
// interrupt status at entry into g_aui32Raised, UARTRSR after the read into
// g_aui32Status; the handler clears the interrupts it saw and UARTRSR.

#include <cstdint>

#include "uart0_lines.h"

namespace
{
constexpr std::uint32_t UART_LCRH_8E1_FIFO = 0x76;  // 8 bits, FIFO, even parity
constexpr std::uint32_t UART_CTL_LBE = 0x80;
// Receive, receive timeout, framing, parity, break and overrun.
constexpr std::uint32_t UART_INT_RECEIVE = 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400;
constexpr unsigned RECORDS = 16;

void PutText(const char* pcText)
{
    for (; *pcText; ++pcText)
    {
        Uart0Put(*pcText);
    }
}
}  // namespace

volatile std::uint32_t g_aui32Looped[4];
volatile std::uint32_t g_ui32LoopedCount;
volatile std::uint32_t g_aui32Received[RECORDS];
volatile std::uint32_t g_aui32Raised[RECORDS];
volatile std::uint32_t g_aui32Status[RECORDS];
volatile std::uint32_t g_ui32ReceivedCount;
volatile std::uint32_t g_ui32Ready;

extern "C" void Uart0ISR()
{
    const std::uint32_t ui32Raised = HWREG(UART0_BASE + UART_RIS);
    HWREG(UART0_BASE + UART_ICR) = ui32Raised;
    while ((HWREG(UART0_BASE + UART_FR) & UART_FR_RXFE) == 0 && g_ui32ReceivedCount < RECORDS)
    {
        const std::uint32_t ui32Index = g_ui32ReceivedCount;
        g_aui32Raised[ui32Index] = ui32Raised;
        g_aui32Received[ui32Index] = HWREG(UART0_BASE + UART_DR);
        g_aui32Status[ui32Index] = HWREG(UART0_BASE + UART_RSR);
        HWREG(UART0_BASE + UART_RSR) = 0;
        g_ui32ReceivedCount = ui32Index + 1;
    }
}

int main()
{
    Uart0Start(UART_LCRH_8E1_FIFO, UART_CTL_ON | UART_CTL_LBE);
    HWREG(SYSCTL_SCGCUART) = RCGC_UART0;  // it receives while the core sleeps
    PutText("loop");
    while (g_ui32LoopedCount < 4)
    {
        if ((HWREG(UART0_BASE + UART_FR) & UART_FR_RXFE) == 0)
        {
            g_aui32Looped[g_ui32LoopedCount] = HWREG(UART0_BASE + UART_DR);
            g_ui32LoopedCount = g_ui32LoopedCount + 1;
        }
    }
    while (HWREG(UART0_BASE + UART_FR) & UART_FR_BUSY)
    {
    }
    HWREG(UART0_BASE + UART_CTL) = UART_CTL_ON;
    PutText("ready\r\n");
    HWREG(UART0_BASE + UART_IM) = UART_INT_RECEIVE;
    IntEnable(INT_UART0);
    g_ui32Ready = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
