// Runtime start-up: from the reset handler to main.

#include <cstdint>

#include "registers/scb.h"
#include "unwind.h"

extern "C" {
int _system_pre_init();
[[noreturn]] void _exit(int i32Status);
}

// Written by hand, so that nothing runs a floating-point instruction before
// the CPACR write and main is entered with the stack pointer exactly at the top
// of the stack: reload the stack pointer from the linker's stack top, grant
// full access to CP10 and CP11 with a read-modify-write of CPACR, ask the
// pre-initialisation hook, clear the zero-initialised statics, copy the
// initialised ones from their image in flash, call main, and fall into the
// exit path should it return. The link places the initialised statics right
// at the stack top, so they begin where the stack pointer points. It is
// where a debugger's backtrace ends.
extern "C" __attribute__((naked, noreturn)) void RuntimeStart()
{
    __asm volatile(
        UNWIND_OUTERMOST_FRAME
        "    ldr r0, =__STACK_TOP      \n"
        "    mov sp, r0                \n"
        "    ldr r0, =%c[cpacr]        \n"
        "    ldr r1, [r0]              \n"
        "    orr r1, r1, %c[full]      \n"
        "    str r1, [r0]              \n"
        "    dsb                       \n"
        "    isb                       \n"
        "    bl _system_pre_init       \n"
        "    cbz r0, 3f                \n"
        "    ldr r0, =__bss_start__    \n"
        "    ldr r1, =__bss_end__      \n"
        "    movs r2, #0               \n"
        "1:  cmp r0, r1                \n"
        "    itt lo                    \n"
        "    strlo r2, [r0], #4        \n"
        "    blo 1b                    \n"
        "    mov r0, sp                \n"  // __data_start__
        "    ldr r1, =__data_end__     \n"
        "    ldr r2, =__data_load__    \n"
        "2:  cmp r0, r1                \n"
        "    ittt lo                   \n"
        "    ldrlo r3, [r2], #4        \n"
        "    strlo r3, [r0], #4        \n"
        "    blo 2b                    \n"
        "3:  bl main                   \n"
        "    movs r0, #1               \n"
        "    b _exit                   \n"
        "    .ltorg                    \n"
        :
        : [cpacr] "i"(SCB_BASE + SCB_CPACR), [full] "i"(SCB_CPACR_CP10_CP11_FULL));
}

// The default pre-initialisation hook: a non-zero result asks for the statics
// to be initialised. A board that needs to skip that can supply its own.
extern "C" __attribute__((weak)) int _system_pre_init()
{
    return 1;
}

// Exit path: there is nothing to return to, so it parks the core on a branch
// to itself.
extern "C" void _exit(int)
{
    for (;;)
    {
    }
}
