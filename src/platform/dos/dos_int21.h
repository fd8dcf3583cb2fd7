// dos_int21.h - calling the MS-DOS services (interrupt 21h) from g++ -m16 code
//
// The services take and return their values in the 16-bit registers; carry
// set means failure, with the error code in AX. Between calls our code keeps
// DS = ES = SS = the data group, which is what most services want for their
// pointers (DS:DX, DS:SI, ES:DI). The services leave the upper halves of the
// 32-bit registers alone; the operands below tell the compiler which
// registers change.
#pragma once

#include <stdint.h>

#include "far_ptr.h"

// The services called, by their number (AH at the call).
enum dos_service : uint8_t {
    dos_fn_read_key = 0x08,         // one key from standard input, no echo
    dos_fn_get_drive = 0x19,        // AL = the current drive, 0 for A:
    dos_fn_set_dta = 0x1A,          // DS:DX = the disk transfer area (find first's results)
    dos_fn_set_vector = 0x25,       // AL = the interrupt, DS:DX = its new handler
    dos_fn_get_time = 0x2C,         // CH:CL = hours:minutes, DH:DL = seconds:hundredths
    dos_fn_create = 0x3C,           // CX = the attributes, DS:DX = the path; truncates what exists
    dos_fn_open = 0x3D,             // AL = the access mode, DS:DX = the path; AX = the handle
    dos_fn_close = 0x3E,            // BX = the handle
    dos_fn_read = 0x3F,             // BX = the handle, CX = the count, DS:DX = the buffer
    dos_fn_write = 0x40,            // the same; a count of 0 cuts the file at its position
    dos_fn_delete = 0x41,           // DS:DX = the path
    dos_fn_seek = 0x42,             // AL = the origin, BX = the handle, CX:DX = the offset
    dos_fn_ioctl = 0x44,            // AL = 0: BX's device information in DX
    dos_fn_force_duplicate = 0x46,  // CX becomes a duplicate of BX
    dos_fn_get_directory = 0x47,    // DL = the drive (0 = current), DS:SI = 64 bytes
    dos_fn_allocate = 0x48,         // BX = paragraphs; AX = the segment, or BX = the largest block
    dos_fn_free = 0x49,             // ES = the segment
    dos_fn_exec = 0x4B,             // AL = 0: load and run DS:DX with the block at ES:BX
    dos_fn_terminate = 0x4C,        // AL = the exit status
    dos_fn_return_code = 0x4D,      // AL = the child's exit status, AH = how it ended
    dos_fn_find_first = 0x4E,       // CX = the attributes, DS:DX = the pattern
    dos_fn_rename = 0x56,           // DS:DX = from, ES:DI = to
    dos_fn_file_time = 0x57,        // AL = 1: set BX's date DX and time CX
    dos_fn_create_new = 0x5B,       // CX = the attributes, DS:DX = the path; fails when it exists
};

// The bits of the device information word (DX after dos_fn_ioctl, AL 0).
inline constexpr uint16_t dos_info_device = 0x80;       // a device, not a file
inline constexpr uint16_t dos_info_drive_mask = 0x3F;   // a file's drive, 0 for A:
inline constexpr uint16_t dos_info_console_in = 0x01;   // the device is the console's input
// Fields of the program segment prefix, by their offset in it.
inline constexpr uint16_t psp_environment = 0x2C;       // u16: the environment's segment
inline constexpr uint16_t psp_command_tail = 0x80;      // u8 length, then the command tail
// The BIOS data area's timer tick count, a word at 0040h:006Ch.
inline constexpr far_ptr bios_tick_count = {0x6C, 0x40};

// AX for a call: the service in AH, its sub-function or argument in AL.
inline constexpr uint16_t dos_ax(dos_service service, uint8_t al = 0) { return (uint16_t)(service << 8 | al); }

struct dos_regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// One call with DS = ES = the data group. True when the service succeeded.
inline bool dos_int21(dos_regs &r)
{
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                 :
                 : "memory");
    return !carry;
}

// One call with DS = segment (DI is not passed), for services whose buffer
// is DS:DX outside the data group; DS is restored before anything else runs.
inline bool dos_int21_ds(uint16_t segment, dos_regs &r)
{
    bool carry;
    asm volatile("pushw %%ds\n\tmovw %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "=@ccc"(carry)
                 : [seg] "D"(segment)
                 : "memory");
    return !carry;
}

inline uint16_t dos_code_segment(void)
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

inline uint16_t dos_near_offset(const void *p) { return (uint16_t)(uintptr_t)p; }

extern "C" {
// Set by crt0.S: the program's PSP segment.
extern uint16_t dos_psp;
}
