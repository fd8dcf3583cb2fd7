/* dos_exe.ld - lays out a small-model MS-DOS .EXE and writes its MZ header
 *
 * File:   MZ header (32 bytes) | code | initialised data
 * Memory: CS:0 code (at most 64 KiB); SS = DS = ES: data, .bss, near heap
 *         and stack in one group of DATA_GROUP_SIZE bytes (64 KiB unless
 *         the command line defines it smaller).
 * Code and data each start at offset 0 of their own segment, and g++ only
 * ever forms 16-bit offsets, so the image needs no relocations. The header's
 * size fields cover the image alone: whatever is appended behind it (the
 * archive) is not loaded by DOS.
 */
OUTPUT_FORMAT(binary)
ENTRY(_start)

__data_group_size = DEFINED(DATA_GROUP_SIZE) ? DATA_GROUP_SIZE : 0x10000;
__stack_size = DEFINED(STACK_SIZE) ? STACK_SIZE : 0x1800;

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                                   /* "MZ" */
        SHORT(__image_size % 512)                       /* bytes in the last page */
        SHORT((__image_size + 511) / 512)               /* pages of 512 bytes */
        SHORT(0)                                        /* relocations */
        SHORT(2)                                        /* header paragraphs */
        SHORT(__min_alloc)                              /* paragraphs needed beyond the image */
        SHORT(__min_alloc)                              /* and no more */
        SHORT(__code_paragraphs)                        /* SS: the data group */
        SHORT(__stack_top)                              /* SP */
        SHORT(0)                                        /* checksum, unused */
        SHORT(_start)                                   /* IP */
        SHORT(0)                                        /* CS */
        SHORT(0x1C)                                     /* relocation table offset */
        SHORT(0)                                        /* overlay */
        . = 32;
    }

    .text 0 : AT(32)
    {
        KEEP(*(.text.crt0))
        *(.text.unlikely .text.unlikely.*)
        *(.text.startup .text.startup.*)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_size = SIZEOF(.text);
    __code_paragraphs = __code_size / 16;

    .data 0 : AT(32 + __code_size)
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
        . = ALIGN(16);
    }
    __data_file_size = SIZEOF(.data);

    .bss __data_file_size (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }

    __image_size = 32 + __code_size + __data_file_size;
    __stack_top = __data_group_size - 16;
    __near_heap_start = __bss_end;
    __near_heap_end = __stack_top - __stack_size;
    __data_group_paragraphs = __data_group_size / 16;
    __min_alloc = (__data_group_size - __data_file_size) / 16;

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors) }
}

ASSERT(__code_size <= 0x10000, "code does not fit its 64 KiB segment")
ASSERT(__near_heap_start + (DEFINED(NEAR_HEAP_MIN) ? NEAR_HEAP_MIN : 16) <= __near_heap_end,
       "static data and stack leave too little near heap in the data group")
ASSERT(__data_group_size <= 0x10000, "the data group is limited to 64 KiB")
