// crc16.cpp - CRC-16/ARC over near and far blocks: slicing-by-8, and carry-less folding on x86-64
#include "crc16.h"

#include "far.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

uint16_t crc16_update_sliced(uint16_t crc, const uint8_t *p, uint32_t n)
{
    const auto &t = crc16_slices.t;
    while (n >= 8) {
        // The low CRC byte meets the first data byte, the high one the second;
        // each of the eight bytes then travels 7..0 byte positions further.
        uint16_t a = (uint16_t)(crc ^ (p[0] | (p[1] << 8)));
        crc = (uint16_t)(t[7][a & 0xFF] ^ t[6][a >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^
                         t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = crc16_step(crc, *p++);
    return crc;
}

#if defined(__x86_64__)

// Carry-less folding. Take the bytes as one polynomial over GF(2), the
// first bit (bit 0 of the first byte) of highest degree; the CRC of a
// message M is then M(x) * x^16 mod P(x), read bit-reversed, with
// P = x^16 + x^15 + x^2 + 1 (0xA001 reversed). Two messages whose
// polynomials are congruent mod P have the same CRC (with initial 0), and
// leading zero bytes do not change it. So a block of 16 bytes S followed
// by 16 more bytes N may be replaced by the 16 bytes
//     N + S_high * (x^192 mod P) + S_low * (x^128 mod P),
// where S_high and S_low are S's first and last 8 bytes as polynomials of
// degree < 64: the product has degree < 80, so the sum is again 16 bytes,
// congruent to S * x^128 + N. Folding across d bits instead of 128 uses
// x^(d+64) and x^d. Loaded little-endian, a 16-byte block holds the
// coefficient of x^(127-i) in bit i, and pclmulqdq on two such bit-reversed
// 64-bit halves gives their product times x (bit k of the result holds
// x^(126-k)); the constants are therefore taken one degree lower.
namespace {

// x^n mod P, in the ordinary bit order (bit j is the coefficient of x^j).
constexpr uint32_t x_power_mod_p(unsigned n)
{
    uint32_t r = 1;
    for (unsigned i = 0; i < n; i++) {
        r <<= 1;
        if (r & 0x10000u)
            r ^= 0x18005u;
    }
    return r;
}

// A polynomial of degree < 16 as the bit-reversed 64-bit half of a block.
constexpr uint64_t reflected_64(uint32_t poly)
{
    uint64_t r = 0;
    for (unsigned j = 0; j < 16; j++)
        if (poly & (1u << j))
            r |= (uint64_t)1 << (63 - j);
    return r;
}

// The pair of constants that folds a block d bits further on.
struct fold_constants {
    uint64_t high;  // for the block's first 8 bytes: x^(d + 64 - 1) mod P
    uint64_t low;   // for its last 8 bytes: x^(d - 1) mod P
};
constexpr fold_constants fold_by(unsigned d)
{
    return {reflected_64(x_power_mod_p(d + 64 - 1)), reflected_64(x_power_mod_p(d - 1))};
}
constexpr fold_constants fold_128 = fold_by(128);   // to the next block
constexpr fold_constants fold_512 = fold_by(512);   // four blocks on: four lanes
static_assert(x_power_mod_p(16) == 0x8005u);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i block, __m128i constants)
{
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(high, low);
}

__attribute__((target("sse2"))) inline __m128i load_constants(fold_constants k)
{
    return _mm_set_epi64x((long long)k.low, (long long)k.high);
}

__attribute__((target("sse2"))) inline __m128i load_block(const uint8_t *p)
{
    return _mm_loadu_si128((const __m128i *)p);
}

}  // namespace

bool crc16_clmul_available(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

__attribute__((target("pclmul,sse2"))) uint16_t crc16_update_clmul(uint16_t crc, const uint8_t *p, uint32_t n)
{
    if (n < 64)
        return crc16_update_sliced(crc, p, n);
    // Four lanes of 16 bytes, 64 bytes apart, so that four folds run at
    // once; the initial CRC goes into the first two message bytes (a
    // reflected CRC without final XOR is linear in them).
    __m128i lane0 = _mm_xor_si128(load_block(p), _mm_cvtsi32_si128(crc));
    __m128i lane1 = load_block(p + 16);
    __m128i lane2 = load_block(p + 32);
    __m128i lane3 = load_block(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = load_constants(fold_512);
    while (n >= 64) {
        lane0 = _mm_xor_si128(fold(lane0, k512), load_block(p));
        lane1 = _mm_xor_si128(fold(lane1, k512), load_block(p + 16));
        lane2 = _mm_xor_si128(fold(lane2, k512), load_block(p + 32));
        lane3 = _mm_xor_si128(fold(lane3, k512), load_block(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 = load_constants(fold_128);
    __m128i acc = _mm_xor_si128(fold(lane0, k128), lane1);
    acc = _mm_xor_si128(fold(acc, k128), lane2);
    acc = _mm_xor_si128(fold(acc, k128), lane3);
    while (n >= 16) {
        acc = _mm_xor_si128(fold(acc, k128), load_block(p));
        p += 16;
        n -= 16;
    }
    // The 16 bytes left stand for everything so far.
    alignas(16) uint8_t rest[16];
    _mm_store_si128((__m128i *)rest, acc);
    return crc16_update_sliced(crc16_update_sliced(0, rest, 16), p, n);
}

#else

bool crc16_clmul_available(void) { return false; }

uint16_t crc16_update_clmul(uint16_t crc, const uint8_t *p, uint32_t n)
{
    return crc16_update_sliced(crc, p, n);
}

#endif

uint16_t crc16_update(uint16_t crc, const uint8_t *p, uint32_t n)
{
#if defined(__x86_64__)
    // 0 not yet asked, 1 without, 2 with carry-less multiply.
    static uint8_t clmul_state;
    if (clmul_state == 0)
        clmul_state = crc16_clmul_available() ? 2 : 1;
    if (clmul_state == 2)
        return crc16_update_clmul(crc, p, n);
#endif
    return crc16_update_sliced(crc, p, n);
}

uint16_t crc16_update_far(uint16_t crc, far_ptr data, uint16_t n)
{
    // Through a small near buffer, so that the far block gets the fast
    // loops too.
    uint8_t chunk[256];
    uint16_t done = 0;
    while (done < n) {
        uint16_t k = (uint16_t)(n - done < (int)sizeof chunk ? n - done : (int)sizeof chunk);
        far_to_near(chunk, data, done, k);
        crc = crc16_update(crc, chunk, k);
        done = (uint16_t)(done + k);
    }
    return crc;
}
