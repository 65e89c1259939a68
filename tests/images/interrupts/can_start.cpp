// Start-up code for a block the clock console's board lacks: it asks for
// CAN0's clock and waits for its ready bit, then writes CAN0's control
// register, and ends in a branch to itself. CAN_DIRECT (compiled in as the
// can_touch image) skips the clock and the wait and writes the register at once.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t SYSCTL_RCGCCAN = 0x400FE634;
constexpr std::uint32_t SYSCTL_PRCAN = 0x400FEA34;
constexpr std::uint32_t RCGC_CAN0 = 1u << 0;
constexpr std::uint32_t CAN0_BASE = 0x40040000;
constexpr std::uint32_t CAN_CTL = 0x000;
constexpr std::uint32_t CAN_CTL_INIT = 0x01;
}  // namespace

int main()
{
#ifndef CAN_DIRECT
    PeripheralPowerOn(SYSCTL_RCGCCAN, SYSCTL_PRCAN, RCGC_CAN0);
#endif
    HWREG(CAN0_BASE + CAN_CTL) = CAN_CTL_INIT;
    for (;;)
    {
    }
}
