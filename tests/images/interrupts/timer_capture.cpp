// The timers' other modes on the 16 MHz precision oscillator, all at once:
// - timer 2 A counts falling edges on PM0 (T2CCP0) down from 9 to its match
//   4; at the match the handler counts it and enables the timer again;
// - timer 3 B times rising edges on PM3 (T3CCP1): the handler keeps the
//   24-bit count each edge captured;
// - timer 4 A is a PWM on PM4 (T4CCP0): 1000 ticks a period, high from the
//   load 999 down to the match 249 (75 %);
// - timer 5 A is a one-shot of 16000 ticks whose time-out starts timer 5 B
//   (wait-on-trigger), periodic every 8000 ticks; its 40th tick stops it
//   and the PWM;
// - timer 0 is the real-time clock on the 32.768 kHz RTC oscillator, with
//   its match at 2 s (it starts at 1 s).
// The main program sleeps in WFI with the sleep-mode gates of the timers
// and of port M on.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint32_t TIMER2_BASE = 0x40032000;
constexpr std::uint32_t TIMER3_BASE = 0x40033000;
constexpr std::uint32_t TIMER4_BASE = 0x40034000;
constexpr std::uint32_t TIMER5_BASE = 0x40035000;
constexpr std::uint32_t GPIOM_BASE = 0x40063000;


constexpr std::uint32_t TIMER_MR_EDGE_COUNT = 0x3;
constexpr std::uint32_t TIMER_MR_EDGE_TIME = 0x7;
constexpr std::uint32_t TIMER_MR_PWM = 0xA;
constexpr std::uint32_t TIMER_MR_WAIT_ON_TRIGGER = 0x40;
constexpr std::uint32_t TIMER_CTL_TAEVENT_NEG = 0x004;
constexpr std::uint32_t TIMER_INT_CAM = 0x002;
constexpr std::uint32_t TIMER_INT_RTC = 0x008;
constexpr std::uint32_t TIMER_INT_CBE = 0x400;

constexpr std::uint32_t GPIO_AFSEL = 0x420;
constexpr std::uint32_t GPIO_DEN = 0x51C;
constexpr std::uint32_t GPIO_PCTL = 0x52C;
constexpr std::uint32_t CCP_PINS = 0x19;             // PM0, PM3, PM4
constexpr std::uint32_t CCP_FUNCTIONS = 0x00033003;  // function 3 on each

constexpr std::uint32_t SYSCTL_ALTCLKCFG = 0x400FE138;
constexpr std::uint32_t SYSCTL_ALTCLKCFG_RTCOSC = 0x3;
constexpr std::uint32_t SYSCTL_SCGCGPIO = 0x400FE708;
constexpr std::uint32_t RCGC_TIMERS = 0x3D;  // timers 0, 2, 3, 4 and 5
constexpr std::uint32_t RCGC_GPIOM = 1u << 11;
constexpr unsigned CAPTURE_SLOTS = 16;
constexpr std::uint32_t CHAIN_TICKS = 40;
}  // namespace

volatile std::uint32_t g_ui32EdgeMatches;
volatile std::uint32_t g_ui32Captures;
volatile std::uint32_t g_pui32Captured[CAPTURE_SLOTS];
volatile std::uint32_t g_ui32ChainTicks;
volatile std::uint32_t g_ui32RtcSeconds;

extern "C" void Timer2AISR()
{
    HWREG(TIMER2_BASE + TIMER_ICR) = TIMER_INT_CAM;
    g_ui32EdgeMatches = g_ui32EdgeMatches + 1;
    HWREG(TIMER2_BASE + TIMER_CTL) = HWREG(TIMER2_BASE + TIMER_CTL) | TIMER_CTL_TAEN;
}

extern "C" void Timer3BISR()
{
    HWREG(TIMER3_BASE + TIMER_ICR) = TIMER_INT_CBE;
    if (g_ui32Captures < CAPTURE_SLOTS)
    {
        g_pui32Captured[g_ui32Captures] = HWREG(TIMER3_BASE + TIMER_TBR);
    }
    g_ui32Captures = g_ui32Captures + 1;
}

// After 40 ticks (20 ms) the chain and the PWM stop; the RTC goes on alone.
extern "C" void Timer5BISR()
{
    HWREG(TIMER5_BASE + TIMER_ICR) = TIMER_INT_TBTO;
    g_ui32ChainTicks = g_ui32ChainTicks + 1;
    if (g_ui32ChainTicks == CHAIN_TICKS)
    {
        HWREG(TIMER5_BASE + TIMER_CTL) = 0;
        HWREG(TIMER4_BASE + TIMER_CTL) = 0;
    }
}

extern "C" void Timer0AISR()
{
    HWREG(TIMER0_BASE + TIMER_ICR) = TIMER_INT_RTC;
    g_ui32RtcSeconds = HWREG(TIMER0_BASE + TIMER_TAR);
}

int main()
{
    PeripheralPowerOn(SYSCTL_RCGCTIMER, SYSCTL_PRTIMER, RCGC_TIMERS);
    PeripheralPowerOn(SYSCTL_RCGCGPIO, SYSCTL_PRGPIO, RCGC_GPIOM);
    HWREG(SYSCTL_SCGCTIMER) = RCGC_TIMERS;
    HWREG(SYSCTL_SCGCGPIO) = RCGC_GPIOM;
    HWREG(GPIOM_BASE + GPIO_DEN) = CCP_PINS;
    HWREG(GPIOM_BASE + GPIO_AFSEL) = CCP_PINS;
    HWREG(GPIOM_BASE + GPIO_PCTL) = CCP_FUNCTIONS;

    HWREG(TIMER2_BASE + TIMER_CFG) = TIMER_CFG_16_BIT;
    HWREG(TIMER2_BASE + TIMER_TAMR) = TIMER_MR_EDGE_COUNT;
    HWREG(TIMER2_BASE + TIMER_TAILR) = 9;
    HWREG(TIMER2_BASE + TIMER_TAMATCHR) = 4;
    HWREG(TIMER2_BASE + TIMER_IMR) = TIMER_INT_CAM;
    IntEnable(INT_TIMER2A);
    HWREG(TIMER2_BASE + TIMER_CTL) = TIMER_CTL_TAEVENT_NEG | TIMER_CTL_TAEN;

    HWREG(TIMER3_BASE + TIMER_CFG) = TIMER_CFG_16_BIT;
    HWREG(TIMER3_BASE + TIMER_TBMR) = TIMER_MR_EDGE_TIME;
    HWREG(TIMER3_BASE + TIMER_TBILR) = 0xFFFF;
    HWREG(TIMER3_BASE + TIMER_TBPR) = 0xFF;
    HWREG(TIMER3_BASE + TIMER_IMR) = TIMER_INT_CBE;
    IntEnable(INT_TIMER3B);
    HWREG(TIMER3_BASE + TIMER_CTL) = TIMER_CTL_TBEN;

    HWREG(TIMER4_BASE + TIMER_CFG) = TIMER_CFG_16_BIT;
    HWREG(TIMER4_BASE + TIMER_TAMR) = TIMER_MR_PWM;
    HWREG(TIMER4_BASE + TIMER_TAILR) = 999;
    HWREG(TIMER4_BASE + TIMER_TAMATCHR) = 249;
    HWREG(TIMER4_BASE + TIMER_CTL) = TIMER_CTL_TAEN;

    HWREG(TIMER5_BASE + TIMER_CFG) = TIMER_CFG_16_BIT;
    HWREG(TIMER5_BASE + TIMER_TAMR) = TIMER_MR_ONE_SHOT;
    HWREG(TIMER5_BASE + TIMER_TAILR) = 15999;
    HWREG(TIMER5_BASE + TIMER_TBMR) = TIMER_MR_PERIODIC | TIMER_MR_WAIT_ON_TRIGGER;
    HWREG(TIMER5_BASE + TIMER_TBILR) = 7999;
    HWREG(TIMER5_BASE + TIMER_IMR) = TIMER_INT_TBTO;
    IntEnable(INT_TIMER5B);
    HWREG(TIMER5_BASE + TIMER_CTL) = TIMER_CTL_TAEN | TIMER_CTL_TBEN;

    HWREG(SYSCTL_ALTCLKCFG) = SYSCTL_ALTCLKCFG_RTCOSC;
    HWREG(TIMER0_BASE + TIMER_CC) = 1;
    HWREG(TIMER0_BASE + TIMER_CFG) = TIMER_CFG_RTC;
    HWREG(TIMER0_BASE + TIMER_TAMATCHR) = 2;
    HWREG(TIMER0_BASE + TIMER_IMR) = TIMER_INT_RTC;
    IntEnable(INT_TIMER0A);
    HWREG(TIMER0_BASE + TIMER_CTL) = TIMER_CTL_TAEN;

    for (;;)
    {
        WaitForInterrupt();
    }
}
