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
// A Linux stub is an ELF program and is never signed as a Windows one, so
// it leaves the certificate table out of its trailer search (the stubs
// keep to a size budget). The glibc build of the core, with which vrk
// reads every archive, defines VRK_READS_SIGNED_IMAGES (CMakeLists.txt):
// vrk finds the archive in a signed Windows file on any machine.
#ifdef VRK_READS_SIGNED_IMAGES
inline constexpr bool pl_reads_signed_images = true;
#else
inline constexpr bool pl_reads_signed_images = false;
#endif
