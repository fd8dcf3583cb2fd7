// expand_lzma.cpp - the method 3 decoder: an LZMA stream, range-coded literals and matches out of a dictionary
//
// The stored bytes: one properties byte ((pb * 5 + lp) * 9 + lc), the
// dictionary size (4 bytes, little-endian), then the range coder's bytes.
// The member's expanded size (output_limit) ends the data; an end marker
// may follow at exactly that size and is then read too.
//
// State, between the loop's symbols (in `z`, and in the loop's locals
// while it runs):
//   range, code      the range decoder: range >= 2^24 before every bit
//                    (each bit ends with the normalisation that keeps it so);
//   in_next, in_end  the stored bytes not yet read, in `staging`, a near
//                    copy of the feed's blocks; when the feed is exhausted
//                    input_margin zero bytes follow in_end, and a symbol
//                    that read any of them (in_next > in_end) is a cut
//                    stream;
//   in_limit         the fast loop's input bound: in_end - input_margin
//                    (at least input_margin bytes left, more than a
//                    symbol can read), or `staging` to take every symbol
//                    the careful way;
//   rep0..rep3       the last four distances, zero-based, newest first;
//                    each was checked when it was decoded: below the
//                    header's dictionary size and below the bytes output
//                    before it, so that reusing it needs no check but a
//                    non-empty window;
//   state            0..11, what the last symbols were (literal, match,
//                    rep, short rep), for the context of the next bits;
//   prev             the last byte output (0 before the first);
//   dict, dict_size  the dictionary, a cyclic buffer; dict[pos] is the
//                    next byte out, base the bytes output before dict[0]
//                    (a multiple of dict_size, itself a multiple of
//                    4096, so pos's low bits are the position's low bits);
//                    dict[flushed, pos) is output not yet written to the
//                    sink; pos < dict_size at every symbol's start;
//   pos_limit        the fast loop's output bound: at a symbol's start
//                    below it, pos + match_len_max <= dict_size and the
//                    member's size (output_limit) is at least
//                    match_len_max bytes away; 0 to take every symbol the
//                    careful way;
//   probs            the probability counters (11 bits each, the chance
//                    of a 0), one array laid out as the *_probs offsets
//                    below say, the literal coder's 0x300 per context last.
// Everything else (the end of the data, a wrap of the dictionary, a
// refill, the last bytes before the size, the bytes after a cut stream)
// is the careful path's: at every point where the loop's bounds fail.
//
// Speed (callgrind, vrk_bench expand lzma at -O2, xz -9e streams of the
// bench corpus): 40.2 instructions per output byte on TEXT.TXT and 21.4 on
// SRC.H, where xz -d (liblzma) takes 41.1 and 21.8; at the stub's -Os,
// 46.2 and 24.9.
//
// Why the dictionary is larger than the stream asks: matches of distance
// 8 or more are copied 8 bytes at a time (2.6% fewer instructions on
// TEXT.TXT than a byte loop) and write up to 7 bytes past their end. Those bytes are old history that no later match may reach
// once dict_size >= the header's size + 8 (the distance to them is then
// above the dictionary size), or never-written bytes when the member is
// smaller than the dictionary; dict_size is the smaller of the two sizes
// rounded up to 4 KiB, plus 4 KiB, and the block has 16 bytes of slack.
//
// Streams this decoder refuses (-1): properties byte 225 or more, or
// lc + lp above 4 (what liblzma and the format's newer containers allow;
// it keeps the probability tables at 28 KiB); a first range coder byte not
// 0; a distance not below the header's dictionary size or the bytes
// output so far; a rep match or short rep before any output; an end
// marker before the size, or one after which the range coder's code is
// not 0; stored bytes ending before the data does. A stream that goes on
// past the size (neither an end marker there nor a finished range coder)
// gives one byte more to the sink, which then records output_limit + 1
// (sink.h): the member fails its size check; the rest of the stored bytes
// is read for the CRC only.
#include "platform_config.h"

#include "expand.h"
#include "expand_tables.h"

#if defined(PL_SMALL_DATA_SEGMENT)

// No block large enough for a dictionary can be had here (platform.h).
int16_t expand_member_lzma(void) { return expand_no_tables; }

#else

#include <string.h>

#include "feed.h"
#include "memory.h"
#include "sink.h"

namespace {

// ---- the format's constants
constexpr uint32_t props_limit = 9 * 5 * 5;   // a properties byte is below this
constexpr uint32_t lc_lp_max = 4;
constexpr uint32_t dictionary_min = 4096;     // a smaller header size means this
constexpr uint32_t prob_bits = 11;            // counters are out of 2^11
constexpr uint32_t prob_init = 1u << (prob_bits - 1);
constexpr uint32_t move_bits = 5;             // a counter moves 1/32 of the way per bit
constexpr uint32_t range_top = 1u << 24;      // range is normalised up to this
constexpr uint32_t states = 12;
constexpr uint32_t pos_bits_max = 4;
constexpr uint32_t match_len_min = 2;
constexpr uint32_t match_len_max = 273;       // 2 + 16 + 255
constexpr uint32_t len_states = 4;            // distance contexts by length
constexpr uint32_t end_pos_model = 14;        // slots from here on use direct bits
constexpr uint32_t full_distances = 1u << (end_pos_model >> 1);
constexpr uint32_t align_bits = 4;
constexpr uint32_t end_marker_distance = 0xFFFFFFFF;

// ---- the probability array: offsets of its parts
// The length coder: choice, choice2, low[16][8], mid[16][8], high[256].
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = len_low + (1u << pos_bits_max) * 8;
constexpr uint32_t len_high = len_mid + (1u << pos_bits_max) * 8;
constexpr uint32_t len_probs = len_high + 256;
static_assert(len_probs == 514);

constexpr uint32_t is_match_probs = 0;                                    // [state][pos_state]
constexpr uint32_t is_rep_probs = is_match_probs + (states << pos_bits_max);
constexpr uint32_t is_rep_g0_probs = is_rep_probs + states;
constexpr uint32_t is_rep_g1_probs = is_rep_g0_probs + states;
constexpr uint32_t is_rep_g2_probs = is_rep_g1_probs + states;
constexpr uint32_t is_rep0_long_probs = is_rep_g2_probs + states;         // [state][pos_state]
constexpr uint32_t pos_slot_probs = is_rep0_long_probs + (states << pos_bits_max);   // [len_state][64]
constexpr uint32_t pos_special_probs = pos_slot_probs + (len_states << 6);  // slots 4..13, reverse trees
constexpr uint32_t align_probs = pos_special_probs + 1 + full_distances - end_pos_model;
constexpr uint32_t match_len_probs = align_probs + (1u << align_bits);
constexpr uint32_t rep_len_probs = match_len_probs + len_probs;
constexpr uint32_t literal_probs = rep_len_probs + len_probs;             // 0x300 per context
constexpr uint32_t literal_coder_probs = 0x300;
constexpr uint32_t probs_max = literal_probs + (literal_coder_probs << lc_lp_max);
static_assert(literal_probs == 1847 && probs_max * 2 <= 28u * 1024u, "the tables stay under 28 KiB");

// ---- the buffers
// The most stored bytes one symbol reads: one per bit, and a match has at
// most 1 + 1 + 10 (length) + 6 (slot) + 26 (direct) + 4 (align) bits.
constexpr uint32_t symbol_input_max = 48;
constexpr uint32_t input_margin = 64;
static_assert(input_margin > symbol_input_max);
// staging: a tail of at most input_margin bytes, one feed block, the
// zero bytes after the end.
constexpr uint32_t staging_size = input_margin + 0x10000u + input_margin;
constexpr uint32_t copy_overrun = 8;   // the 8-byte match copy's writes past the match
constexpr uint32_t dict_slack = 16;
// Output goes to the sink in blocks of at most this (write_output_near's
// count is 16-bit), and at the latest when this much waits.
constexpr uint32_t flush_step = 0xF000;
static_assert(flush_step + match_len_max <= 0xFFFF);

struct lzma_state {
    uint32_t range, code;
    const uint8_t *in_next, *in_end, *in_limit;
    bool feed_done;
    uint32_t rep0;          // for the slow paths
    uint32_t prev;          // set by copy_careful
    uint8_t *dict;
    uint32_t dict_size;     // the buffer
    uint32_t dict_header;   // the header's size, at least dictionary_min
    uint32_t pos, pos_limit, flushed, base;
    uint32_t symbol_start;  // pos as the careful path let the symbol begin
    uint32_t lc, lp_mask, pb_mask;
    uint16_t *probs;
    uint8_t *staging;
    int16_t result;
};

lzma_state z;

// ---- the output
void flush_to(uint32_t end)
{
    while (z.flushed < end) {
        const uint32_t n = end - z.flushed < flush_step ? end - z.flushed : flush_step;
        write_output_near(z.dict + z.flushed, (uint16_t)n);
        z.flushed += n;
    }
}

// The dictionary's end: everything out, and on from its start.
void wrap(void)
{
    flush_to(z.pos);
    z.base += z.dict_size;
    z.pos = 0;
    z.flushed = 0;
}

// ---- the input
// Keep the unread tail and append what the feed has, block by block, until
// more than input_margin bytes wait or the stored bytes are exhausted
// (then input_margin zero bytes follow in_end).
void refill(void)
{
    const uint32_t tail = (uint32_t)(z.in_end - z.in_next);
    memmove(z.staging, z.in_next, tail);
    uint8_t *end = z.staging + tail;
    z.in_next = z.staging;
    while (!z.feed_done && (uint32_t)(end - z.staging) <= input_margin) {
        uint16_t available = (uint16_t)(input_length - input_index);
        if (available == 0) {
            const int16_t b = feed_refill();
            if (b < 0) {
                z.feed_done = true;
                break;
            }
            *end++ = (uint8_t)b;
            available = (uint16_t)(input_length - input_index);
        }
        far_to_near(end, input_buffer, input_index, available);
        input_index = input_length;
        end += available;
    }
    z.in_end = end;
    if (z.feed_done)
        memset(end, 0, input_margin);
}

// The rest of the stored bytes, for the CRC only.
int16_t finish_good(void)
{
    flush_to(z.pos);
    return drain_member();
}

int16_t finish_corrupt(uint32_t good_end)
{
    flush_to(good_end);
    return expand_corrupt;
}

// ---- the careful path
// At a symbol's start whenever the loop's bounds fail. false ends the loop
// with z.result; true lets one symbol run, and sets the bounds for the
// symbols after it.
[[gnu::noinline]] bool careful(void)
{
    // The symbol before read past the stored bytes: the stream is cut, and
    // that symbol's output is dropped.
    if (z.in_next > z.in_end) {
        z.result = finish_corrupt(z.symbol_start);
        return false;
    }
    const uint32_t total = z.base + z.pos;
    if (total > output_limit) {   // the stream went on past the size
        z.result = finish_good();
        return false;
    }
    if (total == output_limit && z.code == 0) {   // the end, without a marker
        z.result = finish_good();
        return false;
    }
    if (z.pos == z.dict_size)
        wrap();
    if (z.pos - z.flushed >= flush_step)
        flush_to(z.pos);
    if (!z.feed_done && (uint32_t)(z.in_end - z.in_next) <= input_margin)
        refill();

    z.in_limit = (uint32_t)(z.in_end - z.in_next) > input_margin ? z.in_end - input_margin : z.staging;
    // Below pos_limit a symbol's start leaves match_len_max bytes before
    // the dictionary's end and before the size.
    const uint32_t room = output_limit - total;
    uint32_t limit = 0;
    if (room >= match_len_max && z.pos + match_len_max < z.dict_size) {
        limit = z.dict_size - match_len_max;
        if (room - match_len_max < limit - z.pos)
            limit = z.pos + (room - match_len_max);
        if (z.flushed + flush_step < limit)
            limit = z.flushed + flush_step;
        if (limit <= z.pos)
            limit = 0;
    }
    z.pos_limit = limit;
    z.symbol_start = z.pos;
    return true;
}

// A match the fast copy cannot take: its source wraps, or it runs to the
// dictionary's end or past the size. Stops one byte past the size (which
// shows the overrun to the careful path), and copies nothing when the
// symbol read past the stored bytes (the careful path drops it).
[[gnu::noinline]] void copy_careful(uint32_t len)
{
    if (z.in_next > z.in_end)
        return;
    const uint32_t room = output_limit - (z.base + z.pos);
    if (len > room)
        len = room + 1;
    uint32_t from = z.pos - z.rep0 - 1;
    if (z.pos <= z.rep0)
        from += z.dict_size;
    while (len-- > 0) {
        const uint8_t b = z.dict[from];
        z.dict[z.pos++] = b;
        z.prev = b;
        if (++from == z.dict_size)
            from = 0;
        if (z.pos == z.dict_size && len > 0)
            wrap();
    }
}

// A distance past the header's size or the output so far, or the end
// marker: the end, good only for a marker at the size (or with no size)
// after which the range coder is done, and within the stored bytes.
[[gnu::noinline]] int16_t bad_distance(void)
{
    if (z.in_next > z.in_end)
        return finish_corrupt(z.symbol_start);
    const uint32_t total = z.base + z.pos;
    if (z.rep0 == end_marker_distance && z.code == 0 &&
        (total == output_limit || output_limit == output_unbounded))
        return finish_good();
    return finish_corrupt(z.pos);
}

// ---- the loop
// Flattened: every bit decode is inlined, while the paths above stay calls.
// Compiled at -O2 inside the -Os stub: 7.4% fewer instructions on
// TEXT.TXT and SRC.H (588.1 M against 544.3 M for the whole extraction,
// callgrind), for 376 bytes of code that the stub's last page still held
// (54,392 bytes either way).
// Only where it was measured (x86-64) and where the compiler has
// per-function levels (gcc): on s390x the same costs 4 KiB of the stub.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LOOP_AT_O2 __attribute__((optimize("O2")))
#else
#define LOOP_AT_O2
#endif
[[gnu::flatten]] LOOP_AT_O2 int16_t decode_loop(void)
{
    uint32_t range, code, rep0, rep1, rep2, rep3, state, prev, pos, pos_limit;
    const uint8_t *in, *in_limit;
    uint8_t *const dict = z.dict;
    uint16_t *const probs = z.probs;
    uint16_t *const literals = probs + literal_probs;
    const uint32_t lc_shift = 8 - z.lc, lc = z.lc, lp_mask = z.lp_mask, pb_mask = z.pb_mask;
    const uint32_t dict_size = z.dict_size, dict_header = z.dict_header;

    // The slow paths see only what they read or change (in z); the rest of
    // the state lives in these locals for the whole member.
    range = z.range;
    code = z.code;
    in = z.in_next;
    in_limit = z.in_limit;
    rep0 = rep1 = rep2 = rep3 = 0;
    state = 0;
    prev = 0;
    pos = z.pos;
    pos_limit = z.pos_limit;

    // One bit with the counter at p, then the normalisation.
    auto bit = [&](uint16_t *p) -> uint32_t {
        const uint32_t v = *p;
        const uint32_t bound = (range >> prob_bits) * v;
        uint32_t b;
        if (code < bound) {
            range = bound;
            *p = (uint16_t)(v + (((1u << prob_bits) - v) >> move_bits));
            b = 0;
        } else {
            range -= bound;
            code -= bound;
            *p = (uint16_t)(v - (v >> move_bits));
            b = 1;
        }
        if (range < range_top) {
            range <<= 8;
            code = (code << 8) | *in++;
        }
        return b;
    };
    // A bits-wide symbol, high bit first, over the tree of counters at p (from p[1]).
    auto tree = [&](uint16_t *p, uint32_t bits) -> uint32_t {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; i++)
            m = (m << 1) + bit(p + m);
        return m - (1u << bits);
    };
    // The same, low bit first.
    auto reverse_tree = [&](uint16_t *p, uint32_t bits) -> uint32_t {
        uint32_t m = 1, symbol = 0;
        for (uint32_t i = 0; i < bits; i++) {
            const uint32_t b = bit(p + m);
            m = (m << 1) + b;
            symbol |= b << i;
        }
        return symbol;
    };
    // bits bits of equal chance: code compared with half the range.
    auto direct = [&](uint32_t bits) -> uint32_t {
        uint32_t result = 0;
        do {
            range >>= 1;
            code -= range;
            const uint32_t t = 0u - (code >> 31);   // all ones when the bit is 0
            code += range & t;
            if (range < range_top) {
                range <<= 8;
                code = (code << 8) | *in++;
            }
            result = (result << 1) + (t + 1);
        } while (--bits);
        return result;
    };
    // A match length less match_len_min (0..271): a choice of three trees,
    // decoded at one place (each inlined copy of a tree costs the stub
    // about 150 bytes).
    auto length = [&](uint16_t *p, uint32_t pos_state) -> uint32_t {
        uint32_t bits = 3, first = 0;
        if (!bit(p + len_choice)) {
            p += len_low + (pos_state << 3);
        } else if (!bit(p + len_choice2)) {
            p += len_mid + (pos_state << 3);
            first = 8;
        } else {
            p += len_high;
            bits = 8;
            first = 16;
        }
        return first + tree(p, bits);
    };
    // Where the byte rep0 + 1 back lies.
    auto source = [&]() -> uint32_t { return pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + dict_size; };

    for (;;) {
        if (in >= in_limit || pos >= pos_limit) [[unlikely]] {
            z.in_next = in;
            z.pos = pos;
            z.code = code;
            if (!careful())
                return z.result;
            in = z.in_next;
            in_limit = z.in_limit;
            pos = z.pos;
            pos_limit = z.pos_limit;
        }
        const uint32_t pos_state = pos & pb_mask;

        if (!bit(probs + is_match_probs + (state << pos_bits_max) + pos_state)) {
            // ---- a literal, in the context of the position and the byte before
            uint16_t *const p = literals + literal_coder_probs * (((pos & lp_mask) << lc) + (prev >> lc_shift));
            uint32_t symbol = 1;
            if (state >= 7) {
                // After a match: the byte at rep0 predicts the bits, while they agree.
                uint32_t match_byte = dict[source()];
                do {
                    const uint32_t match_bit = (match_byte >> 7) & 1;
                    match_byte <<= 1;
                    const uint32_t b = bit(p + ((1 + match_bit) << 8) + symbol);
                    symbol = (symbol << 1) | b;
                    if (match_bit != b)
                        break;
                } while (symbol < 0x100);
            }
            while (symbol < 0x100)
                symbol = (symbol << 1) | bit(p + symbol);
            prev = symbol & 0xFF;
            dict[pos++] = (uint8_t)prev;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }

        uint16_t *len_coder = probs + match_len_probs;
        const bool new_distance = !bit(probs + is_rep_probs + state);
        if (new_distance) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
        } else {
            // ---- one of the last four distances
            if ((pos | z.base) == 0) [[unlikely]]
                return finish_corrupt(0);
            if (!bit(probs + is_rep_g0_probs + state)) {
                if (!bit(probs + is_rep0_long_probs + (state << pos_bits_max) + pos_state)) {
                    // a short rep: one byte from rep0
                    prev = dict[source()];
                    dict[pos++] = (uint8_t)prev;
                    state = state < 7 ? 9 : 11;
                    continue;
                }
            } else {
                uint32_t distance;
                if (!bit(probs + is_rep_g1_probs + state)) {
                    distance = rep1;
                } else {
                    if (!bit(probs + is_rep_g2_probs + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            len_coder = probs + rep_len_probs;
        }
        uint32_t len = length(len_coder, pos_state);
        if (new_distance) {
            // ---- a new distance: a slot, then its low bits
            state = state < 7 ? 7 : 10;
            const uint32_t slot = tree(probs + pos_slot_probs + ((len < len_states ? len : len_states - 1) << 6), 6);
            rep0 = slot;
            if (slot >= 4) {
                uint32_t bits = (slot >> 1) - 1;
                rep0 = (2 | (slot & 1)) << bits;
                uint16_t *p = probs + pos_special_probs + rep0 - slot;
                if (slot >= end_pos_model) {
                    // the middle bits direct, the low 4 through the align tree
                    rep0 += direct(bits - align_bits) << align_bits;
                    p = probs + align_probs;
                    bits = align_bits;
                }
                rep0 += reverse_tree(p, bits);
            }
            if (rep0 >= dict_header || (rep0 >= pos && z.base == 0)) [[unlikely]] {
                z.in_next = in;
                z.pos = pos;
                z.rep0 = rep0;
                z.code = code;
                return bad_distance();
            }
        } else {
            state = state < 7 ? 8 : 11;
        }

        // ---- the copy
        len += match_len_min;
        if (rep0 < pos && pos < pos_limit) [[likely]] {
            uint8_t *d = dict + pos;
            const uint8_t *s = d - rep0 - 1;
            pos += len;
            if (rep0 >= copy_overrun - 1) {
                // 8 bytes at a time: each read lies before the write it feeds.
                uint8_t *const end = d + len;
                do {
                    memcpy(d, s, 8);
                    d += 8;
                    s += 8;
                } while (d < end);
            } else {
                do
                    *d++ = *s++;
                while (--len);
            }
            prev = dict[pos - 1];
        } else {
            z.in_next = in;
            z.pos = pos;
            z.rep0 = rep0;
            copy_careful(len);
            pos = z.pos;
            prev = z.prev;
        }
    }
}

}  // namespace

int16_t expand_member_lzma(void)
{
    member_crc = 0;
    // The header: properties and dictionary size.
    uint8_t header[5];
    for (uint8_t &h : header) {
        const int16_t b = feed_byte();
        if (b < 0)
            return expand_corrupt;
        h = (uint8_t)b;
    }
    uint32_t props = header[0];
    if (props >= props_limit)
        return expand_corrupt;
    const uint32_t lc = props % 9;
    props /= 9;
    const uint32_t lp = props % 5;
    const uint32_t pb = props / 5;
    if (lc + lp > lc_lp_max)
        return expand_corrupt;
    uint32_t dict_header = (uint32_t)header[1] | (uint32_t)header[2] << 8 | (uint32_t)header[3] << 16 |
                           (uint32_t)header[4] << 24;
    if (dict_header < dictionary_min)
        dict_header = dictionary_min;

    // All the memory first: the tables, staging and the dictionary (sized
    // as the opening comment explains) in one block.
    uint32_t wanted = dict_header < output_limit ? dict_header : output_limit;
    if (wanted > 0xF0000000u)
        return expand_no_tables;
    wanted = ((wanted + 4095u) & ~4095u) + 4096u;
    const uint32_t prob_count = literal_probs + (literal_coder_probs << (lc + lp));
    const uint32_t prob_bytes = (prob_count * 2 + 15) & ~15u;
    uint8_t *const block = (uint8_t *)pl_large_alloc(prob_bytes + staging_size + wanted + dict_slack);
    if (!block)
        return expand_no_tables;
    z = lzma_state{};
    z.probs = (uint16_t *)block;
    z.staging = block + prob_bytes;
    z.dict = z.staging + staging_size;
    z.dict_size = wanted;
    z.dict_header = dict_header;
    z.lc = lc;
    z.lp_mask = (1u << lp) - 1;
    z.pb_mask = (1u << pb) - 1;
    for (uint32_t i = 0; i < prob_count; i++)
        z.probs[i] = prob_init;
    z.in_next = z.in_end = z.in_limit = z.staging;

    // The range coder's first five bytes: a 0, then the code.
    int16_t result = expand_corrupt;
    refill();
    if (z.in_end - z.in_next >= 5 && z.in_next[0] == 0) {
        z.range = 0xFFFFFFFF;
        for (int i = 1; i < 5; i++)
            z.code = (z.code << 8) | z.in_next[i];
        z.in_next += 5;
        result = decode_loop();
    }
    if (result == expand_corrupt) {
        // The rest of the block is dropped: the next member starts afresh.
        input_index = 0;
        input_length = 0;
    }
    pl_large_free(block);
    return result;
}

#endif
