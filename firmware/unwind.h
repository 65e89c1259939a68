// For the hand-written start-up code: the directive that makes a function the
// outermost frame a debugger unwinds to. Nothing called the reset path, so
// its return address is undefined; without the mark a backtrace takes the
// link register (0xFFFFFFFF after reset, or the value main returns to) for
// a caller and ends in a frame that repeats itself. The directive only
// exists where the compiler writes call-frame information (a build with
// debug information); it changes no instruction.
#ifndef UNWIND_H
#define UNWIND_H

#if defined(__GCC_HAVE_DWARF2_CFI_ASM)
#define UNWIND_OUTERMOST_FRAME ".cfi_undefined lr\n"
#else
#define UNWIND_OUTERMOST_FRAME ""
#endif

#endif
