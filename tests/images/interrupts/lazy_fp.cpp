// Lazy stacking of the FP context: thread code puts 1.0 in s0 (so CONTROL.FPCA
// is set) and pends two interrupts in turn. LowISR uses no FP instruction:
// its frame's FP space stays unwritten and s0 comes back as it was. MiddleISR
// looks at FPCCR before and after its first FP instruction, which stacks the
// registers, and leaves 2.0 in s0, which the return puts back to 1.0. Each
// handler records its EXC_RETURN, FPCCR, FPCAR and the frame's s0 word; the
// image ends in LazyFpDone.

#include <cstdint>

#include "core_units.h"

namespace
{
constexpr std::uint32_t ONE = 0x3F800000;  // 1.0f
constexpr std::uint32_t TWO = 0x40000000;  // 2.0f
}  // namespace

struct HandlerView
{
    std::uint32_t ui32ExcReturn;
    std::uint32_t ui32FpccrBefore;
    std::uint32_t ui32FpccrAfter;
    std::uint32_t ui32Fpcar;
    std::uint32_t ui32StackedS0;
};

volatile HandlerView g_sPlain;
volatile HandlerView g_sFloating;
volatile std::uint32_t g_ui32S0AfterPlain;
volatile std::uint32_t g_ui32S0AfterFloating;

extern "C" __attribute__((noinline)) void LazyFpDone() { __asm volatile("" ::: "memory"); }

namespace
{
__attribute__((always_inline)) inline std::uint32_t ExcReturn()
{
    std::uint32_t ui32Lr;
    __asm volatile("mov %0, lr" : "=r"(ui32Lr));
    return ui32Lr;
}

std::uint32_t S0()
{
    std::uint32_t ui32Value;
    __asm volatile("vmov %0, s0" : "=r"(ui32Value));
    return ui32Value;
}

void SetS0(std::uint32_t ui32Value) { __asm volatile("vmov s0, %0" ::"r"(ui32Value) : "s0"); }

// The handler's record, its FP instruction (if any) between the FPCCR reads.
void Record(volatile HandlerView& sView, std::uint32_t ui32ExcReturn, bool bUseFp)
{
    sView.ui32ExcReturn = ui32ExcReturn;
    sView.ui32FpccrBefore = HWREG(FPCCR);
    if (bUseFp)
    {
        SetS0(TWO);
    }
    sView.ui32FpccrAfter = HWREG(FPCCR);
    sView.ui32Fpcar = HWREG(FPCAR);
    sView.ui32StackedS0 = HWREG(HWREG(FPCAR));
}
}  // namespace

extern "C" void LowISR() { Record(g_sPlain, ExcReturn(), false); }

extern "C" void MiddleISR() { Record(g_sFloating, ExcReturn(), true); }

int main()
{
    HWREG(CPACR) = CPACR_CP10_CP11_FULL;
    __asm volatile("dsb\n isb" ::: "memory");
    IntEnable(INT_LOW);
    IntEnable(INT_MIDDLE);

    SetS0(ONE);
    IntPend(INT_LOW);
    __asm volatile("dsb\n isb" ::: "memory");
    g_ui32S0AfterPlain = S0();

    SetS0(ONE);
    IntPend(INT_MIDDLE);
    __asm volatile("dsb\n isb" ::: "memory");
    g_ui32S0AfterFloating = S0();
    LazyFpDone();
    for (;;)
    {
    }
}
