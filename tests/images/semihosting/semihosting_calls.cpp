// Makes the semihosting calls one after the other and prints what each
// answered, then exits with status 7 through SYS_EXIT_EXTENDED.

#include <cstdint>

namespace
{
enum : std::uint32_t
{
    SYS_OPEN = 0x01, SYS_CLOSE = 0x02, SYS_WRITEC = 0x03, SYS_WRITE0 = 0x04, SYS_WRITE = 0x05,
    SYS_READ = 0x06, SYS_ISERROR = 0x08, SYS_ISTTY = 0x09, SYS_SEEK = 0x0A, SYS_FLEN = 0x0C,
    SYS_CLOCK = 0x10, SYS_ERRNO = 0x13, SYS_GET_CMDLINE = 0x15, SYS_HEAPINFO = 0x16,
    SYS_EXIT_EXTENDED = 0x20, SYS_ELAPSED = 0x30, SYS_TICKFREQ = 0x31,
};
constexpr std::uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

std::int32_t Call(std::uint32_t ui32Operation, const volatile void* pvArgument)
{
    register std::uint32_t r0 asm("r0") = ui32Operation;
    register const volatile void* r1 asm("r1") = pvArgument;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return static_cast<std::int32_t>(r0);
}

std::int32_t CallValue(std::uint32_t ui32Operation, std::uint32_t ui32Value)
{
    return Call(ui32Operation, reinterpret_cast<const volatile void*>(ui32Value));
}

std::uint32_t Length(const char* pcText)
{
    std::uint32_t ui32Length = 0;
    while (pcText[ui32Length] != '\0') ui32Length++;
    return ui32Length;
}

void Print(const char* pcText) { Call(SYS_WRITE0, pcText); }

void PrintNumber(std::int32_t i32Value)
{
    char pcDigits[12];
    char* pcAt = pcDigits + sizeof pcDigits;
    *--pcAt = '\0';
    const bool bNegative = i32Value < 0;
    std::uint32_t ui32Value = bNegative ? 0u - static_cast<std::uint32_t>(i32Value) : i32Value;
    do {
        *--pcAt = static_cast<char>('0' + ui32Value % 10);
        ui32Value /= 10;
    } while (ui32Value != 0);
    if (bNegative) *--pcAt = '-';
    Print(pcAt);
}

void Line(const char* pcLabel, std::int32_t i32Value)
{
    Print(pcLabel);
    PrintNumber(i32Value);
    Print("\n");
}

std::int32_t Open(const char* pcName, std::uint32_t ui32Mode)
{
    const std::uint32_t pui32Block[3] = {reinterpret_cast<std::uint32_t>(pcName), ui32Mode, Length(pcName)};
    return Call(SYS_OPEN, pui32Block);
}

std::int32_t Transfer(std::uint32_t ui32Operation, std::int32_t i32Handle, const void* pvBuffer, std::uint32_t ui32Length)
{
    const std::uint32_t pui32Block[3] = {static_cast<std::uint32_t>(i32Handle), reinterpret_cast<std::uint32_t>(pvBuffer),
                                         ui32Length};
    return Call(ui32Operation, pui32Block);
}

std::int32_t OnHandle(std::uint32_t ui32Operation, std::int32_t i32Handle)
{
    const std::uint32_t ui32Handle = static_cast<std::uint32_t>(i32Handle);
    return Call(ui32Operation, &ui32Handle);
}

char g_pcBuffer[64];
}  // namespace

int main()
{
    Print("hello from semihosting\n");
    const char cBang = '!';
    Call(SYS_WRITEC, &cBang);
    Call(SYS_WRITEC, "\n");

    const std::int32_t i32Tty = Open(":tt", 4);
    Transfer(SYS_WRITE, i32Tty, "written to :tt\n", 15);
    Line("istty ", OnHandle(SYS_ISTTY, i32Tty));

    const std::int32_t i32Features = Open(":semihosting-features", 0);
    Line("features length ", OnHandle(SYS_FLEN, i32Features));
    Line("features unread ", Transfer(SYS_READ, i32Features, g_pcBuffer, 8));
    g_pcBuffer[4] = static_cast<char>('0' + g_pcBuffer[4]);
    g_pcBuffer[5] = '\0';
    Print("features ");
    Print(g_pcBuffer);
    Print("\n");
    Line("close ", OnHandle(SYS_CLOSE, i32Features));
    Line("close again ", OnHandle(SYS_CLOSE, i32Features));
    Line("errno ", CallValue(SYS_ERRNO, 0u));

    // Pointers the board cannot give: a register block, and past the end of memory.
    Line("write0 from registers ", CallValue(SYS_WRITE0, 0x400FE000u));
    Line("errno ", CallValue(SYS_ERRNO, 0u));
    Line("write past memory ", Transfer(SYS_WRITE, i32Tty, reinterpret_cast<const void*>(0x2003FFF0), 0x100));
    Line("read into flash ", Transfer(SYS_READ, i32Features, reinterpret_cast<const void*>(0x100), 4));
    Line("open with a wild name ", CallValue(SYS_OPEN, 0xFFFFFFF0u));

    // Files beneath the directory the run names.
    const std::int32_t i32Out = Open("out.txt", 4);
    Line("write file unwritten ", Transfer(SYS_WRITE, i32Out, "file bytes\n", 11));
    Line("close file ", OnHandle(SYS_CLOSE, i32Out));
    const std::int32_t i32In = Open("out.txt", 0);
    Line("file length ", OnHandle(SYS_FLEN, i32In));
    const std::uint32_t pui32Seek[2] = {static_cast<std::uint32_t>(i32In), 5};
    Line("seek ", Call(SYS_SEEK, pui32Seek));
    Line("read file unread ", Transfer(SYS_READ, i32In, g_pcBuffer, 10));
    g_pcBuffer[5] = '\0';
    Print("read back ");
    Print(g_pcBuffer);
    Print("\n");
    Line("escape ", Open("../escape.txt", 4));
    Line("errno ", CallValue(SYS_ERRNO, 0u));
    Line("absolute ", Open("/etc/passwd", 0));

    const std::uint32_t pui32Status[1] = {0xFFFFFFFFu};
    Line("iserror ", Call(SYS_ISERROR, pui32Status));
    Line("tickfreq ", CallValue(SYS_TICKFREQ, 0u));
    std::uint32_t pui32Ticks[2] = {0, 0};
    Line("elapsed ", Call(SYS_ELAPSED, pui32Ticks));
    Line("ticks nonzero ", pui32Ticks[0] != 0 || pui32Ticks[1] != 0);
    Line("clock ", CallValue(SYS_CLOCK, 0u));
    std::uint32_t pui32Heap[4] = {1, 1, 1, 1};
    std::uint32_t* pui32HeapBlock = pui32Heap;
    Line("heapinfo ", Call(SYS_HEAPINFO, &pui32HeapBlock));
    Line("heap base ", static_cast<std::int32_t>(pui32Heap[0]));
    std::uint32_t pui32Cmdline[2] = {reinterpret_cast<std::uint32_t>(g_pcBuffer), sizeof g_pcBuffer};
    Line("cmdline ", Call(SYS_GET_CMDLINE, pui32Cmdline));
    Print("cmdline [");
    Print(g_pcBuffer);
    Print("]\n");
    Line("unknown ", CallValue(0xEE, 0u));

    const std::uint32_t pui32Exit[2] = {ADP_STOPPED_APPLICATION_EXIT, 7};
    Call(SYS_EXIT_EXTENDED, pui32Exit);
    Print("still running after the exit\n");
    for (;;) {
    }
}
