// archive_reader.h - an archive's directory read the way the extractor reads it
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "platform.h"
#include "vrk_format.h"

struct archive_entry {
    int number = 0;              // 1-based, among all entries read
    std::string name;            // ended at its NUL, or the whole 13-byte field
    int32_t expanded_size = 0;
    uint32_t time = 0;           // seconds since 1970 UTC; the extractor reads it signed
    int32_t stored_size = 0;
    int32_t position = 0;        // 0: a program image in front, never extracted
    uint8_t method = 0;          // the whole byte; the method is its low 4 bits
    uint16_t crc = 0;
    bool accepted = false;       // kept by the extractor's directory check
    uint8_t extension = 0;       // vrk's extension block as the extractor reads it (accept.h), or 0
    // For an LZMA member, the dictionary size its stream's header asks for
    // (0 when the header cannot be read).
    uint32_t lzma_dictionary = 0;
    std::array<uint8_t, entry_record_size> raw{};  // the entry as read, for the core's routines

    uint8_t method_number() const { return method & method_mask; }
    bool is_image() const { return accepted && position == 0; }
    bool is_tree() const { return (extension & extension_flag_tree) != 0; }
    bool is_lzma() const { return method_number() == method_lzma && extension != 0; }
    // Whether the extractor knows the member's method (else warning 66).
    bool method_known() const
    {
        return method_number() == method_compressed || method_number() == method_stored || is_lzma();
    }
};

struct archive_directory {
    // 0, or the status with which the extractor would stop before extracting
    // anything: 44 (no trailer), 45 (directory before the file's start) or
    // 47 (no usable entry).
    int fatal_status = 0;
    int32_t directory_position = 0;
    int32_t announced_count = 0;   // the trailer's entry count
    bool short_directory = false;  // the file ended before all entries were read
    uint32_t archive_time = 0;
    // The file is a signed Windows program: a certificate table ends it
    // (the trailer search was measured from the table's start).
    bool signed_image = false;
    int64_t file_size = -1;        // the whole file's, when it could be told
    std::vector<archive_entry> entries;  // every entry read, accepted or not
};

// Read the directory of the archive open on h with the extractor's own
// trailer search and the same acceptance test for each entry.
archive_directory read_directory(pl_handle h);

// Open path for reading as an archive; a tool_failure naming it when it
// cannot be opened or is not a regular file.
pl_handle open_archive(const std::string &path);
// (open_input_file, input_files.h.)

// The line that explains a fatal_status, for "vrk: FILE: ..." messages.
std::string fatal_reason(const archive_directory &d);
