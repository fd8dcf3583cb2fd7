// unique_name.h - a name no file has yet, for the layers with 64-bit arithmetic (Linux, Windows)
#pragma once

#include <stdint.h>

// Writes six letters and digits at name[at] (where the name holds six
// placeholders), drawn from seed, until the name is one that no file
// has; 0, or -1 after 100 names that all exist.
int unique_name_from_seed(char *name, uint16_t at, uint64_t seed);
