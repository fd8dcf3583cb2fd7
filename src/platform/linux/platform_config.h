// platform_config.h - sizes and names that differ between platforms (Linux)
#pragma once

#include <stdint.h>

// Room for any path the extractor handles: its own file, the current
// directory, a member's target path. Linux paths can be long.
inline constexpr uint16_t pl_path_max = 4096;
// The name the self-extracting file is told to have when it cannot find itself.
#define PL_FALLBACK_NAME "vrksfx"
// The extractor reads vrk's extension block (tree members, LZMA).
inline constexpr bool pl_reads_extensions = true;
