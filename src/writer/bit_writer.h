// bit_writer.h - writes a method 1 bit stream: fields most significant bit first, in 16-bit groups
//
// The reader takes the stream as one bit sequence, each byte from bit 7 down,
// bytes in order, and always fetches bytes in pairs (16-bit groups). Raw runs
// break that grouping: align() pads the current group, raw bytes follow, and
// the groups are counted afresh behind them. Tests build malformed streams
// field by field with this; the compressor writes its output through it.
#pragma once

#include <stdint.h>

#include <vector>

class bit_writer {
public:
    // Append the low width bits of value (width 1..16), top bit first.
    void put(uint32_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;) {
            current_ = (uint8_t)(current_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                bytes_.push_back(current_);
                current_ = 0;
                filled_ = 0;
                group_bytes_++;
            }
        }
    }
    // Bits written since the current 16-bit group began (0..15).
    unsigned group_bits() const { return (group_bytes_ & 1) * 8 + filled_; }
    // Fill the rest of the current group with zero bits (nothing if it is
    // empty), as the reader skips it before a raw run's length.
    void align()
    {
        unsigned used = group_bits();
        if (used != 0)
            put(0, 16 - used);
    }
    // Raw bytes, outside the bit grouping: call align() first. The group
    // count starts afresh behind them.
    void raw(const uint8_t *data, size_t n)
    {
        bytes_.insert(bytes_.end(), data, data + n);
        group_bytes_ = 0;
    }
    void raw_byte(uint8_t b) { raw(&b, 1); }
    // Pad the last partial byte with zero bits (the stream's end).
    std::vector<uint8_t> finish()
    {
        if (filled_ != 0)
            put(0, 8 - filled_);
        return bytes_;
    }
    size_t size_bytes() const { return bytes_.size(); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned filled_ = 0;       // bits in current_
    size_t group_bytes_ = 0;    // whole bytes since the groups were last restarted
};
