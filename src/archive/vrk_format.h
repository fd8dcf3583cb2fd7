// vrk_format.h - constants and field offsets of the VRK archive format
//
// An archive is member data, then a directory of fixed-size entries, then a
// 27-byte trailer whose last three bytes are "VRK". Everything is found from
// the end of the file; positions count from the file's first byte, so an
// archive works behind any leading program image. All fields little-endian.
#pragma once

#include <stdint.h>

// ---- trailer
inline constexpr uint16_t trailer_record_size = 27;   // bytes in the trailer as written
inline constexpr uint16_t trailer_size_offset = 0;    // u16: size of the trailer (27)
inline constexpr uint16_t trailer_entry_size_offset = 2;  // u8: size of one entry (34)
inline constexpr uint16_t trailer_reserved_offset = 3;    // 13 zero bytes
inline constexpr uint16_t trailer_reserved_size = 13;
inline constexpr uint16_t trailer_time_offset = 16;   // u32: archive time, not interpreted
inline constexpr uint16_t trailer_count_offset = 20;  // s32: number of entries, 0..300
inline constexpr uint16_t trailer_magic_offset = 24;  // "VRK"
inline constexpr uint16_t magic_size = 3;
inline constexpr char magic_bytes[magic_size + 1] = "VRK";

// ---- directory entry
inline constexpr uint16_t entry_record_size = 34;     // bytes of an entry that are read
inline constexpr uint16_t entry_name_offset = 0;      // 13 bytes, NUL-ended unless full
inline constexpr uint16_t entry_name_size = 13;
inline constexpr uint16_t entry_name_max = 12;        // characters a written name may have
inline constexpr uint16_t entry_expanded_offset = 13; // s32: size after extraction
inline constexpr uint16_t entry_time_offset = 17;     // u32: seconds since 1970 UTC
inline constexpr uint16_t entry_stored_offset = 21;   // s32: number of stored bytes
inline constexpr uint16_t entry_position_offset = 25; // s32: file position of the data; 0 = the extractor
inline constexpr uint16_t entry_method_offset = 29;   // u8: method in the low 4 bits
inline constexpr uint16_t entry_reserved_offset = 30; // 2 zero bytes
inline constexpr uint16_t entry_crc_offset = 32;      // u16: CRC-16/ARC of the stored bytes

inline constexpr int32_t max_entries = 300;           // largest entry count accepted

// ---- methods (method byte AND method_mask)
inline constexpr uint8_t method_mask = 15;
inline constexpr uint8_t method_compressed = 1;       // dictionary coded stream
inline constexpr uint8_t method_stored = 2;           // the content itself
inline constexpr uint8_t method_lzma = 3;             // LZMA, only in an entry with the extension block

// ---- vrk's extension block (docs/format.md)
// An archive that uses an extension has entries of entry_extended_size
// bytes; the bytes after the format's 34 hold the block. Readers that know
// only the format skip them, so such an archive still extracts there: a
// tree member as its plain tar file, an LZMA member as an unknown method.
// The signature and the version keep an archive whose longer entries hold
// other bytes from ever being read as extended.
inline constexpr uint8_t entry_extended_size = 42;    // entry_size of an archive with the block
inline constexpr uint16_t extension_offset = entry_record_size;
inline constexpr uint16_t extension_size = 8;
inline constexpr uint16_t extension_signature_offset = 0;  // 4 bytes "vrkx"
inline constexpr uint16_t extension_signature_size = 4;
inline constexpr char extension_signature[extension_signature_size + 1] = "vrkx";
inline constexpr uint16_t extension_version_offset = 4;    // u8: layout of the block, 1
inline constexpr uint8_t extension_version = 1;
inline constexpr uint16_t extension_flags_offset = 5;      // u8: what the member is
inline constexpr uint16_t extension_reserved_offset = 6;   // 2 zero bytes
inline constexpr uint8_t extension_flag_tree = 0x01;       // the content is a pax tar stream to unpack
// How a reader keeps what it found: extension_present, or-ed with the
// flags (bits 0..6; bit 7 is never given a meaning), or 0 for no block.
inline constexpr uint8_t extension_present = 0x80;
inline constexpr uint8_t extension_known_flags = extension_flag_tree;

static_assert(extension_offset + extension_size == entry_extended_size);
static_assert(extension_reserved_offset + 2 == extension_size);
static_assert((extension_known_flags & extension_present) == 0);

// ---- locating the trailer
// Window w (1..10) is read from search_window_step * w + search_window_overlap
// bytes before the end: the first one is the file's last 256 bytes, and
// each next one starts 251 bytes earlier, so that two neighbours share 5.
inline constexpr uint16_t search_window_size = 256;   // bytes read per window
inline constexpr uint16_t search_window_step = 251;   // how much earlier each next window starts
inline constexpr uint16_t search_window_overlap = search_window_size - search_window_step;  // 5
inline constexpr uint16_t search_window_count = 10;
inline constexpr uint16_t search_span = search_window_step * search_window_count + search_window_overlap;  // 2515

static_assert(trailer_magic_offset + magic_size == trailer_record_size);
static_assert(trailer_reserved_offset + trailer_reserved_size == trailer_time_offset);
static_assert(entry_name_offset + entry_name_size == entry_expanded_offset);
static_assert(entry_crc_offset + 2 == entry_record_size);
static_assert(entry_reserved_offset + 2 == entry_crc_offset);
static_assert(search_span == 2515);
static_assert(search_window_size - search_window_step >= magic_size + 2,
              "every 3-byte run among the searched bytes lies inside one window");
static_assert((uint32_t)max_entries * entry_record_size == 10200);

// ---- method 1 stream
inline constexpr uint16_t lzw_first_code = 256;       // first dictionary code of a generation
inline constexpr uint16_t lzw_table_entries = 22528;  // entries in each dictionary table
inline constexpr uint16_t lzw_last_next_code = 22527; // next_code at which a restart is forced
inline constexpr uint8_t lzw_min_width = 9;
inline constexpr uint8_t lzw_max_width = 15;
inline constexpr uint16_t lzw_control_period = 512;   // a control point when next_code % 512 == 511
inline constexpr uint16_t lzw_progress_period = 2048; // progress when next_code % 2048 == 2047

static_assert(lzw_last_next_code + 1 == lzw_table_entries);
static_assert(lzw_last_next_code % lzw_control_period == lzw_control_period - 1);
static_assert(lzw_last_next_code % lzw_progress_period == lzw_progress_period - 1);
static_assert(lzw_table_entries % 16 == 0, "pool blocks must stay paragraph-aligned");

// ---- method 1 code widths
// A generation's codes start at lzw_min_width bits. At a control point
// where the generation goes on (next_code % 512 == 511), the width becomes
// lzw_min_width + 1, plus one bit for each threshold that next_code passes;
// threshold k is 2^(10 + k) - 2, the last next_code at which the
// (10 + k)-bit codes still suffice. Since control points fall at 511
// modulo 512, this is the smallest width w with 2^w > next_code + 511: every
// code of the segment that follows (next_code at most next_code + 511)
// fits. The decoder and the encoder both take the width from here.
inline constexpr uint16_t lzw_width_thresholds[] = {1022, 2046, 4094, 8190, 16382};

constexpr uint8_t lzw_width_after_control(uint16_t next_code)
{
    uint8_t width = lzw_min_width + 1;
    for (uint16_t threshold : lzw_width_thresholds)
        width = (uint8_t)(width + (next_code > threshold));
    return width;
}

constexpr bool lzw_width_table_holds()
{
    for (unsigned k = 0; k < sizeof lzw_width_thresholds / sizeof lzw_width_thresholds[0]; k++)
        if (lzw_width_thresholds[k] != (1u << (10 + k)) - 2)
            return false;
    for (unsigned next_code = lzw_control_period - 1; next_code < lzw_last_next_code;
         next_code += lzw_control_period) {
        unsigned width = lzw_width_after_control((uint16_t)next_code);
        if ((1u << width) <= next_code + lzw_control_period - 1 || (1u << (width - 1)) > next_code + lzw_control_period - 1)
            return false;
    }
    return true;
}
static_assert(lzw_width_table_holds(), "thresholds 2^w - 2, and each segment's codes fit their width");
static_assert(lzw_width_after_control(511) == 10 && lzw_width_after_control(22015) == lzw_max_width);

// ---- little-endian fields
inline uint16_t get_le16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline int32_t get_le32s(const uint8_t *p) { return (int32_t)get_le32(p); }
inline void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
