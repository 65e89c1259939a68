// The core's own units as the core-unit test images use them, by address.
#pragma once

#include <cstdint>

#include "test_images.h"

constexpr std::uint32_t DEMCR = 0xE000EDFC;
constexpr std::uint32_t DEMCR_TRCENA = 1u << 24;
constexpr std::uint32_t DEMCR_MON_EN = 1u << 16;

constexpr std::uint32_t DWT_CTRL = 0xE0001000;
constexpr std::uint32_t DWT_CYCCNT = 0xE0001004;
constexpr std::uint32_t DWT_COMP0 = 0xE0001020;
constexpr std::uint32_t DWT_MASK0 = 0xE0001024;
constexpr std::uint32_t DWT_FUNCTION0 = 0xE0001028;
constexpr std::uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;
constexpr std::uint32_t DWT_FUNCTION_WRITE = 6;
constexpr std::uint32_t DWT_FUNCTION_MATCHED = 1u << 24;

constexpr std::uint32_t ITM_STIM0 = 0xE0000000;
constexpr std::uint32_t ITM_TER = 0xE0000E00;
constexpr std::uint32_t ITM_TCR = 0xE0000E80;
constexpr std::uint32_t ITM_LAR = 0xE0000FB0;
constexpr std::uint32_t ITM_TCR_ITMENA = 1u << 0;
constexpr std::uint32_t ITM_LAR_KEY = 0xC5ACCE55;

inline std::uint32_t ItmStimulus(unsigned uiPort) { return ITM_STIM0 + 4 * uiPort; }

// A byte on port 0 once its FIFO can take it, as a driver sends it.
inline void ItmPutChar(char cChar)
{
    while ((HWREG(ItmStimulus(0)) & 1) == 0)
    {
    }
    HWREGB(ItmStimulus(0)) = static_cast<std::uint8_t>(cChar);
}

constexpr std::uint32_t FP_CTRL = 0xE0002000;
constexpr std::uint32_t FP_COMP0 = 0xE0002008;
constexpr std::uint32_t FP_CTRL_KEY_ENABLE = 0x3;
constexpr std::uint32_t FP_COMP_ENABLE = 1u << 0;
constexpr std::uint32_t FP_COMP_LOWER_HALFWORD = 1u << 30;
constexpr std::uint32_t FP_COMP_UPPER_HALFWORD = 2u << 30;

inline std::uint32_t FpComparator(unsigned uiIndex) { return FP_COMP0 + 4 * uiIndex; }

constexpr std::uint32_t CPACR = 0xE000ED88;
constexpr std::uint32_t CPACR_CP10_CP11_FULL = 0x00F00000;
constexpr std::uint32_t FPCCR = 0xE000EF34;
constexpr std::uint32_t FPCAR = 0xE000EF38;
constexpr std::uint32_t FPCCR_LSPACT = 1u << 0;

constexpr std::uint32_t SHCSR = 0xE000ED24;
constexpr std::uint32_t SHCSR_MEMFAULTENA = 1u << 16;
constexpr std::uint32_t CFSR = 0xE000ED28;
constexpr std::uint32_t MMFAR = 0xE000ED34;
constexpr std::uint32_t MPU_CTRL = 0xE000ED94;
constexpr std::uint32_t MPU_RBAR = 0xE000ED9C;
constexpr std::uint32_t MPU_RASR = 0xE000EDA0;
constexpr std::uint32_t MPU_CTRL_ENABLE = 1u << 0;
constexpr std::uint32_t MPU_CTRL_PRIVDEFENA = 1u << 2;
constexpr std::uint32_t MPU_RBAR_VALID = 1u << 4;
constexpr std::uint32_t MPU_RASR_ENABLE = 1u << 0;
