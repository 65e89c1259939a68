// System control: peripheral power, the busy-wait delay and the system clock.
#ifndef DRIVERLIB_SYSCTL_H
#define DRIVERLIB_SYSCTL_H

#include <cstdint>

// Peripheral identifiers: bits 15:8 register offset in the clock-gating and
// ready banks, bits 7:0 the instance's bit.
constexpr std::uint32_t SYSCTL_PERIPH_GPIOA = 0xF0000800;
constexpr std::uint32_t SYSCTL_PERIPH_GPION = 0xF000080C;
constexpr std::uint32_t SYSCTL_PERIPH_HIBERNATE = 0xF0001400;
constexpr std::uint32_t SYSCTL_PERIPH_UART0 = 0xF0001800;
constexpr std::uint32_t SYSCTL_PERIPH_UART1 = 0xF0001801;
constexpr std::uint32_t SYSCTL_PERIPH_UART2 = 0xF0001802;

// Fields of the clock configuration word of SysCtlClockFreqSet.
constexpr std::uint32_t SYSCTL_OSC_MAIN = 0x00000000;
constexpr std::uint32_t SYSCTL_OSC_INT = 0x00000010;
constexpr std::uint32_t SYSCTL_OSC_INT30 = 0x00000030;
constexpr std::uint32_t SYSCTL_OSC_EXT32 = 0x00000038;
constexpr std::uint32_t SYSCTL_XTAL_25MHZ = 0x00000680;  // crystal index 26
constexpr std::uint32_t SYSCTL_USE_PLL = 0x00000000;
constexpr std::uint32_t SYSCTL_USE_OSC = 0x00003800;
constexpr std::uint32_t SYSCTL_CFG_VCO_480 = 0xF1000000;
constexpr std::uint32_t SYSCTL_CFG_VCO_320 = 0xF0000000;
// Field masks of the configuration word.
constexpr std::uint32_t SYSCTL_OSC_SRC_M = 0x00000038;
constexpr std::uint32_t SYSCTL_XTAL_M = 0x000007C0;  // crystal index, bits 10:6
constexpr std::uint32_t SYSCTL_XTAL_S = 6;
constexpr std::uint32_t SYSCTL_USE_OSC_M = 0x00003800;  // any bit set: straight from the oscillator
constexpr std::uint32_t SYSCTL_CFG_VCO_M = 0x07000000;  // VCO index, bits 26:24
constexpr std::uint32_t SYSCTL_CFG_VCO_S = 24;

void SysCtlPeripheralEnable(std::uint32_t ui32Peripheral);
std::uint8_t SysCtlPeripheralReady(std::uint32_t ui32Peripheral);
extern "C" void SysCtlDelay(std::uint32_t ui32Count);
std::uint32_t SysCtlClockFreqSet(std::uint32_t ui32Config, std::uint32_t ui32SysClock);

#endif
