// cmd_list.cpp - `vrk list`: the directory as a table, with what the extractor would do with each entry
#include <stdio.h>
#include <unistd.h>

#include <iostream>

#include "archive_reader.h"
#include "extract.h"
#include "tool.h"

// What the extractor does with an entry, when it is not a plain extraction.
static std::string entry_note(const archive_entry &e)
{
    if (!e.accepted)
        return "ignored: outside the archive";
    if (e.is_image())
        return "image (not extracted)";
    if (!member_name_is_safe(e.name.c_str()))
        return "skipped: unsafe name";
    if (e.method_number() != method_compressed && e.method_number() != method_stored)
        return "skipped: unknown method";
    return "";
}

static std::string method_text(const archive_entry &e)
{
    switch (e.method_number()) {
    case method_compressed:
        return "compressed";
    case method_stored:
        return "stored";
    default:
        return "method " + std::to_string(e.method_number());
    }
}

static std::string row(const char *name, const std::string &size, const std::string &stored, const std::string &ratio,
                       const std::string &method, const std::string &modified, const std::string &crc,
                       const std::string &position, const std::string &note)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%-12s %10s %10s %6s  %-10s  %-19s  %-4s", name, size.c_str(), stored.c_str(),
             ratio.c_str(), method.c_str(), modified.c_str(), crc.c_str());
    std::string line = buf;
    if (!position.empty()) {
        snprintf(buf, sizeof buf, " %10s", position.c_str());
        line += buf;
    }
    if (!note.empty())
        line += "  " + note;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

int run_list(const tool_options &o, const std::string &path)
{
    pl_handle h = open_archive(path);
    archive_directory d = read_directory(h);
    close(h);
    if (d.fatal_status != 0 && d.fatal_status != 47)
        fail(path, fatal_reason(d));

    std::string out = row("Name", "Size", "Stored", "Ratio", "Method", "Modified", "CRC",
                          o.verbose ? "Position" : "", "");
    int64_t total_size = 0, total_stored = 0;
    int files = 0;
    for (const auto &e : d.entries) {
        char crc[8];
        snprintf(crc, sizeof crc, "%04X", e.crc);
        out += row(printable_name(e.name).c_str(), std::to_string(e.expanded_size), std::to_string(e.stored_size),
                   ratio_text(e.expanded_size, e.stored_size), method_text(e), local_time_text((int32_t)e.time), crc,
                   o.verbose ? std::to_string(e.position) : "", entry_note(e));
        if (e.accepted && !e.is_image()) {
            files++;
            total_size += e.expanded_size;
            total_stored += e.stored_size;
        }
    }
    out += row("------------", "----------", "----------", "------", "", "", "", "", "");
    out += row((std::to_string(files) + (files == 1 ? " file" : " files")).c_str(), std::to_string(total_size),
               std::to_string(total_stored), ratio_text(total_size, total_stored), "", "", "", "", "");
    std::cout << out << std::flush;
    if (d.short_directory)
        warn(path, "only " + std::to_string(d.entries.size()) + " of its " + std::to_string(d.announced_count) +
                       " directory entries are there");
    if (d.fatal_status != 0)
        fail(path, fatal_reason(d));
    return 0;
}
