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
//
// UARTwrite, UARTvprintf and UARTprintf are written by hand: they carry every
// byte of the console, the time line runs through them once per loop pass, and
// they make up the system's deepest call chain on its 256-byte stack. The
// compiler's code for them takes a sixth more instructions per time line, 90
// more bytes of flash and 24 more bytes of stack. They follow the procedure
// call standard (arguments in r0 to r3, r4 to r11 kept) and call only each
// other and the ROM.

namespace
{
// Digits by value; "X" is printed with these lower-case digits as well.
__attribute__((used)) const char g_pcHex[] = "0123456789abcdef";
// Written, without its terminator, in place of a conversion that is not known.
__attribute__((used)) const char g_pcError[] = "ERROR";
constexpr std::uint32_t ERROR_LENGTH = sizeof(g_pcError) - 1;
// A string field is padded one space per write.
__attribute__((used)) const char g_pcSpace[] = " ";

// A number field (sign, fill and digits) is built whole in a buffer of this
// size and written with one call.
constexpr std::uint32_t NUMBER_FIELD_SIZE = 16;

// The ROM's group table, reached from this base: group g's pointer is the
// word at offset 0x10 + 4g.
constexpr std::uint32_t ROM_BASE = ROM_API_TABLE & ~0xFFu;
constexpr std::uint32_t ROM_UART_GROUP_OFFSET = ROM_API_TABLE - ROM_BASE + 4 * ROM_GROUP_UART;
}  // namespace

// Sends ui32Len bytes from pcBuf, each through the ROM's blocking character
// put with g_ui32Base read anew for every put, and a carriage return ahead of
// every line feed; returns ui32Len. Before a successful set-up there is no
// console: it sends nothing and returns 0 rather than hand the ROM a UART at
// address 0. Registers: r4 the next byte, r5 the end of the buffer, r6 the
// address of g_ui32Base, r7 the ROM base; ui32Len is kept in the stack frame
// and comes back as the result.
__attribute__((naked)) int UARTwrite(const char*, std::uint32_t)
{
    __asm volatile(
        "    cbz r1, 3f                      \n"  // nothing to send: the result is 0
        "    ldr r2, =%c[base]               \n"
        "    ldr r3, [r2]                    \n"
        "    cbz r3, 3f                      \n"  // no console yet
        "    push {r1, r4, r5, r6, r7, lr}   \n"
        "    adds r5, r0, r1                 \n"
        "    mov r4, r0                      \n"
        "    mov r6, r2                      \n"
        "    mov r7, %[rom]                  \n"
        "1:  ldrb r1, [r4], #1               \n"
        "    cmp r1, #10                     \n"  // a line feed goes out as CR LF
        "    beq 5f                          \n"
        "2:  ldr r3, [r7, %[uart]]           \n"  // the UART group, fetched anew
        "    ldr r0, [r6]                    \n"  // g_ui32Base, read anew
        "    ldr r3, [r3, %[put]]            \n"  // its blocking character put
        "    blx r3                          \n"
        "    cmp r4, r5                      \n"
        "    bne 1b                          \n"
        "    pop {r0, r4, r5, r6, r7, pc}    \n"
        "3:  movs r0, #0                     \n"
        "    bx lr                           \n"
        "5:  ldr r3, [r7, %[uart]]           \n"
        "    ldr r0, [r6]                    \n"
        "    ldr r3, [r3, %[put]]            \n"
        "    movs r1, #13                    \n"
        "    blx r3                          \n"
        "    movs r1, #10                    \n"
        "    b 2b                            \n"
        "    .ltorg                          \n"
        :
        : [base] "i"(&g_ui32Base), [rom] "i"(ROM_BASE), [uart] "i"(ROM_UART_GROUP_OFFSET),
          [put] "i"(4 * ROM_UART_CHAR_PUT));
}

// The formatter. The scan writes each run of plain text up to a "%" (even an
// empty one) with one UARTwrite, then reads optional width digits (a "0"
// while the width is still 0 asks for zero fill; the width wraps like any
// unsigned 32-bit sum) and one conversion character, which takes the next
// 32-bit argument word if it needs one:
// - d, i: signed decimal; u: unsigned decimal; x, X, p: hexadecimal in
//   lower case. The number field is built in a 16-byte buffer on the stack
//   and written with one UARTwrite: leading power ui32Idx (the next power is
//   taken while it is at most value / base, so it stays inside 32 bits),
//   each digit after the first and a minus sign taking one place of the
//   width, then ui32Count - 1 fill characters when 1 < ui32Count < 16, the
//   sign (ahead of a zero fill, after a space fill) and the digits, each
//   (value / ui32Idx) mod base. A width above 16 gets no fill, so the field
//   never outgrows the buffer.
// - s: the string whole, then one write of " " per place the width has left.
// - c: the argument's low byte; "%": the character itself; both ignore the
//   width.
// - anything else: "ERROR", no argument taken; after a "%" at the very end
//   (which reads the terminator) formatting ends.
// Registers: r4 the format, r5 the next argument word, r6 ui32Count, r7
// cFill, r8 ui32Neg; in the number field r0 the value, r1 the base, r2
// ui32Idx, ip the next place in the buffer.
__attribute__((naked)) void UARTvprintf(const char*, va_list)
{
    __asm volatile(
        "    push {r4, r5, r6, r7, r8, lr}   \n"
        "    sub sp, %[size]                 \n"  // pcBuf
        "    mov r4, r0                      \n"
        "    mov r5, r1                      \n"
        ".Lvp_next:                          \n"
        "    ldrb r2, [r4]                   \n"
        "    cbz r2, .Lvp_done               \n"
        "    mov r1, r4                      \n"
        ".Lvp_scan:                          \n"  // the run of plain text
        "    cmp r2, #'%%'                   \n"
        "    beq .Lvp_run                    \n"
        "    ldrb r2, [r1, #1]!              \n"
        "    cmp r2, #0                      \n"
        "    bne .Lvp_scan                   \n"
        ".Lvp_run:                           \n"
        "    mov r0, r4                      \n"
        "    subs r1, r1, r4                 \n"
        "    add r4, r1                      \n"
        "    bl %c[write]                    \n"
        "    ldrb r2, [r4], #1               \n"  // "%%" or the terminator
        "    cbz r2, .Lvp_done               \n"
        "    movs r6, #0                     \n"
        "    movs r7, #' '                   \n"
        "    movs r1, #10                    \n"
        ".Lvp_width:                         \n"  // width digits, then the conversion
        "    ldrb r2, [r4], #1               \n"
        "    sub r3, r2, #'0'                \n"
        "    cmp r3, #9                      \n"
        "    bhi .Lvp_conv                   \n"
        "    orrs r0, r3, r6                 \n"
        "    it eq                           \n"
        "    moveq r7, #'0'                  \n"
        "    mla r6, r6, r1, r3              \n"
        "    b .Lvp_width                    \n"
        ".Lvp_done:                          \n"
        "    add sp, %[size]                 \n"
        "    pop {r4, r5, r6, r7, r8, pc}    \n"
        ".Lvp_conv:                          \n"  // r1 is 10
        "    cmp r2, #'d'                    \n"
        "    beq .Lvp_signed                 \n"
        "    cmp r2, #'i'                    \n"
        "    beq .Lvp_signed                 \n"
        "    cmp r2, #'u'                    \n"
        "    beq .Lvp_unsigned               \n"
        "    movs r1, #16                    \n"
        "    cmp r2, #'p'                    \n"
        "    beq .Lvp_unsigned               \n"
        "    orr r3, r2, #0x20               \n"
        "    cmp r3, #'x'                    \n"
        "    beq .Lvp_unsigned               \n"
        "    cmp r2, #'s'                    \n"
        "    beq .Lvp_string                 \n"
        "    movs r1, #1                     \n"
        "    mov r0, sp                      \n"
        "    cmp r2, #'c'                    \n"
        "    bne .Lvp_percent                \n"
        "    ldr r3, [r5], #4                \n"
        "    strb r3, [sp]                   \n"
        "    b .Lvp_write                    \n"
        ".Lvp_percent:                       \n"
        "    subs r0, r4, #1                 \n"  // the "%%" just read
        "    cmp r2, #'%%'                   \n"
        "    beq .Lvp_write                  \n"
        "    mov r6, r2                      \n"
        "    ldr r0, =%c[error]              \n"
        "    movs r1, %[errlen]              \n"
        "    bl %c[write]                    \n"
        "    cmp r6, #0                      \n"
        "    bne .Lvp_next                   \n"
        "    b .Lvp_done                     \n"
        ".Lvp_string:                        \n"
        "    ldr r0, [r5], #4                \n"
        "    movs r1, #0                     \n"
        ".Lvp_strlen:                        \n"
        "    ldrb r3, [r0, r1]               \n"
        "    cbz r3, .Lvp_strout             \n"
        "    adds r1, #1                     \n"
        "    b .Lvp_strlen                   \n"
        ".Lvp_strout:                        \n"
        "    mov r7, r1                      \n"
        "    bl %c[write]                    \n"
        ".Lvp_pad:                           \n"
        "    cmp r6, r7                      \n"
        "    bls .Lvp_next                   \n"
        "    ldr r0, =%c[space]              \n"
        "    movs r1, #1                     \n"
        "    bl %c[write]                    \n"
        "    subs r6, #1                     \n"
        "    b .Lvp_pad                      \n"
        ".Lvp_signed:                        \n"
        "    ldr r0, [r5], #4                \n"
        "    lsr r8, r0, #31                 \n"
        "    cmp r0, #0                      \n"
        "    it lt                           \n"
        "    rsblt r0, r0, #0                \n"  // 0x80000000 stays itself
        "    b .Lvp_number                   \n"
        ".Lvp_unsigned:                      \n"
        "    ldr r0, [r5], #4                \n"
        "    mov r8, #0                      \n"
        ".Lvp_number:                        \n"
        "    cmp r6, %[size]                 \n"  // a width beyond the buffer:
        "    it hi                           \n"
        "    movhi r6, #0                    \n"  // no fill
        "    udiv lr, r0, r1                 \n"  // the limit of the power
        "    movs r2, #1                     \n"
        ".Lvp_power:                         \n"
        "    cmp r2, lr                      \n"
        "    bhi .Lvp_sign                   \n"
        "    muls r2, r1, r2                 \n"
        "    subs r6, #1                     \n"
        "    b .Lvp_power                    \n"
        ".Lvp_sign:                          \n"
        "    sub r6, r6, r8                  \n"  // the sign's place
        "    mov ip, sp                      \n"
        "    subs r3, r6, #2                 \n"  // fill for 1 < ui32Count < 16
        "    cmp r3, %[size] - 3             \n"
        "    bhi .Lvp_minus                  \n"
        "    subs r6, #1                     \n"
        ".Lvp_fill:                          \n"
        "    strb r7, [ip], #1               \n"
        "    subs r6, #1                     \n"
        "    bne .Lvp_fill                   \n"
        ".Lvp_minus:                         \n"
        "    cmp r8, #0                      \n"
        "    beq .Lvp_digits                 \n"
        "    movs r3, #'-'                   \n"
        "    strb r3, [ip], #1               \n"
        "    cmp r7, #'0'                    \n"  // ahead of a zero fill:
        "    bne .Lvp_digits                 \n"  // it trades places with the
        "    strb r7, [ip, #-1]              \n"  // first zero
        "    strb r3, [sp]                   \n"
        ".Lvp_digits:                        \n"  // most significant first
        "    ldr lr, =%c[hex]                \n"
        ".Lvp_digit:                         \n"
        "    udiv r3, r0, r2                 \n"
        "    udiv r6, r3, r1                 \n"
        "    mls r3, r6, r1, r3              \n"
        "    ldrb r3, [lr, r3]               \n"
        "    strb r3, [ip], #1               \n"
        "    udiv r2, r2, r1                 \n"
        "    cmp r2, #0                      \n"
        "    bne .Lvp_digit                  \n"
        "    mov r0, sp                      \n"
        "    sub r1, ip, r0                  \n"
        ".Lvp_write:                         \n"
        "    bl %c[write]                    \n"
        "    b .Lvp_next                     \n"
        "    .ltorg                          \n"
        :
        : [write] "i"(UARTwrite), [hex] "i"(g_pcHex), [error] "i"(g_pcError), [errlen] "i"(ERROR_LENGTH),
          [space] "i"(g_pcSpace), [size] "i"(NUMBER_FIELD_SIZE));
}

// Starts the argument list right after pcString: the three argument words
// passed in r1 to r3 go onto the stack right below those the caller passed
// there, and the list is the address of the first. With the return address
// the frame is 16 bytes, so the stack stays 8-byte aligned for the call.
__attribute__((naked)) void UARTprintf(const char*, ...)
{
    __asm volatile(
        "    push {r1, r2, r3}               \n"
        "    push {lr}                       \n"
        "    add r1, sp, #4                  \n"
        "    bl %c[vprintf]                  \n"
        "    ldr pc, [sp], #16               \n"
        :
        : [vprintf] "i"(UARTvprintf));
}
