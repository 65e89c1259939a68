// I2C0 as a slave at 0x3C on PB2 (SCL) and PB3 (SDA, open-drain), served
// from its interrupt while the main program sleeps in WFI: every byte a
// controller writes is kept (g_pui8Received), a byte asked for is the one
// kept at that place plus one, and each STOP the slave sees is counted. The
// controller is the test's, outside the chip.

#include <cstdint>

#include "i2c0_lines.h"

namespace
{
constexpr std::uint32_t SLAVE_DATA = 0x01;
constexpr std::uint32_t SLAVE_STOP = 0x04;
constexpr unsigned KEPT = 16;
}  // namespace

volatile std::uint8_t g_pui8Received[KEPT];
volatile std::uint32_t g_ui32Received;
volatile std::uint32_t g_ui32Sent;
volatile std::uint32_t g_ui32Stops;

extern "C" void I2c0ISR()
{
    const std::uint32_t ui32Raised = HWREG(I2C0_BASE + I2C_SMIS);
    HWREG(I2C0_BASE + I2C_SICR) = ui32Raised;
    const std::uint32_t ui32Status = HWREG(I2C0_BASE + I2C_SCSR);
    if (ui32Status & SCSR_RREQ)
    {
        g_pui8Received[g_ui32Received % KEPT] = static_cast<std::uint8_t>(HWREG(I2C0_BASE + I2C_SDR));
        g_ui32Received = g_ui32Received + 1;
    }
    if (ui32Status & SCSR_TREQ)
    {
        HWREG(I2C0_BASE + I2C_SDR) = g_pui8Received[g_ui32Sent % KEPT] + 1u;
        g_ui32Sent = g_ui32Sent + 1;
    }
    if (ui32Raised & SLAVE_STOP)
    {
        g_ui32Stops = g_ui32Stops + 1;
    }
}

int main()
{
    I2c0LinesOn();
    HWREG(I2C0_BASE + I2C_MCR) = I2C_MCR_SFE;
    HWREG(I2C0_BASE + I2C_SOAR) = SLAVE_OWN_ADDRESS;
    HWREG(I2C0_BASE + I2C_SIMR) = SLAVE_DATA | SLAVE_STOP;
    HWREG(I2C0_BASE + I2C_SCSR) = SCSR_DA;
    IntEnable(INT_I2C0);
    for (;;)
    {
        WaitForInterrupt();
    }
}
