// libarchive_reader.cpp - a tar stream as libarchive's reader sees it
#include "libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

// Walks a tar stream held in memory header by header through libarchive and copies each entry's
// metadata into plain structs that outlive the reader. A header read with ARCHIVE_OK or
// ARCHIVE_WARN becomes an entry, any other code ends the walk, and only ARCHIVE_EOF counts as a
// clean end. Entries gathered before a failure stay in the listing beside the error text.
libarchive_listing read_with_libarchive(const std::vector<uint8_t> &stream)
{
    libarchive_listing out;
    struct archive *a = archive_read_new();
    archive_read_support_format_tar(a);
    if (archive_read_open_memory(a, stream.data(), stream.size()) != ARCHIVE_OK) {
        out.error = archive_error_string(a);
        archive_read_free(a);
        return out;
    }
    struct archive_entry *e;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        libarchive_entry x;
        x.warned = r == ARCHIVE_WARN;
        x.name = archive_entry_pathname(e);
        x.filetype = archive_entry_filetype(e);
        x.perm = archive_entry_perm(e);
        x.uid = archive_entry_uid(e);
        x.gid = archive_entry_gid(e);
        // A null here means the header has no such string; std::string must not be assigned a null
        // pointer, so the field stays empty.
        if (const char *u = archive_entry_uname(e))
            x.uname = u;
        if (const char *g = archive_entry_gname(e))
            x.gname = g;
        x.atime_set = archive_entry_atime_is_set(e);
        x.ctime_set = archive_entry_ctime_is_set(e);
        x.mtime = archive_entry_mtime(e);
        x.mtime_nsec = archive_entry_mtime_nsec(e);
        x.size = archive_entry_size(e);
        if (const char *s = archive_entry_symlink(e))
            x.symlink = s;
        if (const char *h = archive_entry_hardlink(e))
            x.hardlink = h;
        const char *name;
        const void *value;
        size_t size;
        archive_entry_xattr_reset(e);
        // Values may hold NUL bytes, so the length is passed explicitly.
        while (archive_entry_xattr_next(e, &name, &value, &size) == ARCHIVE_OK)
            x.xattrs[name] = std::string((const char *)value, size);
        out.entries.push_back(x);
    }
    out.ended_cleanly = r == ARCHIVE_EOF;
    if (!out.ended_cleanly)
        out.error = archive_error_string(a) ? archive_error_string(a) : "";
    archive_read_free(a);
    return out;
}
