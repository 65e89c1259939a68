// GPIO driver: pad configuration, direction and output of the pins of one port.

#include "driverlib/gpio.h"

#include "registers/gpio.h"
#include "registers/hw.h"

namespace
{
// The per-pin registers sit between 0x400 and 0x544 of a port, so each is
// named by one byte: its word offset from GPIO_DIRECTION.
constexpr std::uint8_t _GPIORegister(std::uint32_t ui32Offset)
{
    return static_cast<std::uint8_t>((ui32Offset - GPIO_DIRECTION) / 4);
}

// The per-pin registers in the order they are written: the two of
// GPIODirModeSet (bits 0 and 1 of ui32PinIO), then the twelve of
// GPIOPadConfigSet, drive and slew first, then the pin type.
constexpr std::uint32_t GPIO_DIR_FIRST = 0;
constexpr std::uint32_t GPIO_PAD_FIRST = 2;
const std::uint8_t g_pui8PinRegisters[] = {
    _GPIORegister(GPIO_DIRECTION),      _GPIORegister(GPIO_ALT_FUNCTION),
    _GPIORegister(GPIO_DRIVE_2MA),      _GPIORegister(GPIO_DRIVE_4MA),   _GPIORegister(GPIO_DRIVE_8MA),
    _GPIORegister(GPIO_SLEW_CONTROL),   _GPIORegister(GPIO_DRIVE_12MA),  _GPIORegister(GPIO_OPEN_DRAIN),
    _GPIORegister(GPIO_PULL_UP),        _GPIORegister(GPIO_PULL_DOWN),   _GPIORegister(GPIO_DIGITAL_ENABLE),
    _GPIORegister(GPIO_WAKE_LEVEL),     _GPIORegister(GPIO_WAKE_ENABLE), _GPIORegister(GPIO_ANALOG_SELECT),
};
constexpr std::uint32_t GPIO_DIR_COUNT = 2;
constexpr std::uint32_t GPIO_PAD_COUNT = 12;

// Bit n of the result says whether pad register n gets the pins set: strength
// bits 4:0, pin-type bits 3:0, wake level, wake enable (either wake bit) and
// analog mode (a pin type of 0, which names no digital feature at all).
// Bit 12 ends the list.
std::uint32_t _GPIOPadBits(std::uint32_t ui32Strength, std::uint32_t ui32PinType)
{
    std::uint32_t ui32Bits = (ui32Strength & 0x1F) | ((ui32PinType & 0xF) << 5) |
                             ((ui32PinType & GPIO_PIN_TYPE_WAKE_HIGH) ? (1U << 9) : 0) | (1U << GPIO_PAD_COUNT);
    if (ui32PinType & (GPIO_PIN_TYPE_WAKE_LOW | GPIO_PIN_TYPE_WAKE_HIGH))
    {
        ui32Bits |= 1U << 10;
    }
    if (ui32PinType == GPIO_PIN_TYPE_ANALOG)
    {
        ui32Bits |= 1U << 11;
    }
    return ui32Bits;
}

// For the registers from g_pui8PinRegisters[ui32First] on, one per bit of
// ui32Bits below its highest set bit (which only marks the end): sets the
// selected pins (read, OR, write) when the register's bit is 1, else clears
// them (read, AND NOT, write). Other pins' bits are written back as read.
__attribute__((noinline)) void _GPIOPinBitsAssign(std::uint32_t ui32Port, std::uint8_t ui8Pins,
                                                  std::uint32_t ui32Bits, std::uint32_t ui32First)
{
    for (const std::uint8_t* pui8Register = &g_pui8PinRegisters[ui32First]; ui32Bits != 1; ui32Bits >>= 1)
    {
        volatile std::uint32_t& ui32Register = HWREG(ui32Port + GPIO_DIRECTION + 4 * *pui8Register++);
        const std::uint32_t ui32Value = ui32Register & ~std::uint32_t{ui8Pins};
        ui32Register = ui32Value | (ui8Pins & (0U - (ui32Bits & 1)));
    }
}
}  // namespace

void GPIOPadConfigSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32Strength,
                      std::uint32_t ui32PinType)
{
    // Extended-drive field of each selected pin, in ascending pin order: clear
    // the field, then OR in the new value, each as its own read-modify-write.
    volatile std::uint32_t& ui32PeriphConfig = HWREG(ui32Port + GPIO_PERIPH_CONFIG);
    std::uint32_t ui32Field = (ui32Strength >> GPIO_STRENGTH_EXT_SHIFT) & GPIO_PERIPH_CONFIG_FIELD_MASK;
    std::uint32_t ui32FieldMask = GPIO_PERIPH_CONFIG_FIELD_MASK;
    for (std::uint32_t ui32Pins = ui8Pins; ui32Pins != 0; ui32Pins >>= 1)
    {
        if (ui32Pins & 1)
        {
            ui32PeriphConfig = ui32PeriphConfig & ~ui32FieldMask;
            ui32PeriphConfig = ui32PeriphConfig | ui32Field;
        }
        ui32Field <<= GPIO_PERIPH_CONFIG_FIELD_BITS;
        ui32FieldMask <<= GPIO_PERIPH_CONFIG_FIELD_BITS;
    }
    _GPIOPinBitsAssign(ui32Port, ui8Pins, _GPIOPadBits(ui32Strength, ui32PinType), GPIO_PAD_FIRST);
}

void GPIODirModeSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32PinIO)
{
    _GPIOPinBitsAssign(ui32Port, ui8Pins, (ui32PinIO & (GPIO_DIR_MODE_OUT | GPIO_DIR_MODE_HW)) | (1U << GPIO_DIR_COUNT),
                       GPIO_DIR_FIRST);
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
