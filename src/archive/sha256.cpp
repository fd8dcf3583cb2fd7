// sha256.cpp - SHA-256 (FIPS 180-4): one plain compression function, small over fast
//
// The hash checks the files of tree members as they come out of the
// decoder. A plain rolled loop (1.4 KB of code at -Os) keeps the extractor
// small: about 150 MB/s at -Os on x86-64 (1 MiB blocks, a loaded machine),
// where shifting the eight working words with memmove gave 78 MB/s and -O2
// gives about 195 MB/s.
#include "sha256.h"

#include <string.h>

// The writer may build this file without a platform layer beside it.
#if __has_include("platform_config.h")
#include "platform_config.h"
#endif

// The MS-DOS extractor never unpacks a tree, so it needs no hash (platform_config.h).
#ifndef PL_NO_FOLDER_TREES

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
static const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
static const uint32_t initial_hash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

static inline uint32_t rotate_right(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

static void compress_block(uint32_t h[8], const uint8_t *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
               (uint32_t)p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        // a..h of the standard's round, with k for h.
        uint32_t t1 = k + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + w[i];
        uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void sha256_init(sha256_state *s)
{
    memcpy(s->h, initial_hash, sizeof s->h);
    s->total = 0;
    s->block_used = 0;
}

void sha256_update(sha256_state *s, const uint8_t *data, size_t length)
{
    s->total += length;
    while (length > 0) {
        // Whole blocks straight from the data, without the copy.
        if (s->block_used == 0 && length >= sha256_block_size) {
            compress_block(s->h, data);
            data += sha256_block_size;
            length -= sha256_block_size;
            continue;
        }
        size_t n = sha256_block_size - s->block_used;
        if (n > length)
            n = length;
        memcpy(s->block + s->block_used, data, n);
        s->block_used += (uint32_t)n;
        data += n;
        length -= n;
        if (s->block_used == sha256_block_size) {
            compress_block(s->h, s->block);
            s->block_used = 0;
        }
    }
}

void sha256_final(sha256_state *s, uint8_t digest[sha256_digest_size])
{
    uint64_t bits = s->total * 8;
    // A one bit, zeros to 56 bytes into a block, then the length in bits, big-endian.
    static const uint8_t one_bit = 0x80;
    static const uint8_t zero[sha256_block_size] = {0};
    sha256_update(s, &one_bit, 1);
    uint32_t fill = (uint32_t)((sha256_block_size + 56 - s->block_used) % sha256_block_size);
    sha256_update(s, zero, fill);
    uint8_t length_field[8];
    for (int i = 0; i < 8; i++)
        length_field[i] = (uint8_t)(bits >> (56 - 8 * i));
    sha256_update(s, length_field, 8);
    for (int i = 0; i < 8; i++) {
        digest[4 * i] = (uint8_t)(s->h[i] >> 24);
        digest[4 * i + 1] = (uint8_t)(s->h[i] >> 16);
        digest[4 * i + 2] = (uint8_t)(s->h[i] >> 8);
        digest[4 * i + 3] = (uint8_t)s->h[i];
    }
    sha256_init(s);
}

#endif  // PL_NO_FOLDER_TREES
