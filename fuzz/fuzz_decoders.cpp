// fuzz_decoders.cpp - the plain and the fast method 1 decoder on arbitrary bytes must agree exactly
//
// The first input byte picks two I/O buffer sizes (2 to 63 KiB); the rest
// is one member's stored bytes. The decoders run through the test harness
// (tests/support/expand_harness), as the extraction pass would run them:
// plain and fast with the first size must agree on output, result, CRC and
// progress text; fast with the second size must give the same output,
// result and progress (the buffer size must not matter), and the same CRC
// when the result is 0 (after -1 the CRC covers only the blocks read so
// far, which depends on the block size). The result must be 0 or -1, and
// with 0 the CRC is that of all the stored bytes. Any difference aborts. Inputs are capped at 16 KiB: a stream can expand quadratically in
// its length (chains of special codes), so longer ones only slow the search.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "crc16.h"
#include "expand_harness.h"

static const uint16_t buffer_kib[8] = {2, 3, 4, 5, 7, 16, 32, 63};
static const size_t max_stream = 16384;

[[noreturn]] static void difference(const char *what, size_t size, const expand_result &plain,
                                    const expand_result &fast)
{
    fprintf(stderr,
            "fuzz_decoders: %s differs (stream of %zu bytes): plain result %d crc %04x output %zu "
            "progress %zu; fast result %d crc %04x output %zu progress %zu\n",
            what, size, plain.result, plain.crc, plain.output.size(), plain.progress.size(),
            fast.result, fast.crc, fast.output.size(), fast.progress.size());
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > max_stream + 1)
        return -1;
    const std::vector<uint8_t> stream(data + 1, data + size);
    const uint16_t kib = buffer_kib[data[0] & 7];
    const uint16_t other_kib = buffer_kib[(data[0] >> 3) & 7];

    const expand_result plain = expand_bytes(stream, expand_kind::plain, kib);
    const expand_result fast = expand_bytes(stream, expand_kind::fast, kib);
    if (plain.result != fast.result)
        difference("result", stream.size(), plain, fast);
    if (plain.crc != fast.crc)
        difference("crc", stream.size(), plain, fast);
    if (plain.output != fast.output)
        difference("output", stream.size(), plain, fast);
    if (plain.progress != fast.progress)
        difference("progress", stream.size(), plain, fast);
    if (fast.result != 0 && fast.result != -1)
        difference("result range", stream.size(), plain, fast);
    if (fast.result == 0 && fast.crc != crc16_update(0, stream.data(), (uint32_t)stream.size()))
        difference("crc of the stored bytes", stream.size(), plain, fast);

    if (other_kib != kib) {
        const expand_result other = expand_bytes(stream, expand_kind::fast, other_kib);
        if (other.result != fast.result)
            difference("result with another buffer size", stream.size(), fast, other);
        if (other.output != fast.output)
            difference("output with another buffer size", stream.size(), fast, other);
        if (other.progress != fast.progress)
            difference("progress with another buffer size", stream.size(), fast, other);
        if (fast.result == 0 && other.crc != fast.crc)
            difference("crc with another buffer size", stream.size(), fast, other);
    }
    return 0;
}
