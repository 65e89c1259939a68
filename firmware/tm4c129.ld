/* Memory layout of the TM4C129 image: 1 MiB flash at 0, 256 KiB SRAM at 0x20000000.
   The 256-byte main stack sits at the bottom of SRAM, the statics right above it. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1024K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

ENTRY(ResetISR)

STACK_SIZE = 0x100;

/* One load segment per kind of memory content. Only the flash segment and the
   initial values of .data carry file bytes, both at flash addresses; the
   stack and the zero-filled statics are SRAM segments without file bytes, so
   a loader that zero-fills segments writes nothing into flash. */
PHDRS
{
    flash PT_LOAD;
    stack PT_LOAD;
    data PT_LOAD;
    bss PT_LOAD;
}

SECTIONS
{
    .text :
    {
        KEEP(*(.intvecs))
        ASSERT(ABSOLUTE(.) == 0x200, "the vector table must be 128 words at address 0");
        /* Functions with a literal pool need word alignment, the others half
           a word: sorted by it, they leave no padding between them. */
        *(SORT_BY_ALIGNMENT(.text) SORT_BY_ALIGNMENT(.text.*))
        *(SORT_BY_ALIGNMENT(.rodata) SORT_BY_ALIGNMENT(.rodata.*))
        . = ALIGN(4);
    } > FLASH :flash

    /* No static constructors or destructors may exist. */
    .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > FLASH :flash
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not allowed")

    .stack (NOLOAD) :
    {
        . = . + STACK_SIZE;
    } > SRAM AT > SRAM :stack
    __STACK_TOP = ORIGIN(SRAM) + STACK_SIZE;
    ASSERT(__STACK_TOP == 0x20000100, "the stack top must be 0x20000100")

    /* The initialised statics right at the stack top: the start-up code
       relies on it. */
    .data : ALIGN(4)
    {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH :data
    __data_load__ = LOADADDR(.data);
    ASSERT(__data_start__ == __STACK_TOP, "the initialised statics must start at the stack top")

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM AT > SRAM :bss

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
