// far_impl.h - far memory on Linux: one emulated 1 MiB real-mode address space
//
// The Linux layer keeps the real-mode picture so that the core's segment
// arithmetic (the pool's normalised addresses, offset-0 blocks) runs as it
// would on the real machine: far_ptr names a linear address inside
// linux_address_space, a static 1 MiB array. In checked builds (VRK_CHECKED)
// every access proves that its offset stays within 0xFFFF and its address
// within the space, so an index that would wrap a segment on a real
// processor aborts the test instead of reading the wrong byte; and that it
// stays inside the granted block it starts in. Blocks lie side by side in
// the space (the pool hands out input_buffer, output_buffer, suffix_table
// and decode_stack back to back), so a read past one block's end would
// otherwise land in the next: linux_far_owner names, for every byte, the
// block that holds it (0 for none), and an access must begin and end in
// the same block. In sanitizer builds everything not granted is poisoned
// as well (platform_linux.cpp), which also covers the near heap's plain
// pointers.
#pragma once

#include <stdint.h>
#include <string.h>

inline constexpr uint32_t linux_address_space_size = 1u << 20;
extern uint8_t linux_address_space[linux_address_space_size];

[[noreturn]] void linux_far_fault(far_ptr p, uint32_t index, uint32_t width);
#ifdef VRK_CHECKED
extern uint8_t linux_far_owner[linux_address_space_size];
[[noreturn]] void linux_far_block_fault(far_ptr p, uint32_t index, uint32_t width);
#endif

inline uint8_t *far_address(far_ptr p, uint16_t i, uint32_t width)
{
#ifdef VRK_CHECKED
    if ((uint32_t)p.offset + i + width > 0x10000u ||
        far_linear(p) + i + width > linux_address_space_size)
        linux_far_fault(p, i, width);
    const uint32_t first = far_linear(p);
    const uint32_t last = first + i + (width ? width : 1) - 1;
    if (linux_far_owner[first] == 0 || linux_far_owner[last] != linux_far_owner[first])
        linux_far_block_fault(p, i, width);
#else
    (void)width;
#endif
    return linux_address_space + far_linear(p) + i;
}

inline uint8_t far_get8(far_ptr p, uint16_t i) { return *far_address(p, i, 1); }
inline void far_put8(far_ptr p, uint16_t i, uint8_t v) { *far_address(p, i, 1) = v; }

inline uint16_t far_get16(far_ptr p, uint16_t i)
{
    const uint8_t *b = far_address(p, i, 2);
    return (uint16_t)(b[0] | (b[1] << 8));
}

inline void far_put16(far_ptr p, uint16_t i, uint16_t v)
{
    uint8_t *b = far_address(p, i, 2);
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}

inline void far_copy(far_ptr d, uint16_t di, far_ptr s, uint16_t si, uint16_t n)
{
    if (n == 0)
        return;
    memmove(far_address(d, di, n), far_address(s, si, n), n);
}

inline void far_to_near(void *d, far_ptr s, uint16_t si, uint16_t n)
{
    if (n == 0)
        return;
    memcpy(d, far_address(s, si, n), n);
}

inline void near_to_far(far_ptr d, uint16_t di, const void *s, uint16_t n)
{
    if (n == 0)
        return;
    memcpy(far_address(d, di, n), s, n);
}

inline void far_fill(far_ptr d, uint16_t di, uint8_t v, uint16_t n)
{
    if (n == 0)
        return;
    memset(far_address(d, di, n), v, n);
}
