// lzma_compress.h - the method 3 compressor: LZMA through liblzma, behind a 5-byte properties header
//
// The stream: one properties byte, (pb * 5 + lp) * 9 + lc; the dictionary
// size, 4 bytes little-endian; then the range-coded LZMA data, without an
// end marker (the expanded size is the entry's, so the decoder knows where
// to stop; a marker would cost 5 or 6 bytes more).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lzw_compress.h"   // lzw_input, lzw_output: the same data source and destination

inline constexpr size_t lzma_header_size = 5;
inline constexpr uint32_t lzma_min_dictionary = 4096;               // liblzma's least
inline constexpr uint32_t lzma_max_dictionary = 64u * 1024 * 1024;  // preset 9's

// How to compress. The defaults are preset 9 with its extreme search, with
// the dictionary no larger than the member needs.
struct lzma_settings {
    unsigned preset = 9;
    bool extreme = true;
    // The largest dictionary the stream may ask for: a caller whose decoder
    // has little memory (the MS-DOS extractor, e.g. 64 KiB) lowers it.
    // Values are taken within [lzma_min_dictionary, lzma_max_dictionary].
    uint32_t dictionary_cap = lzma_max_dictionary;
    // Literal context bits, literal position bits, position bits: each
    // 0..4, with lc + lp <= 4 (what liblzma's encoder takes); the preset's
    // 3, 0, 2 by default.
    unsigned lc = 3;
    unsigned lp = 0;
    unsigned pb = 2;
};

enum class lzma_status {
    done,
    bad_settings,    // a value out of its range
    out_of_memory,   // liblzma could not get its memory (see lzma_encoder_memory)
    library_error,   // any other liblzma failure (none is expected)
};

// The dictionary for a member of n bytes: n rounded up to 2^k or 3 * 2^k,
// at least lzma_min_dictionary, then at most cap (itself clamped to
// [lzma_min_dictionary, lzma_max_dictionary]). A larger dictionary than the
// data would only cost the decoder memory: the stream does not get smaller.
uint32_t lzma_dictionary_size(uint64_t n, uint32_t cap);

// The properties byte of settings: (pb * 5 + lp) * 9 + lc.
uint8_t lzma_properties_byte(const lzma_settings &s);

// The memory the encoder takes for a member of n bytes under s, in bytes
// (liblzma's own estimate; about 10.5 times the dictionary with preset 9).
uint64_t lzma_encoder_memory(uint64_t n, const lzma_settings &s);

// The method 3 stream of the n bytes that in delivers, to out. Memory is the
// encoder's (lzma_encoder_memory) and 64 KiB of buffers, whatever n is; in
// is read in pieces of at most 64 KiB and out gets pieces of at most 64 KiB.
// On a failure out may have had part of a stream, which the caller drops.
lzma_status lzma_compress_stream(lzw_input &in, size_t n, lzw_output &out, const lzma_settings &s);

// The method 3 stream of data[0..n) (empty on a failure).
std::vector<uint8_t> lzma_compress(const uint8_t *data, size_t n, const lzma_settings &s = {});

// The smallest form of a member: method 1's stream, method 3's, or the
// bytes themselves where neither is smaller than the member. A tie between
// the two streams goes to method 1, which any extractor reads.
enum class member_form { stored, lzw, lzma };
member_form smallest_form(uint64_t expanded_size, uint64_t lzw_size, uint64_t lzma_size);

// For whole buffers: both compressors on data[0..n), the smallest form and
// its bytes (data itself when stored).
struct member_choice {
    member_form form = member_form::stored;
    std::vector<uint8_t> bytes;
};
member_choice compress_smallest(const uint8_t *data, size_t n, const lzma_settings &s = {});
