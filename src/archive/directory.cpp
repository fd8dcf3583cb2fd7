// directory.cpp - finding the archive inside the program's file and loading its directory
#include <string.h>

#include "accept.h"
#include "archive.h"
#include "base.h"
#include "memory.h"
#include "pe_image.h"

// The budget's entry table holds the largest directory the format allows.
static_assert(entry_table_size == (uint32_t)max_entries * entry_record_size);

pl_handle archive_handle = -1;
char archive_path[pl_path_max];
int16_t entry_table_count;
// Beside entry_table, one byte per accepted entry: its extension block as
// accept.h reads it. A platform that does not read the block keeps none.
uint8_t entry_extensions[pl_reads_extensions ? max_entries : 1];
const char fallback_name[entry_name_size] = PL_FALLBACK_NAME;

static void copy_path(const char *from)
{
    // A path that does not fit is cut; the open of the cut name then fails
    // (or finds another file, which the trailer check must accept anyway).
    strncpy(archive_path, from, sizeof archive_path - 1);
    // strncpy writes no NUL when the source fills the whole length given, so the last byte is set
    // by hand.
    archive_path[sizeof archive_path - 1] = 0;
}

// Strictly less, so that the NUL still has room.
static bool path_fits(const char *p) { return strlen(p) < sizeof archive_path; }

bool pe_read_signing(pl_handle h, pe_signing *s)
{
    uint8_t head[pe_header_span];
    pe_signing_fields f;
    // Where no Windows program is read (the MS-DOS link keeps every
    // function), the constant leaves this an empty function.
    if (!pl_reads_signed_images || pl_seek(h, 0, PL_SEEK_SET) != 0 ||
        pl_read(h, head, pe_dos_header_size) != pe_dos_header_size)
        return false;
    int32_t at = pe_header_position(head, pe_dos_header_size);
    if (at < 0 || pl_seek(h, at, PL_SEEK_SET) != at || pl_read(h, head, sizeof head) != (int32_t)sizeof head ||
        !pe_find_signing_fields(head, sizeof head, &f))
        return false;
    s->header_end = at + (int32_t)pe_header_span;
    s->checksum_at = at + f.checksum;
    s->certificate_at = at + f.certificate;
    s->table = get_le32(head + f.certificate);
    s->length = get_le32(head + f.certificate + 4);
    return true;
}

int32_t certificate_table_start(pl_handle h)
{
    pe_signing s;
    // The table's own header alone is 8 bytes; a table inside the headers,
    // or one that does not end where the file ends, is none signing made.
    int32_t size = pl_reads_signed_images ? pl_seek(h, 0, PL_SEEK_END) : -1;
    if (size < 0 || !pe_read_signing(h, &s) || s.length < 8 || s.table < (uint32_t)s.header_end ||
        s.table > (uint32_t)size || s.length != (uint32_t)size - s.table)
        return -1;
    return (int32_t)s.table;
}

int32_t find_trailer(pl_handle h, uint8_t trailer[trailer_record_size])
{
    uint8_t window[search_window_size];
    bool found = false;
    int32_t magic_end = 0;

    // The search's end: the file's, or in a signed Windows program the
    // certificate table's start, so that the table appended behind the
    // archive hides nothing; the windows and their rules stay the same.
    int32_t end = 0;
    pl_seek_origin from = PL_SEEK_END;
    if constexpr (pl_reads_signed_images) {
        int32_t table = certificate_table_start(h);
        if (table >= 0) {
            end = table;
            from = PL_SEEK_SET;
        }
    }
    for (uint16_t w = 1; w <= search_window_count && !found; w++) {
        int32_t start = pl_seek(h, end - (int32_t)(search_window_step * w + search_window_overlap), from);
        bool last = false;
        if (start < 0) {
            start = pl_seek(h, 0, PL_SEEK_SET);
            last = true;
        }
        // A window read from the file's start (the search reaches it) ends
        // at the search's end too: no byte of the table is searched.
        uint16_t want = sizeof window;
        if (from == PL_SEEK_SET && start >= 0 && end - start < want)
            want = (uint16_t)(end - start);
        int32_t n = start < 0 ? -1 : pl_read(h, window, want);
        for (int32_t k = n - magic_size; k >= 0; k--) {
            if (memcmp(window + k, magic_bytes, magic_size) == 0) {
                found = true;
                magic_end = start + k + magic_size;
                break;
            }
        }
        if (last)
            break;
    }
    if (!found)
        return trailer_not_found;

    // A magic too close to the start leaves no room for a trailer: not an archive.
    if (magic_end < trailer_record_size ||
        pl_seek(h, magic_end - trailer_record_size, PL_SEEK_SET) < 0 ||
        pl_read(h, trailer, trailer_record_size) != trailer_record_size)
        return trailer_not_found;

    int32_t count = get_le32s(trailer + trailer_count_offset);
    if (count < 0 || count > max_entries)
        return trailer_not_found;
    uint8_t entry_size = trailer[trailer_entry_size_offset];
    uint16_t trailer_size = get_le16(trailer + trailer_size_offset);
    int32_t position = magic_end - (int32_t)entry_size * count - (int32_t)trailer_size;
    return pl_seek(h, position, PL_SEEK_SET);
}

void entry_get(int16_t i, uint8_t entry[entry_record_size])
{
    far_to_near(entry, entry_table, (uint16_t)(i * entry_record_size), entry_record_size);
}

void entry_name(const uint8_t entry[entry_record_size], char name[entry_name_size + 1])
{
    memcpy(name, entry + entry_name_offset, entry_name_size);
    name[entry_name_size] = 0;
}

void entry_display_name(const uint8_t entry[entry_record_size], char name[entry_name_size + 1])
{
    entry_name(entry, name);
    // The casts keep bytes from 128 up out of the test where char is signed; they pass unchanged.
    for (char *c = name; *c; c++)
        if ((uint8_t)*c < 32 || (uint8_t)*c == 127)
            *c = '?';
}

void load_directory(const char *program_path)
{
    archive_handle = -1;
    if (path_fits(program_path)) {
        copy_path(program_path);
        archive_handle = pl_open_read(archive_path);
    }
    if (archive_handle < 0) {
        copy_path(fallback_name);
        archive_handle = pl_open_read(archive_path);
    }
    if (archive_handle < 0) {
        pl_print(error_stream, "ERROR: Cannot find myself.  Please rename program to %s\n", archive_path);
        cleanup_exit(status_self_not_found);
    }

    uint8_t trailer[trailer_record_size];
    int32_t directory_position = find_trailer(archive_handle, trailer);
    if (directory_position == trailer_not_found) {
        pl_print(error_stream, "ERROR: %s not an VRK archive file or is corrupted.\n", archive_path);
        cleanup_exit(status_not_an_archive);
    }
    if (directory_position < 0) {
        pl_print(error_stream, "ERROR: Directory of archive %s corrupted.\n", archive_path);
        cleanup_exit(status_directory_corrupted);
    }

    int32_t count = get_le32s(trailer + trailer_count_offset);
    uint8_t entry_size = trailer[trailer_entry_size_offset];
    uint8_t entry[entry_record_size];
    uint8_t extension = 0;
    for (int32_t i = 0; i < count; i++) {
        if (!entry_read_next(archive_handle, entry_size, entry, pl_reads_extensions ? &extension : nullptr)) {
            pl_print(notice_stream(), "WARNING: Only %d directory entries out of %d found.\n", (int)i, (int)count);
            warning_tally += warning_short_directory;
            break;
        }
        if (entry_accepted(entry, directory_position)) {
            near_to_far(entry_table, (uint16_t)(entry_table_count * entry_record_size), entry,
                        entry_record_size);
            if constexpr (pl_reads_extensions)
                entry_extensions[entry_table_count] = extension;
            entry_table_count++;
        } else {
            char name[entry_name_size + 1];
            entry_display_name(entry, name);
            pl_print(notice_stream(), "WARNING: Directory entry # %d, file \"%s\" corrupted .. Ignoring.\n",
                     (int)(i + 1), name);
            warning_tally += warning_bad_entry;
        }
    }
    if (entry_table_count == 0 && count != 0) {
        pl_print(error_stream, "ERROR: Archive %s too corrupted to use.\n", archive_path);
        cleanup_exit(status_archive_unusable);
    }
}

void directory_reset(void)
{
    if (archive_handle >= 0)
        pl_close(archive_handle);
    // Back to -1, so that a second call does not close the handle again.
    archive_handle = -1;
    entry_table_count = 0;
}
