// expand_compact.cpp - the method 1 decoder within the three tables: codes and strings straight from and into the I/O buffers
//
// The same decoding as expand_plain.cpp (the reference, rule by rule),
// with these shortcuts:
//   - codes are assembled straight from input_buffer while at least two
//     unread bytes remain in it, with get_code's arithmetic on local copies
//     of bit_buffer and bits_used; get_code itself runs only near the end of
//     a block (it then also meets the end of the data);
//   - a string of up to 8 bytes is gathered in a register during its walk
//     and stored with one 8-byte move, a longer one is built in
//     decode_stack and moved out in one block; straight into output_buffer
//     as far as the buffer keeps a free byte behind it; the byte that
//     fills the buffer goes through emit_byte, which writes the buffer out;
//   - raw runs are block-moved from input_buffer to output_buffer in the
//     same way, through feed_byte only where the input block ends;
//   - the code mask and the next control point are worked out when the
//     width or the generation changes, not for every code.
// The control point itself (once per 512 codes) works on the shared state
// through get_code, like the plain decoder.
//
// State of the loop, in locals:
//   in_index, in_length   input_index and input_length; the fast fetch runs
//                         only while in_index + 1 < in_length;
//   out_index             output_index, always < io_buffer_size between steps;
//   buffer, used, width, mask   bit_buffer, bits_used, code_width and
//                         2^width - 1; used is 1..16;
//   next_code, prev_code, first_char   as in the plain decoder; control_at is
//                         the next_code (511 modulo 512) of the next control
//                         point.
// Before every call of get_code, feed_byte, emit_byte or the progress print,
// the locals that the callee reads are written back to the shared state,
// and what it may change is taken up again after it. last_fetched is never
// tested or written here: the fast fetch runs only while the block has two
// unread bytes, which it cannot have after the feed reported the end (the
// feed empties the block then, and the next get_code ends the expansion).
#include "code_reader.h"
#include "expand.h"
#include "expand_tables.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

namespace {

// Strings end this far below the top of decode_stack, so that 8-byte
// stores at the string's end stay inside the block. That leaves 22520
// bytes for a string, more than any chain without a cycle can give (22272
// codes and a literal, and first_char), so a stack overflow still means
// exactly a cycle, as in the plain decoder.
constexpr uint16_t stack_end = decode_stack_bytes - 8;
static_assert(stack_end > (lzw_table_entries - lzw_first_code) + 2);

// The 8 bytes of word at p + i, its lowest byte first. Gathered byte by
// byte into an array and moved out, this compiled to a loop of eight
// shifts and byte stores and a call of the string move, at -Os and -O2
// alike; as four 16-bit stores it is four segment loads and four moves
// on MS-DOS, without a loop or a call.
inline void put_word(far_ptr p, uint16_t i, uint64_t word)
{
    far_put16(p, i, (uint16_t)word);
    far_put16(p, (uint16_t)(i + 2), (uint16_t)(word >> 16));
    far_put16(p, (uint16_t)(i + 4), (uint16_t)(word >> 32));
    far_put16(p, (uint16_t)(i + 6), (uint16_t)(word >> 48));
}

// The next_code of the first control point after next_code.
inline uint16_t next_control(uint16_t next_code)
{
    return next_code % lzw_control_period == lzw_control_period - 1
               ? (uint16_t)(next_code + lzw_control_period)
               : (uint16_t)(next_code | (lzw_control_period - 1));
}

// n bytes into the output at out_index: from src at si, or n copies of
// fill when src is null. In moves as long as the buffer keeps a free byte,
// through emit_byte for each byte that fills it. Returns the new out_index.
uint16_t output_block(uint16_t out_index, far_ptr src, uint16_t si, uint16_t n, uint8_t fill = 0)
{
    const uint16_t size = io_buffer_size;
    const bool copy = !far_is_null(src);
    while (n > 0) {
        uint16_t room = (uint16_t)(size - 1 - out_index);
        if (room == 0) {
            output_index = out_index;
            emit_byte(copy ? far_get8(src, si) : fill);
            out_index = output_index;
            si++;
            n--;
            continue;
        }
        uint16_t k = n < room ? n : room;
        if (copy)
            far_copy(output_buffer, out_index, src, si, k);
        else
            far_fill(output_buffer, out_index, fill, k);
        out_index = (uint16_t)(out_index + k);
        si = (uint16_t)(si + k);
        n = (uint16_t)(n - k);
    }
    return out_index;
}

// One byte to the output.
inline uint16_t output_byte(uint16_t out_index, uint8_t b)
{
    if (out_index + 1u < io_buffer_size) {
        far_put8(output_buffer, out_index, b);
        return (uint16_t)(out_index + 1);
    }
    output_index = out_index;
    emit_byte(b);
    return output_index;
}

// The raw run, the restart and the control point below are written three
// times: here, in expand_plain.cpp (restart, control_point, the reference)
// and in expand_window.cpp (raw_run, restart, control_point),
// on purpose: each works on its own decoder's state (locals, a
// generation record, the window's record), and one routine over shared
// state would cost the hot loops their registers. The differential tests
// (tests/test_expand_differential.cpp, tests/test_expand.cpp through
// tests/support/decoder_agreement.h) and fuzz/fuzz_decoders.cpp hold the
// three copies equal.

// A raw run of n bytes, on the shared state (input_index, output_index):
// block moves while both buffers allow, feed_byte and emit_byte at the ends.
void raw_run(uint16_t n)
{
    while (n > 0) {
        const uint16_t available = (uint16_t)(input_length - input_index);
        if (available == 0) {
            const int16_t b = feed_byte();    // refills, or -1 (the byte 255) at the end
            emit_byte(b);
            n--;
            // Once all stored bytes have been read, every further feed_byte
            // gives -1 without a read (feed.cpp): the rest of the run is
            // 255s. (A file that ends early is left to feed_byte, which
            // tries a read for every byte.) Random streams meet this a lot:
            // 1.5x the fuzz target's runs per second (570 against 370).
            if (b == -1 && input_total == member_stored_size) {
                output_index = output_block(output_index, far_null, 0, n, 0xFF);
                n = 0;
            }
            continue;
        }
        const uint16_t k = n < available ? n : available;
        output_index = output_block(output_index, input_buffer, input_index, k);
        input_index = (uint16_t)(input_index + k);
        n = (uint16_t)(n - k);
    }
}

// The generation state that the control point may change.
struct generation {
    uint16_t next_code;
    uint16_t prev_code;
    uint8_t first_char;
};

// Restart: a new generation and its first code, output at once. 0, or
// code_end_of_data.
int16_t restart(generation &g)
{
    g.next_code = lzw_first_code;
    code_width = lzw_min_width;
    const int16_t c = get_code();
    if (c == code_end_of_data)
        return code_end_of_data;
    g.prev_code = (uint16_t)c;
    g.first_char = (uint8_t)c;
    emit_byte(c);
    return 0;
}

// The control point, on the shared state. 0 to go on (code_width set), or
// code_end_of_data.
int16_t control_point(generation &g)
{
    show_progress(g.next_code);
    code_width = 1;
    const int16_t mode = get_code();
    if (mode == code_end_of_data)
        return code_end_of_data;
    if (mode == 0) {
        code_width = 2;
        const int16_t field = get_code();
        if (field == code_end_of_data)
            return code_end_of_data;
        if (field != 0 || g.next_code == lzw_last_next_code)
            return restart(g);
        code_width = width_after_control(g.next_code);
        return 0;
    }
    for (;;) {
        if (bits_used < code_group_bits) {
            code_width = (uint8_t)(code_group_bits - bits_used);
            if (get_code() == code_end_of_data)
                return code_end_of_data;
        }
        int16_t b1, b2;
        if (input_index + 1u < input_length) {
            b1 = far_get8(input_buffer, input_index);
            b2 = far_get8(input_buffer, (uint16_t)(input_index + 1));
            input_index = (uint16_t)(input_index + 2);
        } else {
            b1 = feed_byte();
            b2 = feed_byte();
        }
        raw_run((uint16_t)(((uint16_t)b1 << 8) | (uint16_t)b2));
        code_width = 1;
        const int16_t more = get_code();
        if (more == code_end_of_data)
            return code_end_of_data;
        if (more == 0)
            return restart(g);
    }
}

int16_t expand_loop(uint16_t first_code)
{
    uint16_t *const prefix = prefix_table;
    const far_ptr suffix = suffix_table;
    const far_ptr stack = decode_stack;
    const far_ptr in = input_buffer;
    const far_ptr out = output_buffer;
    const uint16_t out_size = io_buffer_size;

    generation g = {lzw_first_code, first_code, (uint8_t)first_code};
    uint16_t control_at = next_control(g.next_code);
    uint16_t in_index = input_index;
    uint16_t in_length = input_length;
    uint16_t out_index = output_index;
    uint16_t buffer = bit_buffer;
    unsigned used = bits_used;
    unsigned width = code_width;
    unsigned mask = (1u << width) - 1;

    for (;;) {
        if (output_overrun()) [[unlikely]] {
            output_index = out_index;
            return drain_member();
        }
        // ---- the next code
        unsigned c;
        if (in_index + 1u < in_length) {
            if (16 - used >= width) {
                used += width;
                c = (unsigned)(buffer >> (16 - used)) & mask;
            } else {
                const unsigned high = (uint16_t)((unsigned)buffer << used) >> (16 - width);
                buffer = (uint16_t)(far_get8(in, in_index) << 8 | far_get8(in, (uint16_t)(in_index + 1)));
                in_index = (uint16_t)(in_index + 2);
                used = used + width - 16;
                c = high | (unsigned)(buffer >> (16 - used));
            }
        } else {
            input_index = in_index;
            bit_buffer = buffer;
            bits_used = (uint8_t)used;
            code_width = (uint8_t)width;
            const int16_t got = get_code();
            if (got == code_end_of_data) {
                output_index = out_index;
                return 0;
            }
            c = (unsigned)got;
            in_index = input_index;
            in_length = input_length;
            buffer = bit_buffer;
            used = bits_used;
        }

        // ---- its string
        const uint16_t next_code = g.next_code;
        if (c < lzw_first_code) {                       // literal
            prefix[next_code] = g.prev_code;
            far_put8(suffix, next_code, (uint8_t)c);
            g.first_char = (uint8_t)c;
            if (out_index + 1u < out_size) {
                far_put8(out, out_index, (uint8_t)c);
                out_index = (uint16_t)(out_index + 1);
            } else {
                out_index = output_byte(out_index, (uint8_t)c);
            }
        } else {
            // The string of a known code is its chain; a special code's is
            // prev_code's chain followed by first_char. The walk meets the
            // string's bytes last first. Up to 8 of them are gathered in a
            // register and stored with one 8-byte move; a longer string
            // goes on into decode_stack from its top down and is moved out
            // from there. Either walk stops, with -1 and before any output,
            // at a link outside the tables or when the stack is full (a
            // cycle). Measured on 3 MB of the corpus's SRC.H (callgrind):
            // every string through the stack and memmove, 97M instructions
            // and 1.08M mispredicted branches; one fixed 16-byte move out of
            // the stack, 84M and 0.79M, but the wide load stalled on the
            // stack's byte stores (perf: a quarter of the loop's time);
            // this, 76M and 0.84M, and 1.6x -> 1.8..2.0x the plain
            // decoder's throughput on text and machine code.
            unsigned x;
            uint64_t word;        // the bytes met so far, the one met last lowest
            unsigned n;           // how many
            if (c < next_code) {                        // known code
                prefix[next_code] = g.prev_code;
                x = c;
                word = 0;
                n = 0;
            } else {                                    // special code
                far_put8(suffix, next_code, g.first_char);
                prefix[next_code] = g.prev_code;
                x = g.prev_code;
                word = g.first_char;
                n = 1;
            }
            // x - 256 wraps for a literal: one test leaves at a literal or
            // at a code outside the tables.
            while (n < 7 && x - lzw_first_code < (unsigned)(lzw_table_entries - lzw_first_code)) {
                word = word << 8 | far_get8(suffix, (uint16_t)x);
                n++;
                x = prefix[x];
            }
            uint16_t length;
            if (x < lzw_first_code) {                   // all of it in word
                word = word << 8 | x;
                length = (uint16_t)(n + 1);
                if (c < next_code) {
                    g.first_char = (uint8_t)x;
                    far_put8(suffix, next_code, (uint8_t)x);
                }
                if (out_index + 8u < out_size) {
                    // The bytes behind the string lie beyond out_index
                    // and are overwritten before they are ever output.
                    put_word(out, out_index, word);
                    out_index = (uint16_t)(out_index + length);
                } else {
                    put_word(stack, (uint16_t)(stack_end - length), word);
                    out_index = output_block(out_index, stack, (uint16_t)(stack_end - length), length);
                }
            } else {
                // The last n bytes of the string, then the rest of the walk.
                uint16_t top = (uint16_t)(stack_end - n);
                put_word(stack, top, word);
                for (;;) {
                    const bool in_tables = x - lzw_first_code < (unsigned)(lzw_table_entries - lzw_first_code);
                    if (!(in_tables & (top != 0)))
                        break;
                    far_put8(stack, --top, far_get8(suffix, (uint16_t)x));
                    x = prefix[x];
                }
                if (x >= lzw_first_code || top == 0) [[unlikely]] {
                    output_index = out_index;
                    return expand_corrupt;
                }
                far_put8(stack, --top, (uint8_t)x);
                if (c < next_code) {
                    g.first_char = (uint8_t)x;
                    far_put8(suffix, next_code, (uint8_t)x);
                }
                length = (uint16_t)(stack_end - top);
                if (out_index + (unsigned)length < out_size) {
                    far_copy(out, out_index, stack, top, length);
                    out_index = (uint16_t)(out_index + length);
                } else {
                    out_index = output_block(out_index, stack, top, length);
                }
            }
        }
        g.prev_code = (uint16_t)c;
        g.next_code = (uint16_t)(next_code + 1);

        // ---- the control point
        if (g.next_code == control_at) {
            input_index = in_index;
            output_index = out_index;
            bit_buffer = buffer;
            bits_used = (uint8_t)used;
            code_width = (uint8_t)width;
            if (output_overrun())
                return drain_member();
            if (control_point(g) == code_end_of_data)
                return 0;
            in_index = input_index;
            in_length = input_length;
            out_index = output_index;
            buffer = bit_buffer;
            used = bits_used;
            width = code_width;
            mask = (1u << width) - 1;
            control_at = next_control(g.next_code);
        }
    }
}

}  // namespace

int16_t expand_member_compact(void)
{
    return expand_member_with(expand_loop);
}
