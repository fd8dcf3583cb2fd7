// content_hash.h - a 128-bit fingerprint of a byte stream, to tell whether two passes saw the same bytes
//
// The archiver reads a member once to compress it and sees it again when
// the extractor's decoder turns the stream back into bytes; neither pass
// keeps the bytes, so the two compare fingerprints (and lengths). Two
// independent 64-bit multiply-xorshift lanes over 8-byte words: not a
// cryptographic hash, but a compressor fault that changes bytes and keeps
// the length and 128 such bits would be a coincidence of 2^-128. The result
// does not depend on how the stream is cut into pieces.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

class content_hash {
public:
    void update(const uint8_t *p, size_t n)
    {
        count_ += n;
        if (tail_n_ != 0) {
            while (n > 0 && tail_n_ < 8) {
                tail_[tail_n_++] = *p++;
                n--;
            }
            if (tail_n_ < 8)
                return;
            mix(word(tail_));
            tail_n_ = 0;
        }
        for (; n >= 8; p += 8, n -= 8)
            mix(word(p));
        memcpy(tail_, p, n);
        tail_n_ = (unsigned)n;
    }

    // The fingerprint of everything given so far (the state is unchanged).
    struct value {
        uint64_t a, b, count;
        bool operator==(const value &) const = default;
    };
    value result() const
    {
        content_hash h = *this;
        uint8_t last[8] = {};
        memcpy(last, tail_, tail_n_);
        h.mix(word(last) ^ (uint64_t)tail_n_ << 56);
        h.mix(count_);
        return {finish(h.a_), finish(h.b_), count_};
    }

private:
    static uint64_t word(const uint8_t *p)
    {
        uint64_t w;
        memcpy(&w, p, 8);
        return w;
    }
    void mix(uint64_t w)
    {
        a_ = (a_ ^ w) * 0x9E3779B97F4A7C15u;
        a_ ^= a_ >> 32;
        b_ = (b_ + w) * 0xC2B2AE3D27D4EB4Fu;
        b_ ^= b_ >> 29;
    }
    static uint64_t finish(uint64_t x)
    {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDu;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53u;
        return x ^ x >> 33;
    }

    uint64_t a_ = 0x243F6A8885A308D3u, b_ = 0x13198A2E03707344u;
    uint64_t count_ = 0;
    uint8_t tail_[8] = {};
    unsigned tail_n_ = 0;
};
