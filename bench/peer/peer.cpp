// The peers' image: the clock console's second of work reduced to its delay
// loop, for the same instruction count, to be run on QEMU's mps2-an386 board
// (a Cortex-M4) and on the CPU engine alone. The benchmark patches the number
// of iterations into g_ui32PeerIterations of a copy of the raw image; the
// image ends through semihosting's SYS_EXIT, which QEMU answers by exiting.

#include <cstdint>

using tVectorHandler = void (*)();

extern "C" {
void PeerReset();
void PeerExit();
extern std::uint32_t __STACK_TOP[];
// Iterations of the delay loop: one here, the benchmark's count in its copy.
__attribute__((used)) extern const volatile std::uint32_t g_ui32PeerIterations = 1;
}

// Reads the iteration count and runs the firmware's two-instruction delay
// loop that many times.
extern "C" __attribute__((naked, noreturn)) void PeerReset()
{
    __asm volatile(
        "   ldr r0, =g_ui32PeerIterations \n"
        "   ldr r0, [r0]                  \n"
        "1: subs r0, #1                   \n"
        "   bne 1b                        \n"
        "   b PeerExit                    \n");
}

// SYS_EXIT (0x18) with ADP_Stopped_ApplicationExit (0x20026).
extern "C" __attribute__((naked, noreturn)) void PeerExit()
{
    __asm volatile(
        "   movs r0, #0x18   \n"
        "   ldr r1, =0x20026 \n"
        "   bkpt 0xab        \n"
        "1: b 1b             \n");
}

extern "C" __attribute__((section(".vectors"), used))
const tVectorHandler g_pfnPeerVectors[2] = {
    reinterpret_cast<tVectorHandler>(__STACK_TOP),  // 0: initial main stack pointer
    PeerReset,                                      // 1: reset
};
