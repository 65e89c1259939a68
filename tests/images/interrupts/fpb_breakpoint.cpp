// The flash patch and breakpoint unit as firmware sets it: comparator 0
// breaks at FpbTarget (the halfword of its word it starts at), FP_CTRL is
// written once without its key (ignored) and once with it; comparator 6, a
// literal comparator, is enabled for a remap, which is not modelled. Then
// FpbTarget is called twice and the image ends in FpbDone.

#include <cstdint>

#include "core_units.h"

volatile std::uint32_t g_ui32Calls;

extern "C" __attribute__((noinline)) void FpbTarget() { g_ui32Calls = g_ui32Calls + 1; }

extern "C" __attribute__((noinline)) void FpbDone() { __asm volatile("" ::: "memory"); }

int main()
{
    const std::uint32_t ui32Target = reinterpret_cast<std::uint32_t>(&FpbTarget) & ~1u;
    HWREG(FpComparator(0)) = (ui32Target & ~3u) | FP_COMP_ENABLE |
                             ((ui32Target & 2) ? FP_COMP_UPPER_HALFWORD : FP_COMP_LOWER_HALFWORD);
    HWREG(FpComparator(6)) = 0x00001000 | FP_COMP_ENABLE;
    HWREG(FP_CTRL) = 1;  // no key: ignored
    HWREG(FP_CTRL) = FP_CTRL_KEY_ENABLE;
    FpbTarget();
    FpbTarget();
    FpbDone();
    for (;;)
    {
    }
}
