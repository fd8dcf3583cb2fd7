// sha256.h - SHA-256 (FIPS 180-4) over a stream of bytes, for the content hashes of tree members
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t sha256_digest_size = 32;
inline constexpr size_t sha256_block_size = 64;

// The running hash: h is the chaining value, block holds the bytes of the
// block not yet complete (block_used of them, always below 64 between
// calls), total counts every byte hashed so far.
struct sha256_state {
    uint32_t h[8];
    uint64_t total;
    uint8_t block[sha256_block_size];
    uint32_t block_used;
};

void sha256_init(sha256_state *s);
void sha256_update(sha256_state *s, const uint8_t *data, size_t length);
// Pads, writes the digest (big-endian words) and leaves s to be initialised again.
void sha256_final(sha256_state *s, uint8_t digest[sha256_digest_size]);
