// platform_config.h - sizes and names that differ between platforms (MS-DOS)
#pragma once

#include <stdint.h>

// MS-DOS paths: a drive, a colon, a backslash and at most 64 characters of
// directories, plus a file name; 100 bytes hold any of them with room.
inline constexpr uint16_t pl_path_max = 100;
// The name the self-extracting file is told to have when it cannot find itself.
#define PL_FALLBACK_NAME "VRKSFX.EXE"
// The data segment is 64 KiB: no room for the expander's window and
// records beside the tables (expand_window.cpp); the compact decoder runs.
#define PL_SMALL_DATA_SEGMENT 1
// The MS-DOS extractor knows only the format: it skips the bytes of vrk's
// extension block as any such reader does, so that a tree member comes out
// as its plain tar file and an LZMA member is an unknown method (no room
// in 64 KiB of data for a dictionary of any use).
inline constexpr bool pl_reads_extensions = false;
// Since it never meets a tree member, the tree walker and the unpacker
// compile to stubs, SHA-256 to nothing, and this layer has none of the
// folder-tree calls of platform.h.
#define PL_NO_FOLDER_TREES 1
// An MS-DOS program carries no PE header, so never a certificate table:
// the trailer search is measured from the file's end alone.
inline constexpr bool pl_reads_signed_images = false;
