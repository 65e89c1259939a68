// Three interrupts pended from software, each handler logging a capital
// letter on entry and a small one on leaving: low (priority 0xA0) pends high
// (0x20), which preempts it and pends middle (0x60), which runs when high
// returns, before low goes on. The main program runs that chain plainly,
// behind PRIMASK, behind BASEPRI, and with every priority bit made a
// subpriority (no preemption at all), logging a digit between the steps.

#include <cstdint>

#include "test_images.h"

namespace
{
constexpr std::uint8_t PRIORITY_HIGH = 0x20;
constexpr std::uint8_t PRIORITY_MIDDLE = 0x60;
constexpr std::uint8_t PRIORITY_LOW = 0xA0;
constexpr std::uint32_t APINT_KEY = 0x05FA0000;
constexpr std::uint32_t APINT_PRIGROUP_SHIFT = 8;
constexpr std::uint32_t PRIGROUP_NO_PREEMPTION = 7;
constexpr unsigned LOG_SIZE = 64;

void Log(char cEvent);
}  // namespace

char g_acLog[LOG_SIZE];
volatile unsigned g_uiLogged;
volatile unsigned g_uiDone;

namespace
{
void Log(char cEvent)
{
    if (g_uiLogged < LOG_SIZE - 1)
    {
        g_acLog[g_uiLogged] = cEvent;
        g_uiLogged = g_uiLogged + 1;
    }
}
}  // namespace

extern "C" void LowISR()
{
    Log('L');
    IntPend(INT_HIGH);
    Log('l');
}

extern "C" void HighISR()
{
    Log('H');
    IntPend(INT_MIDDLE);
    Log('h');
}

extern "C" void MiddleISR()
{
    Log('M');
    Log('m');
}

int main()
{
    IntPrioritySet(INT_LOW, PRIORITY_LOW);
    IntPrioritySet(INT_MIDDLE, PRIORITY_MIDDLE);
    IntPrioritySet(INT_HIGH, PRIORITY_HIGH);
    IntEnable(INT_LOW);
    IntEnable(INT_MIDDLE);
    IntEnable(INT_HIGH);

    IntPend(INT_LOW);

    InterruptsOff();
    IntPend(INT_HIGH);
    Log('1');
    InterruptsOn();
    Log('2');

    BasePrioritySet(PRIORITY_MIDDLE);
    IntPend(INT_LOW);
    Log('3');
    BasePrioritySet(0);
    Log('4');

    HWREG(NVIC_APINT) = APINT_KEY | (PRIGROUP_NO_PREEMPTION << APINT_PRIGROUP_SHIFT);
    Log('5');
    IntPend(INT_LOW);
    Log('6');

    g_uiDone = 1;
    for (;;)
    {
        WaitForInterrupt();
    }
}
