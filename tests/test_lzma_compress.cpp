// test_lzma_compress.cpp - the method 3 compressor: its header, its dictionary rule, round trips through liblzma's decoder
#include <gtest/gtest.h>

#include <lzma.h>
#include <string.h>

#include <string>
#include <vector>

#include "lzma_compress.h"
#include "stream_pieces.h"

namespace {

using bytes = std::vector<uint8_t>;

// A 64-bit linear congruential generator, so a given seed yields the same bytes on each run.
// alphabet sets the number of distinct values, 1 to 256: zero would divide by zero, and fewer
// symbols make the data more compressible.
bytes seeded_bytes(size_t n, uint64_t seed, unsigned alphabet)
{
    bytes out(n);
    for (auto &b : out) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        // The low bits of a generator modulo a power of two repeat after short periods, so the
        // byte is drawn from bit 33 upwards.
        b = (uint8_t)((seed >> 33) % alphabet);
    }
    return out;
}

// Reads a little-endian 32-bit value without a bounds check: the caller makes sure that at + 3
// lies inside s. The casts come before the shifts so that a high byte cannot overflow int.
uint32_t le32(const bytes &s, size_t at)
{
    return (uint32_t)s[at] | (uint32_t)s[at + 1] << 8 | (uint32_t)s[at + 2] << 16 | (uint32_t)s[at + 3] << 24;
}

// liblzma's raw decoder on stream (header parsed here), told the expanded
// size, with the end marker forbidden: what an extractor given the entry's
// size must be able to do. Fails the test on any error.
bytes reference_expand(const bytes &stream, size_t expanded_size)
{
    EXPECT_GE(stream.size(), lzma_header_size);
    // EXPECT_GE records the failure but carries on, and ASSERT cannot be used in a function that
    // returns a value, so this return keeps the header reads below in bounds.
    if (stream.size() < lzma_header_size)
        return {};
    lzma_options_lzma o{};
    const unsigned props = stream[0];
    // Undoes (pb * 5 + lp) * 9 + lc. For 0x5D = 93: 93 % 9 gives lc 3, 93 / 9 = 10 and 10 % 5
    // gives lp 0, 93 / 45 gives pb 2.
    o.lc = props % 9;
    o.lp = props / 9 % 5;
    o.pb = props / 45;
    o.dict_size = le32(stream, 1);
    // Without LZMA_LZMA1EXT_ALLOW_EOPM set here, the decoder treats an end marker as an error and
    // ends by the size set on the next line.
    o.ext_flags = 0;
    lzma_set_ext_size(o, expanded_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&z, filters), LZMA_OK);
    bytes out(expanded_size + 1);   // room for one byte too many
    z.next_in = stream.data() + lzma_header_size;
    z.avail_in = stream.size() - lzma_header_size;
    z.next_out = out.data();
    z.avail_out = out.size();
    const lzma_ret r = lzma_code(&z, LZMA_FINISH);
    EXPECT_EQ(r, LZMA_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the data";
    // avail_out is what the decoder left unused, so this keeps exactly the bytes it wrote, and a
    // wrong length shows up in the caller's comparison.
    out.resize(out.size() - z.avail_out);
    lzma_end(&z);
    return out;
}

TEST(lzma_compress, dictionary_fits_the_member)
{
    // The wanted size is the smallest 2^k or 3 * 2^k that holds n, kept between 4 KiB and the cap.
    // For 100000, 98304 (3 * 32768) is too small, so 131072 is next. The rows of 2^40 also catch a
    // length cut to 32 bits, which would come out as 4096.
    struct {
        uint64_t n;
        uint32_t cap;
        uint32_t want;
    } cases[] = {
        {0, lzma_max_dictionary, 4096},
        {1, lzma_max_dictionary, 4096},
        {4096, lzma_max_dictionary, 4096},
        {4097, lzma_max_dictionary, 6144},
        {6144, lzma_max_dictionary, 6144},
        {6145, lzma_max_dictionary, 8192},
        {100000, lzma_max_dictionary, 131072},
        {(3u << 20) - 1, lzma_max_dictionary, 3u << 20},
        {(3u << 20) + 1, lzma_max_dictionary, 4u << 20},
        {(48u << 20) + 1, lzma_max_dictionary, 64u << 20},
        {uint64_t(1) << 40, lzma_max_dictionary, 64u << 20},
        {uint64_t(1) << 40, 0xFFFFFFFFu, 64u << 20},    // the cap is at most 64 MiB
        {1u << 20, 65536, 65536},                        // the MS-DOS case
        {1u << 20, 100, 4096},                           // the cap is at least 4 KiB
        {50000, 65536, 65536},
        {40000, 65536, 49152},                           // below the cap the member decides
    };
    for (const auto &c : cases)
        EXPECT_EQ(lzma_dictionary_size(c.n, c.cap), c.want) << "n " << c.n << " cap " << c.cap;
}

TEST(lzma_compress, header_holds_properties_and_dictionary)
{
    // 16384 is too small for 20000 bytes and 24576 is the next step, so a cap of 8192 changes the
    // dictionary while one of 65536 does not.
    const bytes data = seeded_bytes(20000, 7, 16);   // a dictionary of 24576 bytes (3 * 8 KiB) holds it
    struct {
        unsigned lc, lp, pb;
        uint32_t cap;
        uint8_t props;
        uint32_t dictionary;
    } cases[] = {
        {3, 0, 2, lzma_max_dictionary, 0x5D, 24576},   // the preset's: (2*5+0)*9+3 = 93
        {0, 0, 0, lzma_max_dictionary, 0, 24576},
        {4, 0, 4, 8192, (4 * 5 + 0) * 9 + 4, 8192},
        {0, 4, 0, lzma_max_dictionary, 4 * 9, 24576},
        {1, 3, 1, 65536, (1 * 5 + 3) * 9 + 1, 24576},
    };
    for (const auto &c : cases) {
        lzma_settings s;
        s.lc = c.lc;
        s.lp = c.lp;
        s.pb = c.pb;
        s.dictionary_cap = c.cap;
        EXPECT_EQ(lzma_properties_byte(s), c.props);
        const bytes stream = lzma_compress(data.data(), data.size(), s);
        // Must stop the test here when it fails, since the next lines index into the header.
        ASSERT_GE(stream.size(), lzma_header_size);
        EXPECT_EQ(stream[0], c.props);
        EXPECT_EQ(le32(stream, 1), c.dictionary);
        // The decoder is set up from the header alone, so this also proves that the header
        // describes the coding that follows. In the 8192 row the data is longer than the
        // dictionary, so a match reaching back too far would fail here.
        EXPECT_EQ(reference_expand(stream, data.size()), data) << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb;
    }
}

TEST(lzma_compress, settings_out_of_range_are_refused)
{
    // Each row breaks one limit and leaves the other fields at their defaults. The second has lc
    // and lp that are acceptable singly but add up to 5.
    const lzma_settings bad[] = {
        {.lc = 5, .lp = 0},
        {.lc = 3, .lp = 2},   // lc + lp > 4
        {.pb = 5},
        {.preset = 10},
    };
    for (const auto &s : bad) {
        counting_input in(bytes{});
        collecting_output out;
        EXPECT_EQ(lzma_compress_stream(in, 0, out, s), lzma_status::bad_settings);
        // The whole-buffer call has no status to return and reports refusal as an empty vector.
        // That cannot be mistaken for success, as even empty input yields a header and flush
        // bytes.
        EXPECT_TRUE(lzma_compress(nullptr, 0, s).empty());
    }
}

TEST(lzma_compress, round_trips_through_liblzma)
{
    struct {
        const char *what;
        bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0, 0xFF}},
        {"a run", bytes(100000, 'x')},
        {"few symbols", seeded_bytes(300000, 1, 4)},
        {"random", seeded_bytes(70000, 2, 256)},
        {"past several input pieces", seeded_bytes(1 << 20, 3, 40)},
    };
    for (const auto &c : cases) {
        counting_input in(c.data);
        collecting_output out;
        ASSERT_EQ(lzma_compress_stream(in, c.data.size(), out, {}), lzma_status::done) << c.what;
        // The input must be read to its end, in pieces of at most 64 KiB, and the output handed
        // over in pieces no larger. The 1 MiB case therefore needs at least 16 reads.
        EXPECT_EQ(in.at, c.data.size()) << c.what;
        EXPECT_LE(in.largest, 64u * 1024) << c.what;
        EXPECT_LE(out.largest, 64u * 1024) << c.what;
        // Both entry points must give identical bytes, so the way the input is cut into pieces
        // must not influence the coding.
        EXPECT_EQ(out.all, lzma_compress(c.data.data(), c.data.size())) << c.what;
        EXPECT_EQ(reference_expand(out.all, c.data.size()), c.data) << c.what;
    }
}

// The end marker is left out: the stream of the empty input is the header
// and the range coder's 5 flush bytes, and liblzma's own encoder with a
// marker makes a longer stream of the same data.
TEST(lzma_compress, no_end_marker)
{
    EXPECT_EQ(lzma_compress(nullptr, 0).size(), lzma_header_size + 5);
    const bytes data = seeded_bytes(50000, 4, 8);
    const bytes ours = lzma_compress(data.data(), data.size());
    lzma_options_lzma o;
    // lzma_lzma_preset returns true on failure, hence ASSERT_FALSE. The preset and dictionary must
    // match those of lzma_compress's defaults, or the two codings would differ long before their
    // ends.
    ASSERT_FALSE(lzma_lzma_preset(&o, 9 | LZMA_PRESET_EXTREME));
    o.dict_size = lzma_dictionary_size(data.size(), lzma_max_dictionary);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    bytes marked(data.size() + 1024);
    size_t marked_size = 0;
    // The raw encoder writes no header, which is why the comparisons below skip lzma_header_size
    // bytes of ours.
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), marked.data(), &marked_size,
                                     marked.size()),
              LZMA_OK);
    EXPECT_GE(marked_size, ours.size() - lzma_header_size + 5);
    // The last 8 bytes are left out because the marker is coded before the range coder is flushed,
    // which changes the final bytes.
    EXPECT_TRUE(std::equal(ours.begin() + lzma_header_size, ours.end() - 8, marked.begin()))
        << "the same coding up to the last bytes";
}

TEST(lzma_compress, smallest_form_prefers_method_1_and_stores_what_does_not_shrink)
{
    // A compressed form must be strictly smaller than n, otherwise the member is stored, and on a
    // tie between the two lzw wins. Empty input is stored too, as 0 is not less than 0.
    struct {
        uint64_t n, lzw, lzma;
        member_form want;
    } cases[] = {
        {100, 60, 50, member_form::lzma},
        {100, 50, 60, member_form::lzw},
        {100, 50, 50, member_form::lzw},
        {100, 100, 99, member_form::lzma},
        {100, 99, 100, member_form::lzw},
        {100, 100, 100, member_form::stored},
        {100, 120, 105, member_form::stored},
        {0, 0, 10, member_form::stored},
    };
    for (const auto &c : cases)
        EXPECT_EQ(smallest_form(c.n, c.lzw, c.lzma), c.want) << c.n << " " << c.lzw << " " << c.lzma;

    // Twelve evenly spread symbols carry about 3.6 bits per byte, so this shrinks well. The
    // 256-symbol noise below cannot shrink, and its result must be the input bytes unchanged, with
    // no header.
    const bytes text = seeded_bytes(200000, 5, 12);
    const member_choice t = compress_smallest(text.data(), text.size());
    EXPECT_EQ(t.form, member_form::lzma);
    EXPECT_EQ(reference_expand(t.bytes, text.size()), text);
    const bytes noise = seeded_bytes(5000, 6, 256);
    const member_choice r = compress_smallest(noise.data(), noise.size());
    EXPECT_EQ(r.form, member_form::stored);
    EXPECT_EQ(r.bytes, noise);
}

}  // namespace
