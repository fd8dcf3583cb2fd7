// expand_tables.cpp - the decoders' shared frame: tables taken and zeroed, progress, member start and end
#include "expand_tables.h"

#include <string.h>

#include "code_reader.h"
#include "base.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

uint16_t *prefix_table;
far_ptr suffix_table;
far_ptr decode_stack;

uint16_t progress_percent(uint32_t consumed, uint32_t stored)
{
    if (stored == 0)
        return 0;
    if (consumed > stored)
        consumed = stored;
    // consumed * 100 fits 32 bits up to 42949672 bytes: the usual case.
    if (stored <= 0xFFFFFFFFu / 100u)
        return (uint16_t)(consumed * 100u / stored);
    // Else restoring division of the 39-bit product hi:lo = consumed * 100
    // by stored, one bit at a time. The remainder stays below stored, so
    // 2 * remainder + 1 fits 32 bits whenever stored <= 2^31; above that
    // the top bit is carried by hand. The quotient is at most 100.
    const uint32_t lo_part = (consumed & 0xFFFFu) * 100u;         // < 2^23
    const uint32_t hi_part = (consumed >> 16) * 100u + (lo_part >> 16);
    const uint32_t lo = (hi_part << 16) | (lo_part & 0xFFFFu);    // low 32 bits
    const uint32_t hi = hi_part >> 16;                            // bits 32..38
    uint32_t remainder = 0;
    uint16_t quotient = 0;
    for (int bit = 38; bit >= 0; bit--) {
        const uint32_t next = bit >= 32 ? (hi >> (bit - 32)) & 1u : (lo >> bit) & 1u;
        const bool carry = (remainder & 0x80000000u) != 0;
        remainder = (remainder << 1) | next;
        if (carry || remainder >= stored) {
            remainder -= stored;   // modulo 2^32, exact since the true value is below 2 * stored
            if (bit < 16)
                quotient = (uint16_t)(quotient | (1u << bit));
        }
    }
    return quotient;
}

void show_progress(uint16_t next_code)
{
    if (next_code % lzw_progress_period != lzw_progress_period - 1 || !progress_stream)
        return;
    const uint16_t p = progress_percent(input_block_start + input_index, member_stored_size);
    pl_print(progress_stream, "\b\b\b\b%3d%%", (int)p);
}

static void release_tables(bool prefix, int pool_blocks)
{
    while (pool_blocks-- > 0)
        pool_release(suffix_table_bytes);   // decode_stack, then suffix_table (same size)
    if (prefix)
        pl_near_free(prefix_table);
    prefix_table = nullptr;
    suffix_table = far_null;
    decode_stack = far_null;
}

static int16_t take_tables(void)
{
    prefix_table = (uint16_t *)pl_near_alloc(prefix_table_bytes);
    if (!prefix_table)
        return expand_no_tables;
    suffix_table = pool_alloc(suffix_table_bytes);
    if (far_is_null(suffix_table)) {
        release_tables(true, 0);
        return expand_no_tables;
    }
    decode_stack = pool_alloc(decode_stack_bytes);
    if (far_is_null(decode_stack)) {
        release_tables(true, 1);
        return expand_no_tables;
    }
    memset(prefix_table, 0, prefix_table_bytes);
    far_fill(suffix_table, 0, 0, suffix_table_bytes);
    far_fill(decode_stack, 0, 0, decode_stack_bytes);
    return 0;
}

int16_t drain_member(void)
{
    input_index = input_length;
    while (feed_refill() != -1)
        input_index = input_length;
    return 0;
}

int16_t expand_member_with(expand_loop_fn loop)
{
    int16_t result = 0;
    if (take_tables() != 0)
        return expand_no_tables;
    code_reader_start();
    member_crc = 0;
    code_width = lzw_min_width;
    const int16_t first = get_code();
    if (first != code_end_of_data) {
        emit_byte(first);
        result = loop((uint16_t)first);
        if (result == expand_corrupt) {
            // The rest of the block is dropped: the next member starts with
            // a fresh read.
            input_index = 0;
            input_length = 0;
        }
    }
    release_tables(true, 2);
    return result;
}
