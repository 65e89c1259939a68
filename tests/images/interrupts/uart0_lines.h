// UART0 on PA0 (receive) and PA1 (transmit) for the interrupt test images:
// its registers, its start at 115200 baud from the 16 MHz clock at reset, and
// a byte sent once the transmit FIFO has room.
#pragma once

#include <cstdint>

#include "test_images.h"

constexpr std::uint32_t GPIOA_BASE = 0x40004000;
constexpr std::uint32_t UART0_BASE = 0x4000C000;
constexpr std::uint32_t GPIO_AFSEL = 0x420;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_PCTL = 0x52C;
constexpr std::uint32_t PINS_UART0 = 0x03;  // PA0 receive, PA1 transmit
constexpr std::uint32_t PCTL_UART0 = 0x11;
constexpr std::uint32_t UART_DR = 0x000;
constexpr std::uint32_t UART_RSR = 0x004;
constexpr std::uint32_t UART_FR = 0x018;
constexpr std::uint32_t UART_IBRD = 0x024;
constexpr std::uint32_t UART_FBRD = 0x028;
constexpr std::uint32_t UART_LCRH = 0x02C;
constexpr std::uint32_t UART_CTL = 0x030;
constexpr std::uint32_t UART_IM = 0x038;
constexpr std::uint32_t UART_RIS = 0x03C;
constexpr std::uint32_t UART_ICR = 0x044;
constexpr std::uint32_t UART_FR_BUSY = 0x08;
constexpr std::uint32_t UART_FR_RXFE = 0x10;
constexpr std::uint32_t UART_FR_TXFF = 0x20;
constexpr std::uint32_t UART_CTL_ON = 0x301;  // receive, transmit, UART enable
constexpr std::uint32_t UART_INT_RX = 0x10;
constexpr std::uint32_t UART_INT_RX_TIMEOUT = 0x40;
constexpr std::uint32_t UART0_DIVISOR_INTEGER = 8;  // 16 MHz / (16 x 115200) = 8 + 44/64
constexpr std::uint32_t UART0_DIVISOR_FRACTION = 44;
constexpr std::uint32_t RCGC_UART0 = 0x01;
constexpr std::uint32_t SYSCTL_SCGCUART = 0x400FE718;  // the UARTs' clocks while the core sleeps
constexpr std::uint32_t RCGC_GPIOA = 0x01;

// Port A and UART0 powered, the pins handed to the UART, the divisor and
// the line control, then UARTCTL.
inline void Uart0Start(std::uint32_t ui32LineControl, std::uint32_t ui32Control)
{
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOA);
    PeripheralPowerOn(SYSCTL_RCGCUART, SYSCTL_PRUART, RCGC_UART0);
    HWREG(GPIOA_BASE + GPIO_AFSEL) = PINS_UART0;
    HWREG(GPIOA_BASE + GPIO_DEN) = PINS_UART0;
    HWREG(GPIOA_BASE + GPIO_PCTL) = PCTL_UART0;
    HWREG(UART0_BASE + UART_IBRD) = UART0_DIVISOR_INTEGER;
    HWREG(UART0_BASE + UART_FBRD) = UART0_DIVISOR_FRACTION;
    HWREG(UART0_BASE + UART_LCRH) = ui32LineControl;
    HWREG(UART0_BASE + UART_CTL) = ui32Control;
}

inline void Uart0Put(char cByte)
{
    while (HWREG(UART0_BASE + UART_FR) & UART_FR_TXFF)
    {
    }
    HWREG(UART0_BASE + UART_DR) = static_cast<std::uint8_t>(cByte);
}
