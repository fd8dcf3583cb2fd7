// cmd_list.cpp - `vrk list`: the directory as a table, as names, or as JSON, with what the extractor would do
#include <stdio.h>
#include <unistd.h>

#include <iostream>

#include <map>

#include "archive_reader.h"
#include "extract.h"
#include "member_check.h"
#include "targets.h"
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
    if (!e.method_known())
        return "skipped: unknown method";
    return "";
}

std::string method_text(const archive_entry &e)
{
    switch (e.method_number()) {
    case method_compressed:
        return "compressed";
    case method_stored:
        return "stored";
    case method_lzma:
        if (e.is_lzma())
            return "lzma";
        [[fallthrough]];
    default:
        return "method " + std::to_string(e.method_number());
    }
}

// A dictionary size as the method column shows it: "64M", "1536K", "4000".
static std::string dictionary_text(uint32_t size)
{
    if (size != 0 && size % (1024 * 1024) == 0)
        return std::to_string(size / (1024 * 1024)) + "M";
    if (size != 0 && size % 1024 == 0)
        return std::to_string(size / 1024) + "K";
    return std::to_string(size);
}

std::string method_label(const archive_entry &e)
{
    return e.is_lzma() ? method_text(e) + " " + dictionary_text(e.lzma_dictionary) : method_text(e);
}

std::string crc_text(uint16_t crc)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%04X", crc);
    return buf;
}

// The platform of the program image in front, read from its header when
// the archive is opened (targets.cpp), for the image's line and the JSON
// document; "" when it is no program vrk knows.
static std::string front_image_platform;
// Whether a certificate table ends the file: a signed Windows program.
static bool front_image_signed;

static std::string image_platform(const archive_entry &e) { return e.is_image() ? front_image_platform : ""; }

// The entries of each tree member that verified, by entry number, walked
// by the extractor's own reader when the archive is opened.
static std::map<int, std::vector<tree_item>> tree_items;

// "drwxr-xr-x" of an item: its type and permission bits.
static std::string mode_text(const tree_item &i)
{
    std::string s(1, i.type == 'f' || i.type == 'h' ? '-' : i.type);
    const char *rwx = "rwxrwxrwx";
    for (int b = 0; b < 9; b++)
        s += (i.mode >> (8 - b)) & 1 ? rwx[b] : '-';
    return s;
}

// The path as a listing shows it, with a link's target.
static std::string item_text(const tree_item &i)
{
    std::string s = printable_name(i.path) + (i.type == 'd' ? "/" : "");
    if (i.type == 'l')
        s += " -> " + printable_name(i.link);
    else if (i.type == 'h')
        s += " link to " + printable_name(i.link);
    return s;
}

static std::string row(const std::string &name, const std::string &size, const std::string &stored,
                       const std::string &ratio, const std::string &method, const std::string &modified,
                       const std::string &crc, const std::string &position, const std::string &note)
{
    // Padded by the columns the text takes, so that a name in UTF-8 or
    // with escapes keeps the table straight.
    std::string line = pad_right(name, 12) + " " + pad_left(size, 10) + " " + pad_left(stored, 10) + " " +
                       pad_left(ratio, 6) + "  " + pad_right(method, 10) + "  " + pad_right(modified, 19) + "  " +
                       pad_right(crc, 4);
    if (!position.empty())
        line += " " + pad_left(position, 10);
    if (!note.empty())
        line += "  " + note;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

static void short_directory_warning(const std::string &path, const archive_directory &d)
{
    if (d.short_directory)
        warn(path, "only " + std::to_string(d.entries.size()) + " of its " + std::to_string(d.announced_count) +
                       " directory entries are there");
}

static std::string table(const tool_options &o, const archive_directory &d)
{
    std::string out = row("Name", "Size", "Stored", "Ratio", "Method", "Modified", "CRC",
                          o.verbose ? "Position" : "", "");
    int64_t total_size = 0, total_stored = 0;
    int files = 0;
    for (const auto &e : d.entries) {
        std::string note = entry_note(e);
        if (e.is_image())
            note = image_label(image_platform(e), front_image_signed) + " (not extracted)";
        out += row(printable_name(e.name), std::to_string(e.expanded_size), std::to_string(e.stored_size),
                   ratio_text(e.expanded_size, e.stored_size), method_label(e), local_time_text((int32_t)e.time),
                   crc_text(e.crc), o.verbose ? std::to_string(e.position) : "", note);
        if (auto it = tree_items.find(e.number); it != tree_items.end())
            for (const auto &i : it->second)
                out += "  " + mode_text(i) + " " + pad_left(std::to_string(i.size), 10) + "  " +
                       local_time_text(i.mtime) + "  " + item_text(i) + "\n";
        if (e.accepted && !e.is_image()) {
            files++;
            total_size += e.expanded_size;
            total_stored += e.stored_size;
        }
    }
    out += row("------------", "----------", "----------", "------", "", "", "", "", "");
    out += row(std::to_string(files) + (files == 1 ? " file" : " files"), std::to_string(total_size),
               std::to_string(total_stored), ratio_text(total_size, total_stored), "", "", "", "", "");
    return out;
}

// The members the extractor would consider (not the image, not the
// entries it ignores), one name a line, as `vrk extract` takes them.
static std::string names(const archive_directory &d)
{
    std::string out;
    for (const auto &e : d.entries) {
        if (!e.accepted || e.is_image())
            continue;
        // A tree member stands for the paths in it.
        if (auto it = tree_items.find(e.number); it != tree_items.end())
            for (const auto &i : it->second)
                out += printable_name(i.path) + "\n";
        else
            out += printable_name(e.name) + "\n";
    }
    return out;
}

// A JSON string: UTF-8 as it is, control characters as \u escapes, and a
// byte that is no UTF-8 as the code point of the same value (names from
// MS-DOS may hold such bytes; JSON must be UTF-8).
static std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else if (c < 0x80) {
            out += (char)c;
        } else {
            // Keep a well-formed sequence; escape a stray byte.
            uint32_t code = 0;
            size_t n = utf8_sequence(s, i, &code);
            if (n != 0) {
                out.append(s, i, n);
                i += n - 1;
            } else {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            }
        }
    }
    return out + "\"";
}

// A member's name (or a path in a tree) as --names and the table show it:
// UTF-8 as it is, and a byte that is no UTF-8, a control character or a
// backslash as its escape ("\xE9", "\t", "\\"), which `vrk extract` takes
// as the name. A script can so tell the byte 0xE9 from the "é" of UTF-8.
static std::string json_name(const std::string &name) { return json_string(printable_name(name)); }

static std::string iso_time(uint32_t t)
{
    std::string s = utc_time_text((int32_t)t);  // "YYYY-MM-DD HH:MM:SS"
    if (s.size() == 19)
        s[10] = 'T';
    return s + "Z";
}

// A tree member's entries as a JSON array (null when it did not verify,
// so that nothing of it could be read).
static std::string json_tree(const archive_entry &e)
{
    auto it = tree_items.find(e.number);
    if (it == tree_items.end())
        return "null";
    std::string out = "[";
    for (size_t k = 0; k < it->second.size(); k++) {
        const tree_item &i = it->second[k];
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)i.mode);
        const char *type = i.type == 'd' ? "folder" : i.type == 'l' ? "symlink" : i.type == 'h' ? "hardlink" : "file";
        out += std::string(k ? ",\n" : "\n") + "      {\"path\": " + json_name(i.path) + ", \"type\": \"" + type +
               "\", \"mode\": \"" + mode + "\", \"size\": " + std::to_string(i.size) + ", \"time\": " +
               json_string(iso_time((uint32_t)i.mtime)) +
               (i.type == 'l' || i.type == 'h' ? ", \"link\": " + json_name(i.link) : std::string()) + "}";
    }
    return out + (it->second.empty() ? "]" : "\n    ]");
}

static std::string json(const std::string &path, const archive_directory &d)
{
    const archive_entry *image = nullptr;
    for (const auto &e : d.entries)
        if (e.is_image() && !image)
            image = &e;
    std::string out = "{\n";
    out += "  \"archive\": " + json_string(path) + ",\n";
    // A self-extracting file lists the program in front at position 0; a
    // plain archive (or one behind bytes it does not list) has none.
    out += std::string("  \"kind\": ") + (image ? "\"self-extracting\"" : "\"plain\"") + ",\n";
    out += "  \"image_size\": " + (image ? std::to_string(image->stored_size) : std::string("null")) + ",\n";
    if (image && !image_platform(*image).empty())
        out += "  \"image_platform\": " + json_string(image_platform(*image)) + ",\n";
    if (image && front_image_signed)
        out += "  \"image_signed\": true,\n";
    out += "  \"time\": " + json_string(iso_time(d.archive_time)) + ",\n";
    out += "  \"entries_announced\": " + std::to_string(d.announced_count) + ",\n";
    out += std::string("  \"complete\": ") + (d.short_directory ? "false" : "true") + ",\n";
    out += "  \"members\": [";
    for (size_t i = 0; i < d.entries.size(); i++) {
        const archive_entry &e = d.entries[i];
        std::string note = entry_note(e);
        bool extracted = note.empty();
        out += i ? ",\n" : "\n";
        out += "    {\"number\": " + std::to_string(e.number) + ", \"name\": " + json_name(e.name) + ", \"size\": " + std::to_string(e.expanded_size) +
               ", \"stored_size\": " + std::to_string(e.stored_size) + ", \"method\": " +
               json_string(method_text(e)) + ", \"method_number\": " + std::to_string(e.method_number()) +
               (e.is_lzma() ? ", \"dictionary_size\": " + std::to_string(e.lzma_dictionary) : std::string()) +
               ", \"time\": " + json_string(iso_time(e.time)) + ", \"crc\": " + json_string(crc_text(e.crc)) +
               ", \"position\": " + std::to_string(e.position) + ", \"is_image\": " +
               (e.is_image() ? "true" : "false") + ", \"accepted\": " + (e.accepted ? "true" : "false") +
               ", \"extracted\": " + (extracted ? "true" : "false");
        if (e.is_tree())
            out += ", \"tree\": " + json_tree(e);
        out += "}";
    }
    out += d.entries.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

int run_list(const tool_options &o, const std::string &path, list_format format)
{
    pl_handle h = open_archive(path);
    archive_directory d = read_directory(h);
    front_image_signed = d.signed_image;
    for (const auto &e : d.entries) {
        if (e.is_image())
            front_image_platform = image_platform_in_file(h, e.stored_size);
        if (e.accepted && e.is_tree() && d.fatal_status == 0) {
            tree_walk_result w = walk_tree_member(h, e);
            if (w.walked)
                tree_items[e.number] = std::move(w.items);
        }
    }
    close(h);
    if (d.fatal_status != 0 && d.fatal_status != 47)
        fail(path, fatal_reason(d));

    std::string out = format == list_format::names ? names(d)
                      : format == list_format::json ? json(path, d)
                                                    : table(o, d);
    std::cout << out << std::flush;
    short_directory_warning(path, d);
    if (d.fatal_status != 0)
        fail(path, fatal_reason(d));
    return 0;
}
