// string.h - the few C string and memory functions the extractor uses, for the MS-DOS build
//
// The MS-DOS build has no C library: these are declared here and defined in
// libc_dos.cpp. The compiler also emits calls to memcpy, memset and memmove
// for plain structure copies and clears.
#pragma once

#include <stddef.h>

extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
}
