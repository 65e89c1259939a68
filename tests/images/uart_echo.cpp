// A test image that talks back on UART0, for the command line's tests of the
// console's input: it sets the console up at 115200 baud from the 16 MHz
// internal oscillator (the clock at reset), says "echo", and then answers
// every byte it reads through the ROM's blocking character get:
//   '?'        the receive flags and status: "F<RX full/empty flags> S<status>"
//   '#'        waits for an overrun, lets the line go quiet, answers with the
//              flags and the status, then every byte the FIFO kept, and
//              clears the status
//   any other  the byte itself
// A byte with error bits is answered after "[E<bits>]".

#include <cstdint>

#include "registers/gpio.h"
#include "registers/hw.h"
#include "registers/rom.h"
#include "driverlib/sysctl.h"
#include "registers/uart.h"
#include "utils/uartstdio.h"

namespace
{
constexpr std::uint32_t ECHO_CLOCK_HZ = 16000000;
constexpr std::uint32_t ECHO_BAUD = 115200;
constexpr std::uint32_t ECHO_PIN_RX = 0x00000001;  // port A pin 0 to UART0
constexpr std::uint32_t ECHO_PIN_TX = 0x00000401;  // port A pin 1 to UART0
constexpr std::uint8_t ECHO_PINS = 0x03;

constexpr std::uint32_t ROM_UART_CHAR_GET = 1;               // (base) -> data word
constexpr std::uint32_t ROM_UART_CHAR_GET_NON_BLOCKING = 2;  // (base) -> data word or -1

constexpr std::uint32_t UART_RX_STATUS = 0x004;
constexpr std::uint32_t UART_RX_STATUS_OVERRUN = 0x008;
constexpr std::uint32_t UART_FLAGS_RX = 0x050;  // RX full, RX empty
constexpr std::uint32_t UART_DATA_ERRORS_SHIFT = 8;

// Four frames at 115200 baud take 350 us; this many delay loops (3 cycles
// each, at 16 MHz) take 3 ms.
constexpr std::uint32_t ECHO_QUIET_LOOPS = 16000;

using tPeriphEnableFunction = std::uint32_t (*)(std::uint32_t ui32Peripheral);
using tPinConfigureFunction = void (*)(std::uint32_t ui32PinConfig);
using tPinTypeUARTFunction = void (*)(std::uint32_t ui32Port, std::uint8_t ui8Pins);
using tCharGetFunction = std::int32_t (*)(std::uint32_t ui32Base);

std::int32_t _EchoGet(std::uint32_t ui32Entry)
{
    return ROMFunction<tCharGetFunction>(ROM_GROUP_UART, ui32Entry)(UART0_BASE);
}

void _EchoAnswer(std::int32_t i32Word)
{
    const std::uint32_t ui32Errors = static_cast<std::uint32_t>(i32Word) >> UART_DATA_ERRORS_SHIFT;
    if (ui32Errors != 0)
    {
        UARTprintf("[E%x]", ui32Errors);
    }
    const char cByte = static_cast<char>(i32Word);
    UARTwrite(&cByte, 1);
}

void _EchoStatus()
{
    UARTprintf("F%02x S%x", HWREG(UART0_BASE + UART_FLAGS) & UART_FLAGS_RX, HWREG(UART0_BASE + UART_RX_STATUS));
}

void _EchoOverrun()
{
    while (!(HWREG(UART0_BASE + UART_RX_STATUS) & UART_RX_STATUS_OVERRUN))
    {
    }
    SysCtlDelay(ECHO_QUIET_LOOPS);
    _EchoStatus();
    UARTwrite(":", 1);
    for (std::int32_t i32Word = _EchoGet(ROM_UART_CHAR_GET_NON_BLOCKING); i32Word != -1;
         i32Word = _EchoGet(ROM_UART_CHAR_GET_NON_BLOCKING))
    {
        _EchoAnswer(i32Word);
    }
    HWREG(UART0_BASE + UART_RX_STATUS) = 0;
}
}  // namespace

int main()
{
    ROMFunction<tPeriphEnableFunction>(ROM_GROUP_SYSCTL, ROM_SYSCTL_PERIPH_ENABLE)(SYSCTL_PERIPH_GPIOA);
    ROMFunction<tPinConfigureFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_CONFIGURE)(ECHO_PIN_RX);
    ROMFunction<tPinConfigureFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_CONFIGURE)(ECHO_PIN_TX);
    ROMFunction<tPinTypeUARTFunction>(ROM_GROUP_GPIO, ROM_GPIO_PIN_TYPE_UART)(GPIO_PORTA_BASE, ECHO_PINS);
    UARTStdioConfig(0, ECHO_BAUD, ECHO_CLOCK_HZ);
    UARTprintf("echo\n");
    for (;;)
    {
        const std::int32_t i32Word = _EchoGet(ROM_UART_CHAR_GET);
        if (i32Word == '?')
        {
            _EchoStatus();
        }
        else if (i32Word == '#')
        {
            _EchoOverrun();
        }
        else
        {
            _EchoAnswer(i32Word);
        }
    }
}
