// format.cpp - printf-style formatting without the C library's printf
#include "format.h"

#include "platform.h"

#include <string.h>

// A zero or negative count writes nothing, so callers may pass width - length unchecked. Longer
// padding goes out in pieces of at most 16: a count of 40 becomes 16, 16 and 8.
static void put_padding(format_put put, void *context, int count)
{
    static const char blanks[] = "                ";
    while (count > 0) {
        int n = count < 16 ? count : 16;
        put(context, blanks, (uint16_t)n);
        count -= n;
    }
}

// The width is a minimum: text longer than it is written whole, since the padding count then turns
// negative.
static void put_field(format_put put, void *context, const char *text, uint16_t length,
                      int width, bool left)
{
    if (!left)
        put_padding(put, context, width - length);
    put(context, text, length);
    if (left)
        put_padding(put, context, width - length);
}

void format_message(format_put put, void *context, const char *format, va_list args)
{
    const char *p = format;
    while (*p) {
        const char *run = p;
        while (*p && *p != '%')
            p++;
        if (p > run)
            put(context, run, (uint16_t)(p - run));
        if (!*p)
            break;
        // Keeps the address of the '%', so that an unknown conversion can be echoed with its flag
        // and width.
        const char *conversion = p++;
        bool left = false;
        int width = 0;
        if (*p == '-') {
            left = true;
            p++;
        }
        // A leading 0 is just another digit here: %05d pads with blanks to width 5.
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        if (*p == 'l')
            p++;
        // Filled from the end backwards, without a terminator. The longest result, "-2147483648",
        // takes 11 of the 12 bytes.
        char digits[12];
        char *end = digits + sizeof digits;
        char *d = end;
        switch (*p) {
        case 's': {
            const char *s = va_arg(args, const char *);
            if (!s)
                s = "(null)";
            uint16_t length = (uint16_t)strlen(s);
#ifdef PL_PADS_BY_CHARACTERS
            // A console that shows UTF-8 takes a character's continuation
            // bytes for no column: the padding counts characters.
            int shown = length;
            for (const char *c = s; *c; c++)
                shown -= ((uint8_t)*c & 0xC0) == 0x80;
            // With 5 bytes that show as 4 characters, a width of 6 becomes 7, and put_field, which
            // subtracts bytes, still adds 2 blanks.
            width += length - shown;
#endif
            put_field(put, context, s, length, width, left);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            put_field(put, context, &c, 1, width, left);
            break;
        }
        case 'd':
        case 'u':
        case 'x': {
            int value = va_arg(args, int);
            bool negative = *p == 'd' && value < 0;
            // Unsigned arithmetic: the most negative value has no positive twin.
            uint32_t v = negative ? 0u - (uint32_t)value : (uint32_t)value;
            uint32_t base = *p == 'x' ? 16 : 10;
            // The test comes last so that 0 still yields one digit. For -42 the loop stores '2',
            // then '4' before it; the sign follows in front.
            do {
                *--d = "0123456789abcdef"[v % base];
                v /= base;
            } while (v);
            if (negative)
                *--d = '-';
            put_field(put, context, d, (uint16_t)(end - d), width, left);
            break;
        }
        case '%':
            put(context, "%", 1);
            break;
        default:
            // Not a conversion this formatter knows: show it as written.
            if (!*p) {
                // The format ended inside a conversion: p is on the terminator, and the p++ below
                // would step past it.
                put(context, conversion, (uint16_t)(p - conversion));
                return;
            }
            // No argument is consumed, so later conversions still match theirs.
            put(context, conversion, (uint16_t)(p + 1 - conversion));
            break;
        }
        p++;
    }
}

// The variadic front of each layer's pl_vprint.
void pl_print(pl_stream *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    pl_vprint(s, format, args);
    va_end(args);
}
