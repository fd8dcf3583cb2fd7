// extractor_image.h - the shipped extractor stub and the MS-DOS extractor, carried inside vrk
#pragma once

#include <stdint.h>

// Bytes and time come from extractor_image_data.cpp, which the build
// generates around the stub it has just made.
extern "C" const uint8_t extractor_image_start[];
extern "C" const uint8_t extractor_image_end[];
extern "C" const uint32_t extractor_image_time;

// The name under which a self-extracting file lists its own image. The
// extractor never creates a file from it.
inline constexpr char extractor_image_name[] = "VRKSFX";

// The MS-DOS extractor (VRKSFX.EXE), from dos_image_data.cpp.
extern "C" const uint8_t dos_image_start[];
extern "C" const uint8_t dos_image_end[];
extern "C" const uint32_t dos_image_time;
// Its name in the directory: the one the MS-DOS extractor takes for itself
// when it cannot find its own path.
inline constexpr char dos_image_name[] = "VRKSFX.EXE";

// Every image this vrk carries, one per target, from embedded_images.cpp,
// which the build generates around the stubs it made (the two above
// included).
struct embedded_image {
    const char *target;     // "linux-s390x", "windows-x86_64", "dos", ...
    const uint8_t *start;
    const uint8_t *end;
    const uint32_t *time;
};
extern const embedded_image embedded_images[];
extern const unsigned embedded_image_count;
