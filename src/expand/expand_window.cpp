// expand_window.cpp - the method 1 decoder for machines with memory to spare: strings copied from a window of recent output
//
// The same decoding as expand_plain.cpp (the reference, rule by rule),
// built around two static tables outside the far pool:
//   records  one 8-byte record per code: where in the member's output the
//            code's string was last written out whole (a 32-bit position,
//            counted from the member's first byte), its length, and the
//            prefix link of the dictionary (which the walks follow);
//   history  a copy of the member's recent output: the block not yet
//            written (what output_buffer would hold) and, before it, at
//            least window_keep bytes already written.
// A known code's string is then one copy out of history, instead of a
// walk of its prefix chain. The output is written from history in blocks
// of io_buffer_size bytes, exactly when the plain decoder's output_buffer
// would fill; output_buffer receives only the last part block when the
// loop ends (output_index exact), for the caller's flush_output.
//
// When a record can stand for the walk. Entry e is made at the step after
// the one that output its prefix p (= prev_code): its string is p's
// string, which that step wrote out just before, and one more byte,
// the first of this step's output, which follows it directly. That holds
// for every later walk of e when p's own string is fixed for the rest of
// the generation: p is a literal, or p < e and p's record is sound. Then
// e's chain holds only entries below e that this generation wrote, which
// it never writes again. So a record is marked sound (a length above 0)
// exactly when prev_code was sound as it was made; otherwise (a prefix not
// below its code: a code above next_code, or a first code of 256 or more,
// became prev_code) the record says so, and the code is walked like the
// plain decoder walks it, over the same prefix links and suffix bytes,
// with the same table writes before and after the walk. Codes below
// next_code always name entries of this generation: the records of
// earlier generations are never read. A sound record whose string has
// left history is walked too.
//
// Positions. A generation outputs at most 22271 strings of at most 22529
// bytes (under 2^29 bytes), so position differences within it never wrap
// 32 bits; records of unsound entries carry a position 2^31 ahead, which
// never passes the window test (position - history_start < history_used).
//
// The bit reader: a code is the width bits at bit_position (counted from
// the block's start, MSB first) of an 8-byte big-endian load, while those
// 8 bytes lie in input_buffer; near the end of a block, and for every
// control field, the shared code reader (get_code) takes over on the
// shared state, so that every input block is read exactly when the plain
// decoder reads it (member_crc after -1 is the same). sync_out works out
// the code reader's bit_buffer, bits_used and input_index from
// bit_position: a 16-bit group starts at every byte index of the block
// with the parity that input_index had at sync_in (blocks have even
// sizes; raw runs, which shift the groups, go through the shared state).
//
// State of the loop between steps:
//   bit_position, bit_end, width, group_parity   the bit reader above;
//   used            bytes of history in use; history[0] is member position
//                   history_start; pending output is history[block_start, used);
//   next_code, first_char   as in the plain decoder;
//   link            the record that entry next_code receives at the next step:
//                   where prev_code's output went (member position, plus
//                   unsound_offset when it was not prev_code's string for the
//                   rest of the generation), its length plus one, prev_code.
#include "platform_config.h"

#if !defined(PL_SMALL_DATA_SEGMENT)

#include <string.h>

#include "code_reader.h"
#include "expand.h"
#include "expand_tables.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

namespace {

// The longest string a sound record describes: a chain through every
// entry of a generation and a literal.
constexpr uint32_t longest_sound_string = lzw_last_next_code - lzw_first_code + 1;
// The most bytes one step writes: a walk fills at most decode_stack, and
// a special code adds first_char.
constexpr uint32_t longest_step = decode_stack_bytes + 1;
// Copies move 16 bytes at a time and may write up to 15 bytes past the
// string (the next step overwrites them) and read as far past its source.
constexpr uint32_t copy_overrun = 16;
// The window: at least this much written output stays in history. 128 KiB
// holds the strings of about 90% of the corpus's known codes' records.
constexpr uint32_t window_keep = 128u * 1024u;
// history: the window, one io_buffer_size block (63 KiB at most), one step
// and its overrun, and room to slide less often: at 384 KiB history slides
// (moves its last window_keep bytes to its start) every third block.
constexpr uint32_t history_size = 384u * 1024u;
static_assert(history_size >= window_keep + 64512u + longest_step + copy_overrun + 64512u);
static_assert(window_keep > longest_step + copy_overrun);
static_assert(longest_sound_string < decode_stack_bytes, "a sound record's walk never overflows");

uint8_t history[history_size];
uint64_t records[lzw_table_entries];
// The suffix bytes (the plain decoder's suffix_table, which stays unused
// here), beside the records so that plain stores reach them.
uint8_t suffixes[lzw_table_entries];

// Positions of unsound records are moved this far ahead.
constexpr uint32_t unsound_offset = 0x80000000u;

inline uint64_t make_record(uint32_t position, uint32_t length, uint32_t prefix)
{
    return (uint64_t)position | (uint64_t)length << 32 | (uint64_t)prefix << 48;
}
inline uint32_t record_position(uint64_t r) { return (uint32_t)r; }
inline uint32_t record_length(uint64_t r) { return (uint32_t)(r >> 32) & 0xFFFFu; }
inline uint16_t record_prefix(uint64_t r) { return (uint16_t)(r >> 48); }
// Whether a position, taken relative to history's start, is one of an
// unsound record (within 2^29 of unsound_offset) rather than one that has
// left history (below 0, so just under 2^32).
inline bool unsound_at(uint32_t at) { return at - unsound_offset + (1u << 29) < (1u << 30); }

// n bytes (1 or more) from src to dst, 16 at a time; dst may lie behind
// src by any distance of at least n (the bytes that matter are read before
// anything overwrites them), and up to 15 bytes past either end are
// touched.
inline void copy_string(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    for (;;) {
        // Through a local: the two 16-byte ranges may overlap (one load,
        // one store all the same).
        uint8_t chunk[16];
        memcpy(chunk, src, 16);
        memcpy(dst, chunk, 16);
        if (n <= 16)
            return;
        n -= 16;
        dst += 16;
        src += 16;
    }
}

inline uint64_t load_be64(far_ptr p, uint16_t i)
{
    uint8_t b[8];
    far_to_near(b, p, i, 8);
    uint64_t v;
    memcpy(&v, b, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The decoder's state between the loop's steps. The loop keeps it in
// locals (byte stores into history could alias any of it in memory) and
// hands it over here around every call.
struct window_state {
    // the bit reader
    uint32_t bit_position;
    uint32_t bit_end;
    uint32_t width;
    uint32_t group_parity;
    uint32_t entry_position;
    // the output
    uint32_t history_start;
    uint32_t used;
    uint32_t block_start;
    uint32_t flush_at;
    // the dictionary
    uint32_t next_code;
    uint32_t first_char;
    // The record that entry next_code gets: prev_code's output (its
    // member position, plus unsound_offset when it was not prev_code's
    // lasting string), that output's length plus one, and prev_code.
    uint64_t link;
    // what a slow path that ends the loop gives
    int16_t result;
};

window_state w;

// ---- the bit reader and the shared code reader
void sync_in(void)
{
    // The next bit: bits_used bits into the group at input_index - 2
    // (input_index itself when the group is used up). Below 0 when the
    // group began in the block before; the fast path then waits for
    // get_code, which keeps bit_buffer.
    w.bit_position = (uint32_t)((int32_t)input_index * 8 - code_group_bits + bits_used);
    w.entry_position = w.bit_position;
    w.group_parity = input_index & 1u;
    // The fast path reads 8 bytes at bit_position / 8. Once the output has
    // passed the member's size the next code goes the slow way, which
    // stops there.
    const uint32_t length = output_overrun() ? 0 : input_length;
    w.bit_end = length >= 8 ? (length - 7) * 8 : 0;
    w.width = code_width;
}

void sync_out(void)
{
    code_width = (uint8_t)w.width;
    if (w.bit_position == w.entry_position)
        return;   // nothing read since sync_in
    // Bits consumed from the block's start; the current group began r
    // bits before (r 0: a group has just ended).
    const int32_t consumed = (int32_t)w.bit_position;
    const unsigned r = (unsigned)(consumed - 8 * (int32_t)w.group_parity) % code_group_bits;
    if (r == 0) {
        bits_used = code_group_bits;
        input_index = (uint16_t)(consumed / 8);
        return;
    }
    // The group's bytes; only its r-th bit on is ever read again, and a
    // group that began in the block before has all those bits in its
    // second byte (r is 8 or more then).
    const int32_t group = (consumed - (int32_t)r) / 8;
    bits_used = (uint8_t)r;
    input_index = (uint16_t)(group + 2);
    const uint16_t high = group >= 0 ? (uint16_t)(far_get8(input_buffer, (uint16_t)group) << 8) : 0;
    bit_buffer = (uint16_t)(high | far_get8(input_buffer, (uint16_t)(group + 1)));
}

// ---- the output
// Write out every full block, and slide history when the next block and
// step would not fit.
[[gnu::noinline]] void flush(void)
{
    const uint16_t size = io_buffer_size;
    while (w.used - w.block_start >= size) {
        write_output_near(history + w.block_start, size);
        w.block_start += size;
    }
    if (w.block_start + size + longest_step + copy_overrun > history_size) {
        const uint32_t drop = w.block_start - window_keep;
        memmove(history, history + drop, w.used - drop);
        w.history_start += drop;
        w.used -= drop;
        w.block_start -= drop;
    }
    w.flush_at = w.block_start + size;
    if (output_overrun())
        w.bit_end = 0;
}

void put_byte(uint8_t b)
{
    history[w.used++] = b;
    if (w.used >= w.flush_at)
        flush();
}

// The part block goes to output_buffer, where flush_output finds it.
[[gnu::noinline]] int16_t finish(int16_t result)
{
    const uint16_t n = (uint16_t)(w.used - w.block_start);
    near_to_far(output_buffer, 0, history + w.block_start, n);
    output_index = n;
    return result;
}

// ---- the dictionary
// The plain decoder's walk: the string of code into decode_stack from its
// top down, over the records' prefix links and the suffixes; then to
// history at used. Its length, or 0 for a link outside the tables or a
// full stack (a cycle).
[[gnu::noinline]] uint32_t walk(uint16_t code)
{
    uint16_t top = decode_stack_bytes;
    while (code >= lzw_first_code) {
        if (code >= lzw_table_entries || top == 0)
            return 0;
        far_put8(decode_stack, --top, suffixes[code]);
        code = record_prefix(records[code]);
    }
    if (top == 0)
        return 0;
    far_put8(decode_stack, --top, (uint8_t)code);
    const uint16_t n = (uint16_t)(decode_stack_bytes - top);
    far_to_near(history + w.used, decode_stack, top, n);
    return n;
}

// The raw run, the restart and the control point below are written three
// times: here, in expand_plain.cpp (restart, control_point, the reference)
// and in expand_compact.cpp (raw_run, restart, control_point),
// on purpose: each works on its own decoder's state (locals, a
// generation record, the window's record), and one routine over shared
// state would cost the hot loops their registers. The differential tests
// (tests/test_expand_differential.cpp, tests/test_expand.cpp through
// tests/support/decoder_agreement.h) and fuzz/fuzz_decoders.cpp hold the
// three copies equal.

// ---- control points, on the shared state
// A raw run of n bytes: from input_buffer while it has them, else through
// feed_byte (-1, the end, gives the byte 255).
void raw_run(uint16_t n)
{
    while (n > 0) {
        const uint16_t available = (uint16_t)(input_length - input_index);
        if (available == 0) {
            const int16_t b = feed_byte();
            put_byte((uint8_t)b);
            n--;
            // Once every stored byte was read, feed_byte gives -1 at once:
            // the rest of the run is 255s.
            if (b == -1 && input_total == member_stored_size) {
                while (n > 0) {
                    const uint32_t k = n < w.flush_at - w.used ? n : w.flush_at - w.used;
                    memset(history + w.used, 0xFF, k);
                    w.used += k;
                    n = (uint16_t)(n - k);
                    if (w.used >= w.flush_at)
                        flush();
                }
            }
            continue;
        }
        uint32_t k = n < available ? n : available;
        if (k > w.flush_at - w.used)
            k = w.flush_at - w.used;
        far_to_near(history + w.used, input_buffer, input_index, (uint16_t)k);
        input_index = (uint16_t)(input_index + k);
        w.used += k;
        n = (uint16_t)(n - k);
        if (w.used >= w.flush_at)
            flush();
    }
}

// A new generation and its first code, output at once. false at the end
// of the data.
bool restart(void)
{
    w.next_code = lzw_first_code;
    code_width = lzw_min_width;
    const int16_t c = get_code();
    if (c == code_end_of_data)
        return false;
    w.first_char = (uint8_t)c;
    w.link = make_record(w.history_start + w.used + (c < lzw_first_code ? 0 : unsound_offset), 2, (uint16_t)c);
    put_byte((uint8_t)c);
    return true;
}

// The control point after the code that made next_code 511 modulo 512.
// false at the end of the data.
bool control_point(void)
{
    show_progress(w.next_code);
    code_width = 1;
    const int16_t mode = get_code();
    if (mode == code_end_of_data)
        return false;
    if (mode == 0) {
        code_width = 2;
        const int16_t field = get_code();
        if (field == code_end_of_data)
            return false;
        if (field != 0 || w.next_code == lzw_last_next_code)
            return restart();
        code_width = width_after_control(w.next_code);
        return true;
    }
    for (;;) {
        // Each raw run starts at a fresh 16-bit group.
        if (bits_used < code_group_bits) {
            code_width = (uint8_t)(code_group_bits - bits_used);
            if (get_code() == code_end_of_data)
                return false;
        }
        const int16_t b1 = feed_byte();
        const int16_t b2 = feed_byte();
        // A missing byte (-1) makes the length 65535.
        raw_run((uint16_t)(((uint16_t)b1 << 8) | (uint16_t)b2));
        code_width = 1;
        const int16_t more = get_code();
        if (more == code_end_of_data)
            return false;
        if (more == 0)
            return restart();
    }
}

// The slow ways of the loop's step, on w. The next code, or -1 to leave
// the loop with w.result.
[[gnu::noinline]] int32_t slow_code(void)
{
    sync_out();
    if (output_overrun()) {
        w.result = finish(drain_member());
        return -1;
    }
    const int16_t got = get_code();
    if (got == code_end_of_data) {
        w.result = finish(0);
        return -1;
    }
    sync_in();
    return got;
}

// false to leave the loop with w.result.
[[gnu::noinline]] bool at_control_point(void)
{
    sync_out();
    if (output_overrun()) {
        w.result = finish(drain_member());
        return false;
    }
    if (!control_point()) {
        w.result = finish(0);
        return false;
    }
    sync_in();
    return true;
}

// Flattened: the platform's small accessors (the 8-byte load of the bit
// reader) are inlined even at -Os, while every slow path above stays a
// call.
[[gnu::flatten]] int16_t expand_loop_window(uint16_t first_code)
{
    memset(records, 0, sizeof records);
    memset(suffixes, 0, sizeof suffixes);
    // The first code is already in output_buffer: it starts history.
    w.history_start = 0;
    w.block_start = 0;
    w.used = output_index;
    far_to_near(history, output_buffer, 0, output_index);
    output_index = 0;
    w.flush_at = io_buffer_size;
    if (w.used == 0)
        history[w.used++] = (uint8_t)first_code;   // (the frame always emits it)
    w.next_code = lzw_first_code;
    w.first_char = (uint8_t)first_code;
    w.link = make_record(w.used - 1 + (first_code < lzw_first_code ? 0 : unsound_offset), 2, first_code);
    sync_in();

    // The loop's locals, and their exchange with w around the slow paths.
    uint64_t link;
    uint32_t bit_position, bit_end, width, shift;
    uint32_t history_start, used, flush_at, next_code, first_char;
    auto load = [&] {
        bit_position = w.bit_position;
        bit_end = w.bit_end;
        width = w.width;
        shift = 64 - width;
        history_start = w.history_start;
        used = w.used;
        flush_at = w.flush_at;
        next_code = w.next_code;
        first_char = w.first_char;
        link = w.link;
    };
    auto store = [&] {
        w.bit_position = bit_position;
        w.bit_end = bit_end;
        w.width = width;
        w.history_start = history_start;
        w.used = used;
        w.flush_at = flush_at;
        w.next_code = next_code;
        w.first_char = first_char;
        w.link = link;
    };
    load();
    const far_ptr in = input_buffer;

    for (;;) {
        // ---- the next code: width bits at bit_position
        uint32_t c;
        if (bit_position < bit_end) [[likely]] {
            const uint64_t v = load_be64(in, (uint16_t)(bit_position >> 3));
            c = (uint32_t)((v << (bit_position & 7)) >> shift);
            bit_position += width;
        } else {
            store();
            const int32_t got = slow_code();
            if (got < 0)
                return w.result;
            c = (uint32_t)got;
            load();
        }

        // ---- its string, at history[used]; the entry next_code
        const uint32_t e = next_code;
        uint8_t *const out = history + used;
        records[e] = link;
        uint32_t length;
        uint32_t unsound = 0;
        if (c < e) {
            if (c < lzw_first_code) {                         // literal
                *out = (uint8_t)c;
                length = 1;
            } else {                                          // known code
                const uint64_t r = records[c];
                const uint32_t at = record_position(r) - history_start;
                if (at < used) [[likely]] {
                    length = record_length(r);
                    copy_string(out, history + at, length);
                } else {
                    store();
                    length = walk((uint16_t)c);
                    if (length == 0) [[unlikely]]
                        return finish(expand_corrupt);
                    if (unsound_at(at))
                        unsound = unsound_offset;
                }
            }
            first_char = *out;
            suffixes[e] = (uint8_t)first_char;
        } else {                                              // special code
            suffixes[e] = (uint8_t)first_char;
            // prev_code's string is its output, just before out.
            const uint32_t at = record_position(link) - history_start;
            if (at < used) [[likely]] {
                length = record_length(link) - 1;
                copy_string(out, history + at, length);
            } else {
                store();
                length = walk(record_prefix(link));
                if (length == 0) [[unlikely]]
                    return finish(expand_corrupt);
                unsound = unsound_offset;
            }
            out[length++] = (uint8_t)first_char;
            // A code above next_code makes prev_code an entry this
            // generation has not written.
            if (c != e)
                unsound = unsound_offset;
        }
        link = make_record(history_start + used + unsound, length + 1, (uint16_t)c);
        used += length;
        next_code = e + 1;
        if (used >= flush_at) [[unlikely]] {
            store();
            flush();
            load();
        }

        // ---- the control point, when next_code is 511 modulo 512
        if ((next_code & (lzw_control_period - 1)) == lzw_control_period - 1) [[unlikely]] {
            store();
            if (!at_control_point())
                return w.result;
            load();
        }
    }
}

}  // namespace

int16_t expand_member_window(void)
{
    return expand_member_with(expand_loop_window);
}

#endif
