// lzma_reference.h - method 3 streams made and read by liblzma, the reference for the tests and the fuzz target
//
// A method 3 member's stored bytes are the properties byte, the dictionary
// size (4 bytes, little-endian) and the raw LZMA1 data. lzma_member makes
// them with liblzma's raw encoder (LZMA_FILTER_LZMA1 writes the end marker,
// LZMA_FILTER_LZMA1EXT without LZMA_LZMA1EXT_ALLOW_EOPM leaves it out);
// lzma_reference_decode reads them with liblzma's raw decoder as the
// extractor is meant to: the expanded size known, an end marker allowed
// right after it.
#pragma once

#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

struct lzma_member_options {
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t dict_size = 1u << 20;
    bool end_marker = true;
    uint32_t preset = 6;
};

// The stored bytes for data; empty when liblzma refuses the options.
inline std::vector<uint8_t> lzma_member(const std::vector<uint8_t> &data, const lzma_member_options &o = {})
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, o.preset))
        return {};
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict_size;
    opt.ext_flags = 0;
    lzma_filter filters[2] = {{o.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK)
        return {};
    std::vector<uint8_t> out(5);
    out[0] = (uint8_t)((o.pb * 5 + o.lp) * 9 + o.lc);
    for (int i = 0; i < 4; i++)
        out[1 + i] = (uint8_t)(o.dict_size >> (8 * i));
    std::vector<uint8_t> chunk(1 << 16);
    s.next_in = data.data();
    s.avail_in = data.size();
    lzma_ret r;
    do {
        s.next_out = chunk.data();
        s.avail_out = chunk.size();
        r = lzma_code(&s, LZMA_FINISH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    } while (r == LZMA_OK);
    lzma_end(&s);
    if (r != LZMA_STREAM_END)
        return {};
    return out;
}

struct lzma_reference_result {
    bool good;                    // LZMA_STREAM_END: the member expands to its size
    std::vector<uint8_t> output;  // what liblzma produced before it ended or failed
};

// liblzma's raw decoder on the stored bytes, with the expanded size; at
// most size + 1 bytes of output are kept.
inline lzma_reference_result lzma_reference_decode(const std::vector<uint8_t> &stored, uint64_t size)
{
    lzma_reference_result result{false, {}};
    if (stored.size() < 5)
        return result;
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, stored.data(), 5) != LZMA_OK)
        return result;
    lzma_options_lzma *opt = (lzma_options_lzma *)filter.options;
    filter.id = LZMA_FILTER_LZMA1EXT;
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt->ext_size_low = (uint32_t)size;
    opt->ext_size_high = (uint32_t)(size >> 32);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&s, filters);
    free(opt);
    if (r != LZMA_OK)
        return result;
    s.next_in = stored.data() + 5;
    s.avail_in = stored.size() - 5;
    std::vector<uint8_t> chunk(1 << 16);
    do {
        s.next_out = chunk.data();
        s.avail_out = chunk.size();
        r = lzma_code(&s, LZMA_FINISH);
        result.output.insert(result.output.end(), chunk.data(), chunk.data() + (chunk.size() - s.avail_out));
    } while (r == LZMA_OK && result.output.size() <= size);
    lzma_end(&s);
    result.good = r == LZMA_STREAM_END && result.output.size() == size;
    if (result.output.size() > size + 1)
        result.output.resize(size + 1);
    return result;
}
