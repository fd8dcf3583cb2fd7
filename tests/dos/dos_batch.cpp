// dos_batch.cpp - the MS-DOS extractor (VRKSFX.EXE) end to end under dosbox, every case in one dosbox start
//
// SetUpTestSuite lays out one folder per case (a self-extracting file made
// with the DOS image, its standard input, files that exist beforehand),
// writes RUN.BAT, which runs every case through LAUNCH.EXE (standard
// handles from and to files, the exit status to a file), and starts dosbox
// once, headless, under a time limit. Each test then checks one case's
// standard output and error, status and files from Linux.
//
// DOS text streams end lines with CR LF; the checks compare with the
// Linux texts after turning each CR LF into LF (and one test proves that
// no bare LF was written).
//
// What dosbox 0.74 cannot show, and the Linux tests cover instead:
//   - file date and time: dosbox reports success for int 21h 5701h and
//     changes nothing;
//   - Ctrl-C and Ctrl-Break from the keyboard: dosbox hands them to the key
//     read as a plain character (the vector itself is checked here, raised
//     by LAYER.EXE);
//   - a seek before the start of a file in DOS itself: dosbox "succeeds";
//     the layer refuses it before asking DOS, and that refusal is checked
//     here (LAYER.EXE);
//   - no free handle for the null device (status 23): DOS's exec needs that
//     last handle;
//   - a key typed at the console (function 08h): headless dosbox has no
//     keyboard, so the answers come from redirected standard input (read
//     with function 3Fh).
// Disk full is shown on a floppy image: dosbox's folder drives never run
// out of room.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "bit_writer.h"
#include "driver_harness.h"
#include "lzw_compress.h"
#include "memory.h"
#include "process.h"

namespace {

struct dos_case {
    std::string dir;                      // the case's folder, an MS-DOS name (at most 8 characters)
    std::function<bytes()> sfx;           // the self-extracting file, T.EXE
    std::string args;                     // its command tail
    std::optional<std::string> input;     // standard input (else the console)
    std::map<std::string, bytes> before;  // files in the folder before the run
    int memory_kib = -1;                  // LAUNCH /M: KiB left in the largest free block
    int free_handles = -1;                // LAUNCH /H: file handles left free
    bool on_floppy = false;               // run with drive D: (a fresh 360 KiB floppy) as the current drive
    std::string program = "T.EXE";        // the name the program file gets
    std::vector<std::string> folders = {};  // subfolders made before the run
};

struct dos_outcome {
    std::string status;                   // as the launcher wrote it ("0", "20", "exec 2")
    std::string out, err;                 // CR LF turned into LF
    std::string raw_out, raw_err;         // as written
    std::map<std::string, bytes> files;   // the folder afterwards, without the test's own files
};

// ---------------------------------------------------------------- inputs

std::string env_or(const char *name, const char *fallback)
{
    const char *v = getenv(name);
    return v && *v ? v : fallback;
}

const bytes &dos_image()
{
    static const bytes image = read_file(env_or("VRK_DOS_IMAGE", VRK_DOS_IMAGE_DEFAULT));
    return image;
}

uint16_t le16(const bytes &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

member_data stored(const std::string &name, const bytes &content) { return stored_member(name, content); }

// What the compressor did for each compressed member, by name.
std::map<std::string, lzw_stats> compressor_stats;

member_data compressed(const std::string &name, const bytes &content)
{
    member_data m;
    m.entry.name = name;
    m.entry.expanded_size = (int32_t)content.size();
    m.entry.time = 1700000000;
    m.entry.method = method_compressed;
    m.stored = lzw_compress(content.data(), content.size(), &compressor_stats[name]);
    m.entry.stored_size = (int32_t)m.stored.size();
    m.entry.crc = crc16_of_bytes(m.stored);
    return m;
}

bytes sfx_of(const std::vector<member_data> &members)
{
    return build_archive(dos_image(), "VRKSFX.EXE", 1700000000, members, 1700000000);
}

// Text with a small vocabulary, so that the dictionary fills and restarts.
bytes words(size_t n, uint32_t seed)
{
    static const char *const vocabulary[] = {"the ", "archive ", "member ", "extract ", "DOS ", "segment ",
                                             "far ", "near ", "pool ", "buffer ", "\r\n", "code ",
                                             "width ", "dictionary ", "table ", "verified "};
    bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = vocabulary[(x >> 16) % 16];
        out.insert(out.end(), w, w + strlen(w));
        if ((x >> 8) % 97 == 0)
            for (int i = 0; i < 8; i++)
                out.push_back((uint8_t)(x >> (i * 3)));
    }
    out.resize(n);
    return out;
}

bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)i;
    return b;
}

// The contents every case uses, made once.
struct contents {
    bytes all256 = counting(256);
    bytes big = seeded_bytes(70000, 7);              // more than the stored copy's 45056-byte buffer
    bytes text = to_bytes("Hello from MS-DOS\r\n");
    bytes novel = words(1500000, 11);                // many generations at every code width
    bytes zeros = bytes(400000, 0);                  // the longest strings
    bytes noise = seeded_bytes(120000, 13);          // raw runs
    bytes mixed = [] {
        bytes b = words(300000, 17);
        bytes n = seeded_bytes(50000, 19);
        b.insert(b.begin() + 100000, n.begin(), n.end());
        return b;
    }();
    bytes kib17 = words(17 * 1024, 23);              // exactly one buffer of a 20-unit pool
    bytes kib17x2 = words(2 * 17 * 1024 + 1, 29);    // two buffers and a byte
};

const contents &data()
{
    static const contents c;
    return c;
}

// The memory the extractor takes before the pool, in paragraphs, from its
// MZ header: its environment copy and program block (each behind a
// 16-byte arena header), the program block shrunk to the PSP, the code and
// the 64 KiB data group, then the entry table.
uint32_t paragraphs_before_pool()
{
    const bytes &image = dos_image();
    const uint32_t code_paragraphs = le16(image, 0x0E);  // SS: the data group follows the code
    const uint32_t environment = 1 + 16;                  // a small environment plus our path
    const uint32_t program = 1 + 16 + code_paragraphs + 4096;
    const uint32_t entry_table = 1 + (entry_table_size + 15) / 16;
    return environment + program + entry_table;
}

// LAUNCH /M for a largest grantable block of units × 4096 bytes and half a
// unit to spare (so that small errors in the sum above do not matter).
int memory_for_units(uint32_t units)
{
    return (int)((paragraphs_before_pool() + 1 + units * 256 + 128) / 64);
}

// ---------------------------------------------------------------- vrk sfx --dos
//
// The self-extracting file as users make it, with the archiver. Empty
// when it fails (the case then has no outcome, and its test fails).
const char *const tool_files[] = {"README.TXT", "NOVEL.TXT", "NOISE.BIN", "EMPTY.DAT"};

std::map<std::string, bytes> tool_inputs()
{
    return {{"README.TXT", to_bytes("Made by vrk sfx --dos\r\n")},
            {"NOVEL.TXT", words(200000, 31)},
            {"NOISE.BIN", seeded_bytes(30000, 37)},
            {"EMPTY.DAT", {}}};
}

bytes sfx_by_the_tool()
{
    const std::string vrk = env_or("VRK_TOOL", VRK_TOOL_DEFAULT);
    scratch_dir work;
    std::string command = "cd '" + work.path + "' && '" + vrk + "' sfx --dos OUT.EXE";
    for (const auto &[name, content] : tool_inputs()) {
        write_file(work.at(name), content);
        command += " " + name;
    }
    command += " >/dev/null 2>&1";
    if (system(command.c_str()) != 0 || !file_exists(work.at("OUT.EXE")))
        return {};
    return read_file(work.at("OUT.EXE"));
}

// ---------------------------------------------------------------- a floppy that fills up
//
// dosbox's folder drives never run out of room; a FAT12 floppy image of
// 360 KiB, mounted with imgmount, does. Geometry of the standard 5.25"
// double-sided disk: 512-byte sectors, 2 per cluster, 1 reserved, two FATs
// of 2 sectors, 112 root entries (7 sectors), 720 sectors.
const size_t floppy_bytes = 720 * 512;
const size_t floppy_root = (1 + 2 * 2) * 512;
const size_t floppy_root_entries = 112;
const size_t floppy_data = floppy_root + 7 * 512;

bytes empty_floppy()
{
    bytes img(floppy_bytes, 0);
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'V', 'R', 'K', 'T', 'E', 'S', 'T', ' ',
                            0x00, 0x02,  // bytes per sector
                            2,           // sectors per cluster
                            1, 0,        // reserved sectors
                            2,           // FATs
                            112, 0,      // root entries
                            0xD0, 0x02,  // 720 sectors
                            0xFD,        // media: 360 KiB
                            2, 0,        // sectors per FAT
                            9, 0, 2, 0,  // sectors per track, heads
                            0, 0, 0, 0};
    std::copy(std::begin(boot), std::end(boot), img.begin());
    img[510] = 0x55;
    img[511] = 0xAA;
    for (size_t fat : {size_t(512), size_t(512 * 3)}) {
        img[fat] = 0xFD;
        img[fat + 1] = 0xFF;
        img[fat + 2] = 0xFF;
    }
    return img;
}

struct floppy_file {
    std::string name;   // as in the directory: 8 + 3 characters, blank-padded
    bytes content;      // read along the cluster chain
};

uint16_t fat12_next(const bytes &img, uint16_t cluster)
{
    const size_t at = 512 + cluster * 3 / 2;
    const uint16_t pair = (uint16_t)(img[at] | img[at + 1] << 8);
    return cluster & 1 ? pair >> 4 : pair & 0xFFF;
}

// The live files of the root directory.
std::vector<floppy_file> floppy_files(const bytes &img)
{
    std::vector<floppy_file> out;
    for (size_t i = 0; i < floppy_root_entries && img.size() == floppy_bytes; i++) {
        const uint8_t *e = &img[floppy_root + i * 32];
        if (e[0] == 0)
            break;
        if (e[0] == 0xE5 || (e[11] & 0x18))
            continue;  // deleted, a volume label or a directory
        floppy_file f;
        f.name.assign((const char *)e, 11);
        uint32_t size = (uint32_t)(e[28] | e[29] << 8 | e[30] << 16 | (uint32_t)e[31] << 24);
        uint16_t cluster = (uint16_t)(e[26] | e[27] << 8);
        for (int guard = 0; f.content.size() < size && cluster >= 2 && cluster < 0xFF0 && guard < 400; guard++) {
            const size_t at = floppy_data + (size_t)(cluster - 2) * 1024;
            const size_t n = std::min<size_t>(1024, size - f.content.size());
            f.content.insert(f.content.end(), img.begin() + (long)at, img.begin() + (long)(at + n));
            cluster = fat12_next(img, cluster);
        }
        out.push_back(f);
    }
    return out;
}

// ---------------------------------------------------------------- the cases

trailer_fields trailer_with(int32_t count, uint16_t trailer_size = 27, uint8_t entry_size = 34)
{
    trailer_fields t;
    t.entry_count = count;
    t.trailer_size = trailer_size;
    t.entry_size = entry_size;
    return t;
}

std::string many_name(int i)
{
    std::string n = std::to_string(i);
    return "F" + std::string(3 - n.size(), '0') + n + ".TXT";
}

member_data with_crc(member_data m, uint16_t crc)
{
    m.entry.crc = crc;
    return m;
}

// Names the MS-DOS extractor refuses although FAT could hold some of them:
// wildcards, which match other files ("A?.TXT" matches AB.TXT), and device
// names, which open the device whatever the extension.
const char *const dos_refused_names[] = {"?.TXT", "A?.TXT", "*",    "A*.TXT", "CON",   "nul.txt",
                                         "PRN.X", "AUX",    "COM1.DAT", "LPT9", "CLOCK$"};

std::vector<dos_case> all_cases()
{
    const contents &d = data();
    const bytes old_file = to_bytes("the old file\r\n");
    auto bad_crc = [&] { return sfx_of({with_crc(stored("BAD.TXT", d.text), 0x1234)}); };
    return {
        {"STORED", [&] { return sfx_of({stored("EMPTY.DAT", {}), stored("ALL256.BIN", d.all256),
                                        stored("BIG.BIN", d.big), stored("HELLO.TXT", d.text)}); },
         "", "y"},
        {"COMPRESS", [&] { return sfx_of({compressed("NOVEL.TXT", d.novel), compressed("ZEROS.BIN", d.zeros),
                                          compressed("NOISE.BIN", d.noise), compressed("MIXED.DAT", d.mixed)}); },
         "", "y"},
        {"DECLINE", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "n"},
        {"UPPERY", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "Y"},
        {"NOKEY", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", ""},
        {"QUIET", [&] { return sfx_of({stored("HELLO.TXT", d.text), compressed("MIXED.DAT", d.mixed)}); }, " !", {}},
        {"QUIETTXT", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, " !yes", {}},
        {"NOTQUIET", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, " x!", "n"},
        {"REPLACE", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "y", {{"HELLO.TXT", old_file}}},
        {"NOTARC", [&] {
             bytes b = dos_image();
             b.resize(b.size() + 3000, 0);
             return b;
         }, "", "y"},
        {"COUNT301", [&] { return archive_builder(dos_image(), false).finish(trailer_with(301), false); }, "", "y"},
        {"DIRNEG", [&] { return archive_builder(dos_image(), false).finish(trailer_with(300, 27, 255), false); },
         "", "y"},
        {"BADENTRY", [&] {
             archive_builder b(dos_image());
             b.add(stored("HELLO.TXT", d.text));
             entry_fields e;
             e.name = "ABCDEFGHIJKLM";
             e.position = -5;
             b.add_entry(e);
             return b.finish();
         }, "", "n"},
        {"SHORTDIR", [&] {
             archive_builder b(dos_image(), false);
             b.add(stored("HELLO.TXT", d.text));
             return b.finish(trailer_with(2, 27 + 34, 0), false);
         }, "", "y"},
        {"UNUSABLE", [&] {
             archive_builder b(dos_image(), false);
             entry_fields e;
             e.name = "BAD1";
             e.stored_size = -1;
             b.add_entry(e);
             return b.finish();
         }, "", "y"},
        {"CRC", bad_crc, "", "y"},
        {"CRCKEEP", bad_crc, "", "yn", {{"BAD.TXT", old_file}}},
        {"CRCREPL", bad_crc, "", "yY", {{"BAD.TXT", old_file}}},
        {"CRCQUIET", bad_crc, " !", {}, {{"BAD.TXT", old_file}}},
        {"SIZE", [&] {
             member_data m = compressed("SIZE.TXT", d.text);
             m.entry.expanded_size += 1;
             return sfx_of({m, stored("NEXT.TXT", d.text)});
         }, "", "y"},
        {"METHOD", [&] {
             member_data m = stored("ODD.TXT", d.text);
             m.entry.method = 3;
             return sfx_of({m, stored("NEXT.TXT", d.text)});
         }, "", "y"},
        {"NAMES", [&] {
             std::vector<member_data> members;
             for (const char *name : dos_refused_names)
                 members.push_back(stored(name, d.text));
             members.push_back(stored("OK.TXT", d.text));
             return sfx_of(members);
         }, "", "y", {{"AB.TXT", old_file}}},
        {"TWOERR", [&] {
             return sfx_of({with_crc(stored("BAD1.TXT", d.text), 1), with_crc(stored("BAD2.TXT", d.text), 2)});
         }, "", "y"},
        {"POOL13", [&] { return sfx_of({compressed("MIXED.DAT", d.mixed), stored("BIG.BIN", d.big)}); }, "", "y",
         {}, memory_for_units(13)},
        {"POOL12", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "y", {}, memory_for_units(12)},
        {"POOL20", [&] { return sfx_of({compressed("ONE.TXT", d.kib17), compressed("TWO.TXT", d.kib17x2)}); },
         "", "y", {}, memory_for_units(20)},
        {"POOL44", [&] { return sfx_of({compressed("MIXED.DAT", d.mixed)}); }, "", "y", {}, memory_for_units(44)},
        {"NOPOOL", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "y", {}, memory_for_units(1)},
        {"NOTABLE", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "y", {},
         (int)((paragraphs_before_pool() - 639 + 300) / 64)},
        {"SELF", [&] { return sfx_of({stored("HELLO.TXT", d.text)}); }, "", "y", {}, -1, 1},
        {"STACK", [&] { return sfx_of({stream_member("CYC.BIN", codes9({65, 257, 66, 257}), 4),
                                       compressed("AFTER.TXT", d.text)}); }, "", "y"},
        {"MANY", [&] {
             std::vector<member_data> members;
             for (int i = 1; i < 300; i++)
                 members.push_back(stored(many_name(i), to_bytes("file " + std::to_string(i) + "\r\n")));
             return sfx_of(members);
         }, " !", {}},
        {"LAYER", [] { return read_file(env_or("VRK_DOS_LAYER_CHECK", VRK_DOS_LAYER_CHECK_DEFAULT)); },
         " one two  three", "yZ", {}, -1, -1, false, "LAYER.EXE", {"SUBDIR"}},
        {"BRKHELD", [] { return read_file(env_or("VRK_DOS_LAYER_CHECK", VRK_DOS_LAYER_CHECK_DEFAULT)); },
         " break", "", {}, -1, -1, false, "LAYER.EXE"},
        {"BRKNOW", [] { return read_file(env_or("VRK_DOS_LAYER_CHECK", VRK_DOS_LAYER_CHECK_DEFAULT)); },
         " break now", "", {}, -1, -1, false, "LAYER.EXE"},
        {"TOOL", [] { return sfx_by_the_tool(); }, "", "y"},
        {"DISKFULL", [&] { return sfx_of({stored("HELLO.TXT", d.text), compressed("NOVEL.TXT", d.novel)}); },
         "", "y", {}, -1, -1, true},
    };
}

// ---------------------------------------------------------------- running dosbox

std::string find_dosbox()
{
    std::string path = env_or("PATH", "/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string candidate = path.substr(start, end - start) + "/dosbox";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string crlf_to_lf(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

const std::set<std::string> own_files = {"T.EXE", "LAYER.EXE", "IN.TXT", "OUT.TXT", "ERR.TXT", "STATUS.TXT"};

class dos_batch : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        const std::string dosbox = find_dosbox();
        if (dosbox.empty()) {
            skip_reason = "dosbox is not installed (apt-get install dosbox): the MS-DOS tests are skipped";
            return;
        }
        const std::string launcher = env_or("VRK_DOS_LAUNCHER", VRK_DOS_LAUNCHER_DEFAULT);
        folder = std::make_unique<scratch_dir>();
        const std::string root = folder->path;
        write_file(root + "/LAUNCH.EXE", read_file(launcher));
        std::string batch = "@echo off\r\n";
        for (const dos_case &c : all_cases()) {
            const bytes program = c.sfx();
            if (program.empty())
                continue;  // the archiver failed: the case's test finds no outcome
            const std::string dir = root + "/" + c.dir;
            mkdir(dir.c_str(), 0755);
            write_file(dir + "/" + c.program, program);
            for (const std::string &f : c.folders)
                mkdir((dir + "/" + f).c_str(), 0755);
            for (const auto &[name, content] : c.before)
                write_file(dir + "/" + name, content);
            std::string options = "/O:OUT.TXT /E:ERR.TXT /S:STATUS.TXT";
            if (c.input) {
                write_file(dir + "/IN.TXT", *c.input);
                options += " /I:IN.TXT";
            }
            if (c.memory_kib >= 0)
                options += " /M:" + std::to_string(c.memory_kib);
            if (c.free_handles >= 0)
                options += " /H:" + std::to_string(c.free_handles);
            if (c.on_floppy) {
                // Everything of the case's own stays on C:; only the
                // extracted files go to the floppy, the current drive.
                for (const char *f : {"OUT", "ERR", "STATUS", "IN"}) {
                    const std::string name = std::string(f) + ".TXT";
                    for (size_t at; (at = options.find(":" + name)) != std::string::npos;)
                        options.replace(at, name.size() + 1, ":C:\\" + c.dir + "\\" + name);
                }
                batch += "cd \\" + c.dir + "\r\nD:\r\nC:\\LAUNCH.EXE " + options + " C:\\" + c.dir + "\\T.EXE" +
                         c.args + "\r\nC:\r\n";
                write_file(root + "/FLOPPY.IMG", empty_floppy());
                mount_floppy = true;
            } else {
                batch += "cd \\" + c.dir + "\r\n\\LAUNCH.EXE " + options + " " + c.program + c.args + "\r\n";
            }
            cases.push_back(c.dir);
        }
        batch += "cd \\\r\n";
        write_file(root + "/RUN.BAT", batch);
        const std::string floppy = mount_floppy ? "imgmount d \"" + root + "/FLOPPY.IMG\" -t floppy\n" : "";
        write_file(root + "/dosbox.conf",
                   "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=dynamic\ncycles=max\n"
                   "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                   "[autoexec]\nmount c \"" + root + "\"\n" + floppy + "c:\ncall RUN.BAT\nexit\n");
        const std::string command = "cd '" + root + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 240 '" +
                                    dosbox + "' -conf dosbox.conf -noconsole >dosbox.log 2>&1";
        const int rc = system(command.c_str());
        if (rc != 0)
            dosbox_failure = "dosbox ended with " + std::to_string(rc) + " (see the log in " + root + ")";
        for (const std::string &name : cases) {
            dos_outcome o;
            const std::string dir = root + "/" + name;
            auto text = [&](const std::string &file) {
                return file_exists(dir + "/" + file) ? text_of(read_file(dir + "/" + file)) : std::string("(none)");
            };
            o.status = crlf_to_lf(text("STATUS.TXT"));
            if (!o.status.empty() && o.status.back() == '\n')
                o.status.pop_back();
            o.raw_out = text("OUT.TXT");
            o.raw_err = text("ERR.TXT");
            o.out = crlf_to_lf(o.raw_out);
            o.err = crlf_to_lf(o.raw_err);
            struct stat st;
            for (const std::string &f : names_in(dir))
                if (!own_files.count(f) && stat((dir + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    o.files[f] = read_file(dir + "/" + f);
            outcomes[name] = o;
        }
        if (mount_floppy)
            floppy_after = floppy_files(read_file(root + "/FLOPPY.IMG"));
    }

    static void TearDownTestSuite()
    {
        // Keep the folder for a look when something failed and asked to.
        if (getenv("VRK_DOS_KEEP") && folder) {
            printf("dos tests: the cases stay in %s\n", folder->path.c_str());
            folder.release();
        }
        folder.reset();
    }

protected:
    void SetUp() override
    {
        if (!skip_reason.empty())
            SKIP_OR_FAIL_IN_CI(skip_reason);
        ASSERT_TRUE(dosbox_failure.empty()) << dosbox_failure;
    }

    const dos_outcome &outcome(const std::string &name)
    {
        static const dos_outcome none;
        auto it = outcomes.find(name);
        return it == outcomes.end() ? none : it->second;
    }

    static std::string path_of(const std::string &name) { return "C:\\" + name + "\\T.EXE"; }

    static inline std::string skip_reason;
    static inline std::string dosbox_failure;
    static inline std::unique_ptr<scratch_dir> folder;
    static inline std::vector<std::string> cases;
    static inline std::map<std::string, dos_outcome> outcomes;
    static inline bool mount_floppy = false;
    static inline std::vector<floppy_file> floppy_after;
};

std::map<std::string, bytes> files_of(std::initializer_list<std::pair<const std::string, bytes>> l) { return l; }

std::string verified_all(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += verified(n);
    return s;
}

// The lines of a compressed member: "Extracting:", percentages, "Verified.".
::testing::AssertionResult verified_with_progress(const std::string &out, const std::vector<std::string> &names)
{
    size_t at = 0;
    for (const std::string &n : names) {
        const std::string head = extracting(n);
        size_t start = out.find(head, at);
        if (start == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << head << "\" in\n" << out;
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start + 1);
        if (line.size() < head.size() + 14 || line.substr(line.size() - 14) != "\b\b\b\bVerified.\n")
            return ::testing::AssertionFailure() << n << " not verified: " << line;
        for (size_t p = head.size(); p + 14 < line.size(); p += 8) {
            const std::string step = line.substr(p, 8);
            if (step.substr(0, 4) != "\b\b\b\b" || step[7] != '%')
                return ::testing::AssertionFailure() << n << ": bad progress field \"" << step << "\"";
        }
        at = end;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// ---------------------------------------------------------------- driver and dialogue

TEST_F(dos_batch, stored_members_extract_byte_exact)
{
    const dos_outcome &o = outcome("STORED");
    const contents &d = data();
    EXPECT_EQ(o.status, "0");
    EXPECT_EQ(o.out, said_yes + verified_all({"EMPTY.DAT", "ALL256.BIN", "BIG.BIN", "HELLO.TXT"}));
    EXPECT_EQ(o.err, banner_text);
    EXPECT_EQ(o.files, files_of({{"EMPTY.DAT", {}}, {"ALL256.BIN", d.all256}, {"BIG.BIN", d.big},
                                 {"HELLO.TXT", d.text}}));
}

TEST_F(dos_batch, message_streams_are_text_streams_with_cr_lf)
{
    const dos_outcome &o = outcome("STORED");
    ASSERT_FALSE(o.raw_out.empty());
    for (size_t i = 0; i < o.raw_out.size(); i++) {
        if (o.raw_out[i] == '\n') {
            EXPECT_TRUE(i > 0 && o.raw_out[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    EXPECT_EQ(o.raw_err, "VRK self-extracting archive\r\nUnpacks the files it carries into the current directory.\r\n\r\n");
}

TEST_F(dos_batch, compressed_members_extract_byte_exact_across_every_code_width)
{
    const dos_outcome &o = outcome("COMPRESS");
    const contents &d = data();
    EXPECT_EQ(o.status, "0");
    EXPECT_EQ(o.out.rfind(said_yes, 0), 0u) << o.out;
    EXPECT_TRUE(verified_with_progress(o.out, {"NOVEL.TXT", "ZEROS.BIN", "NOISE.BIN", "MIXED.DAT"}));
    // The streams reach the widest codes (a forced restart comes only after
    // the 15-bit codes) and carry raw runs.
    EXPECT_GE(compressor_stats["NOVEL.TXT"].forced_restarts, 2u);
    EXPECT_GE(compressor_stats["NOISE.BIN"].raw_runs, 1u);
    EXPECT_GE(compressor_stats["MIXED.DAT"].raw_runs, 1u);
    EXPECT_EQ(o.err, banner_text);
    ASSERT_EQ(o.files.size(), 4u);
    EXPECT_TRUE(o.files.at("NOVEL.TXT") == d.novel);
    EXPECT_TRUE(o.files.at("ZEROS.BIN") == d.zeros);
    EXPECT_TRUE(o.files.at("NOISE.BIN") == d.noise);
    EXPECT_TRUE(o.files.at("MIXED.DAT") == d.mixed);
}

TEST_F(dos_batch, answers_at_the_prompt)
{
    struct row {
        const char *dir;
        bool extracts;
    };
    for (const row &r : {row{"DECLINE", false}, row{"UPPERY", true}, row{"NOKEY", false}, row{"NOTQUIET", false}}) {
        const dos_outcome &o = outcome(r.dir);
        EXPECT_EQ(o.status, "0") << r.dir;
        EXPECT_EQ(o.out, r.extracts ? said_yes + verified("HELLO.TXT") : said_no) << r.dir;
        EXPECT_EQ(o.err, banner_text) << r.dir;
        EXPECT_EQ(o.files.size(), r.extracts ? 1u : 0u) << r.dir;
    }
}

TEST_F(dos_batch, quiet_mode_prints_only_the_banner_and_reads_no_key)
{
    for (const char *dir : {"QUIET", "QUIETTXT"}) {
        const dos_outcome &o = outcome(dir);
        EXPECT_EQ(o.status, "0") << dir;
        EXPECT_EQ(o.out, "") << dir;
        EXPECT_EQ(o.err, banner_text) << dir;
        EXPECT_TRUE(o.files.count("HELLO.TXT")) << dir;
    }
    EXPECT_TRUE(outcome("QUIET").files.at("MIXED.DAT") == data().mixed);
}

TEST_F(dos_batch, a_verified_member_replaces_an_existing_file)
{
    const dos_outcome &o = outcome("REPLACE");
    EXPECT_EQ(o.status, "0");
    EXPECT_EQ(o.out, said_yes + verified("HELLO.TXT"));
    EXPECT_EQ(o.files, files_of({{"HELLO.TXT", data().text}}));
}

// ---------------------------------------------------------------- directory statuses

TEST_F(dos_batch, directory_statuses_and_messages)
{
    struct row {
        const char *dir;
        const char *status;
        std::string out, err;   // "%s" is the program's path
    };
    const std::string ignored3 = "WARNING: Directory entry # 3, file \"ABCDEFGHIJKLM\" corrupted .. Ignoring.\n";
    for (const row &r : {
             row{"NOTARC", "44", "", "ERROR: %s not an VRK archive file or is corrupted.\n"},
             row{"COUNT301", "44", "", "ERROR: %s not an VRK archive file or is corrupted.\n"},
             row{"DIRNEG", "45", "", "ERROR: Directory of archive %s corrupted.\n"},
             row{"BADENTRY", "71", ignored3 + said_no, banner_text},
             row{"SHORTDIR", "70", "WARNING: Only 1 directory entries out of 2 found.\n" + said_yes +
                                        verified("HELLO.TXT"), banner_text},
             row{"UNUSABLE", "47", "WARNING: Directory entry # 1, file \"BAD1\" corrupted .. Ignoring.\n",
                 "ERROR: Archive %s too corrupted to use.\n"},
             row{"SELF", "40", "", "ERROR: Cannot find myself.  Please rename program to VRKSFX.EXE\n"},
         }) {
        const dos_outcome &o = outcome(r.dir);
        auto with_path = [&](std::string s) {
            for (size_t at; (at = s.find("%s")) != std::string::npos;)
                s.replace(at, 2, path_of(r.dir));
            return s;
        };
        EXPECT_EQ(o.status, r.status) << r.dir;
        EXPECT_EQ(o.out, with_path(r.out)) << r.dir;
        EXPECT_EQ(o.err, with_path(r.err)) << r.dir;
    }
}

// ---------------------------------------------------------------- verification and the corrupted-file policy

TEST_F(dos_batch, corrupted_members_and_the_overwrite_question)
{
    const bytes old_file = to_bytes("the old file\r\n");
    const std::string failed = extracting("BAD.TXT");
    const std::string crc_error = corrupted("BAD.TXT", "CRC error");
    const std::string question = "Should corrupted file overwrite existing file (y/N) ? ";
    struct row {
        const char *dir;
        std::string out, err;
        bool new_content;
    };
    for (const row &r : {
             row{"CRC", said_yes + failed, banner_text + crc_error, true},
             row{"CRCKEEP", said_yes + failed, banner_text + crc_error + question + "n\n", false},
             row{"CRCREPL", said_yes + failed, banner_text + crc_error + question + "Y\n", true},
             row{"CRCQUIET", "", banner_text, false},
         }) {
        const dos_outcome &o = outcome(r.dir);
        EXPECT_EQ(o.status, "43") << r.dir;
        EXPECT_EQ(o.out, r.out) << r.dir;
        EXPECT_EQ(o.err, r.err) << r.dir;
        EXPECT_EQ(o.files, files_of({{"BAD.TXT", r.new_content ? data().text : old_file}})) << r.dir;
    }
}

TEST_F(dos_batch, size_mismatch_unknown_method_and_two_errors)
{
    const bytes &text = data().text;
    const dos_outcome &size = outcome("SIZE");
    EXPECT_EQ(size.status, "43");
    EXPECT_EQ(size.out, said_yes + extracting("SIZE.TXT") + verified("NEXT.TXT"));
    EXPECT_EQ(size.err, banner_text + corrupted("SIZE.TXT", "Size Mismatch"));
    EXPECT_EQ(size.files, files_of({{"SIZE.TXT", text}, {"NEXT.TXT", text}}));

    const dos_outcome &method = outcome("METHOD");
    EXPECT_EQ(method.status, "66");
    EXPECT_EQ(method.out, said_yes + extracting("ODD.TXT") + "\b\b\b\bUNKNOWN compression method ... Skipping\n" +
                              verified("NEXT.TXT"));
    EXPECT_EQ(method.files, files_of({{"NEXT.TXT", text}}));

    const dos_outcome &two = outcome("TWOERR");
    EXPECT_EQ(two.status, "2");
    EXPECT_EQ(two.files.size(), 2u);
}

TEST_F(dos_batch, wildcards_and_device_names_are_refused)
{
    const dos_outcome &o = outcome("NAMES");
    std::string refused;
    for (const char *name : dos_refused_names)
        refused += std::string("ERROR: Unsafe file name \"") + name + "\" ... Skipping\n";
    EXPECT_EQ(o.status, "2");
    EXPECT_EQ(o.out, said_yes + refused + verified("OK.TXT"));
    EXPECT_EQ(o.err, banner_text);
    EXPECT_EQ(o.files, files_of({{"AB.TXT", to_bytes("the old file\r\n")}, {"OK.TXT", data().text}}));
}

TEST_F(dos_batch, a_corrupt_stream_stops_the_expander_and_the_next_member_starts_clean)
{
    // Code 257 leads into a cycle of prefix links: the decode stack overflows.
    const dos_outcome &o = outcome("STACK");
    EXPECT_EQ(o.status, "43");
    EXPECT_EQ(o.out, said_yes + extracting("CYC.BIN") + verified("AFTER.TXT"));
    EXPECT_EQ(o.err, banner_text + corrupted("CYC.BIN", "Stack Overflow"));
    EXPECT_EQ(o.files, files_of({{"CYC.BIN", to_bytes("AAAB")}, {"AFTER.TXT", data().text}}));
}

TEST_F(dos_batch, a_full_directory_of_300_entries)
{
    const dos_outcome &o = outcome("MANY");
    EXPECT_EQ(o.status, "0");
    ASSERT_EQ(o.files.size(), 299u);
    for (int i = 1; i < 300; i++)
        EXPECT_EQ(text_of(o.files.at(many_name(i))), "file " + std::to_string(i) + "\r\n") << i;
}

// ---------------------------------------------------------------- memory

TEST_F(dos_batch, pool_of_13_units_is_enough_and_12_is_not)
{
    const dos_outcome &ok = outcome("POOL13");
    EXPECT_EQ(ok.status, "0") << ok.err;
    EXPECT_TRUE(verified_with_progress(ok.out, {"MIXED.DAT", "BIG.BIN"}));
    ASSERT_EQ(ok.files.size(), 2u);
    EXPECT_TRUE(ok.files.at("MIXED.DAT") == data().mixed);
    EXPECT_TRUE(ok.files.at("BIG.BIN") == data().big);

    for (const char *dir : {"POOL12", "NOPOOL", "NOTABLE"}) {
        const dos_outcome &o = outcome(dir);
        EXPECT_EQ(o.status, "20") << dir;
        EXPECT_EQ(o.out, "") << dir;
        EXPECT_EQ(o.err, "ERROR: Out of memory\n") << dir;
        EXPECT_TRUE(o.files.empty()) << dir;
    }
}

TEST_F(dos_batch, buffer_sizes_between_the_extremes)
{
    const dos_outcome &twenty = outcome("POOL20");
    EXPECT_EQ(twenty.status, "0") << twenty.err;
    EXPECT_TRUE(verified_with_progress(twenty.out, {"ONE.TXT", "TWO.TXT"}));
    EXPECT_EQ(twenty.files, files_of({{"ONE.TXT", data().kib17}, {"TWO.TXT", data().kib17x2}}));

    const dos_outcome &capped = outcome("POOL44");
    EXPECT_EQ(capped.status, "0") << capped.err;
    ASSERT_EQ(capped.files.size(), 1u);
    EXPECT_TRUE(capped.files.at("MIXED.DAT") == data().mixed);
}

// ---------------------------------------------------------------- the archiver's DOS self-extractor

TEST_F(dos_batch, vrk_sfx_dos_makes_a_file_that_extracts_every_member)
{
    const std::string vrk = env_or("VRK_TOOL", VRK_TOOL_DEFAULT);
    ASSERT_TRUE(outcomes.count("TOOL")) << "vrk sfx --dos made no file: " << vrk;
    const dos_outcome &o = outcome("TOOL");
    EXPECT_EQ(o.status, "0") << o.out << o.err;
    EXPECT_EQ(o.out.rfind(said_yes, 0), 0u) << o.out;
    EXPECT_EQ(o.err, banner_text);
    const std::map<std::string, bytes> expected = tool_inputs();
    EXPECT_EQ(o.files.size(), expected.size());
    for (const auto &[name, content] : expected) {
        ASSERT_TRUE(o.files.count(name)) << name;
        EXPECT_TRUE(o.files.at(name) == content) << name;
    }
    for (const char *name : tool_files)
        EXPECT_NE(o.out.find(extracting(name)), std::string::npos) << name;
}

// ---------------------------------------------------------------- disk full

TEST_F(dos_batch, disk_full_ends_with_25_and_leaves_no_temporary_file)
{
    const dos_outcome &o = outcome("DISKFULL");
    EXPECT_EQ(o.status, "25");
    const std::string head = said_yes + verified("HELLO.TXT") + extracting("NOVEL.TXT");
    ASSERT_EQ(o.out.substr(0, head.size()), head);
    // Nothing follows but the percentages shown before the disk filled.
    const std::string rest = o.out.substr(head.size());
    EXPECT_EQ(rest.size() % 8, 0u) << rest;
    for (size_t p = 0; p + 8 <= rest.size(); p += 8)
        EXPECT_TRUE(rest.compare(p, 4, "\b\b\b\b") == 0 && rest[p + 7] == '%') << rest;
    EXPECT_EQ(o.err, banner_text + "ERROR: Out of disk space on drive D:, giving up.\n");
    // The member extracted before stays; the temporary file is gone.
    ASSERT_EQ(floppy_after.size(), 1u);
    EXPECT_EQ(floppy_after[0].name, "HELLO   TXT");
    EXPECT_TRUE(floppy_after[0].content == data().text);
}

// ---------------------------------------------------------------- the platform layer itself

TEST_F(dos_batch, platform_layer_promises_hold_on_dos)
{
    const dos_outcome &o = outcome("LAYER");
    EXPECT_EQ(o.status, "0") << o.out;
    EXPECT_EQ(o.out.find("FAIL"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("seek_before_start_from_end_refused: ok\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("format: [text] [-42] [Q] [NAME.EXT    ] [  7%] [40000] [beef] [123456789]\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("failures: 0\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "to standard error\n");
    EXPECT_TRUE(o.files.empty()) << o.files.begin()->first;
}

TEST_F(dos_batch, the_ctrl_c_vector_runs_the_handler_or_waits_for_the_release)
{
    // int 23h raised by the program itself, with DS and ES elsewhere, as
    // DOS raises it inside a service.
    const dos_outcome &held = outcome("BRKHELD");
    EXPECT_EQ(held.status, "1");
    EXPECT_EQ(held.out, "held break returned\nhandler ran\n");
    const dos_outcome &now = outcome("BRKNOW");
    EXPECT_EQ(now.status, "1");
    EXPECT_EQ(now.out, "handler ran\n");
}
