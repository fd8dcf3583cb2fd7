// lzw_compress.h - the method 1 compressor: greedy LZW with control points, restarts and raw runs
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The method 1 stream for data[0..n). The expander turns it back into
// exactly these bytes. Callers store the member instead (method 2) when the
// stream is not smaller than n.
std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n);
