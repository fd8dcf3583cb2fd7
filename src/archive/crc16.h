// crc16.h - CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR)
#pragma once

#include <stdint.h>

#include "far_ptr.h"

namespace crc16_detail {
constexpr uint16_t table_entry(unsigned i)
{
    uint16_t c = (uint16_t)i;
    for (int k = 0; k < 8; k++)
        c = (uint16_t)((c & 1) ? (c >> 1) ^ 0xA001u : c >> 1);
    return c;
}

// Slicing-by-8: slice[k][i] is the CRC of byte i followed by k zero bytes.
struct slice_tables {
    uint16_t t[8][256];
    constexpr slice_tables() : t()
    {
        for (unsigned i = 0; i < 256; i++)
            t[0][i] = table_entry(i);
        for (unsigned k = 1; k < 8; k++)
            for (unsigned i = 0; i < 256; i++)
                t[k][i] = (uint16_t)((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};
}  // namespace crc16_detail

inline constexpr crc16_detail::slice_tables crc16_slices{};
// The standard table: entry i is the CRC of the single byte i.
inline constexpr const uint16_t (&crc16_table)[256] = crc16_slices.t[0];

static_assert(crc16_table[1] == 0xC0C1 && crc16_table[255] == 0x4040);

inline constexpr uint16_t crc16_step(uint16_t crc, uint8_t b)
{
    return (uint16_t)(crc16_table[(crc ^ b) & 0xFF] ^ (crc >> 8));
}

constexpr uint16_t crc16_of(const char *s, uint32_t n)
{
    uint16_t c = 0;
    for (uint32_t i = 0; i < n; i++)
        c = crc16_step(c, (uint8_t)s[i]);
    return c;
}
static_assert(crc16_of("123456789", 9) == 0xBB3D, "CRC-16/ARC check value");

// Fold n bytes into crc. On x86-64 processors with carry-less multiply
// (checked once, at the first call) blocks of 64 bytes and more are folded
// 16 bytes at a time (crc16_update_clmul); elsewhere, and for what is left,
// the slicing-by-8 table loop (crc16_update_sliced) reads 8 bytes per step.
uint16_t crc16_update(uint16_t crc, const uint8_t *data, uint32_t n);
uint16_t crc16_update_far(uint16_t crc, far_ptr data, uint16_t n);

// The two methods behind crc16_update, for the tests that prove them equal
// to the byte loop. crc16_clmul_available tells whether this processor
// has the instructions crc16_update_clmul needs (false off x86-64).
uint16_t crc16_update_sliced(uint16_t crc, const uint8_t *data, uint32_t n);
bool crc16_clmul_available(void);
uint16_t crc16_update_clmul(uint16_t crc, const uint8_t *data, uint32_t n);
