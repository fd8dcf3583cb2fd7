// division_digest.h - one number from many integer divisions, to compare the ARMv6 stub's division helpers with the host's
//
// arm_division_check.cpp prints it as the ARMv6 stub computes it (through
// src/platform/linux/arm_division.cpp, under qemu's ARM1176); the batch
// computes it on the host, with the compiler's own division, and the two
// must agree. Edge values (0, 1, the powers of two and their neighbours,
// the largest values and their negatives) against each other, then
// pseudo-random ones of every length.
#pragma once

#include <stdint.h>

namespace division_digest_detail {

// Each in a call of its own, so that the compiler divides by a value it
// cannot know (it turns a division by a constant into a multiplication).
__attribute__((noinline)) inline uint32_t u32_div(uint32_t a, uint32_t b) { return a / b; }
__attribute__((noinline)) inline uint32_t u32_mod(uint32_t a, uint32_t b) { return a % b; }
__attribute__((noinline)) inline int32_t s32_div(int32_t a, int32_t b) { return a / b; }
__attribute__((noinline)) inline int32_t s32_mod(int32_t a, int32_t b) { return a % b; }
__attribute__((noinline)) inline uint64_t u64_div(uint64_t a, uint64_t b) { return a / b; }
__attribute__((noinline)) inline uint64_t u64_mod(uint64_t a, uint64_t b) { return a % b; }

inline void mix(uint64_t &h, uint64_t v) { h = (h ^ v) * 0x100000001B3ull; }

inline void divide_all(uint64_t &h, uint32_t a, uint32_t b, uint64_t la, uint64_t lb)
{
    if (b != 0) {
        mix(h, u32_div(a, b));
        mix(h, u32_mod(a, b));
        int32_t sa = (int32_t)a, sb = (int32_t)b;
        if (!(sa == INT32_MIN && sb == -1)) {  // the one quotient that does not fit
            mix(h, (uint32_t)s32_div(sa, sb));
            mix(h, (uint32_t)s32_mod(sa, sb));
        }
    }
    if (lb != 0) {
        mix(h, u64_div(la, lb));
        mix(h, u64_mod(la, lb));
    }
}

}  // namespace division_digest_detail

inline uint64_t division_digest()
{
    using namespace division_digest_detail;
    static const uint32_t edges[] = {0,          1,          2,          3,          7,          10,
                                     0x7FFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
                                     0xFFFFFFFF, 1000000007, 86400,      0xFFFFFFF9};
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t a : edges)
        for (uint32_t b : edges) {
            uint64_t la = (uint64_t)a << 32 | b;
            divide_all(h, a, b, la, b);
            divide_all(h, a, b, la, la >> 7);
            divide_all(h, a, b, ~la, (uint64_t)b << 31 | a);
        }
    uint64_t s = 88172645463325252ull;  // xorshift64
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (int i = 0; i < 100000; i++) {
        uint64_t x = next() >> (next() % 64), y = next() >> (next() % 64);
        divide_all(h, (uint32_t)x, (uint32_t)y, x, y);
    }
    return h;
}
