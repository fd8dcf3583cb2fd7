// far_impl.h - far memory on MS-DOS: real segment registers
//
// Each accessor loads the block's segment into FS (or ES for the string
// moves, which can only store through ES) and addresses the byte with the
// offset plus the index. The compiler keeps DS = ES = SS = the data segment
// and never touches FS, so FS is free for us; ES is saved and restored
// around the moves because the compiler's own code relies on it.
//
// The address is formed in 32 bits: an index that carries the offset past
// 0xFFFF faults on a real processor instead of wrapping to the wrong byte.
// The core never does that (the Linux build checks every access), so the
// fault is the loud failure of a bug, not a path.
#pragma once

#include <stdint.h>

inline uint8_t far_get8(far_ptr p, uint16_t i)
{
    uint8_t v;
    uint32_t a = (uint32_t)p.offset + i;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(p.segment), "r"(a) : "memory");
    return v;
}

inline void far_put8(far_ptr p, uint16_t i, uint8_t v)
{
    uint32_t a = (uint32_t)p.offset + i;
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(p.segment), "r"(a), "q"(v) : "memory");
}

inline uint16_t far_get16(far_ptr p, uint16_t i)
{
    uint16_t v;
    uint32_t a = (uint32_t)p.offset + i;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(p.segment), "r"(a) : "memory");
    return v;
}

inline void far_put16(far_ptr p, uint16_t i, uint16_t v)
{
    uint32_t a = (uint32_t)p.offset + i;
    asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(p.segment), "r"(a), "r"(v) : "memory");
}

// n bytes from FS-segment s:si to ES-segment d:di, forwards or (when the
// destination overlaps the source from above) backwards, as memmove does.
inline void dos_far_move(uint16_t dseg, uint32_t di, uint16_t sseg, uint32_t si, uint32_t n,
                         bool backwards)
{
    if (backwards) {
        di += n - 1;
        si += n - 1;
        asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%fs\n\tstd\n\t"
                     "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\tcld\n\tpopw %%es"
                     : "+D"(di), "+S"(si), "+c"(n)
                     : "r"(dseg), "r"(sseg)
                     : "memory", "cc");
    } else {
        asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%fs\n\t"
                     "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\tpopw %%es"
                     : "+D"(di), "+S"(si), "+c"(n)
                     : "r"(dseg), "r"(sseg)
                     : "memory", "cc");
    }
}

inline uint16_t dos_data_segment_now(void)
{
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

inline void far_copy(far_ptr d, uint16_t di, far_ptr s, uint16_t si, uint16_t n)
{
    if (n == 0)
        return;
    uint32_t dl = far_linear(d) + di;
    uint32_t sl = far_linear(s) + si;
    dos_far_move(d.segment, (uint32_t)d.offset + di, s.segment, (uint32_t)s.offset + si, n,
                 dl > sl && dl < sl + n);
}

inline void far_to_near(void *d, far_ptr s, uint16_t si, uint16_t n)
{
    if (n == 0)
        return;
    dos_far_move(dos_data_segment_now(), (uint32_t)(uintptr_t)d, s.segment, (uint32_t)s.offset + si, n,
                 false);
}

inline void near_to_far(far_ptr d, uint16_t di, const void *s, uint16_t n)
{
    if (n == 0)
        return;
    dos_far_move(d.segment, (uint32_t)d.offset + di, dos_data_segment_now(), (uint32_t)(uintptr_t)s, n,
                 false);
}

inline void far_fill(far_ptr d, uint16_t di, uint8_t v, uint16_t n)
{
    if (n == 0)
        return;
    uint32_t a = (uint32_t)d.offset + di;
    uint32_t count = n;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb %%al, %%es:(%%edi)\n\tpopw %%es"
                 : "+D"(a), "+c"(count)
                 : "a"(v), "r"(d.segment)
                 : "memory", "cc");
}
