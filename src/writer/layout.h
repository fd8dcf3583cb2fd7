// layout.h - writing VRK records: directory entries, the trailer, a whole archive
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "vrk_format.h"

// One directory entry as it is written. Fields are kept raw so that tests
// can write any value, valid or not.
struct entry_fields {
    std::string name;          // up to 13 bytes are written; shorter names get a NUL
    int32_t expanded_size = 0;
    uint32_t time = 0;
    int32_t stored_size = 0;
    int32_t position = 0;
    uint8_t method = method_stored;
    uint16_t crc = 0;
    uint8_t name_tail = 0;     // the byte written after the NUL up to the field's end
    // With extended, the entry is entry_extended_size bytes: the format's 34
    // and vrk's extension block with these flags (docs/format.md). Every
    // entry of an archive has the same size, so all or none are extended.
    bool extended = false;
    uint8_t extension_flags = 0;
};

struct trailer_fields {
    uint16_t trailer_size = trailer_record_size;
    uint8_t entry_size = entry_record_size;
    uint32_t archive_time = 0;
    int32_t entry_count = 0;
};

std::vector<uint8_t> encode_entry(const entry_fields &e);
std::vector<uint8_t> encode_trailer(const trailer_fields &t);
// The directory of entries and its trailer, as an archive ends: every
// entry extended when one asks for vrk's extension block.
std::vector<uint8_t> encode_directory(std::vector<entry_fields> entries, uint32_t archive_time);

// The entry of a program image in front of the members: stored, at
// position 0 (which the extractor never extracts), named name, with the
// plain CRC of its bytes (vrk test also reads it as a signed Windows
// program leaves it checkable: member_check.h). What vrk sfx writes and what the tests' archives list, from
// this one routine.
entry_fields image_entry(const std::vector<uint8_t> &image, const std::string &name, uint32_t time);

// A member's stored bytes and how they are listed.
struct member_data {
    entry_fields entry;             // position is filled in by build_archive
    std::vector<uint8_t> stored;    // the bytes at position
};

// Lay out image (may be empty), the members' stored bytes one after the
// other, the directory and the trailer. A non-empty image is listed first as
// the stored member at position 0 under image_name.
std::vector<uint8_t> build_archive(const std::vector<uint8_t> &image, const std::string &image_name,
                                   uint32_t image_time, std::vector<member_data> members,
                                   uint32_t archive_time);

uint16_t crc16_of_bytes(const std::vector<uint8_t> &data);
