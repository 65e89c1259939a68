// The ROM stand-in: the on-chip driver entries the firmware calls through the
// ROM function table, written on the simulated board's registers.
//
// The table of group pointers starts at 0x01000010: group g's pointer is the
// word at 0x01000010 + 4g, entry e of a group the function pointer at group +
// 4e. Every group has 32 entries; each entry the board does not offer leads
// to a stub of its own in RomUnprovided, so a call through a wrong entry stops
// with a usage fault at an address that names the entry instead of running on.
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
__attribute__((naked, noreturn)) void RomHibernating();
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

// ---- A call the board cannot serve (a port it lacks) ------------------------

void RomFault()
{
    __asm volatile("udf #0");
}

// Where the board holds the core while it hibernates (its power removed):
// asleep with nothing enabled, until the wake starts it from its reset
// vector again.
__attribute__((naked, noreturn, section(".text.rom_board"))) void RomHibernating()
{
    __asm volatile("cpsid i\n"
                   "1: wfi\n"
                   "b 1b");
}

// ---- The function table ----------------------------------------------------
//
// Written in assembly: every entry the board does not offer leads to a stub
// of its own, the undefined instruction at RomUnprovided + 2 * (32 * group +
// entry), so that a call through it faults at an address that names the
// entry. The group and entry pointers carry the Thumb bit (the linker sets
// it for a Thumb function).

__asm__(R"(
    .section .text.RomUnprovided, "ax", %progbits
    .thumb
    .global RomUnprovided
    .type RomUnprovided, %function
    .thumb_func
RomUnprovided:
    .rept 16 * 32
    udf #0
    .endr
    .size RomUnprovided, . - RomUnprovided

    .macro ROM_UNPROVIDED group, first, count
    .set rom_entry, \first
    .rept \count
    .word RomUnprovided + 2 * (32 * \group + rom_entry)
    .set rom_entry, rom_entry + 1
    .endr
    .endm

    .section .rodata.rom_groups, "a", %progbits
    .balign 4
    .irp group, 0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15
    .type rom_group_\group, %object
rom_group_\group:
    ROM_UNPROVIDED \group, 0, 32
    .endr

    .type rom_group_1, %object
rom_group_1:                      @ UART
    .word RomUARTCharPut, RomUARTCharGet, RomUARTCharGetNonBlocking
    ROM_UNPROVIDED 1, 3, 2
    .word RomUARTConfigSetExpClk
    ROM_UNPROVIDED 1, 6, 1
    .word RomUARTEnable
    ROM_UNPROVIDED 1, 8, 24

    .type rom_group_4, %object
rom_group_4:                      @ GPIO
    ROM_UNPROVIDED 4, 0, 21
    .word RomGPIOPinTypeUART
    ROM_UNPROVIDED 4, 22, 4
    .word RomGPIOPinConfigure
    ROM_UNPROVIDED 4, 27, 5

    .type rom_group_13, %object
rom_group_13:                     @ SysCtl
    ROM_UNPROVIDED 13, 0, 4
    .word RomSysCtlPeripheralPresent
    ROM_UNPROVIDED 13, 5, 1
    .word RomSysCtlPeripheralPowerUp
    ROM_UNPROVIDED 13, 7, 25

    .section .rom_api_table, "a", %progbits
    .balign 4
    .global g_ppfnRomApiTable
    .type g_ppfnRomApiTable, %object
g_ppfnRomApiTable:
    .irp group, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .word rom_group_\group
    .endr
    .size g_ppfnRomApiTable, . - g_ppfnRomApiTable
)");

// Identifies the image at 0x01000000; the group table follows at 0x01000010.
extern "C" __attribute__((section(".rom_header"), used))
const std::uint32_t g_pui32RomHeader[4] = {0x524F4D31, 0, 0, 0};
