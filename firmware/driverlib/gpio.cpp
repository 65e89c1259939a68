// GPIO driver: pad configuration, direction and output of the pins of one port.

#include "driverlib/gpio.h"

#include "registers/gpio.h"
#include "registers/hw.h"

namespace
{
// One per-pin pad register of GPIOPadConfigSet: the selected pins are set if
// any of the named bits of the strength or of the pin type is 1, else cleared.
struct tPadRegister
{
    std::uint32_t ui32Offset;
    std::uint32_t ui32StrengthBits;
    std::uint32_t ui32PinTypeBits;
};

// In the order the pad is written: drive and slew first, then the pin type.
constexpr tPadRegister g_psPadRegisters[] = {
    {GPIO_DRIVE_2MA, GPIO_STRENGTH_2MA, 0},
    {GPIO_DRIVE_4MA, GPIO_STRENGTH_4MA, 0},
    {GPIO_DRIVE_8MA, GPIO_STRENGTH_8MA, 0},
    {GPIO_SLEW_CONTROL, GPIO_STRENGTH_SLEW_CONTROL, 0},
    {GPIO_DRIVE_12MA, GPIO_STRENGTH_12MA, 0},
    {GPIO_OPEN_DRAIN, 0, GPIO_PIN_TYPE_OPEN_DRAIN},
    {GPIO_PULL_UP, 0, GPIO_PIN_TYPE_PULL_UP},
    {GPIO_PULL_DOWN, 0, GPIO_PIN_TYPE_PULL_DOWN},
    {GPIO_DIGITAL_ENABLE, 0, GPIO_PIN_TYPE_STD},
    {GPIO_WAKE_LEVEL, 0, GPIO_PIN_TYPE_WAKE_HIGH},
    {GPIO_WAKE_ENABLE, 0, GPIO_PIN_TYPE_WAKE_LOW | GPIO_PIN_TYPE_WAKE_HIGH},
};

constexpr std::uint8_t GPIO_PIN_COUNT = 8;

// Sets (read, OR, write) or clears (read, AND NOT, write) the selected pins'
// bits of one per-pin register; the other pins' bits are written back as read.
void _GPIOPinBitsAssign(std::uint32_t ui32Register, std::uint8_t ui8Pins, bool bSet)
{
    const std::uint32_t ui32Value = HWREG(ui32Register);
    HWREG(ui32Register) = bSet ? (ui32Value | ui8Pins) : (ui32Value & ~std::uint32_t{ui8Pins});
}

// Extended-drive field of each selected pin, in ascending pin order: clear the
// field, then OR in the new value, each as its own read-modify-write.
void _GPIOExtendedDriveSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32Strength)
{
    const std::uint32_t ui32Register = ui32Port + GPIO_PERIPH_CONFIG;
    const std::uint32_t ui32Field = (ui32Strength >> GPIO_STRENGTH_EXT_SHIFT) & GPIO_PERIPH_CONFIG_FIELD_MASK;
    for (std::uint8_t ui8Bit = 0; ui8Bit < GPIO_PIN_COUNT; ++ui8Bit)
    {
        if ((ui8Pins & (1U << ui8Bit)) == 0)
        {
            continue;
        }
        const std::uint32_t ui32Shift = GPIO_PERIPH_CONFIG_FIELD_BITS * ui8Bit;
        HWREG(ui32Register) = HWREG(ui32Register) & ~(GPIO_PERIPH_CONFIG_FIELD_MASK << ui32Shift);
        HWREG(ui32Register) = HWREG(ui32Register) | (ui32Field << ui32Shift);
    }
}
}  // namespace

void GPIOPadConfigSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32Strength,
                      std::uint32_t ui32PinType)
{
    _GPIOExtendedDriveSet(ui32Port, ui8Pins, ui32Strength);
    for (const tPadRegister& sPad : g_psPadRegisters)
    {
        const bool bSet = ((ui32Strength & sPad.ui32StrengthBits) | (ui32PinType & sPad.ui32PinTypeBits)) != 0;
        _GPIOPinBitsAssign(ui32Port + sPad.ui32Offset, ui8Pins, bSet);
    }
    // A pin type of 0 names no digital feature at all: the pad goes analog.
    _GPIOPinBitsAssign(ui32Port + GPIO_ANALOG_SELECT, ui8Pins, ui32PinType == GPIO_PIN_TYPE_ANALOG);
}

void GPIODirModeSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32PinIO)
{
    _GPIOPinBitsAssign(ui32Port + GPIO_DIRECTION, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_OUT) != 0);
    _GPIOPinBitsAssign(ui32Port + GPIO_ALT_FUNCTION, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_HW) != 0);
}

void GPIOPinTypeGPIOOutput(std::uint32_t ui32Port, std::uint8_t ui8Pins)
{
    // The pad is fully configured before the pin starts to drive.
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    GPIODirModeSet(ui32Port, ui8Pins, GPIO_DIR_MODE_OUT);
}

void GPIOPinWrite(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint8_t ui8Val)
{
    // Offset bits 9:2 select the pins the store changes, so no read is needed.
    HWREG(ui32Port + GPIO_DATA_MASKED + (std::uint32_t{ui8Pins} << 2)) = ui8Val;
}
