// unique_name.cpp - a name no file has yet, from a seed the layer draws from its clocks
#include "unique_name.h"

#include "platform.h"

int unique_name_from_seed(char *name, uint16_t at, uint64_t seed)
{
    static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int attempt = 0; attempt < 100; attempt++) {
        // splitmix64: a fresh, well-spread value per attempt
        seed += 0x9E3779B97F4A7C15ull;
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int i = 0; i < 6; i++) {
            name[at + i] = symbols[z % 36];
            z /= 36;
        }
        if (!pl_exists(name))
            return 0;
    }
    return -1;
}
