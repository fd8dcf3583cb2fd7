// format.h - the small printf-style formatter behind every message of the extractor
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Hands the formatted text to put in pieces. Knows %s %d %u %c %x %%, the
// '-' flag, a field width, and ignores an 'l' length (int and long both have
// 32 bits on every target). An unknown conversion is printed as it stands.
typedef void (*format_put)(void *context, const char *text, uint16_t length);
void format_message(format_put put, void *context, const char *format, va_list args);
