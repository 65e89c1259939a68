// GPIO port register offsets (every port has the same layout).
#ifndef REGISTERS_GPIO_H
#define REGISTERS_GPIO_H

#include <cstdint>

constexpr std::uint32_t GPIO_PORTA_BASE = 0x40004000;
constexpr std::uint32_t GPIO_PORTN_BASE = 0x40064000;

constexpr std::uint32_t GPIO_DATA_MASKED = 0x000;  // 0x000-0x3FC: offset bits 9:2 select pins
constexpr std::uint32_t GPIO_DIRECTION = 0x400;
constexpr std::uint32_t GPIO_ALT_FUNCTION = 0x420;
constexpr std::uint32_t GPIO_DRIVE_2MA = 0x500;
constexpr std::uint32_t GPIO_DRIVE_4MA = 0x504;
constexpr std::uint32_t GPIO_DRIVE_8MA = 0x508;
constexpr std::uint32_t GPIO_OPEN_DRAIN = 0x50C;
constexpr std::uint32_t GPIO_PULL_UP = 0x510;
constexpr std::uint32_t GPIO_PULL_DOWN = 0x514;
constexpr std::uint32_t GPIO_SLEW_CONTROL = 0x518;
constexpr std::uint32_t GPIO_DIGITAL_ENABLE = 0x51C;
constexpr std::uint32_t GPIO_ANALOG_SELECT = 0x528;
constexpr std::uint32_t GPIO_PORT_CONTROL = 0x52C;  // pin-mux: 4 bits per pin
constexpr std::uint32_t GPIO_DRIVE_12MA = 0x53C;
constexpr std::uint32_t GPIO_WAKE_ENABLE = 0x540;
constexpr std::uint32_t GPIO_WAKE_LEVEL = 0x544;
constexpr std::uint32_t GPIO_PERIPH_CONFIG = 0xFC4;  // 2-bit extended-drive field per pin

// GPIO_PERIPH_CONFIG: pin n's field is bits 2n+1..2n.
constexpr std::uint32_t GPIO_PERIPH_CONFIG_FIELD_BITS = 2;
constexpr std::uint32_t GPIO_PERIPH_CONFIG_FIELD_MASK = 0x3;

#endif
