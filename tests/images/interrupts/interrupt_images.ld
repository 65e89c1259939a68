/* The interrupt test images: the vector table at 0, code and constants in
   flash, statics in SRAM from its start (those in .noinit kept across a
   system reset), and a 4 KiB stack above them. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1024K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

ENTRY(TestResetISR)

SECTIONS
{
    .intvecs : { KEEP(*(.intvecs)) } > FLASH
    .text : { *(.text*) } > FLASH
    .rodata : { *(.rodata*) } > FLASH
    .ARM.exidx : { *(.ARM.exidx*) } > FLASH

    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    /* Kept across a system reset: the start-up neither loads nor clears it. */
    .noinit (NOLOAD) : ALIGN(4)
    {
        *(.noinit*)
    } > SRAM

    .stack (NOLOAD) : ALIGN(8)
    {
        . += 4096;
        __stack_top__ = .;
    } > SRAM
}
