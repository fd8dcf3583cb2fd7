// platform_config.h - sizes and names that differ between platforms (Windows)
#pragma once

#include <stdint.h>

// Room for any path the extractor handles, in UTF-8: its own file, the
// current directory, a member's target path. Windows paths reach 32767
// UTF-16 units only with the \\?\ prefix, which the layer does not use.
inline constexpr uint16_t pl_path_max = 4096;
// The name the self-extracting file is told to have when it cannot find itself.
#define PL_FALLBACK_NAME "VRKSFX.EXE"
// The extractor reads vrk's extension block (tree members, LZMA).
inline constexpr bool pl_reads_extensions = true;
// A signed .EXE carries a certificate table behind the archive: the trailer
// search is measured from the table's start (find_trailer).
inline constexpr bool pl_reads_signed_images = true;
// What the core does otherwise for a tree member and the console here:
// every component of a tree's path passes the flat members' name rules
// (devices, a trailing dot or blank, '\\' and ':'), symbolic links are
// skipped with a warning, each file that replaces another is flushed by
// itself (no call syncs a whole volume for a plain user), and a padded
// field counts characters, not UTF-8 bytes (the console shows UTF-8).
#define PL_CHECKS_TREE_NAMES
#define PL_SKIPS_SYMLINKS
#define PL_SYNCS_EACH_FILE
#define PL_PADS_BY_CHARACTERS
