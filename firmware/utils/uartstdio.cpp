// The serial console: UART set-up and byte output through the on-chip ROM,
// and the printf-style formatter built on top of it.

#include "utils/uartstdio.h"

#include "registers/rom.h"
#include "registers/uart.h"

namespace
{
constexpr std::uint32_t UART_PORT_COUNT = 3;

const std::uint32_t g_ui32UARTBase[UART_PORT_COUNT] = {UART0_BASE, UART1_BASE, UART2_BASE};
const std::uint32_t g_ui32UARTPeriph[UART_PORT_COUNT] = {0xF0001800, 0xF0001801, 0xF0001802};

using tPeriphFunction = std::uint32_t (*)(std::uint32_t ui32Peripheral);
using tUARTConfigFunction = void (*)(std::uint32_t ui32Base, std::uint32_t ui32SrcClock,
                                     std::uint32_t ui32Baud, std::uint32_t ui32Config);
using tUARTEnableFunction = void (*)(std::uint32_t ui32Base);
using tUARTCharPutFunction = void (*)(std::uint32_t ui32Base, std::uint32_t ui32Data);

void _UARTCharPut(std::uint32_t ui32Data);
}  // namespace

// Base address of the console UART; 0 until a set-up has succeeded. It is an
// initialised static on purpose: its value comes from the flash image.
__attribute__((section(".data"))) static std::uint32_t g_ui32Base = 0;

void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock)
{
    // A port the tables do not have is treated like a UART the device lacks.
    if (ui32PortNum >= UART_PORT_COUNT)
    {
        return;
    }
    const std::uint32_t ui32Periph = g_ui32UARTPeriph[ui32PortNum];
    if (ROMFunction<tPeriphFunction>(ROM_GROUP_SYSCTL, ROM_SYSCTL_PERIPH_PRESENT)(ui32Periph) == 0)
    {
        return;
    }
    g_ui32Base = g_ui32UARTBase[ui32PortNum];
    ROMFunction<tPeriphFunction>(ROM_GROUP_SYSCTL, ROM_SYSCTL_PERIPH_ENABLE)(ui32Periph);
    ROMFunction<tUARTConfigFunction>(ROM_GROUP_UART, ROM_UART_CONFIG_SET_EXP_CLK)(
        g_ui32Base, ui32SrcClock, ui32Baud, UART_LINE_8N1);
    ROMFunction<tUARTEnableFunction>(ROM_GROUP_UART, ROM_UART_ENABLE)(g_ui32Base);
}

namespace
{
void _UARTCharPut(std::uint32_t ui32Data)
{
    ROMFunction<tUARTCharPutFunction>(ROM_GROUP_UART, ROM_UART_CHAR_PUT)(g_ui32Base, ui32Data);
}
}  // namespace

int UARTwrite(const char* pcBuf, std::uint32_t ui32Len)
{
    // Before a successful set-up there is no console: send nothing rather than
    // hand the ROM a UART at address 0.
    if (g_ui32Base == 0)
    {
        return 0;
    }
    for (std::uint32_t uIdx = 0; uIdx < ui32Len; uIdx++)
    {
        if (pcBuf[uIdx] == '\n')
        {
            _UARTCharPut('\r');
        }
        _UARTCharPut(static_cast<std::uint8_t>(pcBuf[uIdx]));
    }
    return static_cast<int>(ui32Len);
}

// ---- Formatted output ------------------------------------------------------

namespace
{
// Digits by value; "X" is printed with these lower-case digits as well.
const char g_pcHex[] = "0123456789abcdef";
// Written, without its terminator, in place of a conversion that is not known.
const char g_pcError[] = "ERROR";
constexpr std::uint32_t ERROR_LENGTH = sizeof(g_pcError) - 1;
// What "%%" writes.
const char g_pcPercent[] = "%";
// A string field is padded one space per write.
const char g_pcSpace[] = " ";

// A number field (sign, fill and digits) is built whole in a buffer of this
// size and written with one call.
constexpr std::uint32_t NUMBER_FIELD_SIZE = 16;

// Writes ui32Value in base ui32Base, with a minus sign if ui32Neg is 1,
// filled with cFill to the width ui32Count.
void _UARTNumberWrite(std::uint32_t ui32Value, std::uint32_t ui32Base, std::uint32_t ui32Neg,
                      std::uint32_t ui32Count, int cFill)
{
    char pcBuf[NUMBER_FIELD_SIZE];
    std::uint32_t ui32Pos = 0;

    // A filled field is exactly as wide as asked for, so a width beyond the
    // buffer is written without fill: the number alone always fits.
    if (ui32Count > NUMBER_FIELD_SIZE)
    {
        ui32Count = 0;
    }

    // Find the power of the base that belongs to the leading digit; every
    // digit after the first takes one place of the width. The search stops
    // before the power would pass the value or overflow 32 bits.
    std::uint32_t ui32Idx = 1;
    for (;;)
    {
        const std::uint32_t ui32Next = ui32Idx * ui32Base;
        if (ui32Next > ui32Value || ui32Next / ui32Base != ui32Idx)
        {
            break;
        }
        ui32Idx = ui32Next;
        ui32Count--;
    }

    // The sign takes a place too. ui32Count is then one more than the fill
    // the width asks for; a count that wrapped below zero means the number
    // is at least as wide as the width.
    ui32Count -= ui32Neg;
    if (ui32Count > 1 && ui32Count < NUMBER_FIELD_SIZE)
    {
        for (ui32Count--; ui32Count != 0; ui32Count--)
        {
            pcBuf[ui32Pos++] = static_cast<char>(cFill);
        }
    }

    // The sign follows a space fill but leads a zero fill: there it trades
    // places with the first zero (or with itself when there is no fill).
    if (ui32Neg != 0)
    {
        pcBuf[ui32Pos++] = '-';
        if (cFill == '0')
        {
            pcBuf[ui32Pos - 1] = '0';
            pcBuf[0] = '-';
        }
    }

    for (;;)
    {
        pcBuf[ui32Pos++] = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
        // The last digit: the next power would be 0.
        if (ui32Idx < ui32Base)
        {
            break;
        }
        ui32Idx /= ui32Base;
    }

    UARTwrite(pcBuf, ui32Pos);
}

// Writes the string pcStr left-aligned in a field of ui32Count characters; a
// longer string is written whole.
void _UARTStringWrite(const char* pcStr, std::uint32_t ui32Count)
{
    std::uint32_t ui32Idx = 0;
    while (pcStr[ui32Idx] != '\0')
    {
        ui32Idx++;
    }
    UARTwrite(pcStr, ui32Idx);
    for (; ui32Count > ui32Idx; ui32Count--)
    {
        UARTwrite(g_pcSpace, 1);
    }
}
}  // namespace

void UARTvprintf(const char* pcString, va_list vaArgP)
{
    for (;;)
    {
        // Plain text up to the next conversion goes out in one write, made
        // even when there is none of it.
        char cChar = *pcString;
        if (cChar == '\0')
        {
            return;
        }
        const char* pcEnd = pcString;
        while (cChar != '%')
        {
            cChar = *++pcEnd;
            if (cChar == '\0')
            {
                break;
            }
        }
        UARTwrite(pcString, static_cast<std::uint32_t>(pcEnd - pcString));
        if (cChar == '\0')
        {
            return;
        }
        pcString = pcEnd + 1;

        // Width digits. A zero read while the width is still 0 asks for zero
        // fill; the width wraps like any unsigned 32-bit sum.
        std::uint32_t ui32Count = 0;
        int cFill = ' ';
        std::uint32_t ui32Digit;
        while ((ui32Digit = static_cast<std::uint8_t>(cChar = *pcString++) - std::uint32_t{'0'}) < 10)
        {
            if ((ui32Digit | ui32Count) == 0)
            {
                cFill = '0';
            }
            ui32Count = ui32Count * 10 + ui32Digit;
        }

        // The conversion character. Every argument is one 32-bit word.
        std::uint32_t ui32Base = 10;
        std::uint32_t ui32Neg = 0;
        std::uint32_t ui32Value;
        if (cChar == 'd' || cChar == 'i')
        {
            ui32Value = va_arg(vaArgP, std::uint32_t);
            if (static_cast<std::int32_t>(ui32Value) < 0)
            {
                ui32Value = 0u - ui32Value;
                ui32Neg = 1;
            }
        }
        else if (cChar == 'u')
        {
            ui32Value = va_arg(vaArgP, std::uint32_t);
        }
        else if ((cChar | ('x' - 'X')) == 'x' || cChar == 'p')  // x, X or p
        {
            ui32Value = va_arg(vaArgP, std::uint32_t);
            ui32Base = 16;
        }
        else if (cChar == 's')
        {
            _UARTStringWrite(va_arg(vaArgP, const char*), ui32Count);
            continue;
        }
        else if (cChar == 'c')
        {
            // A character field ignores the width.
            const char cOut = static_cast<char>(va_arg(vaArgP, std::uint32_t));
            UARTwrite(&cOut, 1);
            continue;
        }
        else if (cChar == '%')
        {
            UARTwrite(g_pcPercent, 1);
            continue;
        }
        else
        {
            UARTwrite(g_pcError, ERROR_LENGTH);
            // A "%" at the very end has read the terminator: nothing follows.
            if (cChar == '\0')
            {
                return;
            }
            continue;
        }
        _UARTNumberWrite(ui32Value, ui32Base, ui32Neg, ui32Count, cFill);
    }
}

void UARTprintf(const char* pcString, ...)
{
    va_list vaArgP;
    va_start(vaArgP, pcString);
    UARTvprintf(pcString, vaArgP);
    va_end(vaArgP);
}
