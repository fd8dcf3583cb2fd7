// lzma_compress.cpp - the method 3 compressor: liblzma's raw LZMA1 encoder behind our own properties header
//
// liblzma offers two ways to an LZMA1 stream: the .lzma ("alone") encoder,
// whose 13-byte header holds an 8-byte expanded size that this format does
// not have, and the raw encoder, which writes the range-coded data alone.
// We use the raw one and write the 5 header bytes ourselves. Its filter is
// LZMA_FILTER_LZMA1EXT (liblzma 5.4), whose ext_flags without
// LZMA_LZMA1EXT_ALLOW_EOPM leave the end marker out: the entry carries the
// expanded size, and the marker would add 5 or 6 bytes to every member.
#include "lzma_compress.h"

#include <lzma.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr size_t piece_size = 32 * 1024;   // input and output buffers, each

struct vector_input final : lzw_input {
    const uint8_t *data;
    void read(uint8_t *to, size_t n) override
    {
        memcpy(to, data, n);
        data += n;
    }
};

struct vector_output final : lzw_output {
    std::vector<uint8_t> bytes;
    void write(const uint8_t *from, size_t n) override { bytes.insert(bytes.end(), from, from + n); }
};

bool settings_valid(const lzma_settings &s)
{
    return s.preset <= 9 && s.lc <= LZMA_LCLP_MAX && s.lp <= LZMA_LCLP_MAX && s.lc + s.lp <= LZMA_LCLP_MAX &&
           s.pb <= LZMA_PB_MAX;
}

// liblzma's options for a member of n bytes; false when s is out of range.
bool encoder_options(uint64_t n, const lzma_settings &s, lzma_options_lzma *o)
{
    if (!settings_valid(s))
        return false;
    if (lzma_lzma_preset(o, s.preset | (s.extreme ? LZMA_PRESET_EXTREME : 0)))
        return false;
    o->dict_size = lzma_dictionary_size(n, s.dictionary_cap);
    o->lc = s.lc;
    o->lp = s.lp;
    o->pb = s.pb;
    o->ext_flags = 0;   // no end marker
    o->ext_size_low = UINT32_MAX;   // ignored by the encoder; "unknown" for form's sake
    o->ext_size_high = UINT32_MAX;
    return true;
}

}  // namespace

uint32_t lzma_dictionary_size(uint64_t n, uint32_t cap)
{
    cap = std::clamp(cap, lzma_min_dictionary, lzma_max_dictionary);
    // The sizes 2^k and 3 * 2^k from 4 KiB up, in increasing order: the
    // first that holds n.
    uint64_t d = lzma_min_dictionary;
    while (d < n && d < cap) {
        const uint64_t three = d / 2 * 3;   // 3 * 2^(k-1), between 2^k and 2^(k+1)
        d = n <= three ? three : d * 2;
    }
    return (uint32_t)std::min<uint64_t>(d, cap);
}

uint8_t lzma_properties_byte(const lzma_settings &s) { return (uint8_t)((s.pb * 5 + s.lp) * 9 + s.lc); }

uint64_t lzma_encoder_memory(uint64_t n, const lzma_settings &s)
{
    lzma_options_lzma o;
    if (!encoder_options(n, s, &o))
        return 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

lzma_status lzma_compress_stream(lzw_input &in, size_t n, lzw_output &out, const lzma_settings &s)
{
    lzma_options_lzma o;
    if (!encoder_options(n, s, &o))
        return lzma_status::bad_settings;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_encoder(&z, filters);
    if (r != LZMA_OK)
        return r == LZMA_MEM_ERROR ? lzma_status::out_of_memory
               : r == LZMA_OPTIONS_ERROR ? lzma_status::bad_settings
                                         : lzma_status::library_error;

    uint8_t header[lzma_header_size];
    header[0] = lzma_properties_byte(s);
    for (int i = 0; i < 4; i++)
        header[1 + i] = (uint8_t)(o.dict_size >> (8 * i));
    out.write(header, sizeof header);

    // One buffer, its first half for the input and its second for the output.
    std::vector<uint8_t> buffer(2 * piece_size);
    uint8_t *const input = buffer.data(), *const output = buffer.data() + piece_size;
    size_t left = n;   // bytes not yet read from in
    z.next_out = output;
    z.avail_out = piece_size;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            const size_t k = std::min(left, piece_size);
            in.read(input, k);
            left -= k;
            z.next_in = input;
            z.avail_in = k;
        }
        r = lzma_code(&z, left == 0 ? LZMA_FINISH : LZMA_RUN);
        if (z.avail_out == 0 || r == LZMA_STREAM_END) {
            out.write(output, piece_size - z.avail_out);
            z.next_out = output;
            z.avail_out = piece_size;
        }
        if (r == LZMA_STREAM_END)
            break;
        if (r != LZMA_OK) {
            lzma_end(&z);
            return r == LZMA_MEM_ERROR ? lzma_status::out_of_memory : lzma_status::library_error;
        }
    }
    lzma_end(&z);
    return lzma_status::done;
}

std::vector<uint8_t> lzma_compress(const uint8_t *data, size_t n, const lzma_settings &s)
{
    vector_input in;
    in.data = data;
    vector_output out;
    if (lzma_compress_stream(in, n, out, s) != lzma_status::done)
        return {};
    return std::move(out.bytes);
}

member_form smallest_form(uint64_t expanded_size, uint64_t lzw_size, uint64_t lzma_size)
{
    if (lzw_size < expanded_size && lzw_size <= lzma_size)
        return member_form::lzw;
    if (lzma_size < expanded_size)
        return member_form::lzma;
    return member_form::stored;
}

member_choice compress_smallest(const uint8_t *data, size_t n, const lzma_settings &s)
{
    std::vector<uint8_t> lzw = lzw_compress(data, n);
    std::vector<uint8_t> lzma = lzma_compress(data, n, s);
    // A failed LZMA stream (empty) does not count.
    const uint64_t lzma_size = lzma.empty() ? UINT64_MAX : lzma.size();
    member_choice m;
    m.form = smallest_form(n, lzw.size(), lzma_size);
    if (m.form == member_form::lzw)
        m.bytes = std::move(lzw);
    else if (m.form == member_form::lzma)
        m.bytes = std::move(lzma);
    else
        m.bytes.assign(data, data + n);
    return m;
}
