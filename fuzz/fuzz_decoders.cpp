// fuzz_decoders.cpp - the plain, the window and the compact method 1 decoder on arbitrary bytes must agree exactly
//
// The first input byte picks two I/O buffer sizes (2 to 63 KiB, bits 0-2
// and 3-5) and, in bits 6-7, what else the extraction pass may set: no
// bound (0), a recorded size of some hundred bytes or of some KiB (1, 2:
// the decoders then stop once the output passed it), or a pool that
// holds the I/O buffers and one table only (3: -2). The rest is one
// member's stored bytes. The decoders run through the test harness
// (tests/support/expand_harness), as the extraction pass would run them:
// with the first size all three must agree on output, result, CRC and
// progress text; the window decoder with the second size must give the
// same output, result and progress (the buffer size must not matter),
// and the same CRC when the result is 0 (after -1 the CRC covers only the
// blocks read so far, which depends on the block size); that check is left
// out with a recorded size, where the point at which the decoders stop
// depends on when a full buffer is written. The result must be 0 or -1 (-2 exactly when the pool
// is cut), and with 0 the CRC is that of all the stored bytes. Any
// difference aborts. Inputs are capped at 16 KiB: a stream can expand
// quadratically in its length (chains of special codes), so longer ones
// only slow the search. The core this target links leaves its per-byte
// helpers out of the coverage tracing (decoders_coverage.ignore).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "crc16.h"
#include "expand_harness.h"

static const uint16_t buffer_kib[8] = {2, 3, 4, 5, 7, 16, 32, 63};
static const size_t max_stream = 16384;

[[noreturn]] static void difference(const char *what, size_t size, const expand_result &plain,
                                    const expand_result &other)
{
    fprintf(stderr,
            "fuzz_decoders: %s differs (stream of %zu bytes): plain result %d crc %04x output %zu "
            "progress %zu; other result %d crc %04x output %zu progress %zu\n",
            what, size, plain.result, plain.crc, plain.output.size(), plain.progress.size(),
            other.result, other.crc, other.output.size(), other.progress.size());
    abort();
}

static void same(const char *decoder, size_t size, const expand_result &plain, const expand_result &other)
{
    if (plain.result != other.result)
        difference(decoder, size, plain, other);
    if (plain.crc != other.crc)
        difference(decoder, size, plain, other);
    if (plain.output != other.output)
        difference(decoder, size, plain, other);
    if (plain.progress != other.progress)
        difference(decoder, size, plain, other);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > max_stream + 1)
        return -1;
    const std::vector<uint8_t> stream(data + 1, data + size);
    const uint16_t kib = buffer_kib[data[0] & 7];
    const uint16_t other_kib = buffer_kib[(data[0] >> 3) & 7];
    const unsigned extra = data[0] >> 6;
    expand_options options;
    if (extra == 1)
        options.output_limit = 100 + (uint32_t)(size % 400);
    else if (extra == 2)
        options.output_limit = 3000 + (uint32_t)(size % 7) * 1024;
    else if (extra == 3)
        options.pool_bytes = 2 * kib * 1024 + 22528;
    const bool bounded = extra == 1 || extra == 2;

    const expand_result plain = expand_bytes(stream, expand_kind::plain, kib, options);
    const expand_result window = expand_bytes(stream, expand_kind::window, kib, options);
    same("window decoder", stream.size(), plain, window);
    const expand_result compact = expand_bytes(stream, expand_kind::compact, kib, options);
    same("compact decoder", stream.size(), plain, compact);
    if ((window.result == -2) != (extra == 3))
        difference("result -2", stream.size(), plain, window);
    if (window.result != 0 && window.result != -1 && window.result != -2)
        difference("result range", stream.size(), plain, window);
    if (window.result == 0 && window.crc != crc16_update(0, stream.data(), (uint32_t)stream.size()))
        difference("crc of the stored bytes", stream.size(), plain, window);

    if (other_kib != kib && !bounded && extra != 3) {
        const expand_result other = expand_bytes(stream, expand_kind::window, other_kib);
        if (other.result != window.result)
            difference("result with another buffer size", stream.size(), window, other);
        if (other.output != window.output)
            difference("output with another buffer size", stream.size(), window, other);
        if (other.progress != window.progress)
            difference("progress with another buffer size", stream.size(), window, other);
        if (window.result == 0 && other.crc != window.crc)
            difference("crc with another buffer size", stream.size(), window, other);
    }
    return 0;
}
