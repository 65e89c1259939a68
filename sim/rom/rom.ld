/* The ROM stand-in: code and tables at 0x01000000, no data, no stack of its own. */
MEMORY
{
    ROM (rx) : ORIGIN = 0x01000000, LENGTH = 64K
}

ENTRY(RomFault)

SECTIONS
{
    .text :
    {
        KEEP(*(.rom_header))
        ASSERT(ABSOLUTE(.) == 0x01000010, "the group table must start at 0x01000010");
        KEEP(*(.rom_api_table))
        KEEP(*(.text.rom_board))    /* what the board itself runs, found by name */
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > ROM

    .data : { ASSERT(SIZEOF(.data) == 0, "the ROM has no data"); *(.data .data.*) } > ROM
    .bss : { ASSERT(SIZEOF(.bss) == 0, "the ROM has no data"); *(.bss .bss.*) } > ROM
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
