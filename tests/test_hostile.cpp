// test_hostile.cpp - archives built to escape the folder, follow links, overlap or expand without end
//
// One table, one row per hostile archive, each with the outcome it must
// have: the exit status, and what the run's folder and the folder around it
// hold afterwards. Every run happens in parent/here with the program in
// parent/prog; nothing but those two (and a planted "victim") may ever
// exist in parent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "bit_writer.h"
#include "files.h"
#include "platform.h"
#include "process.h"

namespace {

const bytes content = to_bytes("member content\n");
const bytes victim_content = to_bytes("a file the archive must never write\n");

// Where a member's stored bytes are: laid behind the image like any
// member's, or at a fixed offset from the directory's start.
struct hostile_member {
    entry_fields entry;
    bytes data;
    bool at_directory = false;  // position = directory start + directory_offset
    int32_t directory_offset = 0;
};

struct hostile_archive {
    bytes file;
    int32_t directory = 0;
};

// The image, each member's data, the image's entry and the members' entries,
// and the trailer (entry_count taken from count when it is not -1).
hostile_archive lay_out(std::vector<hostile_member> members, int32_t count = -1)
{
    hostile_archive a;
    const bytes &image = extractor_image();
    a.file = image;
    for (hostile_member &m : members) {
        if (m.at_directory)
            continue;
        m.entry.position = (int32_t)a.file.size();
        a.file.insert(a.file.end(), m.data.begin(), m.data.end());
    }
    a.directory = (int32_t)a.file.size();
    entry_fields self;
    self.name = "VRKSFX";
    self.expanded_size = self.stored_size = (int32_t)image.size();
    self.position = 0;
    self.method = method_stored;
    self.time = 1700000000;
    self.crc = crc16_of_bytes(image);
    bytes self_entry = encode_entry(self);
    a.file.insert(a.file.end(), self_entry.begin(), self_entry.end());
    for (hostile_member &m : members) {
        if (m.at_directory)
            m.entry.position = a.directory + m.directory_offset;
        bytes e = encode_entry(m.entry);
        a.file.insert(a.file.end(), e.begin(), e.end());
    }
    trailer_fields t;
    t.entry_count = count >= 0 ? count : (int32_t)members.size() + 1;
    bytes tr = encode_trailer(t);
    a.file.insert(a.file.end(), tr.begin(), tr.end());
    return a;
}

hostile_member stored(const std::string &name, const bytes &data = content)
{
    hostile_member m;
    m.entry = stored_member(name, data).entry;
    m.data = data;
    return m;
}

hostile_member compressed(const std::string &name, const bytes &stream, int32_t expanded_size)
{
    hostile_member m;
    m.entry.name = name;
    m.entry.method = method_compressed;
    m.entry.expanded_size = expanded_size;
    m.entry.stored_size = (int32_t)stream.size();
    m.entry.time = 1700000000;
    m.entry.crc = crc16_of_bytes(stream);
    m.data = stream;
    return m;
}

// A first code 'A', then every code the special one (the code being made):
// code k gives k - 254 bytes of 'A', so n codes give about n * n / 2 bytes.
// Mode 0, field 0 at each control point; the width grows as it must.
bytes growing_stream(unsigned codes)
{
    bit_writer w;
    unsigned width = 9;
    w.put('A', width);
    unsigned next_code = 256;
    for (unsigned i = 0; i < codes && next_code < 22527; i++) {
        w.put(next_code, width);
        if (++next_code % 512 == 511) {
            w.put(0, 1);  // mode 0
            w.put(0, 2);  // field 0: the generation goes on
            width = next_code > 16382 ? 15 : next_code > 8190 ? 14 : next_code > 4094 ? 13
                  : next_code > 2046 ? 12 : next_code > 1022 ? 11 : 10;
        }
    }
    return w.finish();
}

// 9-bit codes 65, 257, 66, 257: a prefix link that loops (decode stack overflow).
bytes looping_stream()
{
    bit_writer w;
    for (unsigned c : {65u, 257u, 66u, 257u})
        w.put(c, 9);
    return w.finish();
}

size_t growing_length(unsigned codes)
{
    size_t n = 1;
    for (unsigned k = 256; k < 256 + codes; k++)
        n += k - 254;
    return n;
}

struct run_place {
    scratch_dir parent;
    std::string here = parent.at("here");
    std::string prog = parent.at("prog");
    run_place()
    {
        mkdir(here.c_str(), 0755);
        mkdir(prog.c_str(), 0755);
    }
};

struct hostile_case {
    const char *what;
    std::function<hostile_archive()> archive;
    std::function<void(run_place &)> plant;     // before the run
    std::string keys;                           // after the "y" to the prompt
    int status;
    std::vector<std::string> files;             // what "here" holds afterwards, sorted
    std::function<void(run_place &)> check;     // more checks afterwards
    long file_size_limit = -1;
};

void plant_victim_link(run_place &p, const std::string &name)
{
    write_file(p.parent.at("victim"), victim_content);
    ASSERT_EQ(symlink("../victim", (p.here + "/" + name).c_str()), 0);
}

void victim_untouched(run_place &p)
{
    EXPECT_EQ(read_file(p.parent.at("victim")), victim_content);
}

bool is_symlink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const std::vector<hostile_case> &cases()
{
    static const std::vector<hostile_case> table = {
        // Names that would place the file elsewhere: skipped with error 41.
        {"parent path", [] { return lay_out({stored("../x")}); }, {}, "", 41, {}, {}},
        {"absolute path", [] { return lay_out({stored("/tmp/vrkx")}); }, {}, "", 41, {},
         [](run_place &) { EXPECT_FALSE(file_exists("/tmp/vrkx")); }},
        {"sub-folder", [] { return lay_out({stored("a/b")}); }, {}, "", 41, {}, {}},
        {"backslash", [] { return lay_out({stored("a\\b")}); }, {}, "", 41, {}, {}},
        {"dot dot", [] { return lay_out({stored("..")}); }, {}, "", 41, {}, {}},
        {"dot", [] { return lay_out({stored(".")}); }, {}, "", 41, {}, {}},
        {"drive", [] { return lay_out({stored("C:x")}); }, {}, "", 41, {}, {}},
        {"empty name", [] { return lay_out({stored("")}); }, {}, "", 41, {}, {}},
        {"control byte", [] { return lay_out({stored("a\x1b[2Jb")}); }, {}, "", 41, {},
         {}},
        {"newline", [] { return lay_out({stored("a\nb")}); }, {}, "", 41, {}, {}},
        // Thirteen bytes and no NUL: the name is the whole field.
        {"13 bytes, no NUL", [] { return lay_out({stored("ABCDEFGHIJKLM")}); }, {}, "", 0, {"ABCDEFGHIJKLM"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/ABCDEFGHIJKLM"), content); }},
        {"two unsafe, one good", [] { return lay_out({stored("../y"), stored("OK"), stored("/z")}); }, {}, "", 2,
         {"OK"}, {}},
        // A symbolic link at the member's name is replaced, never followed.
        {"link at target, verified", [] { return lay_out({stored("T")}); },
         [](run_place &p) { plant_victim_link(p, "T"); }, "", 0, {"T"},
         [](run_place &p) {
             victim_untouched(p);
             EXPECT_FALSE(is_symlink(p.here + "/T"));
             EXPECT_EQ(read_file(p.here + "/T"), content);
         }},
        {"link at target, corrupted, answer y",
         [] {
             hostile_member m = stored("T");
             m.entry.crc ^= 1;
             return lay_out({m});
         },
         [](run_place &p) { plant_victim_link(p, "T"); }, "y", 43, {"T"},
         [](run_place &p) {
             victim_untouched(p);
             EXPECT_FALSE(is_symlink(p.here + "/T"));
         }},
        {"link at target, corrupted, answer n",
         [] {
             hostile_member m = stored("T");
             m.entry.crc ^= 1;
             return lay_out({m});
         },
         [](run_place &p) { plant_victim_link(p, "T"); }, "n", 43, {"T"},
         [](run_place &p) {
             victim_untouched(p);
             EXPECT_TRUE(is_symlink(p.here + "/T"));
         }},
        {"dangling link at target", [] { return lay_out({stored("T")}); },
         [](run_place &p) { ASSERT_EQ(symlink("../nowhere", (p.here + "/T").c_str()), 0); }, "", 0, {"T"},
         [](run_place &p) {
             EXPECT_FALSE(is_symlink(p.here + "/T"));
             EXPECT_FALSE(file_exists(p.parent.at("nowhere")));
         }},
        // A folder at the member's name cannot be replaced: the member is skipped.
        {"folder at target", [] { return lay_out({stored("D"), stored("E")}); },
         [](run_place &p) { mkdir((p.here + "/D").c_str(), 0755); }, "", 41, {"D", "E"},
         [](run_place &p) {
             struct stat st;
             EXPECT_TRUE(stat((p.here + "/D").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
         }},
        // Members that share or overlap their data are plain data to each.
        {"two members, one data", [] {
             hostile_member a = stored("A"), b = stored("B");
             // B reads A's bytes, which lie just before the directory.
             b.at_directory = true;
             b.directory_offset = -(int32_t)content.size();
             return lay_out({a, b});
         }, {}, "", 0, {"A", "B"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/B"), content); }},
        {"overlapping halves", [] {
             hostile_member a = stored("A"), b = stored("B", bytes(content.begin() + 5, content.end()));
             b.at_directory = true;
             b.directory_offset = -(int32_t)(content.size() - 5);
             return lay_out({a, b});
         }, {}, "", 0, {"A", "B"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/B"), bytes(content.begin() + 5, content.end())); }},
        // An entry whose data is the directory itself (the image's entry): read as data.
        {"data inside the directory", [] {
             hostile_member d;
             d.entry.name = "DIR";
             d.entry.method = method_stored;
             d.at_directory = true;
             d.entry.expanded_size = d.entry.stored_size = entry_record_size;
             hostile_archive x = lay_out({d});
             bytes self(x.file.begin() + x.directory, x.file.begin() + x.directory + entry_record_size);
             d.entry.crc = crc16_of_bytes(self);
             return lay_out({d});
         }, {}, "", 0, {"DIR"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/DIR").size(), entry_record_size); }},
        {"data running into the directory", [] {
             hostile_member d = stored("DIR");
             d.entry.expanded_size = d.entry.stored_size = (int32_t)content.size() + 40;
             return lay_out({d});
         }, {}, "", 43, {"DIR"}, {}},
        // 300 entries (the image's and 299 more), all with the largest sizes:
        // 299 entries dropped (warnings), or 299 members failing (errors).
        {"300 entries, huge stored sizes", [] {
             std::vector<hostile_member> many(299, stored("BIG"));
             for (hostile_member &m : many)
                 m.entry.stored_size = 0x7FFFFFFF;
             return lay_out(many);
         }, {}, "", 3, {}, {}},
        {"300 entries, huge expanded sizes", [] {
             std::vector<hostile_member> many(299, stored("BIG"));
             for (size_t i = 0; i < many.size(); i++) {
                 many[i].entry.expanded_size = 0x7FFFFFFF;
                 if (i % 2)
                     many[i] = compressed("BIG", growing_stream(20), 0x7FFFFFFF);
             }
             return lay_out(many);
         }, {}, "", 2, {"BIG"}, {}},
        {"entry count 301", [] { return lay_out({stored("A")}, 301); }, {}, "", 44, {}, {}},
        // A stream that expands far past its recorded size: no more than
        // the recorded size reaches the disk, and the member is a size
        // mismatch (its CRC, over the stream, is right). Pins output_limit
        // (sink.h): without it the stream wrote megabytes and, under the
        // 4 KiB file-size limit, ended with a full disk (25).
        {"expands past its size, no target", [] { return lay_out({compressed("BOMB", growing_stream(2500), 100)}); },
         {}, "", 43, {"BOMB"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/BOMB"), bytes(100, 'A')); }, 4096},
        {"expands past its size, over a file", [] { return lay_out({compressed("BOMB", growing_stream(2500), 100)}); },
         [](run_place &p) { write_file(p.here + "/BOMB", victim_content); }, "n", 43, {"BOMB"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/BOMB"), victim_content); }, 4096},
        {"expands to exactly its size", [] {
             return lay_out({compressed("FIT", growing_stream(2500), (int32_t)growing_length(2500))});
         }, {}, "", 0, {"FIT"},
         [](run_place &p) { EXPECT_EQ(read_file(p.here + "/FIT"), bytes(growing_length(2500), 'A')); }},
        {"negative expanded size", [] { return lay_out({compressed("NEG", growing_stream(50), -1)}); }, {}, "", 43,
         {"NEG"}, [](run_place &p) { EXPECT_EQ(read_file(p.here + "/NEG").size(), 0u); }},
        {"prefix links in a loop", [] { return lay_out({compressed("LOOP", looping_stream(), 4)}); }, {}, "", 43,
         {"LOOP"}, {}},
    };
    return table;
}

}  // namespace

TEST(hostile, each_archive_ends_with_its_outcome)
{
    for (const hostile_case &c : cases()) {
        SCOPED_TRACE(c.what);
        run_place p;
        if (c.plant)
            c.plant(p);
        hostile_archive a = c.archive();
        std::string program = p.prog + "/sfx";
        write_file(program, a.file, 0755);
        run_options o;
        o.cwd = p.here;
        o.input = "y" + c.keys;
        o.file_size_limit = c.file_size_limit;
        run_result r = run_program(program, o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(names_in(p.here), c.files);
        std::vector<std::string> around = names_in(p.parent.path);
        around.erase(std::remove(around.begin(), around.end(), "victim"), around.end());
        EXPECT_EQ(around, (std::vector<std::string>{"here", "prog"}));
        if (c.check)
            c.check(p);
    }
}

// The temporary file is made by an exclusive create that never follows a
// link: a link planted at its name (the name is random, so the test plants
// it at a name of its own) makes the create fail, and the link's target
// stays as it was. Pins pl_create_new's O_EXCL | O_NOFOLLOW.
TEST(hostile, temporary_file_create_refuses_a_planted_link)
{
    scratch_dir dir;
    write_file(dir.at("victim"), victim_content);
    ASSERT_EQ(symlink("victim", dir.at("$XLINKED.VRK").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.at("$XDANGLE.VRK").c_str()), 0);
    EXPECT_EQ(pl_create_new(dir.at("$XLINKED.VRK").c_str()), -1);
    EXPECT_EQ(pl_create_new(dir.at("$XDANGLE.VRK").c_str()), -1);
    EXPECT_EQ(read_file(dir.at("victim")), victim_content);
    EXPECT_FALSE(file_exists(dir.at("nowhere")));
    pl_handle h = pl_create_new(dir.at("$XFRESH0.VRK").c_str());
    EXPECT_GE(h, 0);
    pl_close(h);
}
