// ADC0 at 120 MHz on a 32 MHz ADC clock (the PLL's 480 MHz VCO divided by
// 15): sequencer 3 samples the internal temperature sensor, then AIN0 (PE3,
// put in analog mode), each started by the processor and waited for on the
// sequencer's raw interrupt. The codes are kept for the test to read.

#include <cstdint>

#include "driverlib/sysctl.h"
#include "test_images.h"

namespace
{
constexpr std::uint32_t CLOCK_CONFIG = SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480;
constexpr std::uint32_t CLOCK_HZ = 120000000;
constexpr std::uint32_t SYSCTL_RCGCADC = 0x400FE638;
constexpr std::uint32_t SYSCTL_PRADC = 0x400FEA38;
constexpr std::uint32_t GPIOE_BASE = 0x40024000;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_AMSEL = 0x528;
constexpr std::uint32_t ADC0_BASE = 0x40038000;
constexpr std::uint32_t ADC_ACTSS = 0x000;
constexpr std::uint32_t ADC_RIS = 0x004;
constexpr std::uint32_t ADC_ISC = 0x00C;
constexpr std::uint32_t ADC_PSSI = 0x028;
constexpr std::uint32_t ADC_SSMUX3 = 0x0A0;
constexpr std::uint32_t ADC_SSCTL3 = 0x0A4;
constexpr std::uint32_t ADC_SSFIFO3 = 0x0A8;
constexpr std::uint32_t ADC_CC = 0xFC8;
constexpr std::uint32_t SS3 = 1u << 3;
constexpr std::uint32_t STEP_END = 1u << 1;
constexpr std::uint32_t STEP_IE = 1u << 2;
constexpr std::uint32_t STEP_TS = 1u << 3;
constexpr std::uint32_t CC_PLL_DIV15 = 14u << 4;
}  // namespace

volatile std::uint32_t g_ui32TemperatureCode;
volatile std::uint32_t g_ui32Ain0Code;
volatile std::uint32_t g_ui32Done;

namespace
{
std::uint32_t SampleOnce(std::uint32_t ui32Control)
{
    HWREG(ADC0_BASE + ADC_ACTSS) = 0;
    HWREG(ADC0_BASE + ADC_SSCTL3) = ui32Control;
    HWREG(ADC0_BASE + ADC_ACTSS) = SS3;
    HWREG(ADC0_BASE + ADC_PSSI) = SS3;
    while ((HWREG(ADC0_BASE + ADC_RIS) & SS3) == 0)
    {
    }
    HWREG(ADC0_BASE + ADC_ISC) = SS3;
    return HWREG(ADC0_BASE + ADC_SSFIFO3);
}
}  // namespace

int main()
{
    SysCtlClockFreqSet(CLOCK_CONFIG, CLOCK_HZ);
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, 1u << 4);
    HWREG(GPIOE_BASE + GPIO_DEN) = HWREG(GPIOE_BASE + GPIO_DEN) & ~(1u << 3);
    HWREG(GPIOE_BASE + GPIO_AMSEL) = 1u << 3;
    PeripheralPowerOn(SYSCTL_RCGCADC, SYSCTL_PRADC, 1u << 0);
    HWREG(ADC0_BASE + ADC_CC) = CC_PLL_DIV15;
    HWREG(ADC0_BASE + ADC_SSMUX3) = 0;

    g_ui32TemperatureCode = SampleOnce(STEP_TS | STEP_IE | STEP_END);
    g_ui32Ain0Code = SampleOnce(STEP_IE | STEP_END);
    g_ui32Done = 1;
    for (;;)
    {
    }
}
