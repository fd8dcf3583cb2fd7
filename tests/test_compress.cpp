// test_compress.cpp - the method 1 compressor: exact streams for tiny inputs, round trips through the plain decoder and the pass's
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "expand_harness.h"
#include "files.h"
#include "lzw_compress.h"
#include "stream_pieces.h"

namespace {

using bytes = std::vector<uint8_t>;


// ---------------------------------------------------------------- generated data, from a seed
struct splitmix64 {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
};

bytes random_bytes(size_t n, uint64_t seed)
{
    splitmix64 g{seed};
    bytes out(n);
    for (auto &b : out)
        b = (uint8_t)g.next();
    return out;
}

// English-like text: words from a small vocabulary with a skewed choice,
// punctuation and line breaks.
bytes text_like(size_t n, uint64_t seed)
{
    static const char *const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "with", "be", "on",
        "not", "this", "by", "are", "or", "from", "archive", "member", "dictionary", "code",
        "stream", "decoder", "control", "point", "generation", "raw", "run", "width", "table",
        "prefix", "suffix", "string", "output", "buffer", "compressed", "extract", "verified"};
    splitmix64 g{seed};
    bytes out;
    out.reserve(n + 16);
    size_t line = 0;
    while (out.size() < n) {
        const uint64_t r = g.next();
        const size_t count = sizeof words / sizeof words[0];
        const char *w = words[(r % count) * ((r >> 8) % count) / count];
        for (const char *p = w; *p; p++)
            out.push_back((uint8_t)*p);
        line += strlen(w) + 1;
        if ((r >> 20) % 11 == 0)
            out.push_back(',');
        if (line > 60) {
            out.push_back('.');
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(n);
    return out;
}

// Machine code: a slice of this test program itself, which every build has.
bytes machine_code(size_t n, size_t offset)
{
    bytes out;
    FILE *f = fopen("/proc/self/exe", "rb");
    if (!f)
        return out;
    out.resize(n);
    size_t got = 0;
    if (fseek(f, (long)offset, SEEK_SET) == 0)
        got = fread(out.data(), 1, n, f);
    fclose(f);
    out.resize(got);
    return out;
}

bytes zeros(size_t n) { return bytes(n, 0); }

// Mixed: stretches of text, random bytes, zeros and machine code in turn,
// so that generations meet changes of character and raw runs appear.
bytes mixed(size_t n, uint64_t seed)
{
    splitmix64 g{seed};
    bytes out;
    while (out.size() < n) {
        const size_t len = 500 + g.next() % 40000;
        bytes part;
        switch (g.next() % 4) {
        case 0: part = text_like(len, g.next()); break;
        case 1: part = random_bytes(len, g.next()); break;
        case 2: part = zeros(len / 8); break;
        default: part = machine_code(len, 4096 + g.next() % 65536); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(n);
    return out;
}

// ---------------------------------------------------------------- round trips
// data through the compressor and then through the plain decoder and expand_member with both
// buffer sizes; every run must give back data exactly, with result 0 and
// the stream's CRC.
// quick: only the plain decoder with 63 KiB and expand_member (the extraction pass's decoder) with 2 KiB.
void expect_round_trip(const bytes &data, const std::string &what, lzw_stats *stats_out = nullptr,
                       bool quick = false)
{
    lzw_stats stats;
    const bytes stream = lzw_compress(data.data(), data.size(), &stats);
    if (stats_out)
        *stats_out = stats;
    for (expand_kind kind : {expand_kind::plain, expand_kind::pass}) {
        for (uint16_t kib : {2, 63}) {
            if (quick && (kind == expand_kind::plain) == (kib == 2))
                continue;
            const expand_result r = expand_bytes(stream, kind, kib);
            const char *k = kind == expand_kind::plain ? "plain" : "pass";
            ASSERT_EQ(r.result, 0) << what << ", " << k << ", " << kib << " KiB";
            ASSERT_EQ(r.output.size(), data.size()) << what << ", " << k << ", " << kib << " KiB";
            ASSERT_TRUE(r.output == data) << what << ", " << k << ", " << kib << " KiB";
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- exact streams
TEST(compress_exact, empty_input_gives_empty_stream)
{
    EXPECT_TRUE(lzw_compress(nullptr, 0).empty());
}

TEST(compress_exact, tiny_inputs)
{
    struct exact_case {
        const char *input;
        bytes stream;
    };
    const exact_case cases[] = {
        // 65 = 001000001, then 7 bits of padding: the last group is one byte
        {"A", {0x20, 0x80}},
        // 65, then 256 (AA: the code the decoder does not have yet): 18 bits
        {"AAA", {0x20, 0xC0, 0x00}},
        // 65, 66, 256 (AB), 258 (ABA, the special code): 36 bits, 4 of padding
        {"ABABABA", {0x20, 0x90, 0xA0, 0x10, 0x20}},
    };
    for (const exact_case &c : cases) {
        const bytes input = to_bytes(c.input);
        EXPECT_EQ(lzw_compress(input.data(), input.size()), c.stream) << c.input;
        expect_round_trip(input, c.input);
    }
    const bytes abababa = to_bytes("ABABABA");
    EXPECT_EQ(lzw_compress(abababa.data(), abababa.size()), codes9({65, 66, 256, 258}));
    // Greedy: after ABA (258) the longest known string at the last B is B.
    const bytes abababab = to_bytes("ABABABAB");
    EXPECT_EQ(lzw_compress(abababab.data(), abababab.size()), codes9({65, 66, 256, 258, 66}));
}

// Pins the end rule of lzw_compress.cpp: the stream is padded to a byte,
// never to a 16-bit group. "AB" is 65, 66: 18 bits, so the last group holds
// 2 bits and is a single byte; padded to a whole group it would hold 14
// unused bits, which the reader would take for one more code (0).
TEST(compress_exact, padding_never_fills_a_group)
{
    const bytes ab = to_bytes("AB");
    const bytes stream = lzw_compress(ab.data(), ab.size());
    EXPECT_EQ(stream, codes9({65, 66}));
    EXPECT_EQ(stream.size(), 3u);
    EXPECT_EQ(expand_bytes(stream, expand_kind::plain).output, ab);
    bytes group_padded = stream;
    group_padded.push_back(0);
    EXPECT_EQ(expand_bytes(group_padded, expand_kind::plain).output, to_bytes(std::string("AB\0", 3)));
}

// The bytes 0..255 twice: the first pass is 256 literals (the first
// segment, each adding the pair it starts), then the first control point
// goes on (mode 0, field 0) and the second pass is the 128 pairs 256, 258,
// ... 510 at 10 bits. 3587 bits: the last group holds 3 bits and is one byte.
TEST(compress_exact, first_control_point_goes_on)
{
    bytes data;
    for (int pass = 0; pass < 2; pass++)
        for (int b = 0; b < 256; b++)
            data.push_back((uint8_t)b);
    bit_writer w;
    for (unsigned b = 0; b < 256; b++)
        w.put(b, 9);           // literal
    w.put(0, 1);               // mode 0
    w.put(0, 2);               // field 0: go on, 10 bits
    for (unsigned c = 256; c <= 510; c += 2)
        w.put(c, 10);          // pair
    lzw_stats stats;
    EXPECT_EQ(lzw_compress(data.data(), data.size(), &stats), w.finish());
    EXPECT_EQ(stats.codes, 384u);
    EXPECT_EQ(stats.end_group_bits, 3u);
    expect_round_trip(data, "0..255 twice");
}

// The bytes 0..255 and then 0: the code after the control point would cost
// 10 bits for one byte and a fresh generation 9, so the last byte goes out
// as a raw run: mode 1, the group is already full (256 x 9 bits = 72
// groups), length 1, the byte, and no flag at the end of the data.
TEST(compress_exact, raw_run_at_the_end)
{
    bytes data;
    for (int b = 0; b < 256; b++)
        data.push_back((uint8_t)b);
    data.push_back(0);
    bit_writer w;
    for (unsigned b = 0; b < 256; b++)
        w.put(b, 9);           // literal
    w.put(1, 1);               // mode 1: raw runs
    w.align();                 // 15 bits skipped
    w.raw_byte(0);             // length, high byte
    w.raw_byte(1);             // length, low byte
    w.raw_byte(0);             // the run
    lzw_stats stats;
    EXPECT_EQ(lzw_compress(data.data(), data.size(), &stats), w.finish());
    EXPECT_TRUE(stats.ends_in_raw_run);
    EXPECT_EQ(stats.raw_runs, 1u);
    expect_round_trip(data, "0..255, 0");
}

// ---------------------------------------------------------------- the bit writer
// put_codes must write exactly what put does code by code, from any bit
// position; align and raw must keep the group count.
TEST(bit_writer, put_codes_matches_put)
{
    splitmix64 g{7};
    for (unsigned lead = 0; lead < 16; lead++) {
        for (unsigned width : {1u, 3u, 9u, 12u, 15u, 16u}) {
            std::vector<uint16_t> codes(37);
            for (auto &c : codes)
                c = (uint16_t)g.next();
            bit_writer a, b;
            a.put(0x5A5A, lead);
            b.put(0x5A5A, lead);
            for (uint16_t c : codes)
                a.put(c, width);
            b.put_codes(codes.data(), codes.size(), width);
            EXPECT_EQ(a.group_bits(), b.group_bits()) << lead << " " << width;
            EXPECT_EQ(a.size_bits(), b.size_bits());
            EXPECT_EQ(a.finish(), b.finish()) << lead << " " << width;
        }
    }
}

TEST(bit_writer, groups_restart_behind_raw_bytes)
{
    bit_writer w;
    w.put(1, 1);                // 1 bit of a group
    EXPECT_EQ(w.group_bits(), 1u);
    w.align();                  // 15 bits of padding
    EXPECT_EQ(w.group_bits(), 0u);
    EXPECT_EQ(w.size_bytes(), 2u);
    w.raw_byte(0xAB);           // an odd number of raw bytes
    EXPECT_EQ(w.group_bits(), 0u);
    w.put(0x1FF, 9);            // 9 bits of a new group
    EXPECT_EQ(w.group_bits(), 9u);
    w.align();                  // 7 bits, not 15
    EXPECT_EQ(w.group_bits(), 0u);
    EXPECT_EQ(w.finish(), (bytes{0x80, 0x00, 0xAB, 0xFF, 0x80}));
}

// ---------------------------------------------------------------- round trips
TEST(compress_round_trip, kinds_and_sizes)
{
    struct input_case {
        const char *kind;
        bytes (*make)(size_t n, uint64_t seed);
    };
    const input_case kinds[] = {
        {"text", text_like},
        {"code", [](size_t n, uint64_t seed) { return machine_code(n, 4096 + seed * 977); }},
        {"random", random_bytes},
        {"zeros", [](size_t n, uint64_t) { return zeros(n); }},
        {"mixed", mixed},
    };
    // Small sizes, the first control point, every width, several
    // generations (text: about 80 KB per generation).
    const size_t sizes[] = {1, 2, 3, 17, 255, 256, 257, 300, 1000, 5000, 20000, 70000, 400000};
    for (const input_case &k : kinds) {
        for (size_t n : sizes) {
            const bytes data = k.make(n, n);
            if (data.size() != n)
                continue;   // machine code: the file is shorter
            expect_round_trip(data, std::string(k.kind) + " " + std::to_string(n));
        }
    }
}

namespace {

// The shortest prefix of data whose stream has at least `codes` codes (the
// code count grows with the prefix).
size_t prefix_with_codes(const bytes &data, uint64_t codes)
{
    size_t lo = 1, hi = data.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        lzw_stats stats;
        lzw_compress(data.data(), mid, &stats);
        if (stats.codes >= codes)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

}  // namespace

// Every alignment of the stream's end: the last group holding 0 to 15 bits
// (1..8: the stream ends with a single byte of the group), at 9, 10, 11 and
// 15 bits. Prefixes of growing length end everywhere: of a text at the
// narrower widths, and at 15 bits of bytes over 32 symbols (2 bytes a code
// there, so that a few dozen prefixes pass through 16 codes).
TEST(compress_round_trip, every_end_alignment)
{
    const bytes text = text_like(6000, 11);
    bytes symbols = random_bytes(60000, 12);
    for (auto &b : symbols)
        b = (uint8_t)('a' + b % 32);
    // Code 16128 brings next_code to 16383: the codes after it are 15 bits wide.
    const size_t wide_first = prefix_with_codes(symbols, 16128 + 16);
    struct window {
        const bytes *data;
        size_t first, count;
    };
    for (const window &w : {window{&text, 1, 120}, window{&text, 2600, 120}, window{&text, 5000, 120},
                            window{&symbols, wide_first, 64}}) {
        std::vector<bool> seen(16, false);
        const bool wide = w.data == &symbols;
        for (size_t n = w.first; n < w.first + w.count; n++) {
            const bytes data(w.data->begin(), w.data->begin() + (ptrdiff_t)n);
            lzw_stats stats;
            expect_round_trip(data, "prefix " + std::to_string(n), &stats, wide);
            ASSERT_LT(stats.end_group_bits, 16u);
            if (wide) {
                ASSERT_EQ(stats.generations, 1u);
                ASSERT_GT(stats.codes, 16128u);
            }
            seen[stats.end_group_bits] = true;
        }
        for (unsigned g = 0; g < 16; g++)
            EXPECT_TRUE(seen[g]) << "no prefix from " << w.first << " ends with " << g << " bits in its last group";
    }
}

// The data ends exactly where a control field would follow: after the 256th
// code, the 768th, the 22272nd (next_code 22527, the forced restart) and the
// first control point of the second generation. The decoder reads the
// control field, meets the end and outputs nothing more.
TEST(compress_round_trip, end_at_a_control_point)
{
    const bytes text = text_like(200000, 5);
    for (uint64_t codes : {256u, 768u, 22272u, 22272u + 256u}) {
        const size_t n = prefix_with_codes(text, codes);
        const bytes data(text.begin(), text.begin() + (ptrdiff_t)n);
        lzw_stats stats;
        expect_round_trip(data, "codes " + std::to_string(codes), &stats);
        EXPECT_EQ(stats.codes, codes);
        EXPECT_TRUE(stats.ends_at_control_point) << codes;
        // One code more: the control field is written and one code follows.
        const size_t m = prefix_with_codes(text, codes + 1);
        const bytes more(text.begin(), text.begin() + (ptrdiff_t)m);
        expect_round_trip(more, "codes " + std::to_string(codes + 1), &stats);
        EXPECT_EQ(stats.codes, codes + 1);
        EXPECT_FALSE(stats.ends_at_control_point) << codes;
    }
}

// More than 22527 codes of stationary text: generations end by the forced
// restart at next_code 22527, none ordered.
TEST(compress_round_trip, forced_restarts)
{
    const bytes data = text_like(300000, 3);
    lzw_stats stats;
    expect_round_trip(data, "text 300000", &stats);
    EXPECT_GT(stats.codes, 22527u);
    EXPECT_GE(stats.forced_restarts, 2u);
    EXPECT_EQ(stats.ordered_restarts, 0u);
    EXPECT_EQ(stats.raw_runs, 0u);
    EXPECT_EQ(stats.generations, stats.forced_restarts + 1);
}

// Zeros and then text: the dictionary of zero runs does worse on the text
// than a fresh one, so the compressor orders a restart.
TEST(compress_round_trip, ordered_restart)
{
    bytes data = zeros(300000);
    const bytes text = text_like(40000, 9);
    data.insert(data.end(), text.begin(), text.end());
    lzw_stats stats;
    expect_round_trip(data, "zeros, text", &stats);
    EXPECT_GE(stats.ordered_restarts, 1u);
}

// Random bytes go out as chained raw runs of at most 65535 bytes after the
// first segment: the stream is only a few bytes longer than the data (the
// first 256 codes cost 9 bits for about a byte each, then 4 bytes per run).
TEST(compress_round_trip, raw_runs_for_random_data)
{
    for (size_t n : {size_t{5000}, size_t{65535 + 300}, size_t{300000}}) {
        const bytes data = random_bytes(n, n);
        lzw_stats stats;
        expect_round_trip(data, "random " + std::to_string(n), &stats);
        const size_t stream_size = lzw_compress(data.data(), data.size()).size();
        EXPECT_LE(stream_size, n + 40 + 4 * (n / 65535 + 1)) << n;
        EXPECT_TRUE(stats.ends_in_raw_run);
        EXPECT_EQ(stats.raw_stretches, 1u);
        EXPECT_EQ(stats.raw_runs, (stats.raw_bytes + 65534) / 65535);
        EXPECT_GT(stats.raw_bytes, n - 300);
    }
}

// Raw stretches inside the stream: random stretches between text, each
// followed by flag 0 and a new generation; and text, random, text at every
// alignment of the raw stretch's end.
TEST(compress_round_trip, raw_runs_between_compressible_data)
{
    lzw_stats stats;
    expect_round_trip(mixed(600000, 21), "mixed 600000", &stats);
    EXPECT_GE(stats.raw_stretches, 2u);
    EXPECT_FALSE(stats.ends_in_raw_run && stats.raw_stretches == 1);
    for (size_t random_len = 3000; random_len < 3016; random_len++) {
        bytes data = text_like(20000, 1);
        const bytes r = random_bytes(random_len, random_len);
        data.insert(data.end(), r.begin(), r.end());
        const bytes t = text_like(5000, 2);
        data.insert(data.end(), t.begin(), t.end());
        expect_round_trip(data, "text, random " + std::to_string(random_len) + ", text", &stats);
        EXPECT_EQ(stats.raw_stretches, 1u);
        EXPECT_FALSE(stats.ends_in_raw_run);
    }
}

// Bytes of moderate entropy (64 symbols, 6 bits per byte, like base64):
// the first segments of a generation expand, but the whole compresses, so
// they must not go out as raw runs.
TEST(compress_round_trip, moderate_entropy_is_not_raw)
{
    bytes data = random_bytes(100000, 8);
    for (auto &b : data)
        b = (uint8_t)('0' + b % 64);
    lzw_stats stats;
    expect_round_trip(data, "64 symbols", &stats);
    EXPECT_EQ(stats.raw_bytes, 0u);
    EXPECT_LT(lzw_compress(data.data(), data.size()).size(), data.size() * 95 / 100);
}

// Many small generated inputs of every texture (short alphabets, repeats of
// a random block, runs, random bytes, pieces of text), cut anywhere: each
// must come back exactly.
TEST(compress_round_trip, generated_mixtures)
{
    splitmix64 g{2024};
    for (int round = 0; round < 300; round++) {
        bytes data;
        const size_t target = g.next() % (round % 10 == 0 ? 60000 : 3000);
        while (data.size() < target) {
            const size_t len = 1 + g.next() % 700;
            switch (g.next() % 5) {
            case 0: {   // a short alphabet
                const unsigned symbols = 1 + (unsigned)(g.next() % 8);
                for (size_t i = 0; i < len; i++)
                    data.push_back((uint8_t)('a' + g.next() % symbols));
                break;
            }
            case 1: {   // a block and its repeats
                const bytes block = random_bytes(1 + g.next() % 40, g.next());
                for (size_t i = 0; i < len; i++)
                    data.push_back(block[i % block.size()]);
                break;
            }
            case 2:     // a run
                data.insert(data.end(), len, (uint8_t)g.next());
                break;
            case 3: {   // random bytes
                const bytes r = random_bytes(len, g.next());
                data.insert(data.end(), r.begin(), r.end());
                break;
            }
            default: {  // text
                const bytes t = text_like(len, g.next());
                data.insert(data.end(), t.begin(), t.end());
                break;
            }
            }
        }
        data.resize(target);
        expect_round_trip(data, "mixture " + std::to_string(round), nullptr, round % 2 == 1);
    }
}

// Compression on the kinds of data that compress.
TEST(compress_round_trip, sizes_that_compress)
{
    const bytes text = text_like(200000, 4);
    EXPECT_LT(lzw_compress(text.data(), text.size()).size(), text.size() / 2);
    const bytes z = zeros(1000000);
    EXPECT_LT(lzw_compress(z.data(), z.size()).size(), 2000u);
}

// ---------------------------------------------------------------- streaming in bounded memory

// Pins the window's look-back rules: a trial that runs far past the input
// window (long strings of zeros), restarts and raw runs right behind one, a
// raw stretch longer than the window. Each must come back whole, read the
// data once in order, and leave in pieces of bounded size.
TEST(compress_stream, long_trials_and_raw_stretches_across_the_window)
{
    auto cat = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char *what;
        bytes data;
    } cases[] = {
        {"zeros, then text", cat({zeros(1500000), text_like(200000, 1)})},
        {"zeros, random, zeros", cat({zeros(1000000), random_bytes(400000, 2), zeros(300000)})},
        {"text, random longer than the window, text", cat({text_like(150000, 3), random_bytes(400000, 4),
                                                          text_like(150000, 5)})},
        // Long strings of zeros make the generation's best ratio; then
        // strings a few hundred bytes long: trials far longer than the
        // window whose ratio has fallen, where no fresh trial may look back.
        {"zeros, then zeros with sparse ones", cat({zeros(3000000), [] {
                                                        bytes b(800000, 0);
                                                        for (size_t i = 0; i < b.size(); i += 700)
                                                            b[i] = 1;
                                                        return b;
                                                    }()})},
        {"mixed", mixed(800000, 6)},
    };
    for (const auto &c : cases) {
        counting_input in(c.data);
        collecting_output out;
        lzw_stats stats;
        lzw_compress_stream(in, c.data.size(), out, &stats);
        EXPECT_EQ(in.at, c.data.size()) << c.what;
        EXPECT_LE(in.largest, (size_t)256 * 1024) << c.what;
        EXPECT_LE(out.largest, (size_t)192 * 1024) << c.what;
        EXPECT_TRUE(out.all == lzw_compress(c.data.data(), c.data.size())) << c.what;
        expect_round_trip(c.data, c.what, nullptr, true);
    }
}
