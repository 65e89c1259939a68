/* The peers' image: code at 0 and the stack in SRAM, where both QEMU's
   mps2-an386 board and the TM4C129 have them. */
MEMORY
{
    CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4K
    SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

ENTRY(PeerReset)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        /* The iteration count: constant, but volatile, hence a data section. */
        *(.data .data.*)
        . = ALIGN(4);
    } > CODE

    __STACK_TOP = ORIGIN(SRAM) + LENGTH(SRAM);
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
