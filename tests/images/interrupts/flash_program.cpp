// Programs the flash and runs what it wrote: erases the sector at 0x40000,
// writes a function there a word at a time and calls it, erases the sector
// again and writes another function over the first from the write buffer
// and calls that (the code at the same place has changed under the core),
// then tries what the controller refuses: a 1 over a 0, an erase of a
// protected sector and a wrong key. It counts its runs in the sector at
// 0x44000, one programmed word each, so that a flash kept in a file across
// runs shows how many came before.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t FLASH_FMA = 0x400FD000;
constexpr std::uint32_t FLASH_FMD = 0x400FD004;
constexpr std::uint32_t FLASH_FMC = 0x400FD008;
constexpr std::uint32_t FLASH_FCRIS = 0x400FD00C;
constexpr std::uint32_t FLASH_FCMISC = 0x400FD014;
constexpr std::uint32_t FLASH_FMC2 = 0x400FD020;
constexpr std::uint32_t FLASH_FWBVAL = 0x400FD030;
constexpr std::uint32_t FLASH_FLPEKEY = 0x400FD03C;
constexpr std::uint32_t FLASH_FWB1 = 0x400FD100;
constexpr std::uint32_t FLASH_BOOTCFG = 0x400FE1D0;
constexpr std::uint32_t FLASH_FMPPE4 = 0x400FE410;  // the 2 KiB blocks from 0x40000
constexpr std::uint32_t FMC_WRITE = 0x1;
constexpr std::uint32_t FMC_ERASE = 0x2;
constexpr std::uint32_t FMC2_WRBUF = 0x1;
constexpr std::uint32_t FCRIS_ALL = 0x2E07;
constexpr std::uint32_t CODE_SECTOR = 0x00040000;
constexpr std::uint32_t RUNS_SECTOR = 0x00044000;
constexpr std::uint32_t RUNS_WORDS = 16 * 1024 / 4;
// movs r0, #n; bx lr
constexpr std::uint32_t ReturnOf(std::uint32_t ui32N) { return 0x47702000 | ui32N; }

using Function = std::uint32_t (*)();

std::uint32_t Key() { return HWREG(FLASH_FLPEKEY) << 16; }

// Waits for the operation, and gives what it raised.
std::uint32_t Finish(std::uint32_t ui32Register, std::uint32_t ui32Bit)
{
    while (HWREG(ui32Register) & ui32Bit)
    {
    }
    const std::uint32_t ui32Raised = HWREG(FLASH_FCRIS);
    HWREG(FLASH_FCMISC) = FCRIS_ALL;
    return ui32Raised;
}

std::uint32_t Erase(std::uint32_t ui32Address)
{
    HWREG(FLASH_FMA) = ui32Address;
    HWREG(FLASH_FMC) = Key() | FMC_ERASE;
    return Finish(FLASH_FMC, FMC_ERASE);
}

std::uint32_t Program(std::uint32_t ui32Address, std::uint32_t ui32Word)
{
    HWREG(FLASH_FMA) = ui32Address;
    HWREG(FLASH_FMD) = ui32Word;
    HWREG(FLASH_FMC) = Key() | FMC_WRITE;
    return Finish(FLASH_FMC, FMC_WRITE);
}

std::uint32_t Call(std::uint32_t ui32Address)
{
    return reinterpret_cast<Function>(ui32Address | 1)();
}
}  // namespace

volatile std::uint32_t g_ui32BootConfig;
volatile std::uint32_t g_ui32ErasedWord;
volatile std::uint32_t g_ui32EraseRaised;
volatile std::uint32_t g_ui32ProgramRaised;
volatile std::uint32_t g_ui32FirstResult;
volatile std::uint32_t g_ui32BufferRaised;
volatile std::uint32_t g_ui32SecondResult;
volatile std::uint32_t g_ui32OneOverZeroRaised;
volatile std::uint32_t g_ui32ProtectedRaised;
volatile std::uint32_t g_ui32AfterProtected;
volatile std::uint32_t g_ui32WrongKeyControl;
volatile std::uint32_t g_ui32Runs;
volatile std::uint32_t g_ui32Done;

int main()
{
    g_ui32BootConfig = HWREG(FLASH_BOOTCFG);
    g_ui32EraseRaised = Erase(CODE_SECTOR);
    g_ui32ErasedWord = HWREG(CODE_SECTOR);
    g_ui32ProgramRaised = Program(CODE_SECTOR, ReturnOf(42));
    g_ui32FirstResult = Call(CODE_SECTOR);

    Erase(CODE_SECTOR);
    HWREG(FLASH_FWB1) = ReturnOf(7);
    HWREG(FLASH_FWBVAL) = 1;
    HWREG(FLASH_FMA) = CODE_SECTOR;
    HWREG(FLASH_FMC2) = Key() | FMC2_WRBUF;
    g_ui32BufferRaised = Finish(FLASH_FMC2, FMC2_WRBUF);
    g_ui32SecondResult = Call(CODE_SECTOR);

    g_ui32OneOverZeroRaised = Program(CODE_SECTOR, 0xFFFFFFFF);
    HWREG(FLASH_FMPPE4) = 0xFFFFFFFE;
    g_ui32ProtectedRaised = Erase(CODE_SECTOR);
    g_ui32AfterProtected = Call(CODE_SECTOR);
    HWREG(FLASH_FMC) = 0x12340000 | FMC_ERASE;
    g_ui32WrongKeyControl = HWREG(FLASH_FMC);

    std::uint32_t ui32Run = 0;
    while (ui32Run < RUNS_WORDS && HWREG(RUNS_SECTOR + 4 * ui32Run) != 0xFFFFFFFF)
    {
        ++ui32Run;
    }
    Program(RUNS_SECTOR + 4 * ui32Run, ui32Run + 1);
    g_ui32Runs = ui32Run + 1;
    g_ui32Done = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
