// test_expand_lzma.cpp - the method 3 (LZMA) decoder against liblzma's streams and hand-made ones
//
// Streams come from liblzma's raw encoder (every lc/lp/pb it accepts,
// dictionaries of 4 KiB to 64 MiB, with and without the end marker) and
// from lzma_crafter below, a small range encoder over the same model that
// writes symbols liblzma never would (a distance past the output, a rep
// before any output, an end marker before the size). Every run goes
// through the test harness as the extraction pass runs a decoder, with
// the member's size as output_limit; the outcome is one of: the bytes
// equal and result 0 (the member verifies), -1, or result 0 with
// output_total one past the size (a size mismatch).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crc16.h"
#include "expand_harness.h"
#include "files.h"
#include "lzma_reference.h"
#include "platform_test.h"
#include "sink.h"

namespace {

using byte_vector = std::vector<uint8_t>;

// Text with repeats near and far, some runs, and a stretch of noise.
byte_vector sample(size_t n, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    static const char *const words[] = {"the ", "archive ", "member ", "of ", "a ", "stream ", "\n", "dictionary "};
    byte_vector out;
    while (out.size() < n) {
        const unsigned kind = rng() % 16;
        if (kind < 11) {
            const char *w = words[rng() % 8];
            out.insert(out.end(), w, w + strlen(w));
        } else if (kind < 13 && out.size() > 100) {
            const size_t from = rng() % (out.size() - 50);
            out.insert(out.end(), out.begin() + (long)from, out.begin() + (long)from + 3 + rng() % 40);
        } else if (kind < 14) {
            out.insert(out.end(), 1 + rng() % 30, (uint8_t)rng());
        } else {
            for (int i = 0; i < 20; i++)
                out.push_back((uint8_t)rng());
        }
    }
    out.resize(n);
    return out;
}

expand_result run(const byte_vector &stored, uint32_t size, uint16_t kib = 63)
{
    expand_options o;
    o.output_limit = size;
    return expand_bytes(stored, expand_kind::lzma, kib, o);
}

// The member verifies: every byte, result 0, the CRC of all stored bytes.
void expect_good(const byte_vector &stored, const byte_vector &data, const std::string &what)
{
    for (uint16_t kib : {2, 63}) {
        const expand_result r = run(stored, (uint32_t)data.size(), kib);
        EXPECT_EQ(r.result, 0) << what << ", " << kib << " KiB buffers";
        EXPECT_EQ(output_total, data.size()) << what;
        EXPECT_TRUE(r.output == data) << what << ": " << r.output.size() << " bytes out of " << data.size();
        EXPECT_EQ(r.crc, crc16_update(0, stored.data(), (uint32_t)stored.size())) << what;
    }
}

// ---- a test-only LZMA encoder for streams liblzma never writes
struct range_encoder {
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFF;
    uint8_t cache = 0;
    uint64_t pending = 1;   // bytes waiting for the carry: cache, then 0xFF ones
    byte_vector out;

    void shift_low()
    {
        if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
            const uint8_t carry = (uint8_t)(low >> 32);
            uint8_t b = cache;
            do {
                out.push_back((uint8_t)(b + carry));
                b = 0xFF;
            } while (--pending != 0);
            cache = (uint8_t)(low >> 24);
        }
        pending++;
        low = (low & 0x00FFFFFFu) << 8;
    }
    void normalize()
    {
        while (range < (1u << 24)) {
            range <<= 8;
            shift_low();
        }
    }
    void bit(uint16_t &p, uint32_t b)
    {
        const uint32_t bound = (range >> 11) * p;
        if (b == 0) {
            range = bound;
            p = (uint16_t)(p + ((2048 - p) >> 5));
        } else {
            low += bound;
            range -= bound;
            p = (uint16_t)(p - (p >> 5));
        }
        normalize();
    }
    void direct(uint32_t value, uint32_t bits)
    {
        while (bits-- > 0) {
            range >>= 1;
            if ((value >> bits) & 1)
                low += range;
            normalize();
        }
    }
    void flush()
    {
        for (int i = 0; i < 5; i++)
            shift_low();
    }
};

struct lzma_crafter {
    uint32_t lc = 3, lp = 0, pb = 2, dict_size = 4096;
    range_encoder rc;
    byte_vector data;   // what a decoder outputs, as far as it is defined
    uint32_t state = 0, reps[4] = {0, 0, 0, 0};
    std::vector<uint16_t> is_match = std::vector<uint16_t>(192, 1024), is_rep = std::vector<uint16_t>(12, 1024),
                          g0 = is_rep, g1 = is_rep, g2 = is_rep, rep0_long = is_match,
                          pos_slot = std::vector<uint16_t>(256, 1024), pos_special = std::vector<uint16_t>(115, 1024),
                          align = std::vector<uint16_t>(16, 1024), match_len = std::vector<uint16_t>(514, 1024),
                          rep_len = match_len, literal = std::vector<uint16_t>(0x300 << 4, 1024);

    uint32_t pos_state() const { return (uint32_t)data.size() & ((1u << pb) - 1); }
    void tree(uint16_t *p, uint32_t bits, uint32_t v)
    {
        uint32_t m = 1;
        while (bits-- > 0) {
            const uint32_t b = (v >> bits) & 1;
            rc.bit(p[m], b);
            m = (m << 1) | b;
        }
    }
    void reverse(uint16_t *p, uint32_t bits, uint32_t v)
    {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; i++) {
            const uint32_t b = (v >> i) & 1;
            rc.bit(p[m], b);
            m = (m << 1) | b;
        }
    }
    void length(std::vector<uint16_t> &p, uint32_t len)   // len - 2
    {
        if (len < 8) {
            rc.bit(p[0], 0);
            tree(&p[2 + pos_state() * 8], 3, len);
        } else if (len < 16) {
            rc.bit(p[0], 1);
            rc.bit(p[1], 0);
            tree(&p[130 + pos_state() * 8], 3, len - 8);
        } else {
            rc.bit(p[0], 1);
            rc.bit(p[1], 1);
            tree(&p[258], 8, len - 16);
        }
    }
    uint8_t back(uint32_t rep) const { return rep < data.size() ? data[data.size() - rep - 1] : 0; }

    void literal_byte(uint8_t byte)
    {
        rc.bit(is_match[(state << 4) + pos_state()], 0);
        const uint32_t prev = data.empty() ? 0 : data.back();
        uint16_t *p = &literal[0x300 * ((((uint32_t)data.size() & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc)))];
        uint32_t symbol = 1;
        int i = 7;
        if (state >= 7) {
            const uint32_t match_byte = back(reps[0]);
            for (; i >= 0; i--) {
                const uint32_t b = (byte >> i) & 1, m = (match_byte >> i) & 1;
                rc.bit(p[((1 + m) << 8) + symbol], b);
                symbol = (symbol << 1) | b;
                if (m != b) {
                    i--;
                    break;
                }
            }
        }
        for (; i >= 0; i--) {
            const uint32_t b = (byte >> i) & 1;
            rc.bit(p[symbol], b);
            symbol = (symbol << 1) | b;
        }
        data.push_back(byte);
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    }
    void copy(uint32_t len)
    {
        for (uint32_t i = 0; i < len; i++)
            data.push_back(back(reps[0]));
    }
    // A match at the zero-based distance (0xFFFFFFFF: the end marker).
    void match(uint32_t distance, uint32_t len)
    {
        rc.bit(is_match[(state << 4) + pos_state()], 1);
        rc.bit(is_rep[state], 0);
        length(match_len, len - 2);
        state = state < 7 ? 7 : 10;
        uint32_t slot = distance;
        if (distance >= 4) {
            const uint32_t high = 31 - (uint32_t)__builtin_clz(distance);
            slot = 2 * high + ((distance >> (high - 1)) & 1);
        }
        tree(&pos_slot[std::min(len - 2, 3u) * 64], 6, slot);
        if (slot >= 4) {
            const uint32_t bits = (slot >> 1) - 1;
            const uint32_t base = (2 | (slot & 1)) << bits;
            if (slot < 14) {
                reverse(&pos_special[base - slot], bits, distance - base);
            } else {
                rc.direct((distance - base) >> 4, bits - 4);
                reverse(align.data(), 4, (distance - base) & 15);
            }
        }
        reps[3] = reps[2];
        reps[2] = reps[1];
        reps[1] = reps[0];
        reps[0] = distance;
        if (distance != 0xFFFFFFFF)
            copy(len);
    }
    void end_marker() { match(0xFFFFFFFF, 2); }
    // A match at rep 0, 1, 2 or 3.
    void rep(uint32_t which, uint32_t len)
    {
        rc.bit(is_match[(state << 4) + pos_state()], 1);
        rc.bit(is_rep[state], 1);
        if (which == 0) {
            rc.bit(g0[state], 0);
            rc.bit(rep0_long[(state << 4) + pos_state()], 1);
        } else {
            rc.bit(g0[state], 1);
            if (which == 1) {
                rc.bit(g1[state], 0);
            } else {
                rc.bit(g1[state], 1);
                rc.bit(g2[state], which == 3);
            }
            const uint32_t d = reps[which];
            for (uint32_t i = which; i > 0; i--)
                reps[i] = reps[i - 1];
            reps[0] = d;
        }
        length(rep_len, len - 2);
        state = state < 7 ? 8 : 11;
        copy(len);
    }
    void short_rep()
    {
        rc.bit(is_match[(state << 4) + pos_state()], 1);
        rc.bit(is_rep[state], 1);
        rc.bit(g0[state], 0);
        rc.bit(rep0_long[(state << 4) + pos_state()], 0);
        state = state < 7 ? 9 : 11;
        copy(1);
    }
    byte_vector finish()
    {
        rc.flush();
        // Sized once and filled in place: gcc 12 at -O3 takes an insert
        // behind a five-byte initialiser for a write past it.
        byte_vector out(5 + rc.out.size());
        out[0] = (uint8_t)((pb * 5 + lp) * 9 + lc);
        for (int i = 0; i < 4; i++)
            out[1 + i] = (uint8_t)(dict_size >> (8 * i));
        std::copy(rc.out.begin(), rc.out.end(), out.begin() + 5);
        return out;
    }
};

// Some literals, so that matches have something to copy.
void text(lzma_crafter &c, const char *s)
{
    while (*s)
        c.literal_byte((uint8_t)*s++);
}

}  // namespace

// The crafter itself must agree with liblzma, or its malformed streams prove nothing.
TEST(expand_lzma, crafted_streams_decode_as_liblzma_reads_them)
{
    lzma_crafter c;
    text(c, "abcdefgh");
    c.match(7, 20);      // distance 8: the 8-byte copy, overlapping
    c.match(0, 30);      // distance 1: a run
    c.rep(1, 5);
    c.short_rep();
    c.literal_byte('x'); // a matched literal
    c.rep(2, 2);
    c.rep(3, 273);
    c.match(37, 100);    // slot 11: a reverse tree
    c.match(40, 2);      // short length, len_state 0
    c.end_marker();
    const byte_vector stored = c.finish();
    const lzma_reference_result ref = lzma_reference_decode(stored, c.data.size());
    ASSERT_TRUE(ref.good);
    EXPECT_TRUE(ref.output == c.data);
    expect_good(stored, c.data, "crafted");
}

TEST(expand_lzma, every_lc_lp_pb_with_and_without_the_end_marker)
{
    const byte_vector data = sample(20000);
    for (uint32_t lc = 0; lc <= 4; lc++)
        for (uint32_t lp = 0; lc + lp <= 4; lp++)
            for (uint32_t pb = 0; pb <= 4; pb++)
                for (bool marker : {true, false}) {
                    lzma_member_options o;
                    o.lc = lc;
                    o.lp = lp;
                    o.pb = pb;
                    o.dict_size = 4096;
                    o.end_marker = marker;
                    o.preset = 1;
                    const byte_vector stored = lzma_member(data, o);
                    ASSERT_FALSE(stored.empty());
                    expect_good(stored, data,
                                "lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                                    std::to_string(pb) + (marker ? " with marker" : " without marker"));
                    if (HasFailure())
                        return;
                }
}

// Dictionaries from the smallest to 64 MiB over data whose repeats lie at
// every distance up to 1 MiB; the member's size bounds the memory taken.
TEST(expand_lzma, dictionary_sizes_4_kib_to_64_mib)
{
    byte_vector data = sample(1u << 20, 7);
    const byte_vector head(data.begin(), data.begin() + 70000);
    data.insert(data.end(), head.begin(), head.end());   // a repeat 1 MiB back
    for (uint32_t dict : {4096u, 4097u, 65536u, 1u << 20, (1u << 20) + 70000, 8u << 20, 64u << 20}) {
        lzma_member_options o;
        o.dict_size = dict;
        o.preset = 1;
        const byte_vector stored = lzma_member(data, o);
        ASSERT_FALSE(stored.empty());
        expect_good(stored, data, "dictionary of " + std::to_string(dict));
    }
}

// Distances at the dictionary's edge: the exact size reaches back, one more
// does not (liblzma refuses it too).
TEST(expand_lzma, distance_at_the_dictionary_edge)
{
    for (uint32_t dict : {4096u, 65536u}) {
        byte_vector data = sample(dict, 3);
        const byte_vector copy(data.begin(), data.begin() + 300);
        data.insert(data.end(), copy.begin(), copy.end());   // exactly dict back
        lzma_member_options o;
        o.dict_size = dict;
        const byte_vector stored = lzma_member(data, o);
        expect_good(stored, data, "distance " + std::to_string(dict));

        lzma_crafter c;
        c.dict_size = dict;
        for (uint32_t i = 0; i < dict + 10; i++)
            c.literal_byte((uint8_t)(i * 7));
        c.match(dict - 1, 10);   // zero-based: distance dict
        c.end_marker();
        byte_vector edge = c.finish();
        expect_good(edge, c.data, "crafted distance " + std::to_string(dict));
        c = lzma_crafter{};
        c.dict_size = dict;
        for (uint32_t i = 0; i < dict + 10; i++)
            c.literal_byte((uint8_t)(i * 7));
        c.match(dict, 10);       // distance dict + 1
        c.end_marker();
        const byte_vector past = c.finish();
        EXPECT_FALSE(lzma_reference_decode(past, c.data.size()).good);
        const expand_result r = run(past, (uint32_t)c.data.size());
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.output.size(), dict + 10) << "the literals before the bad match are written";
    }
}

TEST(expand_lzma, members_of_0_1_and_many_bytes)
{
    for (size_t n : {0u, 1u, 2u, 273u, 70000u, 300000u})
        for (bool marker : {true, false}) {
            const byte_vector data = sample(n, (uint32_t)n);
            lzma_member_options o;
            o.end_marker = marker;
            expect_good(lzma_member(data, o), data, std::to_string(n) + " bytes" + (marker ? " with marker" : ""));
        }
}

// Hand-made streams the format does not allow, each with its outcome.
TEST(expand_lzma, malformed_streams)
{
    // result -1: corrupt; 0 with output_total == size: the member
    // verifies; 0 with output_total == size + 1: a size mismatch.
    struct case_t {
        const char *what;
        byte_vector stored;
        uint32_t size;
        int16_t result;
        size_t output;   // bytes that reach the file
        bool mismatch = false;
    };
    std::vector<case_t> cases;
    auto crafted = [](auto build) {
        lzma_crafter c;
        build(c);
        return c.finish();
    };
    cases.push_back({"a distance past the output", crafted([](lzma_crafter &c) {
                         text(c, "abc");
                         c.match(3, 4);
                         c.end_marker();
                     }),
                     7, -1, 3});
    cases.push_back({"a rep before any output", crafted([](lzma_crafter &c) {
                         c.rep(0, 4);
                         c.end_marker();
                     }),
                     4, -1, 0});
    cases.push_back({"a short rep before any output", crafted([](lzma_crafter &c) {
                         c.short_rep();
                         c.end_marker();
                     }),
                     1, -1, 0});
    cases.push_back({"an end marker before the size", crafted([](lzma_crafter &c) {
                         text(c, "abcdef");
                         c.end_marker();
                     }),
                     7, -1, 6});
    cases.push_back({"a match past the size", crafted([](lzma_crafter &c) {
                         text(c, "abcdef");
                         c.match(5, 10);
                         c.end_marker();
                     }),
                     10, 0, 10, true});
    cases.push_back({"a literal past the size", crafted([](lzma_crafter &c) {
                         text(c, "abcdefgh");
                         c.end_marker();
                     }),
                     5, 0, 5, true});
    byte_vector good = crafted([](lzma_crafter &c) {
        text(c, "abcdef");
        c.end_marker();
    });
    byte_vector first_not_0 = good;
    first_not_0[5] = 1;
    cases.push_back({"a first range coder byte not 0", first_not_0, 6, -1, 0});
    byte_vector props_225 = good;
    props_225[0] = 225;
    cases.push_back({"properties byte 225", props_225, 6, -1, 0});
    byte_vector lc_lp_5 = good;
    lc_lp_5[0] = (uint8_t)((2 * 5 + 2) * 9 + 3);
    cases.push_back({"lc + lp = 5", lc_lp_5, 6, -1, 0});
    cases.push_back({"a header only", byte_vector(good.begin(), good.begin() + 5), 0, -1, 0});
    cases.push_back({"no stored bytes", {}, 0, -1, 0});
    cases.push_back({"stored bytes after the end are read for the CRC", good, 6, 0, 6});
    cases.back().stored.insert(cases.back().stored.end(), 3000, 0x55);

    for (const case_t &c : cases) {
        const expand_result r = run(c.stored, c.size);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.output.size(), c.output) << c.what;
        const bool verifies = c.result == 0 && !c.mismatch;
        if (verifies) {
            EXPECT_EQ(r.crc, crc16_update(0, c.stored.data(), (uint32_t)c.stored.size())) << c.what;
        }
        if (c.result == 0) {
            EXPECT_EQ(output_total, c.size + (c.mismatch ? 1u : 0u)) << c.what;
        }
        // Whatever we wrote, liblzma produced too.
        const lzma_reference_result ref = lzma_reference_decode(c.stored, c.size);
        EXPECT_EQ(ref.good, verifies) << c.what;
        EXPECT_TRUE(byte_vector(ref.output.begin(), ref.output.begin() + (long)std::min(ref.output.size(), r.output.size())) ==
                    r.output)
            << c.what;
    }
}

// A size that lies: too small gives the first bytes and a size mismatch;
// too large is a stream that ends early (-1).
TEST(expand_lzma, recorded_size_that_lies)
{
    const byte_vector data = sample(50000, 5);
    for (bool marker : {true, false}) {
        lzma_member_options o;
        o.end_marker = marker;
        const byte_vector stored = lzma_member(data, o);
        for (uint32_t size : {0u, 1u, 25000u, 49999u}) {
            const expand_result r = run(stored, size);
            EXPECT_EQ(r.result, 0) << size;
            EXPECT_EQ(output_total, size + 1) << size;
            EXPECT_TRUE(r.output == byte_vector(data.begin(), data.begin() + size)) << size;
        }
        for (uint32_t size : {50001u, 100000u}) {
            const expand_result r = run(stored, size);
            EXPECT_EQ(r.result, -1) << size;
            EXPECT_TRUE(r.output.size() <= data.size() &&
                        r.output == byte_vector(data.begin(), data.begin() + (long)r.output.size()))
                << size;
        }
    }
}

// Every cut of a stream and every flipped bit: never a member that
// verifies unless liblzma reads the same bytes, and never a byte that
// liblzma did not produce.
TEST(expand_lzma, cut_streams_and_flipped_bits)
{
    const byte_vector data = sample(3000, 9);
    for (bool marker : {true, false}) {
        lzma_member_options o;
        o.end_marker = marker;
        const byte_vector stored = lzma_member(data, o);
        auto check = [&](const byte_vector &s, const std::string &what) {
            const expand_result r = run(s, (uint32_t)data.size(), 2);
            const lzma_reference_result ref = lzma_reference_decode(s, data.size());
            const bool verifies = r.result == 0 && output_total == data.size();
            EXPECT_EQ(verifies, ref.good) << what;
            EXPECT_TRUE(r.output.size() <= ref.output.size() &&
                        std::equal(r.output.begin(), r.output.end(), ref.output.begin()))
                << what << ": " << r.output.size() << " bytes, liblzma " << ref.output.size();
        };
        for (size_t cut = 0; cut < stored.size(); cut++) {
            const byte_vector s(stored.begin(), stored.begin() + (long)cut);
            const expand_result r = run(s, (uint32_t)data.size());
            EXPECT_EQ(r.result, -1) << "cut at " << cut;
            check(s, "cut at " + std::to_string(cut));
            if (HasFailure())
                return;
        }
        for (size_t bit = 5 * 8; bit < stored.size() * 8; bit += 3) {
            byte_vector s = stored;
            s[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            check(s, "bit " + std::to_string(bit));
            if (HasFailure())
                return;
        }
    }
}

// The memory is taken before any output: a refusal is -2 with nothing written.
TEST(expand_lzma, refused_memory_is_minus_2_before_any_output)
{
    const byte_vector data = sample(100000, 11);
    lzma_member_options o;
    o.dict_size = 1u << 20;
    const byte_vector stored = lzma_member(data, o);
    pl_test_set_large_limit(100000);
    const expand_result r = run(stored, (uint32_t)data.size());
    pl_test_set_large_limit(0xFFFFFFFF);
    EXPECT_EQ(r.result, -2);
    EXPECT_TRUE(r.output.empty());
    // The dictionary taken is the member's size when that is smaller.
    pl_test_set_large_limit(100000 + 200000);
    expect_good(stored, data, "a dictionary of the member's size");
    pl_test_set_large_limit(0xFFFFFFFF);
}

// fuzz_lzma's committed seeds (fuzz/seeds/lzma), replayed without a fuzz
// engine with the target's checks (fuzz/fuzz_lzma.cpp holds the input
// layout: a buffer-size byte, the recorded size, the stored bytes).
TEST(expand_lzma, fuzz_seeds_replay)
{
    const std::string here = __FILE__;
    const std::string dir = here.substr(0, here.rfind('/')) + "/../fuzz/seeds/lzma";
    const std::vector<std::string> names = names_in(dir);
    ASSERT_GE(names.size(), 24u) << dir;
    const uint16_t kib[8] = {2, 3, 4, 5, 7, 16, 32, 63};
    int verified = 0;
    for (const std::string &name : names) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        const byte_vector input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(input.size(), 3u) << name;
        const uint32_t size = input[1] | (uint32_t)input[2] << 8;
        byte_vector stored(input.begin() + 3, input.end());
        if (stored.size() >= 5) {
            stored[1] &= 0xF0;
            stored[4] = 0;
        }
        const expand_result r = run(stored, size, kib[input[0] & 7]);
        const bool verifies = r.result == 0 && output_total == size;
        const lzma_reference_result ref = lzma_reference_decode(stored, size);
        EXPECT_TRUE(r.result == 0 || r.result == -1) << name;
        EXPECT_EQ(verifies, ref.good) << name;
        EXPECT_TRUE(r.output.size() <= ref.output.size() &&
                    std::equal(r.output.begin(), r.output.end(), ref.output.begin()))
            << name;
        const expand_result other = run(stored, size, kib[(input[0] >> 3) & 7]);
        EXPECT_EQ(other.result, r.result) << name;
        EXPECT_TRUE(other.output == r.output) << name;
        verified += verifies;
    }
    EXPECT_GE(verified, 20) << "most seeds are good members";
}

// The decoder's block ends against an unreadable page, so that a read or
// write past its end faults in every build (and the bytes before the end
// are all usable).
TEST(expand_lzma, large_block_ends_against_an_unreadable_page)
{
    for (uint32_t size : {1u, 4096u, 100000u}) {
        uint8_t *block = (uint8_t *)pl_large_alloc(size);
        ASSERT_NE(block, nullptr);
        const uint32_t rounded = (size + 15) & ~15u;
        memset(block, 0xA5, rounded);
        EXPECT_DEATH(((volatile uint8_t *)block)[rounded] = 1, "") << size;
        pl_large_free(block);
    }
    pl_test_set_large_limit(1000);
    EXPECT_EQ(pl_large_alloc(1001), nullptr);
    pl_test_set_large_limit(0xFFFFFFFF);
    pl_large_free(nullptr);
}
