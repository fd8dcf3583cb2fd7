// driver_harness.h - shared pieces of the extractor's tests: expected texts, archive crafting, in-process runs
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

// ---------------------------------------------------------------- fixed texts

inline const std::string banner_text =
    "VRK self-extracting archive\n"
    "Unpacks the files it carries into the current directory.\n"
    "\n";
inline const std::string prompt_text =
    "\nWARNING:  This program self-extracts to the current directory.  Any Existing\n"
    "          files with the same names as those extracted will be overwritten\n\n"
    "Continue (y,N) ? ";
inline const std::string said_yes = prompt_text + "\n\n";
inline const std::string said_no = prompt_text + "\n";

// "Extracting: %-12s  -      " for a name.
inline std::string extracting(const std::string &name)
{
    std::string n = name;
    while (n.size() < 12)
        n += ' ';
    return "Extracting: " + n + "  -      ";
}
inline std::string verified(const std::string &name) { return extracting(name) + "\b\b\b\bVerified.\n"; }
inline std::string corrupted(const std::string &name, const std::string &reason)
{
    return "\b\b\b\bERROR: File " + name + " corrupted, " + reason + "\n";
}

// ---------------------------------------------------------------- crafting archives

// Lays out any archive, valid or not: leading bytes, member data, the
// directory (with optional filler behind each entry), the trailer, and
// optional bytes behind the trailer.
struct archive_builder {
    bytes out;
    std::vector<entry_fields> entries;

    explicit archive_builder(const bytes &image = {}, bool list_image = true)
    {
        out = image;
        if (!image.empty() && list_image)
            entries.push_back(image_entry(image, "VRKSFX", 1700000000));
    }
    // Append data; returns its position.
    int32_t add_data(const bytes &d)
    {
        int32_t at = (int32_t)out.size();
        out.insert(out.end(), d.begin(), d.end());
        return at;
    }
    // Append a member's data and list it at that position.
    void add(member_data m)
    {
        m.entry.position = add_data(m.stored);
        entries.push_back(m.entry);
    }
    // List an entry as it stands (its data, if any, added elsewhere).
    void add_entry(const entry_fields &e) { entries.push_back(e); }
    // Where the directory will begin: the end of the data so far.
    int32_t directory_position() const { return (int32_t)out.size(); }

    bytes finish(trailer_fields t = {}, bool count_entries = true, const bytes &entry_filler = {},
                 const bytes &tail = {}) const
    {
        bytes b = out;
        for (const auto &e : entries) {
            bytes r = encode_entry(e);
            b.insert(b.end(), r.begin(), r.end());
            b.insert(b.end(), entry_filler.begin(), entry_filler.end());
        }
        if (count_entries)
            t.entry_count = (int32_t)entries.size();
        bytes r = encode_trailer(t);
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
};

// Content of n bytes drawn from a seed (xorshift), so that data is
// reproducible without committing it.
inline bytes seeded_bytes(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)(x >> 24);
    }
    return b;
}

inline std::string real_path(const std::string &p)
{
    char *r = realpath(p.c_str(), nullptr);
    std::string s = r ? r : p;
    free(r);
    return s;
}


// Names of temporary files ("$X......VRK") in a folder.
inline std::vector<std::string> temp_files_in(const scratch_dir &d)
{
    std::vector<std::string> out;
    for (const auto &n : d.names())
        if (is_temp_name(n))
            out.push_back(n);
    return out;
}

inline int64_t mtime_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    return (int64_t)st.st_mtim.tv_sec;
}

// Runs body in a forked child of the test process, with the core's state
// as at program start, standard output and error captured, input on
// standard input and cwd as the working folder. body normally ends the
// child itself (extractor_run exits); if it returns, the child exits 99.
run_result run_in_child(const std::function<void()> &body, const std::string &cwd,
                        const std::string &input = "");

