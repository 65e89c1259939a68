// Exception vector table and the default handlers.
//
// The system enables no interrupt, so only NMI and HardFault can ever be taken;
// every handler parks the core in a branch-to-self of its own, so that the
// program counter tells which exception stopped the system.

#include <cstdint>

#include "unwind.h"

using tVectorHandler = void (*)();

extern "C" {
void ResetISR();
void NmiSR();
void FaultISR();
void IntDefaultHandler();
void RuntimeStart();
extern std::uint32_t __STACK_TOP[];  // from the linker script: 0x20000100
}

// The reset handler hands over to the runtime start-up with a plain branch:
// no return address is kept, and nothing touches the stack on the way.
extern "C" __attribute__((naked, noreturn)) void ResetISR()
{
    __asm volatile(UNWIND_OUTERMOST_FRAME "b RuntimeStart");
}

extern "C" __attribute__((naked, noreturn)) void NmiSR()
{
    __asm volatile("1: b 1b");
}

extern "C" __attribute__((naked, noreturn)) void FaultISR()
{
    __asm volatile("1: b 1b");
}

extern "C" __attribute__((naked, noreturn)) void IntDefaultHandler()
{
    __asm volatile("1: b 1b");
}

#define VEC_STACK reinterpret_cast<tVectorHandler>(__STACK_TOP)
#define VEC_DFLT  IntDefaultHandler

// Word n >= 16 belongs to external interrupt n - 16. Zero words are reserved
// positions or interrupts that this device does not have.
extern "C" __attribute__((section(".intvecs"), used))
const tVectorHandler g_pfnVectors[128] = {
    VEC_STACK,          // 0: initial main stack pointer
    ResetISR,           // 1: reset
    NmiSR,              // 2: NMI
    FaultISR,           // 3: hard fault
    VEC_DFLT,           // 4: memory management fault
    VEC_DFLT,           // 5: bus fault
    VEC_DFLT,           // 6: usage fault
    nullptr, nullptr, nullptr, nullptr,  // 7-10: reserved
    VEC_DFLT,           // 11: SVCall
    VEC_DFLT,           // 12: debug monitor
    nullptr,            // 13: reserved
    VEC_DFLT,           // 14: PendSV
    VEC_DFLT,           // 15: SysTick
    // 16-83: interrupts 0-67
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    nullptr, nullptr,   // 84-85: interrupts 68-69, not present
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,  // 86-89: interrupts 70-73
    nullptr,            // 90: interrupt 74, not present
    // 91-127: interrupts 75-111
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
    VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT, VEC_DFLT,
};
static_assert(sizeof(g_pfnVectors) == 128 * 4);
