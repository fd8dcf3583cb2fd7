// fuzz_lzma.cpp - the method 3 decoder on arbitrary bytes, held to liblzma's raw LZMA1 decoder
//
// Input: byte 0 picks two I/O buffer sizes (bits 0-2 and 3-5, 2 to 63
// KiB); bytes 1-2 are the member's recorded size (little-endian); the rest
// is the member's stored bytes, with the header's dictionary size taken
// down to a multiple of 16 of at most 16 MiB (liblzma rounds the size up
// to a multiple of 16 and lets distances reach that far, where the format
// stops at the size itself; and it takes the whole dictionary at once).
// Our decoder runs through the test harness (tests/support/expand_harness)
// as the extraction pass would run it, liblzma as lzma_reference.h does,
// with the same size and an end marker allowed after it. Checked:
//   - the result is 0 or -1 (never -2: the memory is there), and with 0
//     the CRC is that of all the stored bytes;
//   - when liblzma reads the member to its size, we produce the same bytes
//     and result 0 with output_total at the size (the member verifies);
//   - otherwise the member does not verify, and what we wrote is a prefix
//     of what liblzma produced before it failed;
//   - the other buffer size gives the same result and output.
// Any difference aborts. Stored bytes are capped at 16 KiB.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "crc16.h"
#include "expand_harness.h"
#include "lzma_reference.h"
#include "sink.h"

static const uint16_t buffer_kib[8] = {2, 3, 4, 5, 7, 16, 32, 63};
static const size_t max_stream = 16384;

[[noreturn]] static void difference(const char *what, size_t size, uint32_t recorded, const expand_result &ours,
                                    const lzma_reference_result &ref)
{
    fprintf(stderr,
            "fuzz_lzma: %s (stream of %zu bytes, size %u): ours result %d output %zu total %u; "
            "liblzma %s output %zu\n",
            what, size, recorded, ours.result, ours.output.size(), output_total, ref.good ? "good" : "failed",
            ref.output.size());
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > max_stream + 3)
        return -1;
    const uint16_t kib = buffer_kib[data[0] & 7];
    const uint16_t other_kib = buffer_kib[(data[0] >> 3) & 7];
    const uint32_t recorded = (uint32_t)data[1] | (uint32_t)data[2] << 8;
    std::vector<uint8_t> stream(data + 3, data + size);
    if (stream.size() >= 5) {
        stream[1] &= 0xF0;
        stream[4] = 0;
    }

    expand_options options;
    options.output_limit = recorded;
    const expand_result ours = expand_bytes(stream, expand_kind::lzma, kib, options);
    const uint32_t total = output_total;
    const lzma_reference_result ref = lzma_reference_decode(stream, recorded);

    if (ours.result != 0 && ours.result != -1)
        difference("result range", stream.size(), recorded, ours, ref);
    if (ours.result == 0 && ours.crc != crc16_update(0, stream.data(), (uint32_t)stream.size()))
        difference("crc of the stored bytes", stream.size(), recorded, ours, ref);
    const bool verifies = ours.result == 0 && total == recorded;
    if (ref.good) {
        if (!verifies)
            difference("liblzma reads the member, we do not", stream.size(), recorded, ours, ref);
        if (ours.output != ref.output)
            difference("output", stream.size(), recorded, ours, ref);
    } else {
        if (verifies)
            difference("we read a member liblzma refuses", stream.size(), recorded, ours, ref);
        if (ours.output.size() > ref.output.size() ||
            !std::equal(ours.output.begin(), ours.output.end(), ref.output.begin()))
            difference("output not a prefix of liblzma's", stream.size(), recorded, ours, ref);
    }

    if (other_kib != kib) {
        const expand_result other = expand_bytes(stream, expand_kind::lzma, other_kib, options);
        if (other.result != ours.result || other.output != ours.output || output_total != total)
            difference("another buffer size", stream.size(), recorded, other, ref);
        if (ours.result == 0 && other.crc != ours.crc)
            difference("crc with another buffer size", stream.size(), recorded, other, ref);
    }
    return 0;
}
