// UART register offsets (UART0 0x4000C000, UART1 0x4000D000, UART2 0x4000E000).
#ifndef REGISTERS_UART_H
#define REGISTERS_UART_H

#include <cstdint>

constexpr std::uint32_t UART0_BASE = 0x4000C000;
constexpr std::uint32_t UART1_BASE = 0x4000D000;
constexpr std::uint32_t UART2_BASE = 0x4000E000;

constexpr std::uint32_t UART_DATA = 0x000;
constexpr std::uint32_t UART_FLAGS = 0x018;
constexpr std::uint32_t UART_INT_BAUD_DIV = 0x024;
constexpr std::uint32_t UART_FRAC_BAUD_DIV = 0x028;
constexpr std::uint32_t UART_LINE_CTRL = 0x02C;
constexpr std::uint32_t UART_CTRL = 0x030;
constexpr std::uint32_t UART_CLOCK_CONFIG = 0xFC8;

constexpr std::uint32_t UART_FLAGS_BUSY = 0x008;
constexpr std::uint32_t UART_FLAGS_RX_EMPTY = 0x010;
constexpr std::uint32_t UART_FLAGS_TX_FULL = 0x020;
constexpr std::uint32_t UART_FLAGS_TX_EMPTY = 0x080;

constexpr std::uint32_t UART_LINE_CTRL_FIFO_ENABLE = 0x010;
constexpr std::uint32_t UART_CTRL_UART_ENABLE = 0x001;
constexpr std::uint32_t UART_CTRL_HIGH_SPEED = 0x020;  // 8 UART clocks per bit instead of 16
constexpr std::uint32_t UART_CTRL_TX_ENABLE = 0x100;
constexpr std::uint32_t UART_CTRL_RX_ENABLE = 0x200;

// Line format 8 data bits, no parity, one stop bit.
constexpr std::uint32_t UART_LINE_8N1 = 0x60;

#endif
