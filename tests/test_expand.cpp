// test_expand.cpp - the code reader's edge cases and crafted method 1 streams through both decoders
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "expand_harness.h"

namespace {

using stream_bytes = std::vector<uint8_t>;

std::vector<uint8_t> text_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Both decoders on stream; they must agree on everything. Returns the fast one's result.
expand_result run_both(const stream_bytes &stream, uint16_t kib = 63)
{
    expand_result plain = expand_bytes(stream, expand_kind::plain, kib);
    expand_result fast = expand_bytes(stream, expand_kind::fast, kib);
    EXPECT_EQ(plain.output, fast.output) << "kib " << kib;
    EXPECT_EQ(plain.result, fast.result) << "kib " << kib;
    EXPECT_EQ(plain.crc, fast.crc) << "kib " << kib;
    EXPECT_EQ(plain.progress, fast.progress) << "kib " << kib;
    return fast;
}

// 9-bit codes, then the end of the data.
stream_bytes codes9(std::initializer_list<unsigned> codes)
{
    bit_writer w;
    for (unsigned c : codes)
        w.put(c, 9);   // code
    return w.finish();
}

}  // namespace

TEST(expand_stream, abababa)
{
    expand_result r = run_both(codes9({65, 66, 256, 258}));
    EXPECT_EQ(r.output, text_bytes("ABABABA"));
    EXPECT_EQ(r.result, 0);
}

TEST(expand_stream, empty_stream)
{
    expand_result r = run_both({});
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.crc, 0);
    EXPECT_EQ(r.progress, "");
}

TEST(expand_stream, cycle_through_known_code)
{
    expand_result r = run_both(codes9({65, 257, 66, 257}));
    EXPECT_EQ(r.output, text_bytes("AAAB"));
    EXPECT_EQ(r.result, -1);
}
