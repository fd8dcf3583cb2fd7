// extractor_image.h - the shipped extractor stub, carried inside vrk
#pragma once

#include <stdint.h>

#include <vector>

// Bytes and time come from extractor_image_data.cpp, which the build
// generates around the stub it has just made.
extern "C" const uint8_t extractor_image_start[];
extern "C" const uint8_t extractor_image_end[];
extern "C" const uint32_t extractor_image_time;

// The name under which a self-extracting file lists its own image. The
// extractor never creates a file from it.
inline constexpr char extractor_image_name[] = "VRKSFX";
