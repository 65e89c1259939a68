// I2C0 as a slave at 0x3C on PB2 (SCL) and PB3 (SDA, open-drain), served by
// polling, with no interrupt: the main loop reads the slave status and, on a
// receive request, keeps the byte (g_pui8Received); on a transmit request it
// sends the byte kept at that place plus one. The controller is the test's,
// outside the chip.

#include <cstdint>

#include "i2c0_lines.h"

namespace
{
constexpr unsigned KEPT = 16;
}  // namespace

volatile std::uint8_t g_pui8Received[KEPT];
volatile std::uint32_t g_ui32Received;
volatile std::uint32_t g_ui32Sent;

int main()
{
    I2c0LinesOn();
    HWREG(I2C0_BASE + I2C_MCR) = I2C_MCR_SFE;
    HWREG(I2C0_BASE + I2C_SOAR) = SLAVE_OWN_ADDRESS;
    HWREG(I2C0_BASE + I2C_SCSR) = SCSR_DA;
    for (;;)
    {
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
    }
}
