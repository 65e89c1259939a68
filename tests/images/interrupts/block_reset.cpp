// A block reset through the software-reset bank, and SRAM as power-on left
// it: UART0 and UART1 get a baud divisor each; UART0 is held in reset
// (SYSCTL_SRUART bit 0) and let go, and the image keeps what it read: the
// ready bits while UART0 was held, both divisors after, and a .noinit word
// that nothing ever writes. It ends in a branch to itself.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t UART0_BASE = 0x4000C000;
constexpr std::uint32_t UART1_BASE = 0x4000D000;
constexpr std::uint32_t UART_IBRD = 0x024;
constexpr std::uint32_t SYSCTL_SRUART = 0x400FE518;
constexpr std::uint32_t RCGC_UART0 = 1u << 0;
constexpr std::uint32_t RCGC_UART1 = 1u << 1;
}  // namespace

__attribute__((section(".noinit"))) volatile std::uint32_t g_ui32NeverWritten;
volatile std::uint32_t g_ui32PowerOnWord;
volatile std::uint32_t g_ui32ReadyWhileHeld;
volatile std::uint32_t g_ui32Uart0Divisor;
volatile std::uint32_t g_ui32Uart1Divisor;

int main()
{
    g_ui32PowerOnWord = g_ui32NeverWritten;
    PeripheralPowerOn(SYSCTL_RCGCUART, SYSCTL_PRUART, RCGC_UART0 | RCGC_UART1);
    HWREG(UART0_BASE + UART_IBRD) = 8;
    HWREG(UART1_BASE + UART_IBRD) = 9;

    HWREG(SYSCTL_SRUART) = RCGC_UART0;
    g_ui32ReadyWhileHeld = HWREG(SYSCTL_PRUART);
    HWREG(SYSCTL_SRUART) = 0;
    while ((HWREG(SYSCTL_PRUART) & RCGC_UART0) == 0)
    {
    }
    g_ui32Uart0Divisor = HWREG(UART0_BASE + UART_IBRD);
    g_ui32Uart1Divisor = HWREG(UART1_BASE + UART_IBRD);
    for (;;)
    {
    }
}
