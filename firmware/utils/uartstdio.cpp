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

// ---- Raw and formatted output --------------------------------------------

namespace
{
using tUARTCharPutFunction = void (*)(std::uint32_t ui32Base, std::uint32_t ui32Char);

// Digits by value; "X" is printed with these lower-case digits as well.
const char g_pcHex[] = "0123456789abcdef";
// Written, without its terminator, in place of a conversion that is not known.
const char g_pcError[] = "ERROR";
constexpr std::uint32_t ERROR_LENGTH = sizeof(g_pcError) - 1;

// A number field (sign, fill and digits) is built whole in a buffer of this
// size and written with one call.
constexpr std::uint32_t NUMBER_FIELD_SIZE = 16;

// Hands one byte to the ROM's blocking character put, which returns once the
// console UART has taken it. The entry and g_ui32Base are both read anew.
// Always inline: it is the few instructions of every byte of the console.
__attribute__((always_inline)) inline void _UARTCharPut(char cChar)
{
    ROMFunction<tUARTCharPutFunction>(ROM_GROUP_UART, ROM_UART_CHAR_PUT)(g_ui32Base,
                                                                         static_cast<std::uint8_t>(cChar));
}
}  // namespace

// Sends ui32Len bytes from pcBuf, a carriage return ahead of every line feed,
// and returns ui32Len. Before a successful set-up there is no console: nothing
// is sent and the result is 0, rather than handing the ROM a UART at address 0.
int UARTwrite(const char* pcBuf, std::uint32_t ui32Len)
{
    if (ui32Len == 0 || g_ui32Base == 0)
    {
        return 0;
    }
    std::uint32_t uIdx = 0;
    do
    {
        const char cChar = pcBuf[uIdx];
        if (cChar == '\n')
        {
            _UARTCharPut('\r');
        }
        _UARTCharPut(cChar);
    } while (++uIdx != ui32Len);
    return static_cast<int>(ui32Len);
}

// The scan writes each run of plain text up to a "%" (even an empty one) with
// one UARTwrite, then reads the width digits and one conversion character,
// which takes the next 32-bit argument word if it needs one:
// - d, i: signed decimal; u: unsigned decimal; x, X, p: hexadecimal in lower
//   case. The number field (sign, fill, digits) is built in pcBuf and written
//   with one UARTwrite; it is filled to the width with ui32Count - 1 fill
//   characters when 1 < ui32Count < 16, ui32Count being what the width leaves
//   after each digit but the first and the sign have taken their place.
// - s: the string whole, then one write of " " per place the width has left.
// - c: the argument's low byte; "%": the character itself. Both ignore the
//   width.
// - anything else: "ERROR", and no argument is taken.
void UARTvprintf(const char* pcString, va_list vaArgP)
{
    char pcBuf[NUMBER_FIELD_SIZE];

    while (*pcString != '\0')
    {
        // The run of plain text up to the next "%" or the end, even an empty one.
        const char* pcEnd = pcString;
        while (*pcEnd != '%' && *pcEnd != '\0')
        {
            pcEnd++;
        }
        const char cStop = *pcEnd;
        UARTwrite(pcString, static_cast<std::uint32_t>(pcEnd - pcString));
        if (cStop != '%')
        {
            break;
        }
        pcString = pcEnd + 1;

        // Width digits, then the conversion character. A "0" while the width
        // is still 0 asks for zero fill; the width wraps like any unsigned sum.
        std::uint32_t ui32Count = 0;
        int cFill = ' ';
        char cConversion = *pcString++;
        while (cConversion >= '0' && cConversion <= '9')
        {
            if (cConversion == '0' && ui32Count == 0)
            {
                cFill = '0';
            }
            ui32Count = ui32Count * 10 + static_cast<std::uint32_t>(cConversion - '0');
            cConversion = *pcString++;
        }

        // The number conversions: signed and unsigned decimal, hexadecimal.
        const bool bSigned = cConversion == 'd' || cConversion == 'i';
        std::uint32_t ui32Base = 0;
        if (bSigned || cConversion == 'u')
        {
            ui32Base = 10;
        }
        else if (cConversion == 'x' || cConversion == 'X' || cConversion == 'p')
        {
            ui32Base = 16;
        }

        if (ui32Base != 0)
        {
            std::uint32_t ui32Value = va_arg(vaArgP, std::uint32_t);
            std::uint32_t ui32Neg = 0;
            if (bSigned && static_cast<std::int32_t>(ui32Value) < 0)
            {
                // 0x80000000 is its own negation: it prints as -2147483648.
                ui32Value = 0 - ui32Value;
                ui32Neg = 1;
            }
            char* pcPos = pcBuf;  // the next place in pcBuf

            // A width beyond the buffer gets no fill, so the field never
            // outgrows it (widths from 26 on never get one anyway).
            if (ui32Count > NUMBER_FIELD_SIZE)
            {
                ui32Count = 0;
            }
            // The power of the base that belongs to the leading digit; each
            // digit after the first takes one place of the width. The next
            // power is taken while it stays at most the value, so it cannot
            // overflow.
            std::uint32_t ui32Idx = 1;
            while (ui32Idx <= ui32Value / ui32Base)
            {
                ui32Idx *= ui32Base;
                ui32Count--;
            }
            // The sign takes a place too; ahead of a zero fill it goes first.
            if (ui32Neg)
            {
                ui32Count--;
                if (cFill == '0')
                {
                    *pcPos++ = '-';
                    ui32Neg = 0;
                }
            }
            // ui32Count - 1 fill characters, when 1 < ui32Count < 16.
            if (ui32Count > 1 && ui32Count < NUMBER_FIELD_SIZE)
            {
                while (--ui32Count != 0)
                {
                    *pcPos++ = static_cast<char>(cFill);
                }
            }
            if (ui32Neg)
            {
                *pcPos++ = '-';
            }
            // The digits, most significant first.
            do
            {
                *pcPos++ = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
                ui32Idx /= ui32Base;
            } while (ui32Idx != 0);
            UARTwrite(pcBuf, static_cast<std::uint32_t>(pcPos - pcBuf));
        }
        else if (cConversion == 's')
        {
            // The string whole, then one space per place the width has left.
            const char* pcStr = va_arg(vaArgP, const char*);
            std::uint32_t ui32Idx = 0;
            while (pcStr[ui32Idx] != '\0')
            {
                ui32Idx++;
            }
            UARTwrite(pcStr, ui32Idx);
            for (; ui32Count > ui32Idx; ui32Count--)
            {
                UARTwrite(" ", 1);
            }
        }
        else if (cConversion == 'c')
        {
            // The argument's low byte; the width is ignored.
            pcBuf[0] = static_cast<char>(va_arg(vaArgP, std::uint32_t));
            UARTwrite(pcBuf, 1);
        }
        else if (cConversion == '%')
        {
            UARTwrite(pcString - 1, 1);
        }
        else
        {
            // No argument is taken. A "%" at the very end has read the
            // terminator: formatting ends there.
            UARTwrite(g_pcError, ERROR_LENGTH);
            if (cConversion == '\0')
            {
                break;
            }
        }
    }
}

void UARTprintf(const char* pcString, ...)
{
    va_list vaArgP;
    va_start(vaArgP, pcString);
    UARTvprintf(pcString, vaArgP);
    va_end(vaArgP);
}
