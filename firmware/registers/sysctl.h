// System control block at 0x400FE000.
#ifndef REGISTERS_SYSCTL_H
#define REGISTERS_SYSCTL_H

#include <cstdint>

// Gives the addresses and bit fields behind peripheral power and system clock set-up. The clock
// sources and both divisors share one configuration word, so changing one field there must
// preserve the others.
constexpr std::uint32_t SYSCTL_BASE = 0x400FE000;

constexpr std::uint32_t SYSCTL_DEVICE_ID0 = 0x000;
constexpr std::uint32_t SYSCTL_RAW_INT_STATUS = 0x050;
constexpr std::uint32_t SYSCTL_MAIN_OSC_CTRL = 0x07C;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG = 0x0B0;
constexpr std::uint32_t SYSCTL_MEMORY_TIMING0 = 0x0C0;
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY0 = 0x160;
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY1 = 0x164;
constexpr std::uint32_t SYSCTL_PLL_STATUS = 0x168;
constexpr std::uint32_t SYSCTL_PERIPH_PRESENT_BASE = 0x300;  // one word per peripheral class
// The bank offset is added to bits 15:8 of a peripheral identifier. SYSCTL_PERIPH_UART1,
// 0xF0001801, gives 0x18 and bit 1: its gate is in the word at 0x400FE618, its ready flag in the
// one at 0x400FEA18.
constexpr std::uint32_t SYSCTL_RUN_CLOCK_GATE_BASE = 0x600;  // one word per peripheral class
constexpr std::uint32_t SYSCTL_PERIPH_READY_BASE = 0xA00;    // one word per peripheral class

// SYSCTL_DEVICE_ID0: version (30:28) and class (23:16) of the device.
constexpr std::uint32_t SYSCTL_DEVICE_ID0_CLASS_MASK = 0x70FF0000;
constexpr std::uint32_t SYSCTL_DEVICE_ID0_CLASS_TM4C129 = 0x100A0000;
constexpr std::uint32_t SYSCTL_DEVICE_ID0_CLASS_UNSERVED = 0x10050000;

// SYSCTL_RAW_INT_STATUS
constexpr std::uint32_t SYSCTL_RAW_INT_STATUS_MOSC_POWER_UP = 0x00000100;

// SYSCTL_MAIN_OSC_CTRL
constexpr std::uint32_t SYSCTL_MAIN_OSC_CTRL_NO_CRYSTAL = 0x00000004;
constexpr std::uint32_t SYSCTL_MAIN_OSC_CTRL_POWER_DOWN = 0x00000008;
constexpr std::uint32_t SYSCTL_MAIN_OSC_CTRL_HIGH_RANGE = 0x00000010;

// SYSCTL_RUN_SLEEP_CLOCK_CFG
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_MEM_TIMING_UPDATE = 0x80000000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_NEW_PLL_FREQ = 0x40000000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_USE_PLL = 0x10000000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_SRC_M = 0x0F000000;
// The main oscillator has code 3 both here and in the OSC_SRC field, which lies four bits lower,
// so the two constants are not interchangeable.
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_SRC_MOSC = 0x03000000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_M = 0x00F00000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_LFIOSC = 0x00200000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_MOSC = 0x00300000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_SRC_RTCOSC = 0x00400000;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_DIV_M = 0x000FFC00;
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_OSC_DIV_S = 10;
// The hardware divides by this field plus one: a value of 3 turns a 480 MHz VCO into 120 MHz.
constexpr std::uint32_t SYSCTL_RUN_SLEEP_CLOCK_CFG_PLL_DIV_M = 0x000003FF;

// SYSCTL_PLL_FREQUENCY0
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY0_INT_M = 0x000003FF;
// Counts 1/1024ths added to the integer multiplier.
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY0_FRACT_M = 0x000FFC00;
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY0_FRACT_S = 10;
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY0_POWER = 0x00800000;

// SYSCTL_PLL_FREQUENCY1
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY1_N_M = 0x0000001F;
// Like the N field, this holds its divisor minus one. From a 25 MHz crystal, N = 4 and Q = 0 give
// 5 MHz, which an integer multiplier of 96 raises to 480 MHz.
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY1_Q_M = 0x00001F00;
constexpr std::uint32_t SYSCTL_PLL_FREQUENCY1_Q_S = 8;

// SYSCTL_PLL_STATUS
constexpr std::uint32_t SYSCTL_PLL_STATUS_LOCKED = 0x00000001;

#endif
