// pe_image.h - where a Windows program's header keeps the two fields that signing rewrites
//
// A publisher who signs a self-extracting .EXE (Authenticode) appends a
// certificate table behind the archive and rewrites two fields of the PE
// header: the checksum and the certificate table's data directory entry,
// which holds the table's file position and length. Authenticode's own hash
// leaves out exactly these, so a reader that counts them as zero sees the
// program as it was before signing, and one that measures the trailer
// search from the table's start finds the archive where it was.
//
// The layout: the MS-DOS header's u32 at 0x3C gives the position of the PE
// header, "PE\0\0" and the 20-byte COFF header (u16 machine at 4, u16 size
// of the optional header at 20), then the optional header: u16 magic 0x10B
// (PE32) or 0x20B (PE32+), u32 checksum at 64, u32 number of data
// directories at 92 (PE32) or 108 (PE32+), the directories (8 bytes each)
// right after that number.
#pragma once

#include <stdint.h>

#include "vrk_format.h"

inline constexpr uint16_t pe_dos_header_size = 64;      // bytes read to find the PE header
inline constexpr uint16_t pe_header_position_offset = 0x3C;  // u32 in the MS-DOS header
inline constexpr uint16_t pe_optional_offset = 24;      // the optional header, after "PE\0\0" and the COFF header
inline constexpr uint16_t pe_optional_size_offset = 20; // u16: the optional header's length
inline constexpr uint16_t pe_checksum_offset = pe_optional_offset + 64;  // u32, the same in PE32 and PE32+
inline constexpr uint16_t pe32_directories = 96;        // the data directories in a PE32 optional header
inline constexpr uint16_t pe32_plus_directories = 112;  // and in a PE32+ one
inline constexpr uint16_t pe_certificate_directory = 4; // the entry of the certificate table
inline constexpr uint16_t pe_directory_size = 8;        // u32 position (a file position here), u32 length
// The bytes of the PE header that hold every field read here, for either kind.
inline constexpr uint16_t pe_header_span =
    pe_optional_offset + pe32_plus_directories + (pe_certificate_directory + 1) * pe_directory_size;
static_assert(pe_header_span == 176);

// Where signing writes, counted from the start of the PE header.
struct pe_signing_fields {
    uint16_t checksum;       // 4 bytes
    uint16_t certificate;    // 8 bytes: the table's position and length
};

// The PE header's position from the first n bytes of a file, or -1 when
// they are no MS-DOS header (a PE header may still be absent there).
inline int32_t pe_header_position(const uint8_t *head, uint32_t n)
{
    if (n < pe_dos_header_size || head[0] != 'M' || head[1] != 'Z')
        return -1;
    uint32_t at = get_le32(head + pe_header_position_offset);
    return at > 0x7FFFFFFFu - pe_header_span ? -1 : (int32_t)at;
}

// Whether the n bytes at the PE header's position are a PE header whose
// data directories reach the certificate entry; then f says where the two
// fields are. Checked against n and against the header's own lengths.
inline bool pe_find_signing_fields(const uint8_t *header, uint32_t n, pe_signing_fields *f)
{
    if (n < pe_header_span || header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return false;
    const uint8_t *optional = header + pe_optional_offset;
    uint16_t magic = get_le16(optional);
    uint16_t directories = magic == 0x10B ? pe32_directories : magic == 0x20B ? pe32_plus_directories : 0;
    if (directories == 0)
        return false;
    uint16_t entry = (uint16_t)(directories + pe_certificate_directory * pe_directory_size);
    if (get_le16(header + pe_optional_size_offset) < entry + pe_directory_size ||
        get_le32(optional + directories - 4) <= pe_certificate_directory)
        return false;
    f->checksum = pe_checksum_offset;
    f->certificate = (uint16_t)(pe_optional_offset + entry);
    return true;
}
