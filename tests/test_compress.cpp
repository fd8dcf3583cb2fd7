// test_compress.cpp - the method 1 compressor: exact streams for tiny inputs, round trips through both decoders
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "expand_harness.h"
#include "lzw_compress.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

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
// data through the compressor and then through both decoders with both
// buffer sizes; every run must give back data exactly, with result 0 and
// the stream's CRC.
void expect_round_trip(const bytes &data, const std::string &what, lzw_stats *stats_out = nullptr)
{
    lzw_stats stats;
    const bytes stream = lzw_compress(data.data(), data.size(), &stats);
    if (stats_out)
        *stats_out = stats;
    for (expand_kind kind : {expand_kind::plain, expand_kind::fast}) {
        for (uint16_t kib : {2, 63}) {
            const expand_result r = expand_bytes(stream, kind, kib);
            const char *k = kind == expand_kind::plain ? "plain" : "fast";
            ASSERT_EQ(r.result, 0) << what << ", " << k << ", " << kib << " KiB";
            ASSERT_EQ(r.output.size(), data.size()) << what << ", " << k << ", " << kib << " KiB";
            ASSERT_TRUE(r.output == data) << what << ", " << k << ", " << kib << " KiB";
        }
    }
}

// The codes 9 bits wide, then the end: the stream the compressor must write.
bytes codes9(std::initializer_list<unsigned> codes)
{
    bit_writer w;
    for (unsigned c : codes)
        w.put(c, 9);   // code
    return w.finish();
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
        // 65 = 001000001, then 7 bits of padding: one byte short of a group
        {"A", {0x20, 0x80}},
        // 65, then 256 (AA, the code the decoder does not have yet): 18 bits
        {"AAA", {0x20, 0xC0, 0x00}},
        // 65, 66, 256 (AB), 258 (ABA, the special code): 36 bits, 4 of padding
        {"ABABABA", {0x20, 0x90, 0xA0, 0x10, 0x20}},
        // 65, 66, 256, 258 + 66, 256 ...: greedy longest match
        {"ABABABAB", {}},
    };
    for (const exact_case &c : cases) {
        const bytes input = text_bytes(c.input);
        const bytes stream = lzw_compress(input.data(), input.size());
        if (!c.stream.empty()) {
            EXPECT_EQ(stream, c.stream) << c.input;
        }
        expect_round_trip(input, c.input);
    }
    const bytes abababa = text_bytes("ABABABA");
    EXPECT_EQ(lzw_compress(abababa.data(), abababa.size()), codes9({65, 66, 256, 258}));
    const bytes abababab = text_bytes("ABABABAB");
    EXPECT_EQ(lzw_compress(abababab.data(), abababab.size()), codes9({65, 66, 256, 258, 66}));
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
    // Small sizes, the first control point, every width, several generations.
    const size_t sizes[] = {1, 2, 3, 17, 255, 256, 257, 300, 1000, 5000, 20000, 70000, 300000};
    for (const input_case &k : kinds) {
        for (size_t n : sizes) {
            const bytes data = k.make(n, n);
            if (data.size() != n)
                continue;   // machine code: the file is shorter
            expect_round_trip(data, std::string(k.kind) + " " + std::to_string(n));
        }
    }
}
