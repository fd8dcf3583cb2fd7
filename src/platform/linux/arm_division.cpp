// arm_division.cpp - the ARM EABI's integer division helpers, for the ARMv6 stub, which links no libgcc
//
// ARMv6 has no divide instruction: gcc calls __aeabi_uidiv and its kin for
// every `/` and `%` by a variable. libgcc has them, but the cross
// compiler's libgcc is built for ARMv7 Thumb-2 and dies with "Illegal
// instruction" on an ARM1176, so the ARMv6 stub links without it and
// brings these instead (a link that needs any other helper fails, which is
// how a new one would show). Built in ARM mode for ARMv6 only; the other
// CPUs divide in hardware or take libgcc's.
//
// Shift and subtract, one quotient bit a step from the divisor's highest
// set bit down: at most 32 (or 64) steps, and the extractor divides only
// outside its decoding loops (times, sizes, the progress line). No caller
// divides by zero; one that did would be a bug, so it traps.
#include <stdint.h>

static uint32_t divide_u32(uint32_t n, uint32_t d, uint32_t *remainder)
{
    if (d == 0)
        __builtin_trap();
    uint32_t q = 0;
    if (n >= d) {
        int shift = __builtin_clz(d) - __builtin_clz(n);  // d << shift has n's highest bit
        d <<= shift;
        for (; shift >= 0; shift--) {
            q <<= 1;
            if (n >= d) {
                n -= d;
                q |= 1;
            }
            d >>= 1;
        }
    }
    *remainder = n;
    return q;
}

static uint64_t divide_u64(uint64_t n, uint64_t d, uint64_t *remainder)
{
    if (d == 0)
        __builtin_trap();
    uint64_t q = 0;
    if (n >= d) {
        int shift = __builtin_clzll(d) - __builtin_clzll(n);
        d <<= shift;
        for (; shift >= 0; shift--) {
            q <<= 1;
            if (n >= d) {
                n -= d;
                q |= 1;
            }
            d >>= 1;
        }
    }
    *remainder = n;
    return q;
}

// The quotient rounds toward zero and the remainder takes the dividend's
// sign, as C's / and % do.
static uint32_t magnitude(int32_t v) { return v < 0 ? 0u - (uint32_t)v : (uint32_t)v; }

// The EABI returns a quotient and remainder pair in r0 and r1: the low and
// high halves of a 64-bit result.
static uint64_t pair(uint32_t quotient, uint32_t remainder) { return (uint64_t)remainder << 32 | quotient; }

static uint64_t divide_s32(int32_t n, int32_t d)
{
    uint32_t r;
    uint32_t q = divide_u32(magnitude(n), magnitude(d), &r);
    if ((n < 0) != (d < 0))
        q = 0u - q;
    if (n < 0)
        r = 0u - r;
    return pair(q, r);
}

extern "C" {

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d)
{
    uint32_t r;
    return divide_u32(n, d, &r);
}

uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d)
{
    uint32_t r;
    uint32_t q = divide_u32(n, d, &r);
    return pair(q, r);
}

int32_t __aeabi_idiv(int32_t n, int32_t d) { return (int32_t)(uint32_t)divide_s32(n, d); }

uint64_t __aeabi_idivmod(int32_t n, int32_t d) { return divide_s32(n, d); }

uint64_t vrk_uldivmod(uint64_t n, uint64_t d, uint64_t *remainder) { return divide_u64(n, d, remainder); }

// The quotient in r0:r1 and the remainder in r2:r3, which no C function
// returns: room for the remainder on the stack, then vrk_uldivmod with a
// pointer to it as its fifth argument (the arguments' registers r0 to r3
// are already n and d). The stack stays 8-byte aligned.
__attribute__((naked)) void __aeabi_uldivmod(void)
{
    asm volatile("push {r4, lr}\n\t"
                 "sub sp, sp, #16\n\t"
                 "add r4, sp, #8\n\t"
                 "str r4, [sp]\n\t"
                 "bl vrk_uldivmod\n\t"
                 "ldr r2, [sp, #8]\n\t"
                 "ldr r3, [sp, #12]\n\t"
                 "add sp, sp, #16\n\t"
                 "pop {r4, pc}\n\t");
}
}
