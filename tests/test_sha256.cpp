// test_sha256.cpp - the core's SHA-256 against the FIPS 180 examples, whole and fed in pieces
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sha256.h"

namespace {

// Checks the SHA-256 functions against known digests, compared as lower-case hex text. Each
// message in the table goes through init, update and final in several piece sizes, among them one
// less and one more than the 64-byte block, so a digest that depends on how the input was cut
// fails. The second test reuses one state after final.
std::string hex(const uint8_t *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // High four bits first, so 0xba becomes "ba", as the expected digests are written.
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Hashes message fed in pieces of at most piece bytes.
std::string digest_of(const std::string &message, size_t piece)
{
    sha256_state s;
    sha256_init(&s);
    // piece must not be 0, or at would never advance; an empty message gets no update call at all.
    for (size_t at = 0; at < message.size(); at += piece)
        sha256_update(&s, (const uint8_t *)message.data() + at, std::min(piece, message.size() - at));
    uint8_t d[sha256_digest_size];
    sha256_final(&s, d);
    return hex(d, sizeof d);
}

struct vector_case {
    std::string message;
    const char *digest;
};

TEST(Sha256, FipsExamplesWholeAndInPieces)
{
    const std::vector<vector_case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 896 bits: the padding takes a block of its own.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        for (size_t piece : {(size_t)1, (size_t)63, (size_t)64, (size_t)65, (size_t)4096, c.message.size() + 1}) {
            // One-byte pieces would take a million update calls for the longest message; the other
            // sizes still run on it.
            if (piece == 1 && c.message.size() > 100000)
                continue;
            EXPECT_EQ(digest_of(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
        }
}

TEST(Sha256, FinalLeavesTheStateReadyForAnotherMessage)
{
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, (const uint8_t *)"xyz", 3);
    uint8_t d[sha256_digest_size];
    sha256_final(&s, d);
    // No sha256_init in between: the digest matches "abc" alone only if final dropped "xyz" from
    // the state.
    sha256_update(&s, (const uint8_t *)"abc", 3);
    sha256_final(&s, d);
    EXPECT_EQ(hex(d, sizeof d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
