# dos_break.S - the Ctrl-C vector (int 23h) of the MS-DOS build
#
# Installed by pl_install_break; the state it reads (dos_break_held,
# dos_break_pending) and the handler it calls (dos_run_break) live in
# platform_dos.cpp, the data group's segment in crt0.S.

        .code16
        .section .text.dos_break, "ax"
# The Ctrl-C vector (int 23h). DOS calls it from inside a system call,
# with our stack in place but any segment registers (a far read or write
# has DS on its buffer). While the break is held the press is recorded and
# the call returns, which makes DOS carry on; otherwise the core's handler
# runs on a fresh stack with the registers g++ expects. It never returns.
        .globl  dos_break_stub
dos_break_stub:
        pushw   %ds
        pushw   %ax
        movw    %cs:dos_data_segment, %ax
        movw    %ax, %ds
        cmpb    $0, dos_break_held
        je      3f
        movb    $1, dos_break_pending
        popw    %ax
        popw    %ds
        iret
3:      cli
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti
        movw    %ax, %es
        cld
        calll   dos_run_break
        cli
        hlt

