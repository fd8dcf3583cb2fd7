// bit_writer.h - writes a method 1 bit stream: fields most significant bit first, in 16-bit groups
//
// The reader takes the stream as one bit sequence, each byte from bit 7 down,
// bytes in order, and always fetches bytes in pairs (16-bit groups). Raw runs
// break that grouping: align() pads the current group, raw bytes follow, and
// the groups are counted afresh behind them. Tests build malformed streams
// field by field with this; the compressor writes its output through it.
//
// State: pending_ holds pending_bits_ (0..7 between calls) bits not yet
// forming a whole byte, right-aligned; bytes_ holds every whole byte;
// group_bytes_ counts the whole bytes written since the groups were last
// restarted (the start of the stream or the end of a raw run).
#pragma once

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

class bit_writer {
public:
    // Append the low width bits of value (width 0..16), top bit first.
    void put(uint32_t value, unsigned width)
    {
        assert(width <= 16);
        pending_ = (pending_ << width) | (value & ((1u << width) - 1));
        pending_bits_ += width;
        while (pending_bits_ >= 8) {
            pending_bits_ -= 8;
            bytes_.push_back((uint8_t)(pending_ >> pending_bits_));
            group_bytes_++;
        }
        pending_ &= (1u << pending_bits_) - 1;
    }
    // Append n codes of one width (1..16) each, as put() would one by one,
    // through a 64-bit accumulator four bytes at a time (the compressor's
    // path: SRC.H compresses at 131 instead of 110 MB/s).
    void put_codes(const uint16_t *codes, size_t n, unsigned width)
    {
        assert(width >= 1 && width <= 16);
        const size_t start = bytes_.size();
        bytes_.resize(start + (n * width + pending_bits_) / 8 + 4);
        uint8_t *p = bytes_.data() + start;
        uint64_t acc = pending_;       // only the low `bits` bits count
        unsigned bits = pending_bits_;
        const uint32_t mask = (1u << width) - 1;
        for (size_t k = 0; k < n; k++) {
            acc = acc << width | (codes[k] & mask);
            bits += width;
            if (bits >= 32) {
                bits -= 32;
                const uint32_t word = (uint32_t)(acc >> bits);
                p[0] = (uint8_t)(word >> 24);
                p[1] = (uint8_t)(word >> 16);
                p[2] = (uint8_t)(word >> 8);
                p[3] = (uint8_t)word;
                p += 4;
            }
        }
        while (bits >= 8) {
            bits -= 8;
            *p++ = (uint8_t)(acc >> bits);
        }
        const size_t written = (size_t)(p - (bytes_.data() + start));
        bytes_.resize(start + written);
        group_bytes_ += written;
        pending_ = (uint32_t)acc & ((1u << bits) - 1);
        pending_bits_ = bits;
    }
    // Bits written since the current 16-bit group began (0..15).
    unsigned group_bits() const { return (unsigned)(group_bytes_ & 1) * 8 + pending_bits_; }
    // Fill the rest of the current group with zero bits (nothing if it is
    // empty), as the reader skips it before a raw run's length.
    void align()
    {
        unsigned used = group_bits();
        if (used != 0)
            put(0, 16 - used);
    }
    // Raw bytes, outside the bit grouping: a raw run's two length bytes and
    // its content. They must start on a byte boundary (a raw run starts on a
    // group boundary: call align() first). The group count starts afresh
    // behind them.
    void raw(const uint8_t *data, size_t n)
    {
        assert(pending_bits_ == 0);
        bytes_.insert(bytes_.end(), data, data + n);
        group_bytes_ = 0;
    }
    void raw_byte(uint8_t b) { raw(&b, 1); }
    // Pad the last partial byte with zero bits and hand over the stream (the
    // stream's end). The padding is never more than 7 bits: see the end rules
    // in lzw_compress.cpp for why a stream must not be padded to a whole group.
    std::vector<uint8_t> finish()
    {
        if (pending_bits_ != 0)
            put(0, 8 - pending_bits_);
        group_bytes_ = 0;
        return std::move(bytes_);
    }
    // Hand the whole bytes held so far to give(data, n) and let them go, so
    // that a long stream can move on in pieces; the bit and group state stay.
    template <class F>
    void take_bytes(F &&give)
    {
        give(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    // Whole bytes held (written since the last take_bytes), and bits.
    size_t size_bytes() const { return bytes_.size(); }
    uint64_t size_bits() const { return (uint64_t)bytes_.size() * 8 + pending_bits_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    void reserve(size_t n) { bytes_.reserve(n); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t pending_ = 0;       // the last pending_bits_ bits written, right-aligned
    unsigned pending_bits_ = 0;  // 0..7 between calls
    size_t group_bytes_ = 0;     // whole bytes since the groups were last restarted
};
