// archive_reader.cpp - finding the trailer and loading the directory as the extractor does
#include "archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "accept.h"
#include "archive.h"
#include "input_files.h"
#include "status.h"
#include "tool.h"

pl_handle open_archive(const std::string &path) { return open_input_file(path); }

archive_directory read_directory(pl_handle h)
{
    archive_directory d;
    d.signed_image = certificate_table_start(h) >= 0;  // before the search, which leaves h at the directory
    struct stat st;
    if (fstat(h, &st) == 0)
        d.file_size = st.st_size;
    uint8_t trailer[trailer_record_size];
    // The core's own search: whatever it finds, the extractor finds.
    int32_t position = find_trailer(h, trailer);
    if (position == trailer_not_found) {
        d.fatal_status = status_not_an_archive;
        return d;
    }
    if (position < 0) {
        d.fatal_status = status_directory_corrupted;
        return d;
    }
    d.directory_position = position;
    d.announced_count = get_le32s(trailer + trailer_count_offset);
    d.archive_time = get_le32(trailer + trailer_time_offset);
    uint8_t entry_size = trailer[trailer_entry_size_offset];

    // The loader's own reads and test: a short read ends the directory,
    // bytes beyond the 34th of an entry are skipped, and an entry is kept
    // when its stored size and position lie in the file.
    int accepted = 0;
    for (int32_t i = 0; i < d.announced_count; i++) {
        archive_entry e;
        uint8_t *raw = e.raw.data();
        if (!entry_read_next(h, entry_size, raw, &e.extension)) {
            d.short_directory = true;
            break;
        }
        e.number = (int)i + 1;
        char name[entry_name_size + 1];
        entry_name(raw, name);
        e.name = name;
        e.expanded_size = get_le32s(raw + entry_expanded_offset);
        e.time = get_le32(raw + entry_time_offset);
        e.stored_size = get_le32s(raw + entry_stored_offset);
        e.position = get_le32s(raw + entry_position_offset);
        e.method = raw[entry_method_offset];
        e.crc = get_le16(raw + entry_crc_offset);
        e.accepted = entry_accepted(raw, position);
        uint8_t header[5];
        if (e.accepted && e.is_lzma() && e.stored_size >= 5 && pread(h, header, sizeof header, e.position) == 5)
            e.lzma_dictionary = get_le32(header + 1);
        accepted += e.accepted;
        d.entries.push_back(e);
    }
    if (accepted == 0 && d.announced_count != 0)
        d.fatal_status = status_archive_unusable;
    return d;
}

std::string fatal_reason(const archive_directory &d)
{
    switch (d.fatal_status) {
    case status_not_an_archive:
        // Shorter than the trailer alone: there is nothing to search.
        if (d.file_size >= 0 && d.file_size < trailer_record_size)
            return "not a VRK archive (" + std::to_string(d.file_size) + (d.file_size == 1 ? " byte" : " bytes") +
                   ", too small to be one)";
        return "not a VRK archive (no valid trailer among its last 2515 bytes)";
    case status_directory_corrupted:
        return "directory corrupted (it would begin before the start of the file)";
    case status_archive_unusable:
        return "archive too corrupted to use (none of its " + std::to_string(d.announced_count) +
               " directory entries is usable)";
    default:
        return "";
    }
}
