// far_ptr.h - the far pointer as a value: segment:offset and its linear address
//
// Only the arithmetic, without the accessors of far.h, so that code that
// merely names a far block (the CRC's far variant, the writer through the
// format headers) needs no platform layer on its include path.
#pragma once

#include <stdint.h>

struct far_ptr {
    uint16_t offset;
    uint16_t segment;
};

inline constexpr far_ptr far_null = {0, 0};

inline bool far_is_null(far_ptr p) { return p.segment == 0 && p.offset == 0; }

inline uint32_t far_linear(far_ptr p) { return (uint32_t)p.segment * 16u + p.offset; }

// The normalised form of a linear address: offset 0 to 15.
inline far_ptr far_from_linear(uint32_t linear)
{
    far_ptr p;
    p.segment = (uint16_t)(linear >> 4);
    p.offset = (uint16_t)(linear & 15u);
    return p;
}
