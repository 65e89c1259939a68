/* A program in assembly with plain labels, as hand-written start-up code and
   test programs have them: the symbols carry no type (nm lists `done` as
   "T done"), and a debugger or a script still finds them by name. It counts
   r0 to 10 and then waits at `done`. */
    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .intvecs, "a"
    .word __stack_top__
    .word TestResetISR + 1

    .text
    .global TestResetISR
    .global done
TestResetISR:
    movs r0, #0
count:
    adds r0, #1
    cmp r0, #10
    bne count
done:
    b done
