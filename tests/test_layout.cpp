// test_layout.cpp - the archive records pinned byte for byte, and the CRC's check value
#include <gtest/gtest.h>

#include <vector>

#include "crc16.h"
#include "files.h"

// Written out by hand from the format, so that the writer and the reader
// cannot share one misreading of it.
TEST(layout, trailer_bytes_are_pinned)
{
    trailer_fields t;
    t.archive_time = 0x11223344;
    t.entry_count = 3;
    const bytes expected = {
        0x1B, 0x00,                                      // trailer size 27
        0x22,                                            // entry size 34
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // reserved
        0x44, 0x33, 0x22, 0x11,                          // archive time
        0x03, 0x00, 0x00, 0x00,                          // entry count
        'V', 'R', 'K'};
    EXPECT_EQ(encode_trailer(t), expected);
}

TEST(layout, entry_bytes_are_pinned)
{
    entry_fields e;
    e.name = "README.TXT";
    e.expanded_size = 0x01020304;
    e.time = 0x5F5E0FF1;
    e.stored_size = 0x00000A0B;
    e.position = 0x00012345;
    e.method = 0x21;
    e.crc = 0xBB3D;
    e.name_tail = 0xEE;
    const bytes expected = {
        'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0x00, 0xEE, 0xEE,  // name, NUL, tail
        0x04, 0x03, 0x02, 0x01,                                              // expanded size
        0xF1, 0x0F, 0x5E, 0x5F,                                              // time
        0x0B, 0x0A, 0x00, 0x00,                                              // stored size
        0x45, 0x23, 0x01, 0x00,                                              // position
        0x21,                                                                // method
        0x00, 0x00,                                                          // reserved
        0x3D, 0xBB};                                                         // CRC
    EXPECT_EQ(encode_entry(e), expected);
}

TEST(layout, crc16_arc)
{
    const char check[] = "123456789";
    EXPECT_EQ(crc16_update(0, (const uint8_t *)check, 9), 0xBB3D);
    EXPECT_EQ(crc16_update(0, nullptr, 0), 0);
    // Every method agrees with the byte loop at every length around the
    // sliced loop's 8 and the folding's 16 and 64 bytes, at every
    // alignment, from any initial value, and split anywhere.
    bytes data(70000);
    uint32_t seed = 12345;
    for (auto &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    const bool clmul = crc16_clmul_available();
    auto bytewise = [&](uint16_t crc, size_t from, size_t n) {
        for (size_t i = 0; i < n; i++)
            crc = crc16_step(crc, data[from + i]);
        return crc;
    };
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (size_t n : {511u, 512u, 513u, 4095u, 45056u, 64512u, 69983u})
        lengths.push_back(n);
    for (size_t n : lengths) {
        for (size_t align = 0; align < 16; align += n > 300 ? 5 : 1) {
            const uint16_t initial = (uint16_t)(n * 40503u + align);
            const uint16_t expected = bytewise(initial, align, n);
            const uint8_t *p = data.data() + align;
            EXPECT_EQ(crc16_update_sliced(initial, p, (uint32_t)n), expected) << n << " at " << align;
            // The folding only where the CPU has the instruction: elsewhere it would fault.
            if (clmul) {
                EXPECT_EQ(crc16_update_clmul(initial, p, (uint32_t)n), expected) << n << " at " << align;
            }
            EXPECT_EQ(crc16_update(initial, p, (uint32_t)n), expected) << n << " at " << align;
            if (n >= 3) {
                const size_t cut = n / 3;
                EXPECT_EQ(crc16_update(crc16_update(initial, p, (uint32_t)cut), p + cut, (uint32_t)(n - cut)),
                          expected)
                    << n << " split at " << cut;
            }
        }
        if (HasFailure())
            return;
    }
    // A block of zeros folds to nothing (the constants' degree is right
    // when a long block leaves the initial value where the byte loop does).
    const bytes zeros(4096, 0);
    uint16_t z = 0xBEEF;
    for (uint8_t b : zeros)
        z = crc16_step(z, b);
    EXPECT_EQ(crc16_update(0xBEEF, zeros.data(), (uint32_t)zeros.size()), z);
    if (!clmul)
        GTEST_LOG_(INFO) << "no carry-less multiply here: the folding was not run, crc16_update took the sliced loop";
}
