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
