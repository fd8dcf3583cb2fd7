// test_expand_differential.cpp - the plain, window and compact decoders on many generated streams, valid and corrupt
//
// Three families, each from a fixed seed: random bytes; code sequences
// built with lzw_stream_builder (literals, known, special and too-high
// codes, every kind of control point, cut at any point); and valid streams
// (builder and compressor) with bits flipped, bytes changed, cut, spliced.
// With the same buffer size the three decoders must agree on output,
// result, CRC and progress text; with another buffer size the extraction
// pass's decoder (the window one on Linux) must
// give the same output, result and progress (and the same CRC after 0:
// after -1 the CRC covers only the blocks read so far). Where the builder's
// model knows the answer (a stream that ends after a code), it must match.
#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decoder_agreement.h"
#include "expand_harness.h"
#include "files.h"
#include "lzw_compress.h"
#include "lzw_stream_builder.h"

namespace {

using byte_vector = std::vector<uint8_t>;

const uint16_t sizes_kib[] = {2, 3, 5, 63};

// The three decoders with every buffer size (decoder_agreement.h); the
// pass's result at 63 KiB.
expand_result compare(const byte_vector &stream, const char *family, int index)
{
    return expect_decoders_agree(stream, {std::begin(sizes_kib), std::end(sizes_kib)},
                                 std::string(family) + " " + std::to_string(index));
}

byte_vector random_run(std::mt19937 &rng, unsigned max)
{
    byte_vector run(rng() % (max + 1));
    for (auto &x : run)
        x = (uint8_t)rng();
    return run;
}

// A random code sequence; valid only (codes <= next_code, first codes
// literal) when corrupt is false. Ends after a code when clean_end.
lzw_stream_builder random_codes(std::mt19937 &rng, unsigned codes, bool corrupt, bool &clean_end)
{
    lzw_stream_builder b;
    const unsigned alphabet = 1 + rng() % 40;
    for (unsigned k = 0; k < codes; k++) {
        if (b.control_due()) {
            switch (rng() % 6) {
            case 0: b.restart(1 + rng() % 3); break;
            case 1: {
                std::vector<byte_vector> runs(1 + rng() % 3);
                for (auto &r : runs)
                    r = random_run(rng, rng() % 4 == 0 ? 3000 : 20);
                b.raw_runs(runs);
                break;
            }
            default: b.go_on(); break;
            }
            continue;
        }
        unsigned next = b.next_code();
        unsigned r = rng() % 100;
        if (b.first_pending())
            b.code(corrupt && r < 5 ? 256 + rng() % 256 : rng() % alphabet);
        else if (r < 20 || next == 256)
            b.code(rng() % alphabet);
        else if (r < 25)
            b.code(next);                                   // special
        else if (corrupt && r < 30 && next + 1 < (1u << b.width()))
            b.code(next + 1 + rng() % ((1u << b.width()) - next - 1));   // above next_code, in width bits
        else if (r < 70)
            b.code(next - 1 - rng() % (next - 256 < 30 ? next - 256 : 30));   // recent
        else
            b.code(256 + rng() % (next - 256));             // any known
    }
    clean_end = !b.control_due() && !b.first_pending();
    return b;
}

void mutate(std::mt19937 &rng, byte_vector &s)
{
    unsigned kinds = 1 + rng() % 4;
    for (unsigned k = 0; k < kinds && !s.empty(); k++) {
        switch (rng() % 6) {
        case 0: s[rng() % s.size()] ^= (uint8_t)(1u << (rng() % 8)); break;     // a bit
        case 1: s[rng() % s.size()] = (uint8_t)rng(); break;                    // a byte
        case 2: s.resize(rng() % s.size()); break;                              // cut
        case 3: {                                                               // insert
            byte_vector extra = random_run(rng, 8);
            s.insert(s.begin() + (long)(rng() % (s.size() + 1)), extra.begin(), extra.end());
            break;
        }
        case 4: {                                                               // splice a copy
            size_t from = rng() % s.size(), n = rng() % (s.size() - from + 1);
            byte_vector part(s.begin() + (long)from, s.begin() + (long)(from + n));
            s.insert(s.begin() + (long)(rng() % (s.size() + 1)), part.begin(), part.end());
            break;
        }
        default:
            for (int i = 0; i < 16; i++)
                s[rng() % s.size()] ^= (uint8_t)rng();
            break;
        }
    }
}

}  // namespace

TEST(expand_differential, random_bytes)
{
    std::mt19937 rng(1001);
    for (int i = 0; i < 300; i++) {
        byte_vector s = random_run(rng, i < 100 ? 64 : 6000);
        compare(s, "random bytes", i);
        if (HasFailure())
            return;
    }
}

// Code sequences from the builder, valid and with corrupt codes among them;
// where the builder's model knows the answer, the decoders must give it.
struct code_family {
    const char *name;
    uint32_t seed;
    int count;
    bool corrupt;                                         // random_codes' corrupt codes
    uint32_t (*length)(std::mt19937 &rng, int index);     // codes in stream index
};

TEST(expand_differential, code_sequences_match_the_model)
{
    const code_family families[] = {
        {"valid codes", 2002, 120, false,
         [](std::mt19937 &rng, int i) { return (uint32_t)(i < 60 ? rng() % 700 : rng() % 6000); }},
        {"corrupt codes", 3003, 150, true, [](std::mt19937 &rng, int) { return (uint32_t)(rng() % 4000); }},
    };
    for (const code_family &f : families) {
        std::mt19937 rng(f.seed);
        for (int i = 0; i < f.count; i++) {
            bool clean = false;
            const uint32_t length = f.length(rng, i);
            lzw_stream_builder b = random_codes(rng, length, f.corrupt, clean);
            expand_result r = compare(b.finish(), f.name, i);
            if (clean) {
                EXPECT_EQ(r.result, b.expected_result()) << f.name << " " << i;
                EXPECT_TRUE(r.output == b.expected()) << f.name << " " << i;
            }
            if (HasFailure())
                return;
        }
    }
}

TEST(expand_differential, mutated_valid_streams)
{
    std::mt19937 rng(4004);
    std::vector<byte_vector> valid;
    for (int i = 0; i < 12; i++) {
        bool clean = false;
        valid.push_back(random_codes(rng, 200 + rng() % 3000, false, clean).finish());
    }
    byte_vector text;
    for (int i = 0; i < 400; i++)
        for (char ch : std::string("line ") + std::to_string(i * 37 % 101) + " of some text\n")
            text.push_back((uint8_t)ch);
    valid.push_back(lzw_compress(text.data(), text.size()));
    byte_vector noise = random_run(rng, 5000);
    valid.push_back(lzw_compress(noise.data(), noise.size()));
    for (int i = 0; i < 400; i++) {
        byte_vector s = valid[rng() % valid.size()];
        mutate(rng, s);
        compare(s, "mutated", i);
        if (HasFailure())
            return;
    }
}

// The fuzz target's committed seeds (fuzz/seeds/decoders), replayed without
// a fuzz engine: the first byte picks a buffer size and a recorded size as
// in fuzz_decoders.cpp.
TEST(expand_differential, fuzz_seeds_replay)
{
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind('/')) + "/../fuzz/seeds/decoders";
    const std::vector<std::string> names = names_in(dir);
    ASSERT_FALSE(names.empty()) << dir;
    for (size_t i = 0; i < names.size(); i++) {
        std::ifstream f(dir + "/" + names[i], std::ios::binary);
        byte_vector input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (input.empty())
            continue;
        const byte_vector stream(input.begin() + 1, input.end());
        compare(stream, names[i].c_str(), (int)i);
        const unsigned extra = input[0] >> 6;
        if (extra == 1 || extra == 2) {
            const uint16_t kib[8] = {2, 3, 4, 5, 7, 16, 32, 63};
            expand_options bounded;
            bounded.output_limit = extra == 1 ? 100 + (uint32_t)(input.size() % 400)
                                              : 3000 + (uint32_t)(input.size() % 7) * 1024;
            const expand_result plain = expand_bytes(stream, expand_kind::plain, kib[input[0] & 7], bounded);
            for (expand_kind kind : {expand_kind::window, expand_kind::compact}) {
                const expand_result other = expand_bytes(stream, kind, kib[input[0] & 7], bounded);
                EXPECT_EQ(other.result, plain.result) << names[i];
                EXPECT_EQ(other.crc, plain.crc) << names[i];
                EXPECT_TRUE(other.output == plain.output) << names[i];
                EXPECT_EQ(other.progress, plain.progress) << names[i];
            }
        }
        if (HasFailure())
            return;
    }
}
