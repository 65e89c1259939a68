// GPIO driver: pad configuration, direction and output of the pins of one port.

#include "driverlib/gpio.h"

#include "registers/gpio.h"
#include "registers/hw.h"

#include <iterator>

namespace
{
// A pad register and the bits of a GPIOPadConfigSet argument that set the
// selected pins in it; with none of them the pins are cleared there.
struct tPadRegister
{
    std::uint16_t ui16Offset;
    std::uint16_t ui16Bits;
};

// The registers of ui32Strength, in the order they are written.
const tPadRegister g_psStrengthRegisters[] = {
    {GPIO_DRIVE_2MA, GPIO_STRENGTH_2MA},
    {GPIO_DRIVE_4MA, GPIO_STRENGTH_4MA},
    {GPIO_DRIVE_8MA, GPIO_STRENGTH_8MA},
    {GPIO_SLEW_CONTROL, GPIO_STRENGTH_SLEW_CONTROL},
    {GPIO_DRIVE_12MA, GPIO_STRENGTH_12MA},
};

// The registers of ui32PinType, in the order they are written; analog mode,
// which no bit but a pin type of 0 selects, comes after them.
const tPadRegister g_psPinTypeRegisters[] = {
    {GPIO_OPEN_DRAIN, GPIO_PIN_TYPE_OPEN_DRAIN},
    {GPIO_PULL_UP, GPIO_PIN_TYPE_PULL_UP},
    {GPIO_PULL_DOWN, GPIO_PIN_TYPE_PULL_DOWN},
    {GPIO_DIGITAL_ENABLE, GPIO_PIN_TYPE_STD},
    {GPIO_WAKE_LEVEL, GPIO_PIN_TYPE_WAKE_HIGH},
    {GPIO_WAKE_ENABLE, GPIO_PIN_TYPE_WAKE_LOW | GPIO_PIN_TYPE_WAKE_HIGH},
};

// Sets the selected pins in the per-pin register at ui32Address (read, OR,
// write) or clears them (read, AND NOT, write); other pins' bits are written
// back as read. Out of line: every per-pin register update is this one.
__attribute__((noinline)) void PinsAssign(std::uint32_t ui32Address, std::uint8_t ui8Pins, bool bSet)
{
    const std::uint32_t ui32Others = HWREG(ui32Address) & ~std::uint32_t{ui8Pins};
    HWREG(ui32Address) = bSet ? ui32Others | ui8Pins : ui32Others;
}

// Each register of the table, with the pins set where ui32Argument has one of
// the register's bits.
void PadRegistersAssign(std::uint32_t ui32Port, std::uint8_t ui8Pins, const tPadRegister* psRegister,
                        std::uint32_t ui32Count, std::uint32_t ui32Argument)
{
    for (; ui32Count != 0; ui32Count--, psRegister++)
    {
        PinsAssign(ui32Port + psRegister->ui16Offset, ui8Pins, (ui32Argument & psRegister->ui16Bits) != 0);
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
    PadRegistersAssign(ui32Port, ui8Pins, g_psStrengthRegisters, std::size(g_psStrengthRegisters), ui32Strength);
    PadRegistersAssign(ui32Port, ui8Pins, g_psPinTypeRegisters, std::size(g_psPinTypeRegisters), ui32PinType);
    PinsAssign(ui32Port + GPIO_ANALOG_SELECT, ui8Pins, ui32PinType == GPIO_PIN_TYPE_ANALOG);
}

void GPIODirModeSet(std::uint32_t ui32Port, std::uint8_t ui8Pins, std::uint32_t ui32PinIO)
{
    PinsAssign(ui32Port + GPIO_DIRECTION, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_OUT) != 0);
    PinsAssign(ui32Port + GPIO_ALT_FUNCTION, ui8Pins, (ui32PinIO & GPIO_DIR_MODE_HW) != 0);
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
