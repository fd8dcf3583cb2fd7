// device_names.cpp - the MS-DOS device-name test, shared by the platform layers and the tool
#include "device_names.h"

#include <stddef.h>
#include <stdint.h>

#include "platform_config.h"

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

// The length of the name's part before its first dot, trailing blanks
// dropped: MS-DOS pads names with blanks to eight characters, so "CON " is CON.
static size_t base_length(const char *name)
{
    size_t base = 0;
    while (name[base] && name[base] != '.')
        base++;
    while (base > 0 && name[base - 1] == ' ')
        base--;
    return base;
}

bool is_dos_device_name(const char *name)
{
    size_t base = base_length(name);
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char *word : fixed)
        if (spells(name, base, word))
            return true;
    // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are plain names).
    return base == 4 && (spells(name, 3, "COM") || spells(name, 3, "LPT")) && name[3] >= '1' && name[3] <= '9';
}

// Not in the MS-DOS program, whose linker keeps every function it is given
// and which never meets a Windows name.
#ifndef PL_NO_FOLDER_TREES
bool is_windows_device_name(const char *name)
{
    if (is_dos_device_name(name))
        return true;
    size_t base = base_length(name);
    if (spells(name, base, "CONIN$") || spells(name, base, "CONOUT$"))
        return true;
    // COM and LPT with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3),
    // which Windows reads as those digits.
    const uint8_t *b = (const uint8_t *)name;
    return base == 5 && (spells(name, 3, "COM") || spells(name, 3, "LPT")) && b[3] == 0xC2 &&
           (b[4] == 0xB9 || b[4] == 0xB2 || b[4] == 0xB3);
}
#endif
