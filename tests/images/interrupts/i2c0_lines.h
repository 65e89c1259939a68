// I2C0 on PB2 (SCL) and PB3 (SDA, open-drain) for the interrupt test images:
// the pins and the block powered and muxed, and the block's registers.
#pragma once

#include <cstdint>

#include "test_images.h"

constexpr std::uint32_t GPIOB_BASE = 0x40005000;
constexpr std::uint32_t I2C0_BASE = 0x40020000;
constexpr std::uint32_t GPIO_AFSEL = 0x420;
constexpr std::uint32_t GPIO_ODR = 0x50C;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_PCTL = 0x52C;
constexpr std::uint32_t PINS_I2C0 = 0x0C;  // PB2 SCL, PB3 SDA
constexpr std::uint32_t PIN_SDA = 0x08;
constexpr std::uint32_t PCTL_I2C0 = 0x2200;
constexpr std::uint32_t RCGC_GPIOB = 0x02;
constexpr std::uint32_t RCGC_I2C0 = 0x01;

constexpr std::uint32_t I2C_MSA = 0x000;
constexpr std::uint32_t I2C_MCS = 0x004;
constexpr std::uint32_t I2C_MDR = 0x008;
constexpr std::uint32_t I2C_MTPR = 0x00C;
constexpr std::uint32_t I2C_MIMR = 0x010;
constexpr std::uint32_t I2C_MMIS = 0x018;
constexpr std::uint32_t I2C_MICR = 0x01C;
constexpr std::uint32_t I2C_MCR = 0x020;
constexpr std::uint32_t I2C_MBLEN = 0x030;
constexpr std::uint32_t I2C_SOAR = 0x800;
constexpr std::uint32_t I2C_SCSR = 0x804;
constexpr std::uint32_t I2C_SDR = 0x808;
constexpr std::uint32_t I2C_SIMR = 0x80C;
constexpr std::uint32_t I2C_SMIS = 0x814;
constexpr std::uint32_t I2C_SICR = 0x818;
constexpr std::uint32_t I2C_FIFODATA = 0xF00;

// The slave side: enabled by MCR, its own address, its status and commands.
constexpr std::uint32_t I2C_MCR_SFE = 0x20;
constexpr std::uint32_t SCSR_DA = 0x01;
constexpr std::uint32_t SCSR_RREQ = 0x01;
constexpr std::uint32_t SCSR_TREQ = 0x02;
constexpr std::uint32_t SLAVE_OWN_ADDRESS = 0x3C;

// Port B and I2C0 clocked and ready, PB2 and PB3 handed to I2C0.
inline void I2c0LinesOn()
{
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOB);
    PeripheralPowerOn(SYSCTL_RCGCI2C, SYSCTL_PRI2C, RCGC_I2C0);
    HWREG(GPIOB_BASE + GPIO_AFSEL) = PINS_I2C0;
    HWREG(GPIOB_BASE + GPIO_ODR) = PIN_SDA;
    HWREG(GPIOB_BASE + GPIO_DEN) = PINS_I2C0;
    HWREG(GPIOB_BASE + GPIO_PCTL) = PCTL_I2C0;
}
