// test_layout.cpp - the archive records pinned byte for byte, and the CRC's check value
#include <gtest/gtest.h>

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
    // The sliced loop and the byte loop agree at every length and split.
    bytes data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 131 + 7);
    for (size_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 999u, 1000u}) {
        uint16_t bytewise = 0;
        for (size_t i = 0; i < n; i++)
            bytewise = crc16_step(bytewise, data[i]);
        EXPECT_EQ(crc16_update(0, data.data(), (uint32_t)n), bytewise) << n;
        if (n >= 3) {
            uint16_t split = crc16_update(crc16_update(0, data.data(), 3), data.data() + 3, (uint32_t)n - 3);
            EXPECT_EQ(split, bytewise) << n;
        }
    }
}
