// The ROM stand-in: the on-chip driver entries the firmware calls through the
// ROM function table, written on the simulated board's registers.
//
// The table of group pointers starts at 0x01000010: group g's pointer is the
// word at 0x01000010 + 4g, entry e of a group the function pointer at group +
// 4e. Every group has ROM_GROUP_ENTRIES entries; each entry the board does not
// offer leads to RomFault, so a call through a wrong entry stops with a usage
// fault at a recognisable address instead of running on.
//
// The entries run on the caller's stack (the whole system has 256 bytes), so
// each is a small function that needs at most a few words of it.
//
// The UART group (1) offers: 0 UARTCharPut, 1 UARTCharGet, 2
// UARTCharGetNonBlocking, 5 UARTConfigSetExpClk, 7 UARTEnable. The two
// character gets return the whole data register: the byte in bits 7:0 and its
// error bits in 11:8 (framing, parity, break, overrun).

#include <cstdint>

#include "registers/gpio.h"
#include "registers/hw.h"
#include "registers/sysctl.h"
#include "registers/uart.h"

extern "C" {
__attribute__((naked, noreturn)) void RomFault();
std::uint32_t RomSysCtlPeripheralPresent(std::uint32_t ui32Peripheral);
void RomSysCtlPeripheralPowerUp(std::uint32_t ui32Peripheral);
void RomGPIOPinConfigure(std::uint32_t ui32PinConfig);
void RomGPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins);
void RomUARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk,
                            std::uint32_t ui32Baud, std::uint32_t ui32Config);
void RomUARTEnable(std::uint32_t ui32Base);
void RomUARTCharPut(std::uint32_t ui32Base, std::uint8_t ui8Data);
std::int32_t RomUARTCharGet(std::uint32_t ui32Base);
std::int32_t RomUARTCharGetNonBlocking(std::uint32_t ui32Base);
}

namespace
{
// ---- Helpers -------------------------------------------------------------

// The bit-band alias word of a peripheral identifier's bit in one of the
// system-control banks: bits 15:8 give the class register, bits 7:0 the bit.
__attribute__((always_inline)) inline std::uint32_t PeripheralAlias(std::uint32_t ui32Bank,
                                                                       std::uint32_t ui32Peripheral)
{
    return HWREGBITW_ADDRESS(SYSCTL_BASE + ui32Bank + ((ui32Peripheral >> 8) & 0xFF),
                             ui32Peripheral & 0xFF);
}

// In line: a call for each of a dozen pad registers would cost more than the
// access itself.
__attribute__((always_inline)) inline void PinsSet(std::uint32_t ui32Register, std::uint8_t ui8Pins)
{
    HWREG(ui32Register) = HWREG(ui32Register) | ui8Pins;
}

__attribute__((always_inline)) inline void PinsClear(std::uint32_t ui32Register, std::uint8_t ui8Pins)
{
    HWREG(ui32Register) = HWREG(ui32Register) & ~static_cast<std::uint32_t>(ui8Pins);
}

// The 2-bit field of each pin of ui8Pins (pin n: bits 2n+1..2n), spread out
// in three steps instead of a loop over the eight pins.
std::uint32_t PinFields(std::uint8_t ui8Pins)
{
    std::uint32_t ui32Bits = ui8Pins;
    ui32Bits = (ui32Bits | (ui32Bits << 4)) & 0x0F0F;
    ui32Bits = (ui32Bits | (ui32Bits << 2)) & 0x3333;
    ui32Bits = (ui32Bits | (ui32Bits << 1)) & 0x5555;
    return ui32Bits | (ui32Bits << 1);
}

// GPIO port bases by port index (A = 0, ... H = 7, J = 8, ... N = 12, P = 13,
// Q = 14), the index that is also the port's bit in the GPIO clock-gating
// register.
constexpr std::uint32_t ROM_GPIO_PORT_COUNT = 15;
const std::uint32_t g_pui32RomGPIOBase[ROM_GPIO_PORT_COUNT] = {
    0x40004000, 0x40005000, 0x40006000, 0x40007000, 0x40024000,  // A-E
    0x40025000, 0x40026000, 0x40027000, 0x4003D000, 0x40061000,  // F-H, J, K
    0x40062000, 0x40063000, 0x40064000, 0x40065000, 0x40066000,  // L-N, P, Q
};

constexpr std::uint32_t ROM_UART_CTRL_ON =
    UART_CTRL_UART_ENABLE | UART_CTRL_TX_ENABLE | UART_CTRL_RX_ENABLE;
}  // namespace

// ---- System control (group 13) -------------------------------------------

// Non-zero if the device has the peripheral: its bit in the presence bank.
std::uint32_t RomSysCtlPeripheralPresent(std::uint32_t ui32Peripheral)
{
    return HWREG(PeripheralAlias(SYSCTL_PERIPH_PRESENT_BASE, ui32Peripheral));
}

// Switches the peripheral's run-mode clock on with one bit-band store, which
// cannot disturb the other bits of the shared gating register, and returns
// once the peripheral reports ready: its registers answer only from then on,
// and callers go on to touch them at once. A peripheral the device lacks
// keeps its gating bit at 0 and will never be ready: the entry returns at
// once, and a caller finds out with the presence test.
void RomSysCtlPeripheralPowerUp(std::uint32_t ui32Peripheral)
{
    const std::uint32_t ui32Gate = PeripheralAlias(SYSCTL_RUN_CLOCK_GATE_BASE, ui32Peripheral);
    HWREG(ui32Gate) = 1;
    if (!HWREG(ui32Gate))
    {
        return;
    }
    // The same bit of the ready bank: its alias word lies as far from the gate's
    // as the banks do, times the 32 alias words of each register word.
    while (!HWREG(ui32Gate + (SYSCTL_PERIPH_READY_BASE - SYSCTL_RUN_CLOCK_GATE_BASE) * 32))
    {
    }
}

// ---- GPIO (group 4) ------------------------------------------------------

// Connects one pin to one of its peripheral functions. Pin-mux code layout:
//   bits 31:16  port index (A = 0, see g_pui32RomGPIOBase)
//   bits 15:8   shift of the pin's 4-bit field in GPIO_PORT_CONTROL (4 * pin)
//   bits 3:0    function number
// so 0x00000001 is port A pin 0 function 1 and 0x00000401 port A pin 1
// function 1. A port index the board lacks faults.
void RomGPIOPinConfigure(std::uint32_t ui32PinConfig)
{
    const std::uint32_t ui32PortIndex = ui32PinConfig >> 16;
    if (ui32PortIndex >= ROM_GPIO_PORT_COUNT)
    {
        RomFault();
    }
    const std::uint32_t ui32Control = g_pui32RomGPIOBase[ui32PortIndex] + GPIO_PORT_CONTROL;
    const std::uint32_t ui32Shift = (ui32PinConfig >> 8) & 0x1C;
    HWREG(ui32Control) = (HWREG(ui32Control) & ~(0xFu << ui32Shift)) |
                         ((ui32PinConfig & 0xF) << ui32Shift);
}

// Hands the pins to their UART: the pad is set up first (2-mA drive, no
// slew-rate control or extended drive, push-pull, no pulls, no wake, digital
// and not analog), then the pins are given to the peripheral, which drives
// the direction itself, so their software direction bits are cleared.
void RomGPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins)
{
    HWREG(ui32Port + GPIO_PERIPH_CONFIG) = HWREG(ui32Port + GPIO_PERIPH_CONFIG) & ~PinFields(ui8Pins);
    PinsSet(ui32Port + GPIO_DRIVE_2MA, ui8Pins);
    PinsClear(ui32Port + GPIO_DRIVE_4MA, ui8Pins);
    PinsClear(ui32Port + GPIO_DRIVE_8MA, ui8Pins);
    PinsClear(ui32Port + GPIO_SLEW_CONTROL, ui8Pins);
    PinsClear(ui32Port + GPIO_DRIVE_12MA, ui8Pins);
    PinsClear(ui32Port + GPIO_OPEN_DRAIN, ui8Pins);
    PinsClear(ui32Port + GPIO_PULL_UP, ui8Pins);
    PinsClear(ui32Port + GPIO_PULL_DOWN, ui8Pins);
    PinsSet(ui32Port + GPIO_DIGITAL_ENABLE, ui8Pins);
    PinsClear(ui32Port + GPIO_WAKE_LEVEL, ui8Pins);
    PinsClear(ui32Port + GPIO_WAKE_ENABLE, ui8Pins);
    PinsClear(ui32Port + GPIO_ANALOG_SELECT, ui8Pins);
    PinsClear(ui32Port + GPIO_DIRECTION, ui8Pins);
    PinsSet(ui32Port + GPIO_ALT_FUNCTION, ui8Pins);
}

// ---- UART (group 1) ------------------------------------------------------

// Sets the baud rate from the UART clock and the line format, and switches
// the UART on with the FIFO, transmitter and receiver. The UART is off while
// the divisors change; a byte still on the line is let out first.
// Divisor = clock / (16 * baud) in 64ths, rounded to the nearest 64th; above
// clock / 16 the UART samples 8 times per bit instead of 16.
void RomUARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk,
                            std::uint32_t ui32Baud, std::uint32_t ui32Config)
{
    while (HWREG(ui32Base + UART_FLAGS) & UART_FLAGS_BUSY)
    {
    }
    HWREG(ui32Base + UART_LINE_CTRL) = HWREG(ui32Base + UART_LINE_CTRL) & ~UART_LINE_CTRL_FIFO_ENABLE;

    std::uint32_t ui32Scale = 4;  // 64ths per (clock / (16 * baud))
    std::uint32_t ui32Speed = 0;
    if (ui32Baud * 16 > ui32UARTClk)
    {
        ui32Speed = UART_CTRL_HIGH_SPEED;
        ui32Scale = 8;
    }
    // Off, and sampling at the rate the baud rate needs, in one write.
    HWREG(ui32Base + UART_CTRL) =
        (HWREG(ui32Base + UART_CTRL) & ~(ROM_UART_CTRL_ON | UART_CTRL_HIGH_SPEED)) | ui32Speed;
    // clock * scale / baud in two parts, so that no product can overflow.
    const std::uint32_t ui32Whole = ui32UARTClk / ui32Baud;
    const std::uint32_t ui32Rest = ui32UARTClk % ui32Baud;
    const std::uint32_t ui32Div =
        ui32Whole * ui32Scale + (ui32Rest * ui32Scale + ui32Baud / 2) / ui32Baud;

    HWREG(ui32Base + UART_INT_BAUD_DIV) = ui32Div >> 6;
    HWREG(ui32Base + UART_FRAC_BAUD_DIV) = ui32Div & 0x3F;
    HWREG(ui32Base + UART_LINE_CTRL) = ui32Config | UART_LINE_CTRL_FIFO_ENABLE;
    HWREG(ui32Base + UART_CTRL) = HWREG(ui32Base + UART_CTRL) | ROM_UART_CTRL_ON;
}

void RomUARTEnable(std::uint32_t ui32Base)
{
    HWREG(ui32Base + UART_LINE_CTRL) = HWREG(ui32Base + UART_LINE_CTRL) | UART_LINE_CTRL_FIFO_ENABLE;
    HWREG(ui32Base + UART_CTRL) = HWREG(ui32Base + UART_CTRL) | ROM_UART_CTRL_ON;
}

// Waits while the transmit FIFO is full, then hands over the byte.
void RomUARTCharPut(std::uint32_t ui32Base, std::uint8_t ui8Data)
{
    while (HWREG(ui32Base + UART_FLAGS) & UART_FLAGS_TX_FULL)
    {
    }
    HWREG(ui32Base + UART_DATA) = ui8Data;
}

// Waits while the receive FIFO is empty, then takes the oldest byte with its
// error bits.
std::int32_t RomUARTCharGet(std::uint32_t ui32Base)
{
    while (HWREG(ui32Base + UART_FLAGS) & UART_FLAGS_RX_EMPTY)
    {
    }
    return static_cast<std::int32_t>(HWREG(ui32Base + UART_DATA));
}

// The oldest byte with its error bits, or -1 at once if none has come.
std::int32_t RomUARTCharGetNonBlocking(std::uint32_t ui32Base)
{
    if (HWREG(ui32Base + UART_FLAGS) & UART_FLAGS_RX_EMPTY)
    {
        return -1;
    }
    return static_cast<std::int32_t>(HWREG(ui32Base + UART_DATA));
}

// ---- Entries the board does not offer -----------------------------------

void RomFault()
{
    __asm volatile("udf #0");
}

// ---- The function table ----------------------------------------------------

namespace
{
using tRomFunction = void (*)();
constexpr unsigned ROM_GROUP_COUNT = 16;
constexpr unsigned ROM_GROUP_ENTRIES = 32;

// Entries are function addresses whatever the function's type: the caller,
// another image, knows the entry's arguments.
const tRomFunction g_pfnRomUART[] = {
    reinterpret_cast<tRomFunction>(RomUARTCharPut),          // 0
    reinterpret_cast<tRomFunction>(RomUARTCharGet),          // 1
    reinterpret_cast<tRomFunction>(RomUARTCharGetNonBlocking),  // 2
    RomFault, RomFault,                                      // 3-4
    reinterpret_cast<tRomFunction>(RomUARTConfigSetExpClk),  // 5
    RomFault,                                                // 6
    reinterpret_cast<tRomFunction>(RomUARTEnable),           // 7
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 8-15
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 16-23
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 24-31
};

const tRomFunction g_pfnRomGPIO[] = {
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 0-7
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 8-15
    RomFault, RomFault, RomFault, RomFault, RomFault,                                // 16-20
    reinterpret_cast<tRomFunction>(RomGPIOPinTypeUART),      // 21
    RomFault, RomFault, RomFault, RomFault,                  // 22-25
    reinterpret_cast<tRomFunction>(RomGPIOPinConfigure),     // 26
    RomFault, RomFault, RomFault, RomFault, RomFault,        // 27-31
};

const tRomFunction g_pfnRomSysCtl[] = {
    RomFault, RomFault, RomFault, RomFault,                  // 0-3
    reinterpret_cast<tRomFunction>(RomSysCtlPeripheralPresent),  // 4
    RomFault,                                                // 5
    reinterpret_cast<tRomFunction>(RomSysCtlPeripheralPowerUp),  // 6
    RomFault,                                                // 7
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 8-15
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 16-23
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 24-31
};

// The groups whose entries the board does not offer at all.
const tRomFunction g_pfnRomNone[] = {
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 0-7
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 8-15
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 16-23
    RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault, RomFault,  // 24-31
};

static_assert(sizeof g_pfnRomUART / sizeof(tRomFunction) == ROM_GROUP_ENTRIES);
static_assert(sizeof g_pfnRomGPIO / sizeof(tRomFunction) == ROM_GROUP_ENTRIES);
static_assert(sizeof g_pfnRomSysCtl / sizeof(tRomFunction) == ROM_GROUP_ENTRIES);
static_assert(sizeof g_pfnRomNone / sizeof(tRomFunction) == ROM_GROUP_ENTRIES);
}  // namespace

// Identifies the image at 0x01000000; the group table follows at 0x01000010.
extern "C" __attribute__((section(".rom_header"), used))
const std::uint32_t g_pui32RomHeader[4] = {0x524F4D31, 0, 0, 0};

extern "C" __attribute__((section(".rom_api_table"), used))
const tRomFunction* const g_ppfnRomApiTable[ROM_GROUP_COUNT] = {
    g_pfnRomNone,  g_pfnRomUART, g_pfnRomNone, g_pfnRomNone,    // 0-3
    g_pfnRomGPIO,  g_pfnRomNone, g_pfnRomNone, g_pfnRomNone,    // 4-7
    g_pfnRomNone,  g_pfnRomNone, g_pfnRomNone, g_pfnRomNone,    // 8-11
    g_pfnRomNone,  g_pfnRomSysCtl, g_pfnRomNone, g_pfnRomNone,  // 12-15
};
