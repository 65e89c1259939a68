// The start-up of the interrupt test images: a vector table whose system
// exceptions and interrupts the images handle by name (a handler an image
// does not define sits in TestDefaultISR's branch to itself), and a reset
// handler that sets up the statics and calls main.

#include <cstdint>

#include "test_images.h"

extern "C" {
extern std::uint32_t __data_load__;
extern std::uint32_t __data_start__;
extern std::uint32_t __data_end__;
extern std::uint32_t __bss_start__;
extern std::uint32_t __bss_end__;
extern std::uint32_t __stack_top__;
int main();

void TestResetISR();
void TestDefaultISR();
void NmiISR() __attribute__((weak, alias("TestDefaultISR")));
void HardFaultISR() __attribute__((weak, alias("TestDefaultISR")));
void MemManageISR() __attribute__((weak, alias("TestDefaultISR")));
void BusFaultISR() __attribute__((weak, alias("TestDefaultISR")));
void UsageFaultISR() __attribute__((weak, alias("TestDefaultISR")));
void DebugMonISR() __attribute__((weak, alias("TestDefaultISR")));
void SvCallISR() __attribute__((weak, alias("TestDefaultISR")));
void PendSvISR() __attribute__((weak, alias("TestDefaultISR")));
void SysTickISR() __attribute__((weak, alias("TestDefaultISR")));
void GpioJISR() __attribute__((weak, alias("TestDefaultISR")));
void Uart0ISR() __attribute__((weak, alias("TestDefaultISR")));
void WatchdogISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer0AISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer1AISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer1BISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer2AISR() __attribute__((weak, alias("TestDefaultISR")));
void SysCtlISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer3BISR() __attribute__((weak, alias("TestDefaultISR")));
void Timer5BISR() __attribute__((weak, alias("TestDefaultISR")));
void HibernateISR() __attribute__((weak, alias("TestDefaultISR")));
void I2c0ISR() __attribute__((weak, alias("TestDefaultISR")));
void Ssi0ISR() __attribute__((weak, alias("TestDefaultISR")));
void LowISR() __attribute__((weak, alias("TestDefaultISR")));
void MiddleISR() __attribute__((weak, alias("TestDefaultISR")));
void HighISR() __attribute__((weak, alias("TestDefaultISR")));
}

namespace
{
using Handler = void (*)();
constexpr unsigned VECTOR_COUNT = 128;
constexpr unsigned FIRST_INTERRUPT = 16;

struct VectorTable
{
    const void* pvStack;
    Handler pfnHandlers[VECTOR_COUNT - 1];
};

constexpr VectorTable MakeVectors()
{
    VectorTable sTable{&__stack_top__, {}};
    for (Handler& pfnHandler : sTable.pfnHandlers)
    {
        pfnHandler = TestDefaultISR;
    }
    sTable.pfnHandlers[1 - 1] = TestResetISR;
    sTable.pfnHandlers[2 - 1] = NmiISR;
    sTable.pfnHandlers[3 - 1] = HardFaultISR;
    sTable.pfnHandlers[4 - 1] = MemManageISR;
    sTable.pfnHandlers[5 - 1] = BusFaultISR;
    sTable.pfnHandlers[6 - 1] = UsageFaultISR;
    sTable.pfnHandlers[12 - 1] = DebugMonISR;
    sTable.pfnHandlers[11 - 1] = SvCallISR;
    sTable.pfnHandlers[14 - 1] = PendSvISR;
    sTable.pfnHandlers[15 - 1] = SysTickISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_UART0 - 1] = Uart0ISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_GPIOJ - 1] = GpioJISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_WATCHDOG - 1] = WatchdogISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER0A - 1] = Timer0AISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER1A - 1] = Timer1AISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER1B - 1] = Timer1BISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER2A - 1] = Timer2AISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_SYSCTL - 1] = SysCtlISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER3B - 1] = Timer3BISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_TIMER5B - 1] = Timer5BISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_HIBERNATE - 1] = HibernateISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_I2C0 - 1] = I2c0ISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_SSI0 - 1] = Ssi0ISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_LOW - 1] = LowISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_MIDDLE - 1] = MiddleISR;
    sTable.pfnHandlers[FIRST_INTERRUPT + INT_HIGH - 1] = HighISR;
    return sTable;
}
}  // namespace

__attribute__((section(".intvecs"), used)) constinit const VectorTable g_sTestVectors = MakeVectors();

extern "C" void TestDefaultISR()
{
    for (;;)
    {
    }
}

extern "C" void TestResetISR()
{
    const std::uint32_t* pui32Load = &__data_load__;
    for (std::uint32_t* pui32Word = &__data_start__; pui32Word < &__data_end__; ++pui32Word)
    {
        *pui32Word = *pui32Load++;
    }
    for (std::uint32_t* pui32Word = &__bss_start__; pui32Word < &__bss_end__; ++pui32Word)
    {
        *pui32Word = 0;
    }
    main();
    for (;;)
    {
    }
}
