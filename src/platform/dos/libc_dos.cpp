// libc_dos.cpp - the C string and memory functions the extractor needs, on MS-DOS
//
// There is no C library in the MS-DOS build. The block moves use the string
// instructions; everything lives in the data segment, where DS = ES.
#include <stdint.h>
#include <string.h>

extern "C" {

void *memcpy(void *d, const void *s, size_t n)
{
    // The instruction advances both pointers and counts down to zero, so it works on copies and d
    // stays intact for the return.
    uint32_t di = (uint32_t)(uintptr_t)d, si = (uint32_t)(uintptr_t)s, count = n;
    asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(di), "+S"(si), "+c"(count) : : "memory");
    return d;
}

void *memmove(void *d, const void *s, size_t n)
{
    uint32_t di = (uint32_t)(uintptr_t)d, si = (uint32_t)(uintptr_t)s, count = n;
    // Copying upwards is wrong only when d starts inside the source: with si = 100 and n = 10, di
    // = 104 must go backwards, di = 110 need not. The n == 0 test keeps n - 1 below from wrapping.
    if (n == 0 || di <= si || di >= si + n) {
        asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(di), "+S"(si), "+c"(count) : : "memory");
    } else {
        di += n - 1;
        si += n - 1;
        // The direction flag must be clear again afterwards, because the other block moves here
        // count upwards.
        asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
                     : "+D"(di), "+S"(si), "+c"(count)
                     :
                     : "memory", "cc");
    }
    return d;
}

void *memset(void *d, int c, size_t n)
{
    uint32_t di = (uint32_t)(uintptr_t)d, count = n;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(di), "+c"(count) : "a"(c) : "memory");
    return d;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const uint8_t *p = (const uint8_t *)a, *q = (const uint8_t *)b;
    for (; n > 0; n--, p++, q++)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

size_t strlen(const char *s)
{
    const char *e = s;
    while (*e)
        e++;
    return (size_t)(e - s);
}

int strcmp(const char *a, const char *b)
{
    // Testing *a alone is enough: if b ends first, the bytes differ.
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (uint8_t)*a - (uint8_t)*b;
}

int strncmp(const char *a, const char *b, size_t n)
{
    for (; n > 0; n--, a++, b++) {
        if (*a != *b)
            return (uint8_t)*a - (uint8_t)*b;
        // Both strings ended together, so nothing past the NUL is compared.
        if (!*a)
            break;
    }
    return 0;
}

char *strcpy(char *d, const char *s)
{
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char *strncpy(char *d, const char *s, size_t n)
{
    size_t i = 0;
    for (; i < n && s[i]; i++)
        d[i] = s[i];
    // Pads a short s with zeros; with n or more characters in s, d gets no terminator.
    for (; i < n; i++)
        d[i] = 0;
    return d;
}

char *strcat(char *d, const char *s)
{
    strcpy(d + strlen(d), s);
    return d;
}

}  // extern "C"
