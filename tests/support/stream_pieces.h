// stream_pieces.h - a compressor's input and output for tests, which count the largest piece asked for or given
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "files.h"
#include "lzw_compress.h"

// The data in order, checking that the compressor never asks for more than
// there is and counting the largest read.
struct counting_input final : lzw_input {
    const bytes &data;
    size_t at = 0, largest = 0;
    explicit counting_input(const bytes &d) : data(d) {}
    void read(uint8_t *to, size_t n) override
    {
        ASSERT_LE(at + n, data.size());
        memcpy(to, data.data() + at, n);
        at += n;
        largest = std::max(largest, n);
    }
};

// Everything written, and the largest write.
struct collecting_output final : lzw_output {
    bytes all;
    size_t largest = 0;
    void write(const uint8_t *from, size_t n) override
    {
        all.insert(all.end(), from, from + n);
        largest = std::max(largest, n);
    }
};
