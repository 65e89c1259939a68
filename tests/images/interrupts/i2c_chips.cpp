// I2C0 on PB2 (SCL) and PB3 (SDA, open-drain) at 100 kHz from the 16 MHz
// clock at reset, talking to the chips of boards/sensor-board.dts:
// - a write to 0x21, where nothing answers, waited for in WFI until the
//   master's interrupt: its handler keeps the status (address NACK);
// - an 8-byte page write to the 24C02 at 0x50 from address 0x10, one byte a
//   command, then polls with the address alone (a quick command) until the
//   chip acknowledges again after its write cycle, counting the NACKs; then
//   reads the page back with a random read in one burst through the
//   receive FIFO;
// - the LM75 at 0x48 read twice, some 280 ms apart: pointer 0, then two bytes.
// Finished() marks the end.

#include <cstdint>

#include "i2c0_lines.h"

namespace
{
constexpr std::uint32_t I2C_MCR_MFE = 0x10;
constexpr std::uint32_t TPR_100KHZ = 7;       // 16 MHz / (20 x (1 + 7)) = 100 kHz

constexpr std::uint32_t MCS_RUN = 0x01;
constexpr std::uint32_t MCS_START = 0x02;
constexpr std::uint32_t MCS_STOP = 0x04;
constexpr std::uint32_t MCS_ACK = 0x08;
constexpr std::uint32_t MCS_QCMD = 0x20;
constexpr std::uint32_t MCS_BURST = 0x40;
constexpr std::uint32_t MCS_BUSY = 0x01;
constexpr std::uint32_t MCS_ERROR = 0x02;

constexpr std::uint8_t NOBODY = 0x21;
constexpr std::uint8_t EEPROM = 0x50;
constexpr std::uint8_t SENSOR = 0x48;
constexpr std::uint8_t PAGE_ADDRESS = 0x10;
constexpr unsigned PAGE = 8;
constexpr char PAGE_TEXT[PAGE + 1] = "I2C page";

std::uint32_t Command(std::uint32_t ui32Command)
{
    HWREG(I2C0_BASE + I2C_MCS) = ui32Command;
    std::uint32_t ui32Status;
    while ((ui32Status = HWREG(I2C0_BASE + I2C_MCS)) & MCS_BUSY)
    {
    }
    return ui32Status;
}

void Address(std::uint8_t ui8Target, bool bRead)
{
    HWREG(I2C0_BASE + I2C_MSA) = static_cast<std::uint32_t>(ui8Target << 1) | (bRead ? 1 : 0);
}

std::uint32_t Send(std::uint8_t ui8Byte, std::uint32_t ui32Command)
{
    HWREG(I2C0_BASE + I2C_MDR) = ui8Byte;
    return Command(ui32Command);
}

std::uint16_t ReadSensor()
{
    Address(SENSOR, false);
    Send(0, MCS_START | MCS_RUN);
    Address(SENSOR, true);
    Command(MCS_START | MCS_RUN | MCS_ACK);
    const std::uint32_t ui32High = HWREG(I2C0_BASE + I2C_MDR);
    Command(MCS_RUN | MCS_STOP);
    return static_cast<std::uint16_t>(ui32High << 8 | HWREG(I2C0_BASE + I2C_MDR));
}

void Delay(std::uint32_t ui32Loops)
{
    for (std::uint32_t ui32Count = 0; ui32Count < ui32Loops; ++ui32Count)
    {
        __asm volatile("");
    }
}
}  // namespace

volatile std::uint32_t g_ui32NackStatus;
volatile std::uint32_t g_ui32NackInterrupts;
volatile std::uint32_t g_ui32WriteErrors;
volatile std::uint32_t g_ui32Polls;
volatile std::uint8_t g_pui8Page[PAGE];
volatile std::uint16_t g_pui16Sensor[2];

extern "C" void I2c0ISR()
{
    g_ui32NackInterrupts = HWREG(I2C0_BASE + I2C_MMIS);
    HWREG(I2C0_BASE + I2C_MICR) = g_ui32NackInterrupts;
    g_ui32NackStatus = HWREG(I2C0_BASE + I2C_MCS);
}

extern "C" __attribute__((noinline)) void Finished() { __asm volatile(""); }

int main()
{
    I2c0LinesOn();
    HWREG(I2C0_BASE + I2C_MCR) = I2C_MCR_MFE;
    HWREG(I2C0_BASE + I2C_MTPR) = TPR_100KHZ;

    // Nobody at the address: the command ends in the interrupt.
    HWREG(I2C0_BASE + I2C_MIMR) = 1;
    IntEnable(INT_I2C0);
    Address(NOBODY, false);
    HWREG(I2C0_BASE + I2C_MDR) = 0x55;
    InterruptsOff();
    HWREG(I2C0_BASE + I2C_MCS) = MCS_START | MCS_RUN | MCS_STOP;
    while (g_ui32NackInterrupts == 0)
    {
        WaitForInterrupt();
        InterruptsOn();
        InterruptsOff();
    }
    InterruptsOn();
    IntDisable(INT_I2C0);
    HWREG(I2C0_BASE + I2C_MIMR) = 0;

    // The page, then ACK polling for the end of the write cycle.
    Address(EEPROM, false);
    std::uint32_t ui32Errors = Send(PAGE_ADDRESS, MCS_START | MCS_RUN) & MCS_ERROR;
    for (unsigned uIndex = 0; uIndex < PAGE; ++uIndex)
    {
        const std::uint32_t ui32Command = uIndex + 1 == PAGE ? MCS_RUN | MCS_STOP : MCS_RUN;
        ui32Errors |= Send(static_cast<std::uint8_t>(PAGE_TEXT[uIndex]), ui32Command) & MCS_ERROR;
    }
    g_ui32WriteErrors = ui32Errors;
    while (Command(MCS_QCMD | MCS_START | MCS_RUN | MCS_STOP) & MCS_ERROR)
    {
        g_ui32Polls = g_ui32Polls + 1;
    }

    // Random read: the address, then the page in one burst.
    Send(PAGE_ADDRESS, MCS_START | MCS_RUN);
    Address(EEPROM, true);
    HWREG(I2C0_BASE + I2C_MBLEN) = PAGE;
    Command(MCS_BURST | MCS_START | MCS_RUN | MCS_STOP);
    for (unsigned uIndex = 0; uIndex < PAGE; ++uIndex)
    {
        g_pui8Page[uIndex] = static_cast<std::uint8_t>(HWREG(I2C0_BASE + I2C_FIFODATA));
    }

    g_pui16Sensor[0] = ReadSensor();
    Delay(1'500'000);  // some 280 ms at 16 MHz
    g_pui16Sensor[1] = ReadSensor();
    Finished();
    for (;;)
    {
        WaitForInterrupt();
    }
}
