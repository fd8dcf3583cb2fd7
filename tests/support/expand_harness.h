// expand_harness.h - runs the extractor's method 1 decoders on a byte vector, as the extraction pass would
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// pass: expand_member, the extraction pass's decoder (on Linux the window
// decoder); compact and window: those two by name (expand.h); lzma: the
// method 3 decoder, expand_member_lzma.
enum class expand_kind { plain, pass, compact, window, lzma };

struct expand_result {
    std::vector<uint8_t> output;  // what reached the (temporary) output file
    int16_t result;               // expand_member's result: 0, -1 or -2
    uint16_t crc;                 // member_crc afterwards
    std::string progress;         // what the expander printed on the progress stream
};

// What the extraction pass may set beyond the buffer size.
struct expand_options {
    uint32_t output_limit = 0xFFFFFFFF;  // the member's recorded size (sink.h); none by default
    int32_t pool_bytes = 0;              // a pool of this size (I/O buffers included); 0: the whole pool
};

// Runs the extractor's expander on stream as one member's stored bytes, with io buffers of io_buffer_kib KiB.
expand_result expand_bytes(const std::vector<uint8_t>& stream, expand_kind kind, uint16_t io_buffer_kib = 63,
                           const expand_options& options = {});

// The member set-up of expand_bytes without the expansion: stream as the
// current member's stored bytes (archive_handle at its start, feed empty,
// member_stored_size, counters 0), io buffers of io_buffer_kib KiB, the
// output going to a fresh memory file. For tests that drive get_code or
// expand_member themselves. expand_bytes does this itself.
void expand_harness_load(const std::vector<uint8_t>& stream, uint16_t io_buffer_kib = 63);
// What reached the output file since the last load (after flush_output).
std::vector<uint8_t> expand_harness_output();
