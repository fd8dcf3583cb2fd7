// code_reader.cpp - get_code: codes of 1 to 15 bits from byte pairs, with the end-of-data rules
#include "code_reader.h"

#include "feed.h"

uint16_t bit_buffer;
uint8_t bits_used;
uint8_t code_width;
int16_t last_fetched;

void code_reader_start(void)
{
    bit_buffer = 0;
    bits_used = code_group_bits;
}

int16_t get_code(void)
{
    constexpr unsigned g = code_group_bits;
    const unsigned w = code_width;
    unsigned u = bits_used;

    // The group still holds w bits that were not handed out. Bits left
    // behind a fetch that met the end are never handed out.
    if (g - u >= w) {
        if (last_fetched == -1)
            return code_end_of_data;
        u += w;
        bits_used = (uint8_t)u;
        return (int16_t)((bit_buffer >> (g - u)) & ((1u << w) - 1));
    }

    // Else the next group. high: the g - u bits left, at the top of a
    // w-bit value (0 when the group was used up).
    const unsigned high = (uint16_t)((unsigned)bit_buffer << u) >> (g - w);
    int16_t b = feed_byte();
    last_fetched = b;
    if (b == -1)
        return code_end_of_data;          // the first byte of the pair is missing
    bit_buffer = (uint16_t)(b << 8);
    b = feed_byte();
    last_fetched = b;
    if (b != -1)
        bit_buffer = (uint16_t)(bit_buffer | b);
    else if (u + w > g + 8)
        return code_end_of_data;          // the code needs bits of the missing byte
    u = u + w - g;                        // bits now used of the new group, 1..w
    bits_used = (uint8_t)u;
    return (int16_t)(high | (bit_buffer >> (g - u)));
}
