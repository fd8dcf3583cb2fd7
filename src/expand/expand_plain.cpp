// expand_plain.cpp - the plain method 1 decoder, rule by rule, the reference for the others
//
// Every code comes through get_code, every stored byte through feed_byte,
// every output byte through emit_byte; nothing is kept in local copies of
// shared state. The other decoders (expand_compact.cpp, expand_window.cpp)
// must give exactly the same output, result, CRC and progress text for
// every input; the tests and fuzz/fuzz_decoders.cpp compare them.
//
// State between steps of the loop:
//   next_code   256..22527, the code the next entry receives;
//   prev_code   0..32767, the code read before the current one;
//   first_char  the first byte of the string last output for a code;
//   the code reader's state (code_reader.h) and the tables (expand_tables.h).
#include "code_reader.h"
#include "expand.h"
#include "expand_tables.h"
#include "feed.h"
#include "sink.h"

static uint16_t next_code;
static uint16_t prev_code;
static uint8_t first_char;

// Push the string of code onto decode_stack from its top downwards, so that
// it lies in order from *start to the top. -1 when the chain meets a code
// outside the tables or does not reach a literal before the stack is full.
static int16_t build_string(uint16_t code, uint16_t *start)
{
    uint16_t top = decode_stack_bytes;
    while (code >= lzw_first_code) {
        if (code >= lzw_table_entries)
            return expand_corrupt;          // a link outside the tables
        if (top == 0)
            return expand_corrupt;          // decode stack overflow: a cycle
        far_put8(decode_stack, --top, far_get8(suffix_table, code));
        code = prefix_table[code];
    }
    if (top == 0)
        return expand_corrupt;
    far_put8(decode_stack, --top, (uint8_t)code);
    *start = top;
    return 0;
}

static void emit_string(uint16_t start)
{
    for (uint16_t i = start; i < decode_stack_bytes; i++)
        emit_byte(far_get8(decode_stack, i));
}

// The restart, the control point and its raw runs are written three times,
// here (the reference), in expand_compact.cpp (restart, control_point,
// raw_run) and in expand_window.cpp (the same names),
// on purpose: each works on its own decoder's state (locals, a
// generation record, the window's record), and one routine over shared
// state would cost the hot loops their registers. The differential tests
// (tests/test_expand_differential.cpp, tests/test_expand.cpp through
// tests/support/decoder_agreement.h) and fuzz/fuzz_decoders.cpp hold the
// three copies equal.

// Restart: a new generation and its first code, which adds no entry.
// 0, or code_end_of_data.
static int16_t restart(void)
{
    next_code = lzw_first_code;
    code_width = lzw_min_width;
    const int16_t c = get_code();
    if (c == code_end_of_data)
        return code_end_of_data;
    prev_code = (uint16_t)c;
    first_char = (uint8_t)c;
    emit_byte(c);
    return 0;
}

// The control point after a code that brought next_code to 511 modulo 512.
// 0 to go on, or code_end_of_data.
static int16_t control_point(void)
{
    show_progress(next_code);
    code_width = 1;
    int16_t mode = get_code();
    if (mode == code_end_of_data)
        return code_end_of_data;
    if (mode == 0) {
        code_width = 2;
        const int16_t field = get_code();
        if (field == code_end_of_data)
            return code_end_of_data;
        if (field != 0 || next_code == lzw_last_next_code)
            return restart();
        code_width = width_after_control(next_code);
        return 0;
    }
    // Mode 1: raw runs, each one realigned to a fresh 16-bit group.
    for (;;) {
        if (bits_used < code_group_bits) {
            code_width = (uint8_t)(code_group_bits - bits_used);
            if (get_code() == code_end_of_data)
                return code_end_of_data;
        }
        const int16_t b1 = feed_byte();
        const int16_t b2 = feed_byte();
        // A missing byte (-1) makes the length 65535.
        const uint16_t n = (uint16_t)(((uint16_t)b1 << 8) | (uint16_t)b2);
        for (uint16_t i = 0; i < n; i++)
            emit_byte(feed_byte());
        code_width = 1;
        const int16_t more = get_code();
        if (more == code_end_of_data)
            return code_end_of_data;
        if (more == 0)
            return restart();
    }
}

static int16_t expand_loop(uint16_t first_code)
{
    next_code = lzw_first_code;
    prev_code = first_code;
    first_char = (uint8_t)first_code;
    for (;;) {
        if (output_overrun())
            return drain_member();
        const int16_t got = get_code();
        if (got == code_end_of_data)
            return 0;
        const uint16_t c = (uint16_t)got;
        uint16_t start;
        if (c < lzw_first_code) {                 // literal
            prefix_table[next_code] = prev_code;
            far_put8(suffix_table, next_code, (uint8_t)c);
            emit_byte(c);
            first_char = (uint8_t)c;
        } else if (c < next_code) {               // known code
            prefix_table[next_code] = prev_code;
            if (build_string(c, &start) != 0)
                return expand_corrupt;
            first_char = far_get8(decode_stack, start);
            far_put8(suffix_table, next_code, first_char);
            emit_string(start);
        } else {                                  // special code: prev_code's string + first_char
            far_put8(suffix_table, next_code, first_char);
            prefix_table[next_code] = prev_code;
            if (prev_code < lzw_first_code) {
                emit_byte(prev_code);
            } else {
                if (build_string(prev_code, &start) != 0)
                    return expand_corrupt;
                emit_string(start);
            }
            emit_byte(first_char);
        }
        prev_code = c;
        next_code++;
        if (next_code % lzw_control_period == lzw_control_period - 1) {
            if (output_overrun())
                return drain_member();
            if (control_point() == code_end_of_data)
                return 0;
        }
    }
}

int16_t expand_member_plain(void)
{
    return expand_member_with(expand_loop);
}
