// decoder_agreement.cpp - the three method 1 decoders held equal on one stream, for the expander's tests
#include "decoder_agreement.h"

#include <gtest/gtest.h>

#include "expand.h"
#include "layout.h"

// Expands the stream with the plain decoder once per buffer size and compares the compact and pass
// runs with it. The pass's runs are also chained through last, each compared with the one at the
// size before. The EXPECT macros record a failure and go on, so one call can report several
// mismatches. An empty kibs checks nothing and returns a zeroed result.
expand_result expect_decoders_agree(const std::vector<uint8_t> &stream, const std::vector<uint16_t> &kibs,
                                    const std::string &what)
{
    expand_result last{};
    // Keeps the first size from being compared with the zeroed last, which no decoder produced.
    bool have_last = false;
    for (uint16_t kib : kibs) {
        const std::string at = what + ", io buffers of " + std::to_string(kib) + " KiB";
        const expand_result plain = expand_bytes(stream, expand_kind::plain, kib);
        for (expand_kind kind : {expand_kind::compact, expand_kind::pass}) {
            const expand_result other = expand_bytes(stream, kind, kib);
            const char *name = kind == expand_kind::compact ? "compact: " : "pass: ";
            EXPECT_EQ(plain.result, other.result) << name << at;
            EXPECT_EQ(plain.crc, other.crc) << name << at;
            EXPECT_TRUE(plain.output == other.output) << name << at;
            EXPECT_EQ(plain.progress, other.progress) << name << at;
            // Compact has no further checks: the ones below follow the pass alone from size to
            // size.
            if (kind != expand_kind::pass)
                continue;
            if (have_last) {
                EXPECT_EQ(last.result, other.result) << "the result depends on the buffer size: " << at;
                EXPECT_TRUE(last.output == other.output) << "the output depends on the buffer size: " << at;
                EXPECT_EQ(last.progress, other.progress) << "the progress depends on the buffer size: " << at;
            }
            if (other.result == expand_done) {
                EXPECT_EQ(other.crc, crc16_of_bytes(stream)) << at;
            }
            last = other;
            have_last = true;
        }
    }
    return last;
}
