// device_names.cpp - the MS-DOS device-name test, shared by the platform layers and the tool
#include "device_names.h"

#include <stddef.h>

static char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Whether the first length characters of name spell word, without case.
static bool spells(const char *name, size_t length, const char *word)
{
    size_t i = 0;
    for (; i < length && word[i]; i++)
        if (upper_ascii(name[i]) != word[i])
            return false;
    return i == length && word[i] == 0;
}

bool is_dos_device_name(const char *name)
{
    size_t base = 0;
    while (name[base] && name[base] != '.')
        base++;
    // MS-DOS pads names with blanks to eight characters, so "CON " is CON.
    while (base > 0 && name[base - 1] == ' ')
        base--;
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char *word : fixed)
        if (spells(name, base, word))
            return true;
    // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are plain names).
    return base == 4 && (spells(name, 3, "COM") || spells(name, 3, "LPT")) && name[3] >= '1' && name[3] <= '9';
}
