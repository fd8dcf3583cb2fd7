// expand.h - expanding a compressed member from the feed into the sink
#pragma once

#include <stdint.h>

// The decoders' results.
inline constexpr int16_t expand_done = 0;        // the end of the data
// A corrupt stream: a decode stack overflow or a link outside the tables
// (expand_tables.h); the rest of the input block is dropped.
inline constexpr int16_t expand_corrupt = -1;
// The tables cannot be had; the extraction pass ends with out of memory.
inline constexpr int16_t expand_no_tables = -2;

// Expand the current member: its stored bytes come from feed_byte (and
// straight from input_buffer), its content goes to emit_byte (and straight
// into output_buffer). Returns one of the results above.
// Once the output has passed the member's recorded size (output_limit) the
// expansion stops at the next code or control point and only reads the
// rest of the stored bytes for the CRC (expand_tables.h).
//
// Three decoders give the same results byte for byte:
//   expand_member_plain    the stream's rules one by one, the reference;
//   expand_member_compact  within the three tables and the I/O buffers, for
//                          a 64 KiB data segment (expand_compact.cpp);
//   expand_member_window   with about 560 KiB of static tables beside the
//                          pool, strings copied from recent output
//                          (expand_window.cpp; not on MS-DOS).
// expand_member, which the extraction pass uses, is the compact decoder
// where the platform has a small data segment, else the window decoder.
int16_t expand_member(void);
int16_t expand_member_plain(void);
int16_t expand_member_compact(void);
int16_t expand_member_window(void);

// Expand the current member as an LZMA stream (method 3, expand_lzma.cpp):
// the same contract, with its own dictionary from pl_large_alloc, taken
// with the tables before any output (-2 when refused, and always on
// MS-DOS). The stream ends at output_limit bytes, where an end marker may
// follow; -1 for any stream the format does not allow there (a cut one
// included); one that goes on past the size leaves output_total at
// output_limit + 1.
int16_t expand_member_lzma(void);
