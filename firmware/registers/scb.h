// Cortex-M4 system control block (in the system control space).
#ifndef REGISTERS_SCB_H
#define REGISTERS_SCB_H

#include <cstdint>

constexpr std::uint32_t SCB_BASE = 0xE000ED00;
constexpr std::uint32_t SCB_CPACR = 0x088;  // coprocessor access control

constexpr std::uint32_t SCB_CPACR_CP10_CP11_FULL = 0x00F00000;  // bits 23:20

#endif
