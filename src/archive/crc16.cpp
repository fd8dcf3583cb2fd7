// crc16.cpp - CRC-16/ARC over near and far blocks
#include "crc16.h"

#include "far.h"

uint16_t crc16_update(uint16_t crc, const uint8_t *p, uint32_t n)
{
    const auto &t = crc16_slices.t;
    while (n >= 8) {
        // The low CRC byte meets the first data byte, the high one the second;
        // each of the eight bytes then travels 7..0 byte positions further.
        uint16_t a = (uint16_t)(crc ^ (p[0] | (p[1] << 8)));
        crc = (uint16_t)(t[7][a & 0xFF] ^ t[6][a >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^
                         t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = crc16_step(crc, *p++);
    return crc;
}

uint16_t crc16_update_far(uint16_t crc, far_ptr data, uint16_t n)
{
    // Through a small near buffer, so the far block gets the sliced loop too.
    uint8_t chunk[256];
    uint16_t done = 0;
    while (done < n) {
        uint16_t k = (uint16_t)(n - done < (int)sizeof chunk ? n - done : (int)sizeof chunk);
        far_to_near(chunk, data, done, k);
        crc = crc16_update(crc, chunk, k);
        done = (uint16_t)(done + k);
    }
    return crc;
}
