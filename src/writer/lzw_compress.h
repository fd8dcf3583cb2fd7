// lzw_compress.h - the method 1 compressor: greedy LZW with control points, restarts and raw runs
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// What the compressor did, for tests and benchmarks.
struct lzw_stats {
    uint32_t generations = 0;        // dictionary generations begun (the first one included)
    uint32_t forced_restarts = 0;    // restarts at next_code 22527
    uint32_t ordered_restarts = 0;   // restarts ordered by a control field of mode 0
    uint32_t raw_stretches = 0;      // control points of mode 1
    uint32_t raw_runs = 0;           // raw runs in them (chained, at most 65535 bytes each)
    uint64_t raw_bytes = 0;          // bytes sent as raw runs
    uint64_t codes = 0;              // codes written
    uint64_t fresh_trial_bytes = 0;  // bytes also encoded on trial with a fresh dictionary (work besides the stream)
    unsigned end_group_bits = 0;     // bits of the stream in its last 16-bit group, 0..15, before padding
    bool ends_at_control_point = false;  // the data ended where a control field would follow
    bool ends_in_raw_run = false;        // the stream ends with a raw run's bytes
};

// Where the streaming compressor gets its data: read() fills to[0..n) with
// the data's next n bytes, in order, never more than n in all. A source that
// fails must still fill (zeros will do) and remember why; its caller then
// throws the stream away.
class lzw_input {
public:
    virtual void read(uint8_t *to, size_t n) = 0;

protected:
    ~lzw_input() = default;
};

// Where the stream goes, in pieces, in order.
class lzw_output {
public:
    virtual void write(const uint8_t *from, size_t n) = 0;

protected:
    ~lzw_output() = default;
};

// The method 1 stream of the n bytes that in delivers, to out: the same
// bytes as lzw_compress on the whole data, in under 2 MiB whatever n is
// (a 256 KiB input window, two dictionaries of 384 KiB, 64 KiB pieces of
// output).
void lzw_compress_stream(lzw_input &in, size_t n, lzw_output &out, lzw_stats *stats);

// The method 1 stream for data[0..n). The expander turns it back into
// exactly these bytes. Callers store the member instead (method 2) when the
// stream is not smaller than n.
std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n);
std::vector<uint8_t> lzw_compress(const uint8_t *data, size_t n, lzw_stats *stats);
