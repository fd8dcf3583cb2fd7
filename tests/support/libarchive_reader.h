// libarchive_reader.h - a tar stream as libarchive's reader sees it, to judge the tree writer by another reader
//
// In its own library because libarchive's <archive.h> and the core's
// archive.h share a name: this file's translation unit does not see the
// core's include folders.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct libarchive_entry {
    std::string name;
    unsigned filetype = 0;   // AE_IFREG, AE_IFDIR, AE_IFLNK
    unsigned perm = 0;
    int64_t uid = -1, gid = -1;
    std::string uname, gname;   // empty when the header has none
    bool atime_set = false, ctime_set = false;
    int64_t mtime = 0;
    long mtime_nsec = 0;
    int64_t size = 0;
    std::string symlink, hardlink;
    std::map<std::string, std::string> xattrs;
    bool warned = false;   // the header was read with ARCHIVE_WARN
};

struct libarchive_listing {
    std::vector<libarchive_entry> entries;
    bool ended_cleanly = false;   // ARCHIVE_EOF after the last entry
    std::string error;
};

libarchive_listing read_with_libarchive(const std::vector<uint8_t> &stream);
