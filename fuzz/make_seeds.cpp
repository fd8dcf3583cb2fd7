// make_seeds.cpp - writes the fuzz targets' seed corpora with the project's own writer
//
// vrk_fuzz_seeds DIR writes DIR/extract/*.vrk, DIR/directory/*.vrk and DIR/archive_reader/*.vrk: small
// valid archives (stored, compressed, empty and unknown-method members, a
// member of the name that fuzz_extract plants, raw runs, restarts) and a few
// layouts the directory loader must take (wide entries, bytes behind the
// trailer, no entries). The committed fuzz/seeds/ come from this program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "layout.h"

using bytes = std::vector<uint8_t>;

static bytes text(const char *s) { return bytes(s, s + strlen(s)); }

// A few bytes standing for the extractor's image, so that members start
// behind position 0.
static const bytes image = text("MZ fuzz seed image\n");

static member_data member(const std::string &name, uint8_t method, const bytes &content, const bytes &stored)
{
    member_data m;
    m.entry.name = name;
    m.entry.method = method;
    m.entry.expanded_size = (int32_t)content.size();
    m.entry.stored_size = (int32_t)stored.size();
    m.entry.time = 1700000000;
    m.entry.crc = crc16_of_bytes(stored);
    m.stored = stored;
    return m;
}

static member_data stored(const std::string &name, const bytes &content)
{
    return member(name, method_stored, content, content);
}

// Every byte as a 9-bit literal; each control point orders a fresh
// dictionary (mode 0, field 1), so the width never grows.
static bytes literal_stream(const bytes &content)
{
    bit_writer w;
    unsigned next_code = 256;
    bool generation_start = true;  // the first code of a generation adds no entry
    for (uint8_t b : content) {
        w.put(b, 9);               // literal code
        if (generation_start) {
            generation_start = false;
            continue;
        }
        if (++next_code % 512 == 511) {
            w.put(0, 1);           // mode flag: 0
            w.put(1, 2);           // field 1: a new generation
            next_code = 256;
            generation_start = true;
        }
    }
    return w.finish();
}

static member_data compressed(const std::string &name, const bytes &content, const bytes &stream)
{
    return member(name, method_compressed, content, stream);
}

// 9-bit codes 65, 66, 256, 258: "ABABABA".
static bytes abab_stream()
{
    bit_writer w;
    for (unsigned c : {65u, 66u, 256u, 258u})
        w.put(c, 9);
    return w.finish();
}

// 256 literals 'a' (up to the first control point), a raw run "RAW!", then
// flag 0 and one more literal 'z' as the first code of a new generation.
static bytes raw_run_stream(bytes *content)
{
    bit_writer w;
    for (int i = 0; i < 256; i++) {
        w.put('a', 9);
        content->push_back('a');
    }
    w.put(1, 1);                   // mode flag: raw runs
    w.align();                     // rest of the 16-bit group
    const bytes run = text("RAW!");
    w.raw_byte(0);                 // length, high byte
    w.raw_byte((uint8_t)run.size());  // length, low byte
    w.raw(run.data(), run.size());
    content->insert(content->end(), run.begin(), run.end());
    w.put(0, 1);                   // no further run: new generation
    w.put('z', 9);                 // its first code
    content->push_back('z');
    return w.finish();
}

static void save(const std::string &dir, const std::string &name, const bytes &data)
{
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "vrk_fuzz_seeds: cannot write %s\n", path.c_str());
        exit(1);
    }
}

static bytes archive(const std::vector<member_data> &members)
{
    return build_archive(image, "SEED.EXE", 1700000000, members, 1700000000);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vrk_fuzz_seeds DIR\n");
        return 2;
    }
    std::string root = argv[1];
    std::string extract_dir = root + "/extract", directory_dir = root + "/directory";
    std::string reader_dir = root + "/archive_reader";
    mkdir(root.c_str(), 0755);
    mkdir(extract_dir.c_str(), 0755);
    mkdir(directory_dir.c_str(), 0755);
    mkdir(reader_dir.c_str(), 0755);

    bytes lines = text("one line\nanother line\nand a third one\n");
    bytes long_text;
    for (int i = 0; i < 40; i++)
        long_text.insert(long_text.end(), lines.begin(), lines.end());
    bytes raw_content;
    bytes raw_stream = raw_run_stream(&raw_content);

    std::vector<std::pair<std::string, bytes>> seeds = {
        {"stored.vrk", archive({stored("hello.txt", text("hello\n"))})},
        {"old_name.vrk", archive({stored("OLD.TXT", text("new content\n")), stored("EMPTY", {}),
                                  compressed("OLD.TXT", lines, literal_stream(lines))})},
        {"literals.vrk", archive({compressed("LONG.TXT", long_text, literal_stream(long_text))})},
        {"abab.vrk", archive({compressed("AB", text("ABABABA"), abab_stream())})},
        {"raw_run.vrk", archive({compressed("RAW", raw_content, raw_stream)})},
        {"methods.vrk", archive({member("M0", 0, text("x"), text("x")), member("M3", 0x13, text("y"), text("y")),
                                 stored("EMPTY", {})})},
        {"no_entries.vrk", build_archive(image, "SEED.EXE", 0, {}, 0)},
    };
    // Entries 40 bytes wide (six bytes skipped behind each) and a few bytes
    // behind the trailer.
    {
        bytes out = image;
        bytes content = text("wide entries\n");
        out.insert(out.end(), content.begin(), content.end());
        entry_fields e = stored("WIDE", content).entry;
        e.position = (int32_t)image.size();
        bytes entry = encode_entry(e);
        entry.resize(40, 0xEE);
        out.insert(out.end(), entry.begin(), entry.end());
        trailer_fields t;
        t.entry_size = 40;
        t.entry_count = 1;
        bytes tr = encode_trailer(t);
        out.insert(out.end(), tr.begin(), tr.end());
        bytes tail = text("tail");
        out.insert(out.end(), tail.begin(), tail.end());
        seeds.push_back({"wide_entries.vrk", out});
    }
    // A signed Windows program: a PE32+ header whose certificate entry (the
    // fifth data directory) names a table appended behind the archive,
    // ending the file, with a "VRK" of its own that the search must not see.
    {
        bytes pe(512, 0);
        pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x40;
        pe[0x40] = 'P', pe[0x41] = 'E', pe[0x44] = 0x64, pe[0x45] = 0x86;
        pe[0x40 + 20] = 240;                    // the optional header's length: 16 directories
        pe[0x40 + 24] = 0x0B, pe[0x40 + 25] = 0x02;  // PE32+
        pe[0x40 + 24 + 108] = 16;               // the number of directories
        bytes out = build_archive(pe, "SEED.EXE", 1700000000, {stored("signed.txt", text("signed\n"))}, 1700000000);
        // WIN_CERTIFICATE: its length, revision 0x0200, type 2 (PKCS#7), then the bytes.
        bytes table = {0, 0, 0, 0, 0x00, 0x02, 0x02, 0x00};
        const bytes body = text("certificate VRK bytes");
        table.insert(table.end(), body.begin(), body.end());
        table[0] = (uint8_t)table.size();
        const size_t entry = 0x40 + 24 + 112 + 4 * 8;
        const uint32_t at = (uint32_t)out.size(), length = (uint32_t)table.size();
        for (int i = 0; i < 4; i++) {
            out[entry + i] = (uint8_t)(at >> (8 * i));
            out[entry + 4 + i] = (uint8_t)(length >> (8 * i));
        }
        out.insert(out.end(), table.begin(), table.end());
        seeds.push_back({"signed_image.vrk", out});
    }
    for (const auto &s : seeds) {
        save(extract_dir, s.first, s.second);
        save(directory_dir, s.first, s.second);
        save(reader_dir, s.first, s.second);
    }
    return 0;
}
