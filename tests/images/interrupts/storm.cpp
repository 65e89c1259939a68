// An interrupt storm: SysTick's handler pends SysTick again (ICSR PENDSTSET),
// so that the core does nothing but enter and leave it; the loop in main,
// counting its passes, starves.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t NVIC_INT_CTRL = 0xE000ED04;
constexpr std::uint32_t NVIC_INT_CTRL_PENDSTSET = 1u << 26;
}  // namespace

volatile std::uint32_t g_ui32Storms;
volatile std::uint32_t g_ui32Passes;

extern "C" void SysTickISR()
{
    g_ui32Storms = g_ui32Storms + 1;
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTSET;
}

int main()
{
    HWREG(NVIC_INT_CTRL) = NVIC_INT_CTRL_PENDSTSET;
    for (;;)
    {
        g_ui32Passes = g_ui32Passes + 1;
    }
}
