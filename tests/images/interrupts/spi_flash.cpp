// SSI0 as SPI master at 8 MHz (16 MHz clock at reset, CPSDVSR 2, SCR 0),
// mode 0, on PA2 (SSI0Clk), PA4 (XDAT0), PA5 (XDAT1), PA6 and PA7 (XDAT2-3),
// talking to the serial NOR flash of boards/flash-board.dts, whose chip
// select is PA3 as a GPIO output (low: selected):
// - first in loopback: two words sent come back; the receive time-out
//   interrupt for the last one runs the handler, which keeps SSIMIS;
// - the JEDEC ID;
// - a sector erased, a page programmed, each polled for with the status
//   register some 100 us apart until WIP clears (the polls counted);
// - the page read back with read (03), fast read (0B), dual output read
//   (3B, the SSI in bi mode) and, after QE is set in status register 2,
//   quad output read (6B, quad mode);
// - the chip erased, and the page read again.
// Finished() marks the end.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t GPIOA_BASE = 0x40004000;
constexpr std::uint32_t SSI0_BASE = 0x40008000;
constexpr std::uint32_t GPIO_DIR = 0x400;
constexpr std::uint32_t GPIO_AFSEL = 0x420;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_PCTL = 0x52C;
constexpr std::uint32_t PIN_CS = 0x08;                    // PA3
constexpr std::uint32_t PINS_SSI0 = 0xF4;                 // PA2, PA4-PA7
constexpr std::uint32_t PCTL_SSI0 = 0xFFFF0F00;           // function 15 on each
constexpr std::uint32_t GPIO_CS_DATA = GPIOA_BASE + (PIN_CS << 2);  // the masked window of PA3
constexpr std::uint32_t RCGC_GPIOA = 0x01;
constexpr std::uint32_t RCGC_SSI0 = 0x01;

constexpr std::uint32_t SSI_CR0 = 0x000;
constexpr std::uint32_t SSI_CR1 = 0x004;
constexpr std::uint32_t SSI_DR = 0x008;
constexpr std::uint32_t SSI_SR = 0x00C;
constexpr std::uint32_t SSI_CPSR = 0x010;
constexpr std::uint32_t SSI_IM = 0x014;
constexpr std::uint32_t SSI_MIS = 0x01C;
constexpr std::uint32_t SSI_ICR = 0x020;
constexpr std::uint32_t SSI_SR_TNF = 0x02;
constexpr std::uint32_t SSI_SR_RNE = 0x04;
constexpr std::uint32_t SSI_CR0_8_BITS = 0x07;            // Freescale SPI, mode 0
constexpr std::uint32_t SSI_CR1_LBM = 0x01;
constexpr std::uint32_t SSI_CR1_SSE = 0x02;
constexpr std::uint32_t SSI_CR1_BI = 0x40;
constexpr std::uint32_t SSI_CR1_QUAD = 0x80;
constexpr std::uint32_t SSI_CR1_DIR_RX = 0x100;
constexpr std::uint32_t SSI_INT_RT = 0x02;

constexpr std::uint8_t CMD_WRITE_ENABLE = 0x06;
constexpr std::uint8_t CMD_READ_STATUS = 0x05;
constexpr std::uint8_t CMD_WRITE_STATUS_2 = 0x31;
constexpr std::uint8_t CMD_JEDEC_ID = 0x9F;
constexpr std::uint8_t CMD_SECTOR_ERASE = 0x20;
constexpr std::uint8_t CMD_PAGE_PROGRAM = 0x02;
constexpr std::uint8_t CMD_READ = 0x03;
constexpr std::uint8_t CMD_FAST_READ = 0x0B;
constexpr std::uint8_t CMD_DUAL_READ = 0x3B;
constexpr std::uint8_t CMD_QUAD_READ = 0x6B;
constexpr std::uint8_t CMD_CHIP_ERASE = 0xC7;
constexpr std::uint8_t STATUS_WIP = 0x01;
constexpr std::uint8_t STATUS2_QE = 0x02;

constexpr std::uint32_t PAGE_ADDRESS = 0x001000;
constexpr unsigned PAGE = 16;
constexpr char PAGE_TEXT[PAGE + 1] = "boardsim flash!\n";

void Select(bool bSelected) { HWREG(GPIO_CS_DATA) = bSelected ? 0 : PIN_CS; }

std::uint8_t Transfer(std::uint8_t ui8Out)
{
    while ((HWREG(SSI0_BASE + SSI_SR) & SSI_SR_TNF) == 0)
    {
    }
    HWREG(SSI0_BASE + SSI_DR) = ui8Out;
    while ((HWREG(SSI0_BASE + SSI_SR) & SSI_SR_RNE) == 0)
    {
    }
    return static_cast<std::uint8_t>(HWREG(SSI0_BASE + SSI_DR));
}

void Command(std::uint8_t ui8Command)
{
    Select(true);
    Transfer(ui8Command);
    Select(false);
}

void Address(std::uint8_t ui8Command, std::uint32_t ui32Address)
{
    Transfer(ui8Command);
    Transfer(static_cast<std::uint8_t>(ui32Address >> 16));
    Transfer(static_cast<std::uint8_t>(ui32Address >> 8));
    Transfer(static_cast<std::uint8_t>(ui32Address));
}

// About 100 us at 16 MHz: three cycles a turn.
void Delay100us()
{
    std::uint32_t ui32Turns = 533;
    __asm volatile("1: subs %0, #1\n bne 1b" : "+r"(ui32Turns));
}

// Polls status register 1, some 100 us apart, until the write in progress
// ends; the polls made.
std::uint32_t WaitWhileBusy()
{
    std::uint32_t ui32Polls = 0;
    std::uint8_t ui8Status;
    do
    {
        Delay100us();
        Select(true);
        Transfer(CMD_READ_STATUS);
        ui8Status = Transfer(0);
        Select(false);
        ++ui32Polls;
    } while (ui8Status & STATUS_WIP);
    return ui32Polls;
}

// A read command: the address, `ui32Dummy` dummy bytes, then the page in the
// SSI mode given (the bytes clocked in by writes of 0).
void ReadPage(std::uint8_t ui8Command, std::uint32_t ui32Dummy, std::uint32_t ui32Mode, volatile std::uint8_t* pui8Into)
{
    Select(true);
    Address(ui8Command, PAGE_ADDRESS);
    for (std::uint32_t ui32Byte = 0; ui32Byte < ui32Dummy; ++ui32Byte)
    {
        Transfer(0);
    }
    HWREG(SSI0_BASE + SSI_CR1) = SSI_CR1_SSE | ui32Mode;
    for (unsigned uIndex = 0; uIndex < PAGE; ++uIndex)
    {
        pui8Into[uIndex] = Transfer(0);
    }
    HWREG(SSI0_BASE + SSI_CR1) = SSI_CR1_SSE;
    Select(false);
}
}  // namespace

volatile std::uint8_t g_aui8Looped[2];
volatile std::uint32_t g_ui32LoopInterrupt;
volatile std::uint8_t g_aui8Id[3];
volatile std::uint32_t g_ui32ErasePolls;
volatile std::uint32_t g_ui32ProgramPolls;
volatile std::uint32_t g_ui32ChipErasePolls;
volatile std::uint8_t g_aui8Read[PAGE];
volatile std::uint8_t g_aui8Fast[PAGE];
volatile std::uint8_t g_aui8Dual[PAGE];
volatile std::uint8_t g_aui8Quad[PAGE];
volatile std::uint8_t g_aui8Erased[PAGE];

extern "C" void Ssi0ISR()
{
    g_ui32LoopInterrupt = HWREG(SSI0_BASE + SSI_MIS);
    g_aui8Looped[1] = static_cast<std::uint8_t>(HWREG(SSI0_BASE + SSI_DR));
    HWREG(SSI0_BASE + SSI_ICR) = SSI_INT_RT;
    HWREG(SSI0_BASE + SSI_IM) = 0;
}

extern "C" __attribute__((noinline)) void Finished() { __asm volatile(""); }

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOA);
    PeripheralPowerOn(SYSCTL_RCGCSSI, SYSCTL_PRSSI, RCGC_SSI0);
    HWREG(GPIOA_BASE + GPIO_DIR) = PIN_CS;
    Select(false);
    HWREG(GPIOA_BASE + GPIO_AFSEL) = PINS_SSI0;
    HWREG(GPIOA_BASE + GPIO_PCTL) = PCTL_SSI0;
    HWREG(GPIOA_BASE + GPIO_DEN) = PINS_SSI0 | PIN_CS;
    HWREG(SSI0_BASE + SSI_CPSR) = 2;
    HWREG(SSI0_BASE + SSI_CR0) = SSI_CR0_8_BITS;

    HWREG(SSI0_BASE + SSI_CR1) = SSI_CR1_SSE | SSI_CR1_LBM;
    g_aui8Looped[0] = Transfer(0x5A);
    HWREG(SSI0_BASE + SSI_IM) = SSI_INT_RT;
    IntEnable(INT_SSI0);
    HWREG(SSI0_BASE + SSI_DR) = 0xA5;
    while (g_ui32LoopInterrupt == 0)
    {
        WaitForInterrupt();
    }
    HWREG(SSI0_BASE + SSI_CR1) = SSI_CR1_SSE;

    Select(true);
    Transfer(CMD_JEDEC_ID);
    for (unsigned uIndex = 0; uIndex < 3; ++uIndex)
    {
        g_aui8Id[uIndex] = Transfer(0);
    }
    Select(false);

    Command(CMD_WRITE_ENABLE);
    Select(true);
    Address(CMD_SECTOR_ERASE, PAGE_ADDRESS);
    Select(false);
    g_ui32ErasePolls = WaitWhileBusy();

    Command(CMD_WRITE_ENABLE);
    Select(true);
    Address(CMD_PAGE_PROGRAM, PAGE_ADDRESS);
    for (unsigned uIndex = 0; uIndex < PAGE; ++uIndex)
    {
        Transfer(static_cast<std::uint8_t>(PAGE_TEXT[uIndex]));
    }
    Select(false);
    g_ui32ProgramPolls = WaitWhileBusy();

    ReadPage(CMD_READ, 0, 0, g_aui8Read);
    ReadPage(CMD_FAST_READ, 1, 0, g_aui8Fast);
    ReadPage(CMD_DUAL_READ, 1, SSI_CR1_BI | SSI_CR1_DIR_RX, g_aui8Dual);
    Command(CMD_WRITE_ENABLE);
    Select(true);
    Transfer(CMD_WRITE_STATUS_2);
    Transfer(STATUS2_QE);
    Select(false);
    WaitWhileBusy();
    ReadPage(CMD_QUAD_READ, 1, SSI_CR1_QUAD | SSI_CR1_DIR_RX, g_aui8Quad);

    Command(CMD_WRITE_ENABLE);
    Command(CMD_CHIP_ERASE);
    g_ui32ChipErasePolls = WaitWhileBusy();
    ReadPage(CMD_READ, 0, 0, g_aui8Erased);
    Finished();
    for (;;)
    {
        WaitForInterrupt();
    }
}
