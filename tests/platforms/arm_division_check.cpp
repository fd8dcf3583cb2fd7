// arm_division_check.cpp - prints division_digest() as the ARMv6 stub's division helpers compute it (run under qemu)
#include <unistd.h>

#include "division_digest.h"

int main()
{
    uint64_t h = division_digest();
    char text[17];
    for (int i = 15; i >= 0; i--, h >>= 4)
        text[i] = "0123456789abcdef"[h & 15];
    text[16] = '\n';
    return write(1, text, sizeof text) == (ssize_t)sizeof text ? 0 : 1;
}
