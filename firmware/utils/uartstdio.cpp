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
const char g_pcDigits[] = "0123456789abcdef";
// Written, without its terminator, in place of a conversion that is not known.
const char g_pcError[] = "ERROR";
constexpr std::uint32_t ERROR_LENGTH = sizeof(g_pcError) - 1;

// A number field (sign, fill and digits) is built whole in a buffer of this
// size and written with one call.
constexpr std::uint32_t NUMBER_FIELD_SIZE = 16;

// Hands one byte to the ROM's blocking character put, which returns once the
// console UART has taken it. The entry and g_ui32Base are both read anew.
// Always inline: it is the few instructions of every byte of the console.
__attribute__((always_inline)) inline void CharPut(char cChar)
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
            CharPut('\r');
        }
        CharPut(cChar);
    } while (++uIdx != ui32Len);
    return static_cast<int>(ui32Len);
}

// The formatter's parts. Each is called once, and an optimising build folds
// it into UARTvprintf. None adds a level to the deepest call chain, main,
// UARTprintf, UARTvprintf, UARTwrite and the ROM's character put: the number
// field is placed in UARTvprintf's buffer and written from there.
namespace
{
// A conversion as read after its "%": the width digits and the
// conversion character.
struct tConversion
{
    std::uint32_t ui32Count;  // the width as read
    int cFill;                // " ", or "0" after a leading zero digit
    char cConversion;
};

// The end of the run of plain text at pcString: the next "%" or the
// terminator.
const char* TextEnd(const char* pcString)
{
    while (*pcString != '%' && *pcString != '\0')
    {
        pcString++;
    }
    return pcString;
}

// Reads the width digits and the conversion character at pcString into
// psConversion; returns the position after them. A "0" while the width is
// still 0 asks for zero fill; the width wraps like any unsigned sum.
const char* ConversionRead(const char* pcString, tConversion* psConversion)
{
    psConversion->ui32Count = 0;
    psConversion->cFill = ' ';
    char cChar = *pcString++;
    while (cChar >= '0' && cChar <= '9')
    {
        if (cChar == '0' && psConversion->ui32Count == 0)
        {
            psConversion->cFill = '0';
        }
        psConversion->ui32Count = psConversion->ui32Count * 10 + static_cast<std::uint32_t>(cChar - '0');
        cChar = *pcString++;
    }
    psConversion->cConversion = cChar;
    return pcString;
}

// The base of a number conversion: 10 for the signed ones (bSigned: d and
// i) and u, 16 for x, X and p; 0 for any other conversion.
std::uint32_t NumberBase(char cConversion, bool bSigned)
{
    if (bSigned || cConversion == 'u')
    {
        return 10;
    }
    if (cConversion == 'x' || cConversion == 'X' || cConversion == 'p')
    {
        return 16;
    }
    return 0;
}

// Places ui32Count - 1 copies of cFill at pcPos when 1 < ui32Count < 16, none
// otherwise; returns the next place.
char* FillPlace(char* pcPos, std::uint32_t ui32Count, int cFill)
{
    if (ui32Count > 1 && ui32Count < NUMBER_FIELD_SIZE)
    {
        while (--ui32Count != 0)
        {
            *pcPos++ = static_cast<char>(cFill);
        }
    }
    return pcPos;
}

// Places the number field of ui32Value in base ui32Base (sign, fill, digits)
// in pcBuf and returns its length; ui32Neg asks for a minus sign. Each digit
// after the first takes one place of the width, and so does the sign; what is
// left, less one, is filled.
std::uint32_t NumberPlace(char* pcBuf, std::uint32_t ui32Value, std::uint32_t ui32Base, std::uint32_t ui32Neg,
                          const tConversion* psConversion)
{
    char* pcPos = pcBuf;  // the next place in pcBuf
    // A width beyond the buffer gets no fill, so the field never outgrows
    // it (widths from 26 on never get one anyway).
    std::uint32_t ui32Count = psConversion->ui32Count > NUMBER_FIELD_SIZE ? 0 : psConversion->ui32Count;
    // The power of the base that belongs to the leading digit. The next power
    // is taken while it stays at most the value, so it cannot overflow.
    std::uint32_t ui32Idx = 1;
    while (ui32Idx <= ui32Value / ui32Base)
    {
        ui32Idx *= ui32Base;
        ui32Count--;
    }
    // Ahead of a zero fill the sign goes first.
    if (ui32Neg)
    {
        ui32Count--;
        if (psConversion->cFill == '0')
        {
            *pcPos++ = '-';
            ui32Neg = 0;
        }
    }
    pcPos = FillPlace(pcPos, ui32Count, psConversion->cFill);
    if (ui32Neg)
    {
        *pcPos++ = '-';
    }
    // The digits, most significant first.
    do
    {
        *pcPos++ = g_pcDigits[(ui32Value / ui32Idx) % ui32Base];
        ui32Idx /= ui32Base;
    } while (ui32Idx != 0);
    return static_cast<std::uint32_t>(pcPos - pcBuf);
}

// Writes the string whole, then one " " per place the width has left.
void StringWrite(const char* pcStr, std::uint32_t ui32Count)
{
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
}  // namespace

// Each run of plain text up to a "%" goes out with one UARTwrite, then one
// conversion, which takes the next 32-bit argument word if it needs one:
// - d, i: signed decimal; u: unsigned decimal; x, X, p: hexadecimal in lower
//   case, as one number field written with one UARTwrite;
// - s: the string, padded with spaces to the width;
// - c: the argument's low byte; "%": the character itself. Both ignore the
//   width;
// - anything else: "ERROR", and no argument is taken.
void UARTvprintf(const char* pcString, va_list vaArgP)
{
    char pcBuf[NUMBER_FIELD_SIZE];

    while (*pcString != '\0')
    {
        // The run of plain text, even an empty one.
        const char* pcEnd = TextEnd(pcString);
        const char cStop = *pcEnd;
        UARTwrite(pcString, static_cast<std::uint32_t>(pcEnd - pcString));
        if (cStop != '%')
        {
            break;
        }
        tConversion sConversion;
        pcString = ConversionRead(pcEnd + 1, &sConversion);
        const char cConversion = sConversion.cConversion;

        const bool bSigned = cConversion == 'd' || cConversion == 'i';
        const std::uint32_t ui32Base = NumberBase(cConversion, bSigned);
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
            UARTwrite(pcBuf, NumberPlace(pcBuf, ui32Value, ui32Base, ui32Neg, &sConversion));
        }
        else if (cConversion == 's')
        {
            StringWrite(va_arg(vaArgP, const char*), sConversion.ui32Count);
        }
        else if (cConversion == 'c')
        {
            pcBuf[0] = static_cast<char>(va_arg(vaArgP, std::uint32_t));
            UARTwrite(pcBuf, 1);
        }
        else if (cConversion == '%')
        {
            UARTwrite(pcString - 1, 1);
        }
        else
        {
            // A "%" at the very end has read the terminator: formatting ends
            // there.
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
