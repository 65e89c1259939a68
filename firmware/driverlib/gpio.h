// GPIO pad configuration, direction and output.
#ifndef DRIVERLIB_GPIO_H
#define DRIVERLIB_GPIO_H

#include <cstdint>

constexpr std::uint8_t GPIO_PIN_0 = 0x01;
constexpr std::uint8_t GPIO_PIN_1 = 0x02;

// ui32PinIO of GPIODirModeSet: bit 0 direction, bit 1 peripheral control.
constexpr std::uint32_t GPIO_DIR_MODE_IN = 0x00000000;
constexpr std::uint32_t GPIO_DIR_MODE_OUT = 0x00000001;
constexpr std::uint32_t GPIO_DIR_MODE_HW = 0x00000002;

// ui32Strength of GPIOPadConfigSet: each bit turns one pad feature on or off.
constexpr std::uint32_t GPIO_STRENGTH_2MA = 0x00000001;
constexpr std::uint32_t GPIO_STRENGTH_4MA = 0x00000002;
constexpr std::uint32_t GPIO_STRENGTH_8MA = 0x00000004;
constexpr std::uint32_t GPIO_STRENGTH_SLEW_CONTROL = 0x00000008;
constexpr std::uint32_t GPIO_STRENGTH_12MA = 0x00000010;
// Bits 6:5: the 2-bit extended-drive field given to every selected pin.
constexpr std::uint32_t GPIO_STRENGTH_EXT_SHIFT = 5;

// ui32PinType of GPIOPadConfigSet: 0 makes the pins analog, any other value
// digital features bit by bit.
constexpr std::uint32_t GPIO_PIN_TYPE_ANALOG = 0x00000000;
constexpr std::uint32_t GPIO_PIN_TYPE_OPEN_DRAIN = 0x00000001;
constexpr std::uint32_t GPIO_PIN_TYPE_PULL_UP = 0x00000002;
constexpr std::uint32_t GPIO_PIN_TYPE_PULL_DOWN = 0x00000004;
constexpr std::uint32_t GPIO_PIN_TYPE_STD = 0x00000008;  // digital enable, push-pull
constexpr std::uint32_t GPIO_PIN_TYPE_WAKE_LOW = 0x00000100;
constexpr std::uint32_t GPIO_PIN_TYPE_WAKE_HIGH = 0x00000200;

void GPIOPadConfigSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32Strength,
                      std::uint32_t ui32PinType);
void GPIODirModeSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32PinIO);
void GPIOPinTypeGPIOOutput(std::uint32_t ui32Port, std::uint8_t ui8Pins);
void GPIOPinWrite(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint8_t ui8Val);

#endif
