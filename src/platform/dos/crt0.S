# crt0.S - start of an MS-DOS .EXE built by g++ -m16: segments, .bss, memory, constructors; the Ctrl-C stub
#
# The linker script (dos_exe.ld) lays the program out as one code segment
# (CS, offset 0) followed by one data group (static data, .bss, near heap and
# stack, at most 64 KiB) and writes an MZ header whose SS names the data
# group. DOS starts us with DS = ES = the PSP and SS:SP from that header.
# g++'s code wants DS = ES = SS, the direction flag clear and the top half of
# ESP zero (it addresses the stack through ESP); it calls and returns with
# 32-bit return addresses, hence calll.

        .code16
        .section .text.crt0, "ax"
        .globl  _start
_start:
        cli
        movw    %ss, %ax                # the data group
        movl    $__stack_top, %esp
        sti
        movw    %ax, %cs:dos_data_segment
        movw    %ds, %bx                # the PSP, before DS changes
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movw    %bx, dos_psp            # in .data: survives the .bss clearing
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        # Give back everything past our data group, so that DOS memory
        # can be allocated: the block starts at the PSP and ends with the
        # data group.
        movw    dos_psp, %es
        movw    %ds, %bx
        subw    dos_psp, %bx
        addw    $__data_group_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    %ds, %ax
        movw    %ax, %es

        # Static constructors, if the program has any.
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        pushw   %si
        calll   *(%si)
        popw    %si
        addw    $4, %si
        jmp     1b
2:      calll   dos_start               # builds argv, runs main, exits
        cli
        hlt

# The data group's segment, kept with the code so that the stub can find
# it whatever DS holds.
        .globl  dos_data_segment
dos_data_segment:
        .word   0

        .data
        .globl  dos_psp
dos_psp:
        .word   0
