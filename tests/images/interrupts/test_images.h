// What the interrupt test images share: the registers they use, by address,
// and the interrupt numbers of their handlers.
#pragma once

#include <cstdint>

// Interrupt numbers: UART0, SSI0, I2C0, GPIO port J, timers 0 to 3 and 5, the watchdogs, the
// hibernation module, and three lines no block drives on this board that the
// images pend from software.
constexpr unsigned INT_UART0 = 5;
constexpr unsigned INT_SSI0 = 7;
constexpr unsigned INT_I2C0 = 8;
constexpr unsigned INT_WATCHDOG = 18;
constexpr unsigned INT_TIMER0A = 19;
constexpr unsigned INT_TIMER1A = 21;
constexpr unsigned INT_TIMER1B = 22;
constexpr unsigned INT_TIMER2A = 23;
constexpr unsigned INT_SYSCTL = 28;
constexpr unsigned INT_TIMER3B = 36;
constexpr unsigned INT_TIMER5B = 66;
constexpr unsigned INT_HIBERNATE = 41;
constexpr unsigned INT_LOW = 10;
constexpr unsigned INT_MIDDLE = 11;
constexpr unsigned INT_HIGH = 12;
constexpr unsigned INT_GPIOJ = 51;

inline volatile std::uint32_t& HWREG(std::uint32_t ui32Address)
{
    return *reinterpret_cast<volatile std::uint32_t*>(ui32Address);
}

inline volatile std::uint8_t& HWREGB(std::uint32_t ui32Address)
{
    return *reinterpret_cast<volatile std::uint8_t*>(ui32Address);
}

// The system control space.
constexpr std::uint32_t NVIC_ST_CTRL = 0xE000E010;
constexpr std::uint32_t NVIC_ST_RELOAD = 0xE000E014;
constexpr std::uint32_t NVIC_ST_CURRENT = 0xE000E018;
constexpr std::uint32_t NVIC_EN0 = 0xE000E100;
constexpr std::uint32_t NVIC_DIS0 = 0xE000E180;
constexpr std::uint32_t NVIC_PEND0 = 0xE000E200;
constexpr std::uint32_t NVIC_PRI0 = 0xE000E400;
constexpr std::uint32_t NVIC_APINT = 0xE000ED0C;
constexpr std::uint32_t NVIC_SYS_PRI3 = 0xE000ED20;
constexpr std::uint32_t NVIC_ST_CTRL_ENABLE_ALL = 0x7;  // processor clock, interrupt, enable

inline void IntEnable(unsigned uiInterrupt)
{
    HWREG(NVIC_EN0 + 4 * (uiInterrupt / 32)) = 1u << (uiInterrupt % 32);
}

inline void IntDisable(unsigned uiInterrupt)
{
    HWREG(NVIC_DIS0 + 4 * (uiInterrupt / 32)) = 1u << (uiInterrupt % 32);
}

inline void IntPend(unsigned uiInterrupt)
{
    HWREG(NVIC_PEND0 + 4 * (uiInterrupt / 32)) = 1u << (uiInterrupt % 32);
}

inline void IntPrioritySet(unsigned uiInterrupt, std::uint8_t ui8Priority)
{
    HWREGB(NVIC_PRI0 + uiInterrupt) = ui8Priority;
}

// The system clock and peripheral power.
constexpr std::uint32_t SYSCTL_RESC = 0x400FE05C;
constexpr std::uint32_t SYSCTL_RCGCWD = 0x400FE600;
constexpr std::uint32_t SYSCTL_RCGCTIMER = 0x400FE604;
constexpr std::uint32_t SYSCTL_RCGCGPIO = 0x400FE608;
constexpr std::uint32_t SYSCTL_RCGCUART = 0x400FE618;
constexpr std::uint32_t SYSCTL_RCGCSSI = 0x400FE61C;
constexpr std::uint32_t SYSCTL_RCGCI2C = 0x400FE620;
constexpr std::uint32_t SYSCTL_PRWD = 0x400FEA00;
constexpr std::uint32_t SYSCTL_PRTIMER = 0x400FEA04;
constexpr std::uint32_t SYSCTL_PRGPIO = 0x400FEA08;
constexpr std::uint32_t SYSCTL_PRUART = 0x400FEA18;
constexpr std::uint32_t SYSCTL_PRSSI = 0x400FEA1C;
constexpr std::uint32_t SYSCTL_PRI2C = 0x400FEA20;

inline void PeripheralPowerOn(std::uint32_t ui32Gate, std::uint32_t ui32Ready, std::uint32_t ui32Bit)
{
    HWREG(ui32Gate) = HWREG(ui32Gate) | ui32Bit;
    while ((HWREG(ui32Ready) & ui32Bit) == 0)
    {
    }
}

// The 16/32-bit timers: two of the blocks, their registers and the bits the
// images use.
constexpr std::uint32_t TIMER0_BASE = 0x40030000;
constexpr std::uint32_t TIMER1_BASE = 0x40031000;
constexpr std::uint32_t TIMER_CFG = 0x000;
constexpr std::uint32_t TIMER_TAMR = 0x004;
constexpr std::uint32_t TIMER_TBMR = 0x008;
constexpr std::uint32_t TIMER_CTL = 0x00C;
constexpr std::uint32_t TIMER_IMR = 0x018;
constexpr std::uint32_t TIMER_ICR = 0x024;
constexpr std::uint32_t TIMER_TAILR = 0x028;
constexpr std::uint32_t TIMER_TBILR = 0x02C;
constexpr std::uint32_t TIMER_TAMATCHR = 0x030;
constexpr std::uint32_t TIMER_TAPR = 0x038;
constexpr std::uint32_t TIMER_TBPR = 0x03C;
constexpr std::uint32_t TIMER_TAR = 0x048;
constexpr std::uint32_t TIMER_TBR = 0x04C;
constexpr std::uint32_t TIMER_CC = 0xFC8;
constexpr std::uint32_t TIMER_CFG_32_BIT = 0x0;
constexpr std::uint32_t TIMER_CFG_RTC = 0x1;
constexpr std::uint32_t TIMER_CFG_16_BIT = 0x4;
constexpr std::uint32_t TIMER_MR_ONE_SHOT = 0x1;
constexpr std::uint32_t TIMER_MR_PERIODIC = 0x2;
constexpr std::uint32_t TIMER_MR_COUNT_UP = 0x10;
constexpr std::uint32_t TIMER_CTL_TAEN = 0x001;
constexpr std::uint32_t TIMER_CTL_TBEN = 0x100;
constexpr std::uint32_t TIMER_INT_TATO = 0x001;
constexpr std::uint32_t TIMER_INT_TBTO = 0x100;
constexpr std::uint32_t SYSCTL_SCGCTIMER = 0x400FE704;

inline void WaitForInterrupt() { __asm volatile("wfi"); }
inline void InterruptsOff() { __asm volatile("cpsid i" ::: "memory"); }
inline void InterruptsOn() { __asm volatile("cpsie i" ::: "memory"); }
inline void BasePrioritySet(std::uint32_t ui32Priority) { __asm volatile("msr basepri, %0" ::"r"(ui32Priority) : "memory"); }
