// test_tool.cpp - the vrk command end to end: each command's main path, refusals, round trips, reproducibility
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "crc16.h"
#include "files.h"
#include "layout.h"
#include "lzw_compress.h"
#include "process.h"
#include "tool_run.h"

namespace {

// The sample files' times are this value plus or minus an even number of seconds (100, 200, 1000),
// so a time that passes through a two-second stamp on extraction comes back equal. An odd offset
// would make the comparisons in expect_extracted_sample fail by one second.
const uint32_t some_time = 1700000000;  // 2023-11-14 22:13:20 UTC, even: survives two-second stamps

std::string vrk_path() { return VRK_TEST_TOOL; }

// Runs the tool in cwd with TZ fixed to UTC0, so the times that list prints can be compared as
// literal text wherever the tests run. A test that needs another zone or a fault setting has to
// fill its own run_options. Only the failed-write test passes a file_size_limit.
run_result vrk(const std::string &cwd, const std::vector<std::string> &args, const std::string &input = "",
               long file_size_limit = -1)
{
    run_options o;
    o.args = args;
    o.cwd = cwd;
    o.input = input;
    o.env = {"TZ=UTC0"};
    o.file_size_limit = file_size_limit;
    return run_program(vrk_path(), o);
}

// Sets the access and the modification time alike, to a whole second. The fatal assertion returns
// only from this helper; the test that called it goes on.
void set_mtime(const std::string &path, int64_t t)
{
    struct timespec times[2];
    times[0].tv_sec = (time_t)t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Uses EXPECT because gtest's fatal assertions can only stand in functions that return void.
int64_t mtime_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// The time is set after the content, since writing the file would move its modification time to
// now. A name may contain a folder, as in "x/A.TXT", but the folder has to exist already.
void put(const scratch_dir &dir, const std::string &name, const bytes &content, int64_t time = some_time)
{
    write_file(dir.at(name), content);
    set_mtime(dir.at(name), time);
}

// The C++ standard fixes the output sequence of mt19937, so a size and seed give the same bytes
// everywhere. The list tests depend on this: they expect the literal CRC ED1E for
// random_bytes(1000, 7). Changing the generator, or the cast that keeps each number's low 8 bits,
// changes that CRC.
bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    bytes b(n);
    for (auto &c : b)
        c = (uint8_t)gen();
    return b;
}

// Repeats a 46-byte line whose digit is the length so far modulo 7: the first line ends in 0, the
// second in 4 (46 % 7), the third in 1 (92 % 7). The repetition makes it compress well. The last
// line is cut so that exactly n bytes are returned, and a shorter text is a prefix of a longer
// one.
bytes text_bytes(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size() % 7) + "\n";
    s.resize(n);
    return to_bytes(s);
}

// The directory of an archive that ends with its trailer, decoded field by field.
struct parsed_archive {
    std::vector<entry_fields> entries;
    uint32_t archive_time = 0;
};

// Works backwards from the end of the file: the trailer gives the entry count, and the count gives
// where the directory begins. Nothing is checked on the way, so b has to be a well-formed archive
// with nothing after its trailer. Tests that damage an archive compare the tool's output instead
// of calling this.
parsed_archive parse(const bytes &b)
{
    parsed_archive p;
    size_t t = b.size() - trailer_record_size;
    p.archive_time = get_le32(&b[t + trailer_time_offset]);
    uint32_t n = get_le32(&b[t + trailer_count_offset]);
    // The directory ends where the trailer begins, so its start is the trailer's position less n
    // records. With no entries, d equals t and the loop does not run.
    size_t d = t - n * entry_record_size;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = &b[d + i * entry_record_size];
        entry_fields f;
        // A name that fills its whole field has no terminating zero, so the length is bounded by
        // the field's size.
        f.name = std::string((const char *)e, strnlen((const char *)e, entry_name_size));
        f.expanded_size = get_le32s(e + entry_expanded_offset);
        f.time = get_le32(e + entry_time_offset);
        f.stored_size = get_le32s(e + entry_stored_offset);
        f.position = get_le32s(e + entry_position_offset);
        f.method = e[entry_method_offset];
        f.crc = get_le16(e + entry_crc_offset);
        p.entries.push_back(f);
    }
    return p;
}

// A member as vrk should write it: compressed unless that is not smaller.
member_data expected_member(const std::string &name, const bytes &content, uint32_t time, bool store_only = false)
{
    member_data m;
    m.entry.name = name;
    m.entry.time = time;
    m.entry.expanded_size = (int32_t)content.size();
    // Empty content is never given to the compressor; it is expected as a stored member of size 0.
    bytes packed = store_only || content.empty() ? bytes() : lzw_compress(content.data(), content.size());
    // Strictly smaller: when the packed form is as long as the content, the member is expected to
    // be stored.
    bool compress = !store_only && !content.empty() && packed.size() < content.size();
    m.stored = compress ? packed : content;
    m.entry.method = compress ? method_compressed : method_stored;
    m.entry.stored_size = (int32_t)m.stored.size();
    // The CRC covers the bytes as they lie in the archive, so for a compressed member it is taken
    // over the packed data and not over the expanded content.
    m.entry.crc = crc16_of_bytes(m.stored);
    return m;
}

// 13 characters of text and 3 control bytes make 16, so the first member's data begins at index
// 16. Tests that damage a plain archive use a[16] for that reason; a lead of another length would
// make them hit the wrong byte.
const std::string plain_lead = std::string("vrk archive 1\r\n\x1a", 16);

// A plain archive as vrk lays it out: the lead, then the members' data,
// the directory (which does not list the lead) and the trailer.
bytes plain_archive(std::vector<member_data> members, uint32_t archive_time)
{
    bytes out = to_bytes(plain_lead);
    std::vector<entry_fields> entries;
    for (auto &m : members) {
        // The position is the archive's length before the data is appended, so the order of these
        // two lines matters. A first member of 5 bytes gets position 16 and the next one 21. The
        // members came by value, so the caller's copies keep their old positions.
        m.entry.position = (int32_t)out.size();
        out.insert(out.end(), m.stored.begin(), m.stored.end());
        entries.push_back(m.entry);
    }
    // The entries are encoded only after all the data is in place, in the same order as the
    // members, which puts the whole directory between the data and the trailer.
    for (const auto &e : entries) {
        bytes b = encode_entry(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    trailer_fields t;
    t.archive_time = archive_time;
    t.entry_count = (int32_t)entries.size();
    bytes b = encode_trailer(t);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Leaves out "." and "..", so an empty folder gives 0. A folder that cannot be opened gives 0 as
// well, so a caller that wants to prove a folder stayed empty must have created it first.
size_t entries_in(const std::string &folder)
{
    size_t n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

// What a self-extracting file writes to standard error when it is run by itself; the sfx round
// trip compares the whole stream with it.
const std::string banner =
    "VRK self-extracting archive\n"
    "Unpacks the files it carries into the current directory.\n"
    "\n";
const std::string dialogue =
    "\nWARNING:  This program self-extracts to the current directory.  Any Existing\n"
    "          files with the same names as those extracted will be overwritten\n\n"
    "Continue (y,N) ? ";
// `vrk extract` words its own, for the folder it extracts into.
std::string tool_banner(const std::string &archive, const std::string &where)
{
    // Goes to standard error, while the matching dialogue goes to standard output, so the extract
    // tests compare the two in different streams. The caller passes where as a phrase, "the folder
    // dest" or "the current folder".
    return "VRK archive " + archive + "\nUnpacks the files it carries into " + where + ".\n\n";
}
std::string tool_dialogue(const std::string &where)
{
    // The full stop after the folder is part of the fixed text, so where must not end with one.
    return "\nWARNING:  vrk extracts into " + where +
           ".\n          Existing files with the names of those extracted will be overwritten\n\nContinue (y,N) ? ";
}

// The three files most tests pack: text that compresses, noise that does
// not, and an empty file.
// An archive that a refused or failed run must leave as it was: a real one,
// since a file that is no archive is refused in any case.
bytes old_archive(const char *name)
{
    // The same name gives the same bytes on each call, so a test can write one to disk and later
    // compare the file with a freshly built one. Different names for the .vrk and .sfx outputs
    // keep the two from being mistaken for each other.
    return plain_archive({stored_member(name, to_bytes("old\n"))}, 0);
}

// The three times differ so that a mixed-up time shows. The noise is the newest, so it and not the
// first or last member decides the archive's time, some_time + 100.
void put_sample(const scratch_dir &dir)
{
    put(dir, "TEXT.TXT", text_bytes(20000), some_time);
    put(dir, "NOISE.BIN", random_bytes(3000, 1), some_time + 100);
    put(dir, "EMPTY", bytes(), some_time - 1000);
}
// The order matters: the files are passed in this order, and the expected directories, listings
// and verification lines follow it.
const std::vector<std::string> sample_names = {"TEXT.TXT", "NOISE.BIN", "EMPTY"};

// Compares with the source files on disk and not with constants, so from must still hold them
// unchanged. The folder is a full path, which may lie inside from or elsewhere.
void expect_extracted_sample(const scratch_dir &from, const std::string &folder)
{
    for (const auto &n : sample_names) {
        EXPECT_EQ(read_file(folder + "/" + n), read_file(from.at(n))) << n;
        EXPECT_EQ(mtime_of(folder + "/" + n), mtime_of(from.at(n))) << n;
    }
}

}  // namespace

// ---------------------------------------------------------------- create

TEST(tool_create, writes_the_lead_then_members_compressed_or_stored)
{
    // Runs the same files through both ways of choosing a method. With --store the text has to be
    // stored although it would shrink; the other two members are stored in either case.
    struct {
        std::vector<std::string> options;
        bool store_only;
    } cases[] = {{{}, false}, {{"--store"}, true}};
    for (const auto &c : cases) {
        scratch_dir dir;
        put_sample(dir);
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("out.vrk");
        args.insert(args.end(), sample_names.begin(), sample_names.end());
        run_result r = vrk(dir.path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");

        bytes got = read_file(dir.at("out.vrk"));
        // The 16 lead bytes stand where a program image would: the extractor
        // never extracts data at position 0, so no member may start there.
        std::vector<member_data> members = {
            expected_member("TEXT.TXT", read_file(dir.at("TEXT.TXT")), some_time, c.store_only),
            expected_member("NOISE.BIN", read_file(dir.at("NOISE.BIN")), some_time + 100, c.store_only),
            expected_member("EMPTY", bytes(), some_time - 1000, c.store_only)};
        // The newest member's time is the archive's.
        bytes want = plain_archive(members, some_time + 100);
        // Comparing the whole file also pins the order of members, their positions, the CRCs and
        // the absence of padding or extra bytes.
        EXPECT_EQ(got, want);

        // The expected archive comes from the same compressor and size rule, so the comparison
        // above would also hold if the text stopped compressing. These checks name the method that
        // each sample is meant to get.
        auto p = parse(got);
        EXPECT_EQ(p.entries[0].method, c.store_only ? method_stored : method_compressed);
        EXPECT_EQ(p.entries[1].method, method_stored) << "noise does not compress";
        EXPECT_EQ(p.entries[2].method, method_stored);
    }
}

// Regression: the self-check after compressing reused its memory file
// without rewinding it, so every compressed member after the first failed
// the check and was stored instead.
TEST(tool_create, every_compressible_member_stays_compressed)
{
    scratch_dir dir;
    const std::vector<std::string> names = {"ONE.TXT", "TWO.TXT", "THREE.TXT"};
    // Lengths of 20000, 21000 and 22000 bytes give three different members, each well worth
    // compressing.
    for (size_t i = 0; i < names.size(); i++)
        put(dir, names[i], text_bytes(20000 + 1000 * i), some_time);
    std::vector<std::string> args = {"create", "out.vrk"};
    args.insert(args.end(), names.begin(), names.end());
    run_result r = vrk(dir.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto p = parse(read_file(dir.at("out.vrk")));
    // Has to stop the test on a mismatch, since the loop below indexes the entries by the number
    // of names.
    ASSERT_EQ(p.entries.size(), names.size());
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(p.entries[i].method, method_compressed) << names[i];
}

// Takes the sample through all three steps with the tool alone: create packs it, test verifies it
// without writing, and extract has to give back the same contents and times.
TEST(tool_create, create_test_extract_round_trip)
{
    scratch_dir dir;
    put_sample(dir);
    std::vector<std::string> args = {"create", "out.vrk"};
    args.insert(args.end(), sample_names.begin(), sample_names.end());
    ASSERT_EQ(vrk(dir.path, args).status, 0);

    run_result t = vrk(dir.path, {"test", "out.vrk"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out,
              "TEXT.TXT      OK\n"
              "NOISE.BIN     OK\n"
              "EMPTY         OK\n"
              "All 3 members verified.\n");
    EXPECT_EQ(t.err, "");

    // The folder has to exist before the run, as extract refuses one that does not. It also keeps
    // the extracted files apart from the originals they are compared with.
    mkdir(dir.at("dest").c_str(), 0755);
    // Needs -y because the run has no terminal to ask on; without it extract ends with status 1.
    run_result x = vrk(dir.path, {"extract", "out.vrk", "-C", "dest", "-y"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, tool_banner("out.vrk", "the folder dest"));
    expect_extracted_sample(dir, dir.at("dest"));
}

TEST(tool_create, same_files_and_times_give_the_same_bytes)
{
    // Two folders with the same files: different paths, inodes and
    // temporary names, the same archive.
    scratch_dir a, b;
    put_sample(a);
    put_sample(b);
    // The second command writes over the output of the first, so "out" changes from a plain
    // archive to a self-extracting file during the loop.
    for (const char *command : {"create", "sfx"}) {
        std::vector<std::string> args = {command, "out"};
        args.insert(args.end(), sample_names.begin(), sample_names.end());
        ASSERT_EQ(vrk(a.path, args).status, 0);
        ASSERT_EQ(vrk(b.path, args).status, 0);
        EXPECT_EQ(read_file(a.at("out")), read_file(b.at("out"))) << command;
        // Only the archive in folder a is made again, now over an existing file, and compared with
        // the earlier one in b. A value that changes from run to run, such as the current time,
        // would show here.
        ASSERT_EQ(vrk(a.path, args).status, 0);
        EXPECT_EQ(read_file(a.at("out")), read_file(b.at("out"))) << command << ", run again";
    }
}

TEST(tool_create, times_outside_32_bits_are_stored_as_the_nearest_with_a_warning)
{
    // Two times lie outside the signed 32-bit range and two exactly on its ends. The outer pair is
    // clamped with a warning, the pair on the ends is kept in silence, so a comparison that is off
    // by one second is caught. The expected value is the raw 32-bit word as parse reads it:
    // 0x80000000 stands for -2147483648.
    struct {
        int64_t time;
        uint32_t stored;
        std::string warning;
    } cases[] = {
        {4102444800, 0x7FFFFFFF,  // 2100-01-01
         "vrk: LATE.TXT: warning: modification time after 2038-01-19 03:14:07 UTC, the latest an archive can hold; "
         "stored as that time\n"},
        {-2208988800, 0x80000000,  // 1900-01-01
         "vrk: LATE.TXT: warning: modification time before 1901-12-13 20:45:52 UTC, the earliest an archive can "
         "hold; stored as that time\n"},
        {2147483647, 0x7FFFFFFF, ""},
        {-2147483648LL, 0x80000000, ""},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        put(dir, "LATE.TXT", to_bytes("late\n"), c.time);
        if (mtime_of(dir.at("LATE.TXT")) != c.time)
            continue;  // a file system that cannot hold the time (ext4 stops at 1901)
        // The archive's only member is also its newest, so both the entry and the trailer must
        // carry the clamped time.
        run_result r = vrk(dir.path, {"create", "out.vrk", "LATE.TXT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning) << c.time;
        auto p = parse(read_file(dir.at("out.vrk")));
        EXPECT_EQ(p.entries[0].time, c.stored) << c.time;
        EXPECT_EQ(p.archive_time, c.stored) << c.time;
    }
}

// The file is named like the quiet option. After "--" both remaining words are taken as names, the
// first as the archive and the second as the member.
TEST(tool_create, double_dash_ends_the_options)
{
    scratch_dir dir;
    put(dir, "-q", to_bytes("dash\n"));
    run_result r = vrk(dir.path, {"create", "--", "out.vrk", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(read_file(dir.at("out.vrk"))).entries[0].name, "-q");
}

// 300 is the most a plain archive holds; the refusal tests cover 301, so the two together pin the
// limit from both sides.
TEST(tool_create, three_hundred_members_fit)
{
    scratch_dir dir;
    std::vector<std::string> args = {"create", "out.vrk"};
    for (int i = 0; i < 300; i++) {
        put(dir, "F" + std::to_string(i), to_bytes(std::to_string(i)));
        args.push_back("F" + std::to_string(i));
    }
    run_result r = vrk(dir.path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(read_file(dir.at("out.vrk"))).entries.size(), 300u);
    EXPECT_EQ(vrk(dir.path, {"test", "-q", "out.vrk"}).status, 0);
}

// ---------------------------------------------------------------- refusals

TEST(tool_refusals, nothing_is_written_and_the_message_names_the_file)
{
    // Builds a setup step that creates n files and also appends their names to the command line,
    // which is why the setups receive args. The inner lambda captures n by value because it
    // outlives the call to many.
    auto many = [](int n) {
        return [n](const scratch_dir &d, std::vector<std::string> &args) {
            for (int i = 0; i < n; i++) {
                put(d, "F" + std::to_string(i), to_bytes("x"));
                args.push_back("F" + std::to_string(i));
            }
        };
    };
    auto none = [](const scratch_dir &, std::vector<std::string> &) {};
    // The setup creates the input files, args is the command line before the setup adds to it, and
    // err is the whole of standard error. Each case has to end with status 1, nothing on standard
    // output and every file as it was.
    struct refusal {
        const char *what;
        std::function<void(const scratch_dir &, std::vector<std::string> &)> setup;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"an empty folder", [](const scratch_dir &d, auto &) { mkdir(d.at("sub").c_str(), 0755); },
         {"create", "out.vrk", "sub/"}, "vrk: sub/: no files to put in\n"},
        {"a name of 13 characters", [](const scratch_dir &d, auto &) { put(d, "THIRTEEN.TEXT", to_bytes("x")); },
         {"create", "out.vrk", "THIRTEEN.TEXT"},
         "vrk: THIRTEEN.TEXT: name \"THIRTEEN.TEXT\" is longer than 12 bytes; to store it as \"THIRTEE.TEXT\", "
         "add --name THIRTEE.TEXT=THIRTEEN.TEXT\n"},
        {"a name with a colon", [](const scratch_dir &d, auto &) { put(d, "A:B", to_bytes("x")); },
         {"sfx", "out.sfx", "A:B"},
         "vrk: A:B: name \"A:B\" would not be extracted (no ':', '\\', '*', '?' or control characters); to store it as \"A_B\", "
         "add --name A_B=A:B\n"},
        {"a name with a backslash", [](const scratch_dir &d, auto &) { put(d, "A\\B", to_bytes("x")); },
         {"create", "out.vrk", "A\\B"},
         "vrk: A\\B: name \"A\\\\B\" would not be extracted (no ':', '\\', '*', '?' or control characters); to store it as "
         "\"A_B\", add --name 'A_B=A\\B'\n"},
        // Wildcards to MS-DOS, refused for every system since the extractors refuse them.
        {"a name with '*'", [](const scratch_dir &d, auto &) { put(d, "A*B", to_bytes("x")); },
         {"create", "out.vrk", "A*B"},
         "vrk: A*B: name \"A*B\" would not be extracted (no ':', '\\', '*', '?' or control characters); to store it "
         "as \"A_B\", add --name 'A_B=A*B'\n"},
        {"a name with '?', for MS-DOS", [](const scratch_dir &d, auto &) { put(d, "A?B", to_bytes("x")); },
         {"sfx", "--dos", "OUT.EXE", "A?B"},
         "vrk: A?B: name \"A?B\" would not be extracted (no ':', '\\', '*', '?' or control characters); to store it "
         "as \"A_B\", add --name 'A_B=A?B'\n"},
        {"a control character", [](const scratch_dir &d, auto &) { put(d, "A\tB", to_bytes("x")); },
         {"create", "out.vrk", "A\tB"},
         "vrk: A\\tB: name \"A\\tB\" would not be extracted (no ':', '\\', '*', '?' or control characters); to store it as "
         "\"A_B\", add --name $'A_B=A\\x09B'\n"},
        {"the same name twice",
         [](const scratch_dir &d, auto &) {
             // The folders differ but the last part of both paths is the same, and only that part
             // becomes the member's name. The suggested name keeps the extension and ends in ~1.
             mkdir(d.at("x").c_str(), 0755);
             mkdir(d.at("y").c_str(), 0755);
             put(d, "x/A.TXT", to_bytes("1"));
             put(d, "y/A.TXT", to_bytes("2"));
         },
         {"create", "out.vrk", "x/A.TXT", "y/A.TXT"},
         "vrk: y/A.TXT: another member is already named \"A.TXT\" (x/A.TXT); to store it as \"A~1.TXT\", add "
         "--name 'A~1.TXT=y/A.TXT'\n"},
        {"names equal but for case",
         [](const scratch_dir &d, auto &) {
             // Needs a file system that tells upper from lower case; on another, the second put
             // would overwrite the first file.
             put(d, "A.TXT", to_bytes("1"));
             put(d, "a.txt", to_bytes("2"));
         },
         {"sfx", "out.sfx", "A.TXT", "a.txt"},
         "vrk: a.txt: name \"a.txt\" differs from \"A.TXT\" (A.TXT) only in case; MS-DOS would take them for one "
         "file; to store it as \"a~1.txt\", add --name 'a~1.txt=a.txt'\n"},
        {"a file that is not there", none, {"create", "out.vrk", "NOPE"}, "vrk: NOPE: No such file or directory\n"},
        {"a device", none, {"create", "out.vrk", "/dev/null"}, "vrk: /dev/null: is a character device; only a regular file is read\n"},
        {"a member of 2 GiB",
         [](const scratch_dir &d, auto &) {
             int fd = open(d.at("BIG").c_str(), O_CREAT | O_WRONLY, 0644);
             // 1 << 31 is 2147483648, one more than a signed 32-bit size can hold, so this is the
             // smallest file that has to be refused. The cast comes before the shift because the
             // result does not fit an int.
             ASSERT_EQ(ftruncate(fd, (off_t)1 << 31), 0);  // sparse: no 2 GiB written
             close(fd);
         },
         {"create", "out.vrk", "BIG"},
         "vrk: BIG: 2147483648 bytes; a member must be smaller than 2 GiB\n"},
        {"301 members", many(301), {"create", "out.vrk"}, "vrk: out.vrk: 301 members; an archive holds at most 300\n"},
        {"300 members and the image", many(300), {"sfx", "out.sfx"},
         "vrk: out.sfx: 300 members; a self-extracting file holds at most 299 (its directory's 300 entries include "
         "the extractor image)\n"},
        {"every problem at once",
         [](const scratch_dir &d, auto &) {
             // The command line combines a missing file, a name that is too long and a good file
             // given twice. One run has to report all of them: the repeated file is only a
             // warning, while the other two cause the refusal.
             put(d, "LONGER.THAN12", to_bytes("x"));
             put(d, "OK.TXT", to_bytes("x"));
         },
         {"create", "out.vrk", "NOPE", "LONGER.THAN12", "OK.TXT", "OK.TXT"},
         "vrk: OK.TXT: warning: given twice; stored once\n"
         "vrk: NOPE: No such file or directory\n"
         "vrk: LONGER.THAN12: name \"LONGER.THAN12\" is longer than 12 bytes; to store it as \"LONGER.THAN\", "
         "add --name LONGER.THAN=LONGER.THAN12\n"},
        {"an output that is a directory",
         [](const scratch_dir &d, auto &) {
             mkdir(d.at("sub").c_str(), 0755);
             put(d, "OK.TXT", to_bytes("x"));
         },
         {"create", "sub", "OK.TXT"}, "vrk: sub: is a directory; an archive replaces only a regular file\n"},
        {"a source that is no archive", [](const scratch_dir &d, auto &) { put(d, "OK.TXT", to_bytes("x")); },
         {"sfx", "out.sfx", "--from", "OK.TXT"},
         "vrk: OK.TXT: not a VRK archive (1 byte, too small to be one)\n"},
        {"a damaged source",
         [](const scratch_dir &d, auto &) {
             // With a plain archive's 16-byte lead, index 16 is the first data byte. The entry
             // keeps the CRC of the intact data, so the changed bit makes verification fail.
             bytes a = plain_archive({stored_member("A.TXT", to_bytes("hello"))}, 0);
             a[16] ^= 1;  // the first byte of A.TXT's data
             write_file(d.at("bad.vrk"), a);
         },
         {"sfx", "out.sfx", "--from", "bad.vrk"},
         "vrk: bad.vrk: member 1 \"A.TXT\": fails verification (CRC error)\n"},
        {"no command", none, {}, "vrk: name a command: create, sfx, list, test or extract\nTry 'vrk --help' for more information.\n"},
        {"an unknown command", none, {"-q", "make", "out.vrk"},
         "vrk: make: unknown command (create, sfx, list, test or extract)\nTry 'vrk --help' for more "
         "information.\n"},
        {"no files", none, {"create", "out.vrk"},
         "vrk: create: name the FILEs to put in (or list them with --files-from)\nTry 'vrk create --help' for more "
         "information.\n"},
        {"files and --from", [](const scratch_dir &d, auto &) { put(d, "OK.TXT", to_bytes("x")); },
         {"sfx", "out.sfx", "OK.TXT", "--from", "OK.TXT"},
         "vrk: sfx: FILEs and --from cannot go together\nTry 'vrk sfx --help' for more information.\n"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = c.args;
        // Works on the case's own copy of the arguments, since the setup may append to them.
        c.setup(dir, args);
        // An archive of the requested name exists and must survive untouched.
        write_file(dir.at("out.vrk"), old_archive("OLD.VRK"));
        write_file(dir.at("out.sfx"), old_archive("OLD.SFX"));
        // Taken after the setup and the two old archives, so any difference afterwards comes from
        // the run itself. An output of another name, such as OUT.EXE, would show up here as a new
        // file.
        auto before = dir.names();
        run_result r = vrk(dir.path, args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(dir.names(), before) << c.what << ": no temporary file is left";
        EXPECT_EQ(read_file(dir.at("out.vrk")), old_archive("OLD.VRK")) << c.what;
        EXPECT_EQ(read_file(dir.at("out.sfx")), old_archive("OLD.SFX")) << c.what;
    }
}

// The 100000 bytes of noise do not compress, so the output has to pass the 50000-byte limit and
// the write fails part way. The old archive is far below the limit and has to survive both
// commands.
TEST(tool_refusals, a_failed_write_leaves_the_old_archive_and_no_temporary_file)
{
    scratch_dir dir;
    put(dir, "NOISE.BIN", random_bytes(100000, 2));
    write_file(dir.at("out.vrk"), old_archive("OLD.VRK"));
    for (const char *command : {"create", "sfx"}) {
        run_result r = vrk(dir.path, {command, "out.vrk", "NOISE.BIN"}, "", 50000);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "vrk: out.vrk: cannot write: File too large\n") << command;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"NOISE.BIN", "out.vrk"})) << command;
        EXPECT_EQ(read_file(dir.at("out.vrk")), old_archive("OLD.VRK")) << command;
    }
}

// The run is frozen while the archive is being written, interrupted, and
// resumed into the interrupt: the temporary file goes, the old archive stays.
// The archive grows in an unnamed file where the file system makes one
// (tool_faults has the signals there); this is the named temporary file of
// the others, which the shim's VRK_FAULT_NO_TMPFILE stands for.
TEST(tool_refusals, an_interrupt_removes_the_temporary_file)
{
    for (int sig : {SIGINT, SIGTERM}) {
        scratch_dir dir;
        int fd = open(dir.at("BIG.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
        // 128 MiB keeps the tool writing long enough to be caught in the act, and --store spares
        // it the time for compressing. The file is sparse, so making it costs next to nothing.
        ASSERT_EQ(ftruncate(fd, (off_t)128 << 20), 0);  // sparse
        close(fd);
        write_file(dir.at("out.vrk"), old_archive("OLD.VRK"));
        run_options o;
        o.args = {"create", "--store", "out.vrk", "BIG.BIN"};
        o.cwd = dir.path;
        o.env = fault_env({"VRK_FAULT_NO_TMPFILE=1"});
        child_process c = spawn_program(vrk_path(), o);
        std::string temp;
        // Polls for the temporary file, with a sleep of 100 microseconds between tries. 200000
        // tries make at least 20 seconds, after which the test gives up instead of hanging.
        for (int i = 0; i < 200000 && temp.empty(); i++) {
            // The temporary file stands in the same folder as the output, with a name that begins
            // with a dot, the output's name and another dot.
            for (const auto &n : dir.names())
                if (n.rfind(".out.vrk.", 0) == 0)
                    temp = n;
            if (temp.empty())
                usleep(100);
        }
        // Freezes the run so that it cannot finish between the check that the temporary file
        // exists and the signal under test.
        kill(c.pid, SIGSTOP);
        ASSERT_FALSE(temp.empty()) << "the temporary file never appeared";
        // If the run had already finished, the file would be gone for the ordinary reason and the
        // rest of the test would prove nothing.
        ASSERT_TRUE(file_exists(dir.at(temp))) << "the run ended before the interrupt";
        // A stopped process does not act on this signal until it continues, so the signal is
        // already waiting when SIGCONT lets the run go on.
        kill(c.pid, sig);
        kill(c.pid, SIGCONT);
        run_result r = finish_program(c);
        // The process has to die of the signal itself and not exit with a status of its own, so
        // that a calling shell can tell it was interrupted.
        EXPECT_EQ(r.signal, sig) << "ends as the signal would have ended it";
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"BIG.BIN", "out.vrk"}));
        EXPECT_EQ(read_file(dir.at("out.vrk")), old_archive("OLD.VRK"));
    }
}

// ---------------------------------------------------------------- sfx

TEST(tool_sfx, image_first_at_position_0_then_the_members)
{
    // With --store the option stands after the output's name, so this also covers options that
    // follow a positional argument.
    for (bool store_only : {false, true}) {
        scratch_dir dir;
        put_sample(dir);
        std::vector<std::string> args = {"sfx", "out.sfx"};
        if (store_only)
            args.push_back("--store");
        args.insert(args.end(), sample_names.begin(), sample_names.end());
        run_result r = vrk(dir.path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");

        bytes got = read_file(dir.at("out.sfx"));
        auto p = parse(got);
        // The image counts as an entry, so three files make four. The check has to be fatal
        // because entries[0] is used right below.
        ASSERT_EQ(p.entries.size(), 4u);
        // The image carried inside vrk is the shipped stub, listed as the
        // stored member at position 0, first in the directory.
        bytes want = build_archive(read_file(static_stub_path()), "VRKSFX", p.entries[0].time,
                                   {expected_member("TEXT.TXT", read_file(dir.at("TEXT.TXT")), some_time, store_only),
                                    expected_member("NOISE.BIN", read_file(dir.at("NOISE.BIN")), some_time + 100),
                                    expected_member("EMPTY", bytes(), some_time - 1000)},
                                   some_time + 100);
        EXPECT_EQ(got, want);
        struct stat st;
        ASSERT_EQ(stat(dir.at("out.sfx").c_str(), &st), 0);
        // The result has to be executable to be of use as a program. The mask drops the bits for
        // the file's type.
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
}

TEST(tool_sfx, sfx_test_then_running_it_elsewhere_reproduces_the_files)
{
    // Extracting in a second folder keeps the originals intact for the comparison and shows that
    // the program needs nothing but itself.
    scratch_dir dir, elsewhere;
    put_sample(dir);
    std::vector<std::string> args = {"sfx", "out.sfx"};
    args.insert(args.end(), sample_names.begin(), sample_names.end());
    ASSERT_EQ(vrk(dir.path, args).status, 0);

    // The image gets a line of its own but is not counted: four entries, yet "All 3 members
    // verified".
    run_result t = vrk(dir.path, {"test", "out.sfx"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out,
              "VRKSFX        OK (image for linux-x86_64, not extracted)\n"
              "TEXT.TXT      OK\n"
              "NOISE.BIN     OK\n"
              "EMPTY         OK\n"
              "All 3 members verified.\n");

    // Runs the produced file directly. The "y" answers its question, and the zone is the one that
    // vrk() uses.
    run_options o;
    o.cwd = elsewhere.path;
    o.input = "y";
    o.env = {"TZ=UTC0"};
    run_result x = run_program(dir.at("out.sfx"), o);
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, banner);
    EXPECT_EQ(elsewhere.names(), (std::vector<std::string>{"EMPTY", "NOISE.BIN", "TEXT.TXT"}));
    expect_extracted_sample(dir, elsewhere.path);
}

TEST(tool_sfx, from_an_archive_gives_what_sfx_of_the_files_gives)
{
    scratch_dir dir;
    put_sample(dir);
    std::vector<std::string> files = sample_names;
    // Appends the sample names to a command, so that create and sfx get the same files in the same
    // order.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    ASSERT_EQ(vrk(dir.path, with({"create", "plain.vrk"})).status, 0);
    ASSERT_EQ(vrk(dir.path, with({"sfx", "direct.sfx"})).status, 0);
    files.clear();
    run_result r = vrk(dir.path, {"sfx", "converted.sfx", "--from", "plain.vrk"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Equal bytes mean that the conversion keeps the names, times, methods, order and archive
    // time, and that the plain archive's lead is not carried over.
    EXPECT_EQ(read_file(dir.at("converted.sfx")), read_file(dir.at("direct.sfx")));
    // And again from the self-extracting file: its old image is left behind.
    ASSERT_EQ(vrk(dir.path, {"sfx", "again.sfx", "--from", "direct.sfx"}).status, 0);
    EXPECT_EQ(read_file(dir.at("again.sfx")), read_file(dir.at("direct.sfx")));
}

// The MS-DOS image's length as its own MZ header tells it: the pages of
// 512 bytes, the last one filled to the count given (0: full).
size_t mz_image_length(const bytes &b)
{
    // Returns 0 for anything too short or without the MZ mark, which no real image's size equals,
    // so the caller's comparison fails instead of reading past the end.
    if (b.size() < 6 || b[0] != 'M' || b[1] != 'Z')
        return 0;
    size_t last = get_le16(&b[2]), pages = get_le16(&b[4]);
    // The page count includes the last, partly filled page. With 3 pages and 100 bytes in the
    // last, the length is 2 * 512 + 100 = 1124; with 0 in the last it is the full 3 * 512 = 1536.
    return last == 0 ? pages * 512 : (pages - 1) * 512 + last;
}

TEST(tool_sfx, dos_puts_the_ms_dos_extractor_first_and_lists_and_tests_it)
{
    scratch_dir dir;
    put_sample(dir);
    // A fourth file, newer than the sample, so the archive's expected time moves to some_time +
    // 200.
    put(dir, "README.TXT", to_bytes("for MS-DOS\r\n"), some_time + 200);
    std::vector<std::string> names = sample_names;
    names.push_back("README.TXT");
    // The option is given before the output, after it, and together with --from. The names are
    // appended below only where --from is absent, since the tool refuses both at once.
    struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"sfx", "--dos", "OUT.EXE"}},
        {{"sfx", "OUT.EXE", "--dos", "--store"}},
        {{"sfx", "--dos", "OUT.EXE", "--from", "plain.vrk"}},
    };
    // Made once, before the loop, as the source for the --from case. It has the same files in the
    // same order, so that case can be held to the same expected bytes.
    std::vector<std::string> create = {"create", "plain.vrk"};
    create.insert(create.end(), names.begin(), names.end());
    ASSERT_EQ(vrk(dir.path, create).status, 0);
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        bool store_only = std::find(args.begin(), args.end(), "--store") != args.end();
        if (std::find(args.begin(), args.end(), "--from") == args.end())
            args.insert(args.end(), names.begin(), names.end());
        run_result r = vrk(dir.path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");

        bytes got = read_file(dir.at("OUT.EXE"));
        auto p = parse(got);
        ASSERT_EQ(p.entries.size(), 5u);
        // An MS-DOS program, whole: its header's length is its entry's, and
        // it is not the Linux stub.
        const entry_fields &image = p.entries[0];
        ASSERT_EQ(bytes(got.begin(), got.begin() + 2), to_bytes("MZ"));
        EXPECT_EQ(image.position, 0);
        // Ties two independent lengths together: the one the MS-DOS header states and the one the
        // directory entry states. A truncated or padded image would make them differ.
        EXPECT_EQ(mz_image_length(got), (size_t)image.stored_size);
        // The image is cut out of the result and used to build the expected file, so the
        // comparison below checks everything after the image. The image itself is checked by its
        // mark, its length and its being different from the Linux stub.
        bytes dos_image(got.begin(), got.begin() + image.stored_size);
        EXPECT_NE(dos_image, read_file(static_stub_path()));
        bytes want = build_archive(dos_image, "VRKSFX.EXE", image.time,
                                   {expected_member("TEXT.TXT", read_file(dir.at("TEXT.TXT")), some_time, store_only),
                                    expected_member("NOISE.BIN", read_file(dir.at("NOISE.BIN")), some_time + 100),
                                    expected_member("EMPTY", bytes(), some_time - 1000),
                                    expected_member("README.TXT", to_bytes("for MS-DOS\r\n"), some_time + 200)},
                                   some_time + 200);
        EXPECT_EQ(got, want);
        struct stat st;
        ASSERT_EQ(stat(dir.at("OUT.EXE").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);

        if (store_only)
            continue;
        // The line is composed from the entry, so a rebuilt image with another size, time or CRC
        // does not break the test.
        char image_line[160];
        // The entry holds a signed 32-bit time as an unsigned word; the inner cast restores the
        // sign before it is widened. gmtime agrees with the UTC0 zone the tool runs in.
        time_t t = (time_t)(int32_t)image.time;
        char when[32];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&t));
        snprintf(image_line, sizeof image_line, "VRKSFX.EXE   %10d %10d   0.0%%  stored      %s  %04X  image for dos (not "
                 "extracted)\n", image.stored_size, image.stored_size, when, image.crc);
        run_result l = vrk(dir.path, {"list", "OUT.EXE"});
        EXPECT_EQ(l.status, 0) << l.err;
        // Skips the heading up to its newline and compares only as many characters as the image's
        // line has, leaving the members' lines out.
        EXPECT_EQ(l.out.substr(l.out.find('\n') + 1, strlen(image_line)), image_line) << l.out;
        run_result v = vrk(dir.path, {"test", "OUT.EXE"});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_EQ(v.out,
                  "VRKSFX.EXE    OK (image for dos, not extracted)\n"
                  "TEXT.TXT      OK\n"
                  "NOISE.BIN     OK\n"
                  "EMPTY         OK\n"
                  "README.TXT    OK\n"
                  "All 4 members verified.\n");
    }
}

TEST(tool_sfx, dos_takes_only_ms_dos_names)
{
    // The MS-DOS extractor writes to FAT: 8.3 names, no device names.
    struct {
        // The suggested name follows the reason: too long a part is cut, a refused character
        // becomes "_" or is dropped at the end (A[1] gives A_1), and a device name gets "_" before
        // its dot. CONFIG, COM0 and LPT10 are in the table because they only resemble device names
        // and must be taken.
        std::string name;
        std::string why;  // "" when the name is taken
        std::string fit, option;  // the name vrk suggests, and the option that gives it
    } cases[] = {
        {"A", "", "", ""},
        {"README.TXT", "", "", ""},
        {"readme.txt", "", "", ""},
        {"EIGHTCHR.ABC", "", "", ""},
        {"A-B_C~1.$$$", "", "", ""},
        {"CONFIG", "", "", ""},
        {"NINECHARS", "more than 8 characters before the dot",
         "NINECHAR", "--name NINECHAR=NINECHARS"},
        {"A.ABCD", "more than 3 characters after the dot",
         "A.ABC", "--name A.ABC=A.ABCD"},
        {"A.B.C", "more than one dot",
         "A_B.C", "--name A_B.C=A.B.C"},
        {".PROFILE", "nothing before the dot",
         "_PROFILE", "--name _PROFILE=.PROFILE"},
        {"A.", "nothing after the dot",
         "A", "--name A=A."},
        {"A B.TXT", "the character ' '",
         "A_B.TXT", "--name 'A_B.TXT=A B.TXT'"},
        {"A+B", "the character '+'",
         "A_B", "--name A_B=A+B"},
        {"A,B", "the character ','",
         "A_B", "--name A_B=A,B"},
        {"A;B", "the character ';'",
         "A_B", "--name 'A_B=A;B'"},
        {"A=B", "the character '='",
         "A_B", "--name A_B=A=B"},
        {"A[1]", "the character '['",
         "A_1", "--name 'A_1=A[1]'"},
        {"A|B", "the character '|'",
         "A_B", "--name 'A_B=A|B'"},
        {"A\"B", "the character '\"'",
         "A_B", "--name 'A_B=A\"B'"},
        {"A<B>", "the character '<'",
         "A_B", "--name 'A_B=A<B>'"},
        {"CON.TXT", "the name of the MS-DOS device CON",
         "CON_.TXT", "--name CON_.TXT=CON.TXT"},
        {"nul", "the name of the MS-DOS device NUL",
         "nul_", "--name nul_=nul"},
        {"LPT1.DAT", "the name of the MS-DOS device LPT1",
         "LPT1_.DAT", "--name LPT1_.DAT=LPT1.DAT"},
        {"com9.x", "the name of the MS-DOS device COM9",
         "com9_.x", "--name com9_.x=com9.x"},
        {"COM0", "", "", ""},
        {"LPT10", "", "", ""},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        put(dir, c.name, to_bytes("x"));
        // Stays empty for a name that is taken, so the comparison below also demands that a
        // successful run prints no error.
        std::string refusal = c.why.empty() ? "" : "vrk: " + c.name + ": name \"" + c.name +
                                                       "\" is not an MS-DOS name (8 characters, a dot and 3 more at "
                                                       "most): " + c.why + "; to store it as \"" + c.fit +
                                                       "\", add " + c.option + "\n";
        run_result r = vrk(dir.path, {"sfx", "--dos", "OUT.EXE", c.name});
        EXPECT_EQ(r.status, c.why.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(r.err, refusal) << c.name;
        // The output has to exist exactly when the name is accepted; a refused run must not leave
        // one behind.
        EXPECT_EQ(file_exists(dir.at("OUT.EXE")), c.why.empty()) << c.name;
        // Without --dos every one of them is taken.
        run_result linux_sfx = vrk(dir.path, {"sfx", "out.sfx", c.name});
        EXPECT_EQ(linux_sfx.status, 0) << c.name << ": " << linux_sfx.err;
        // And from an archive the same rule holds.
        ASSERT_EQ(vrk(dir.path, {"create", "plain.vrk", c.name}).status, 0);
        run_result from = vrk(dir.path, {"sfx", "--dos", "FROM.EXE", "--from", "plain.vrk"});
        // The refusal here names the archive and the member's number, and ends after the reason:
        // it suggests no other name, as the file is not given on this command line.
        EXPECT_EQ(from.status, c.why.empty() ? 0 : 1) << c.name;
        if (!c.why.empty()) {
            EXPECT_EQ(from.err, "vrk: plain.vrk: member 1 \"" + c.name + "\": name \"" + c.name +
                                    "\" is not an MS-DOS name (8 characters, a dot and 3 more at most): " + c.why +
                                    "\n");
        }
    }
}

// ---------------------------------------------------------------- list

TEST(tool_list, a_foreign_leading_image_and_every_kind_of_entry)
{
    scratch_dir dir;
    // Random bytes stand for an image that is not vrk's own; list has to show it as an image
    // because of its place at position 0, whatever it contains.
    bytes image = random_bytes(1000, 7);
    member_data packed;  // listed as compressed; list does not decode it
    packed.entry.name = "DATA.BIN";
    packed.entry.expanded_size = 100;
    packed.entry.time = some_time + 3600;
    packed.entry.method = 0x21;  // method 1; the high bits do not count
    packed.stored = bytes(40, 0x55);
    packed.entry.stored_size = 40;
    packed.entry.crc = crc16_of_bytes(packed.stored);
    member_data odd = stored_member("ODD.DAT", to_bytes("odd"), some_time);
    // A method that is neither stored nor compressed, so the member has to be listed by its number
    // and marked as skipped.
    odd.entry.method = 3;
    member_data outside = stored_member("FAR.TXT", to_bytes("far"), some_time);
    outside.entry.stored_size = 999999;  // beyond the directory: the extractor ignores it
    member_data unsafe = stored_member("A:B", to_bytes("ab"), some_time);
    std::vector<member_data> members = {stored_member("README.TXT", to_bytes("hello vrk\n"), some_time), packed,
                                        odd, outside, unsafe, stored_member("EMPTY", bytes(), 0)};
    write_file(dir.at("foreign.exe"), build_archive(image, "SETUP.EXE", some_time - 86400, members, some_time));

    // The total leaves out the image and FAR.TXT, which lies outside: 10 + 100 + 3 + 2 + 0 = 115
    // bytes, stored in 10 + 40 + 3 + 2 = 55, and 60 of 115 saved is 52.2%. The skipped members do
    // count. Positions follow the data that is really there, so FAR.TXT at 1053 is followed by A:B
    // at 1056 in spite of its claimed 999999 bytes.
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"list", "foreign.exe"},
         "Name               Size     Stored  Ratio  Method      Modified             CRC\n"
         "SETUP.EXE          1000       1000   0.0%  stored      2023-11-13 22:13:20  ED1E  image (not extracted)\n"
         "README.TXT           10         10   0.0%  stored      2023-11-14 22:13:20  8122\n"
         "DATA.BIN            100         40  60.0%  compressed  2023-11-14 23:13:20  BE22\n"
         "ODD.DAT               3          3   0.0%  method 3    2023-11-14 22:13:20  361B  skipped: unknown method\n"
         "FAR.TXT               3     999999      -  stored      2023-11-14 22:13:20  AA49  ignored: outside the "
         "archive\n"
         "A:B                   2          2   0.0%  stored      2023-11-14 22:13:20  79A8  skipped: unsafe name\n"
         "EMPTY                 0          0   0.0%  stored      1970-01-01 00:00:00  0000\n"
         "------------ ---------- ---------- ------\n"
         "5 files             115         55  52.2%\n"},
        {{"list", "-v", "foreign.exe"},
         "Name               Size     Stored  Ratio  Method      Modified             CRC    Position\n"
         "SETUP.EXE          1000       1000   0.0%  stored      2023-11-13 22:13:20  ED1E          0  image (not "
         "extracted)\n"
         "README.TXT           10         10   0.0%  stored      2023-11-14 22:13:20  8122       1000\n"
         "DATA.BIN            100         40  60.0%  compressed  2023-11-14 23:13:20  BE22       1010\n"
         "ODD.DAT               3          3   0.0%  method 3    2023-11-14 22:13:20  361B       1050  skipped: "
         "unknown method\n"
         "FAR.TXT               3     999999      -  stored      2023-11-14 22:13:20  AA49       1053  ignored: "
         "outside the archive\n"
         "A:B                   2          2   0.0%  stored      2023-11-14 22:13:20  79A8       1056  skipped: "
         "unsafe name\n"
         "EMPTY                 0          0   0.0%  stored      1970-01-01 00:00:00  0000       1058\n"
         "------------ ---------- ---------- ------\n"
         "5 files             115         55  52.2%\n"},
    };
    for (const auto &c : cases) {
        run_result r = vrk(dir.path, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(tool_list, the_time_is_local)
{
    scratch_dir dir;
    write_file(dir.at("a.vrk"), plain_archive({stored_member("A.TXT", to_bytes("a"), some_time)}, some_time));
    // Fills the options itself because vrk() would set the zone to UTC0.
    run_options o;
    o.args = {"list", "a.vrk"};
    o.cwd = dir.path;
    o.env = {"TZ=EST5"};
    run_result r = run_program(vrk_path(), o);
    EXPECT_EQ(r.status, 0) << r.err;
    // 22:13:20 UTC less the 5 hours of EST5 is 17:13:20 on the same day.
    EXPECT_NE(r.out.find("2023-11-14 17:13:20"), std::string::npos) << r.out;
}

TEST(tool_list, files_that_are_no_usable_archive)
{
    scratch_dir dir;
    write_file(dir.at("text.txt"), std::string("no archive here"));
    // Both entries (the image's and A.TXT's) claim more data than there is.
    member_data a = stored_member("A.TXT", to_bytes("a"));
    a.entry.stored_size = 0x7FFFFFFF;
    bytes unusable = build_archive(random_bytes(1000, 7), "SETUP.EXE", some_time - 86400, {a}, some_time);
    // The image's entry is made inside build_archive, so its size can only be changed in the
    // finished bytes. Counted from the end there are the trailer and two entries, and two records
    // before the trailer is the first entry, the image's.
    put_le32(&unusable[unusable.size() - trailer_record_size - 2 * entry_record_size + entry_stored_offset],
             0x7FFFFFFF);
    write_file(dir.at("unusable.exe"), unusable);
    // The unusable archive is the only case with output on both streams: its entries are still
    // listed, with a total of 0 files, and the error follows. The others fail before there is
    // anything to list.
    struct {
        std::string file;
        std::string out, err;
    } cases[] = {
        {"text.txt", "", "vrk: text.txt: not a VRK archive (15 bytes, too small to be one)\n"},
        {"NOPE", "", "vrk: NOPE: No such file or directory\n"},
        {".", "", "vrk: .: is a directory; only a regular file is read\n"},
        {"unusable.exe",
         "Name               Size     Stored  Ratio  Method      Modified             CRC\n"
         "SETUP.EXE          1000 2147483647      -  stored      2023-11-13 22:13:20  ED1E  ignored: outside the "
         "archive\n"
         "A.TXT                 1 2147483647      -  stored      2023-11-14 22:13:20  E8C1  ignored: outside the "
         "archive\n"
         "------------ ---------- ---------- ------\n"
         "0 files               0          0   0.0%\n",
         "vrk: unusable.exe: archive too corrupted to use (none of its 2 directory entries is usable)\n"},
    };
    for (const auto &c : cases) {
        run_result r = vrk(dir.path, {"list", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, c.out) << c.file;
        EXPECT_EQ(r.err, c.err) << c.file;
    }
}

// ---------------------------------------------------------------- test

// Whatever the damage, `vrk test` says what the extractor says: the same
// members fail, and it names the status the extractor ends with.
TEST(tool_test, agrees_with_the_extractor)
{
    // Takes the bytes by value and returns a changed copy, so calls can be nested to damage two
    // places. One changed bit is enough, as a CRC-16 detects every single-bit error.
    auto flip = [](bytes b, size_t at) {
        b[at] ^= 0x40;
        return b;
    };
    // The first member's data starts right after the image. The cases find their targets from
    // here: image_size + 3 lies in the first member, and adding a.stored.size() reaches the
    // second.
    const size_t image_size = extractor_image().size();
    member_data a = stored_member("A.TXT", to_bytes("alpha alpha alpha\n"));
    member_data b = stored_member("B.TXT", to_bytes("bravo\n"));
    member_data odd = stored_member("ODD.DAT", to_bytes("odd"));
    odd.entry.method = 3;
    member_data outside = stored_member("FAR.TXT", to_bytes("far"));
    // Beyond the directory whatever the image: a sanitized image passes 1 MB.
    outside.entry.stored_size = 0x40000000;
    member_data unsafe = stored_member("A:B", to_bytes("ab"));
    member_data short_size = stored_member("SHORT.TXT", to_bytes("short"));
    short_size.entry.expanded_size = 4;  // the copy takes 4 bytes: CRC and size both wrong
    // A compressed member, damaged inside its code stream.
    bytes text = text_bytes(5000);
    member_data packed = expected_member("PACKED.TXT", text, some_time);
    // Without this the case of damaged compressed data could turn into another case of stored data
    // without anyone noticing.
    ASSERT_EQ(packed.entry.method, method_compressed);

    // Both entries must lie outside for the archive to have no usable one. FAR.TXT already does;
    // the image's entry, first of the two, is changed in the finished bytes.
    bytes unusable = make_sfx({outside});
    put_le32(&unusable[unusable.size() - trailer_record_size - 2 * entry_record_size + entry_stored_offset],
             0x7FFFFFFF);  // the image's entry too

    // One kind of problem ends with a status of its own, such as 43 for a CRC error, 66 for an
    // unknown method or 71 for an entry outside, while two damaged members end with 2. A wrong
    // expanded size is reported as a CRC error, also with 43.
    struct {
        const char *what;
        bytes archive;
        std::string out;
        int status;  // the extractor's
    } cases[] = {
        {"sound", make_sfx({a, b, packed}),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA.TXT         OK\nB.TXT         OK\nPACKED.TXT    OK\n"
         "All 3 members verified.\n",
         0},
        {"a flipped byte in stored data", flip(make_sfx({a, b}), image_size + 3),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA.TXT         FAILED: CRC error\nB.TXT         OK\n", 43},
        {"a flipped byte in compressed data", flip(make_sfx({a, packed}), image_size + a.stored.size() + 100),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA.TXT         OK\nPACKED.TXT    FAILED: CRC error\n", 43},
        {"two damaged members", flip(flip(make_sfx({a, b}), image_size + 1), image_size + a.stored.size() + 1),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA.TXT         FAILED: CRC error\nB.TXT         FAILED: CRC error\n",
         2},
        {"an unknown method", make_sfx({a, odd}),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA.TXT         OK\nODD.DAT       skipped: unknown method 3\n", 66},
        {"an entry outside the archive", make_sfx({outside, a}),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nFAR.TXT       ignored: the entry lies outside the archive\n"
         "A.TXT         OK\n",
         71},
        {"an unsafe name", make_sfx({unsafe, a}),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nA:B           skipped: unsafe name\nA.TXT         OK\n", 41},
        {"a size that does not match", make_sfx({short_size}),
         "VRKSFX        OK (image for linux-x86_64, not extracted)\nSHORT.TXT     FAILED: CRC error\n", 43},
        {"no usable entry", unusable,
         "VRKSFX        ignored: the entry lies outside the archive\n"
         "FAR.TXT       ignored: the entry lies outside the archive\n",
         47},
        {"a damaged image (the extractor still runs)", flip(make_sfx({a}), image_size - 1),
         "VRKSFX        FAILED: CRC error (image for linux-x86_64, not extracted)\nA.TXT         OK\n", 0},
    };
    for (const auto &c : cases) {
        // The extractor runs in a folder of its own, so its output does not land beside x.sfx,
        // where the check that test writes nothing would trip over it.
        scratch_dir dir, run_here;
        write_file(dir.at("x.sfx"), c.archive, 0755);
        run_options o;
        o.args = {"!"};
        o.cwd = run_here.path;
        run_result extractor = run_program(dir.at("x.sfx"), o);
        // Establishes the status by running the real extractor first. The tool is then held to
        // that same number, so a change in either one makes the test fail.
        ASSERT_EQ(extractor.status, c.status) << c.what << ": the extractor's own verdict";

        auto before = dir.names();
        run_result r = vrk(dir.path, {"test", "x.sfx"});
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(dir.names(), before) << c.what << ": test writes nothing";
        // Only a fully sound archive has the "All ... verified." line. A damaged image is the case
        // that needs care: the extractor still ends with 0, but vrk test ends with 1 and names
        // status 0 in its message.
        bool all_good = c.out.find("All ") != std::string::npos;
        EXPECT_EQ(r.status, all_good ? 0 : 1) << c.what;
        if (!all_good) {
            std::string tail = "(the extractor would end with status " + std::to_string(c.status) + ")\n";
            // Compares only the end of the message, because its start depends on the number of
            // problems. The size is checked first, since subtracting from a shorter length would
            // wrap around.
            EXPECT_TRUE(r.err.size() >= tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
                << c.what << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.what;
        }
    }
}

TEST(tool_test, quiet_shows_only_the_problems)
{
    scratch_dir dir;
    // A.TXT holds 6 bytes, so B.TXT's data begins 6 bytes after the image.
    bytes s = make_sfx({stored_member("A.TXT", to_bytes("alpha\n")), stored_member("B.TXT", to_bytes("bravo\n"))});
    s[extractor_image().size() + 6] ^= 1;  // B.TXT's first byte
    write_file(dir.at("x.sfx"), s);
    run_result r = vrk(dir.path, {"test", "-q", "x.sfx"});
    EXPECT_EQ(r.status, 1);
    // The lines for the image and A.TXT, both OK, are left out; the failed member's line stays on
    // standard output and the summary goes to standard error.
    EXPECT_EQ(r.out, "B.TXT         FAILED: CRC error\n");
    EXPECT_EQ(r.err, "vrk: x.sfx: 1 problem found (the extractor would end with status 43)\n");
}

TEST(tool_test, files_that_are_no_archive_name_the_extractor_status)
{
    scratch_dir dir;
    write_file(dir.at("text.txt"), std::string("no archive here"));
    // With no image and no members the result is the trailer alone, so the count can be addressed
    // from index 0. Raising it to 1 claims a directory that would start one record before the
    // file.
    bytes before_start = build_archive(bytes(), "", 0, {}, 0);
    put_le32(&before_start[trailer_count_offset], 1);  // one entry would begin before the file
    write_file(dir.at("neg.vrk"), before_start);
    struct {
        std::string file, err;
    } cases[] = {
        {"text.txt",
         "vrk: text.txt: not a VRK archive (15 bytes, too small to be one) (the extractor would end with status 44)\n"},
        {"neg.vrk",
         "vrk: neg.vrk: directory corrupted (it would begin before the start of the file) (the extractor would end "
         "with status 45)\n"},
    };
    for (const auto &c : cases) {
        run_result r = vrk(dir.path, {"test", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(r.err, c.err) << c.file;
    }
}

// ---------------------------------------------------------------- extract

TEST(tool_extract, runs_the_extractor_engine)
{
    // Extracted tells whether A.TXT has to be in dest afterwards, not whether the run succeeded: a
    // member with a CRC error is still written, so bad.vrk ends with 43 and leaves the file. Where
    // it is false, dest has to be empty. In the expected error, %DIR% stands for the scratch
    // folder's path.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out, err;
        bool extracted;
    } cases[] = {
        {"-y answers the question", {"extract", "a.vrk", "-C", "dest", "-y"}, "", 0,
         tool_dialogue("the folder dest") + "\n\nExtracting: A.TXT         -      \b\b\b\bVerified.\n",
         tool_banner("a.vrk", "the folder dest"), true},
        {"the archive by a path from the folder", {"extract", "../a.vrk", "-y"}, "", 0,
         tool_dialogue("the current folder") + "\n\nExtracting: A.TXT         -      \b\b\b\bVerified.\n",
         tool_banner("../a.vrk", "the current folder"), true},
        // Pins: with no terminal the missing key read as a no, and the run
        // ended with 0 having extracted nothing.
        {"no terminal and no -y", {"extract", "a.vrk", "-C", "dest"}, "y", 1, "",
         "vrk: a.vrk: no terminal to ask; use -y\n", false},
        // Pins: -q answered yes by itself and hid every error.
        {"quiet without -y", {"extract", "-q", "a.vrk", "-C", "dest"}, "", 1, "",
         "vrk: a.vrk: no terminal to ask; use -y\n", false},
        {"quiet", {"extract", "-q", "-y", "a.vrk", "-C", "dest"}, "", 0, "", "", true},
        // Pins: -q hid the errors and warnings that the extractor writes
        // among its member lines; they now reach standard error, led by
        // their member's line.
        {"quiet keeps the errors", {"extract", "-q", "-y", "bad.vrk", "-C", "dest"}, "", 43, "",
         "Extracting: A.TXT         -      \b\b\b\bERROR: File A.TXT corrupted, CRC error\n", true},
        {"quiet keeps the warnings and the other errors", {"extract", "-q", "-y", "odd.vrk", "-C", "dest"}, "", 41, "",
         "ERROR: Unsafe file name \"A:B\" ... Skipping\n"
         "Extracting: ODD.DAT       -      \b\b\b\bUNKNOWN compression method ... Skipping\n",
         true},
        {"a damaged member", {"extract", "bad.vrk", "-C", "dest", "-y"}, "", 43,
         tool_dialogue("the folder dest") + "\n\nExtracting: A.TXT         -      ",
         tool_banner("bad.vrk", "the folder dest") + "\b\b\b\bERROR: File A.TXT corrupted, CRC error\n", true},
        {"no such archive", {"extract", "NOPE", "-y"}, "", 1, "", "vrk: NOPE: No such file or directory\n", false},
        {"no such folder", {"extract", "a.vrk", "-C", "nowhere"}, "", 1, "", "vrk: nowhere: No such file or directory\n",
         false},
        {"the folder is checked first", {"extract", "NOPE", "-C", "nowhere"}, "", 1, "",
         "vrk: nowhere: No such file or directory\n", false},
        {"a folder that is a file", {"extract", "a.vrk", "-C", "text.txt", "-y"}, "", 1, "",
         "vrk: text.txt: is a regular file, not a folder to extract into\n", false},
        {"not an archive", {"extract", "text.txt", "-C", "dest", "-y"}, "", 44, "",
         "ERROR: %DIR%/text.txt not an VRK archive file or is corrupted.\n", false},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        bytes a = plain_archive({stored_member("A.TXT", to_bytes("alpha\n"))}, 0);
        write_file(dir.at("a.vrk"), a);
        // Changes the first data byte only after a.vrk has been written, so the sound and the
        // damaged archive differ in that single bit.
        a[16] ^= 1;
        write_file(dir.at("bad.vrk"), a);
        member_data odd = stored_member("ODD.DAT", to_bytes("odd"));
        odd.entry.method = 3;
        // Two members that are skipped for different reasons come before a good one, so the case
        // also shows that extraction goes on after each warning.
        write_file(dir.at("odd.vrk"), plain_archive({stored_member("A:B", to_bytes("ab")), odd,
                                                     stored_member("A.TXT", to_bytes("alpha\n"))},
                                                    0));
        write_file(dir.at("text.txt"), std::string("no archive"));
        mkdir(dir.at("dest").c_str(), 0755);
        // Without -C the current folder is dest.
        bool into_dest = std::find(c.args.begin(), c.args.end(), "-C") != c.args.end();
        run_result r = vrk(into_dest ? dir.path : dir.at("dest"), c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The engine names the archive by the path it opened: with -C, the
        // absolute one.
        std::string err = c.err;
        // The path is known only while the test runs, so it is filled in here; 5 is the length of
        // the placeholder.
        if (size_t at = err.find("%DIR%"); at != std::string::npos)
            err.replace(at, 5, dir.path);
        EXPECT_EQ(r.err, err) << c.what;
        if (c.extracted) {
            // "alpha\n" is 6 bytes, and the damaged copy is just as long, so size and time hold
            // for both; the content is not compared here.
            EXPECT_EQ(read_file(dir.at("dest/A.TXT")).size(), 6u) << c.what;
            EXPECT_EQ(mtime_of(dir.at("dest/A.TXT")), 1700000000) << c.what;
        } else {
            EXPECT_EQ(entries_in(dir.at("dest")), 0u) << c.what;
        }
    }
}

// ---------------------------------------------------------------- help and version

TEST(tool_help, version_and_help_on_every_command)
{
    scratch_dir dir;
    run_result v = vrk(dir.path, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "vrk 1.0.0\n");
    // Only the beginning of each help text is compared, its summary and the start of the usage
    // line, so the options listed further down can change without touching this test.
    struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--help"}, "vrk - make, list, test and unpack VRK archives and self-extracting files\nUsage: vrk "},
        {{"create", "--help"}, "Write a plain archive of FILEs and folders' files\nUsage: vrk create "},
        {{"sfx", "--help"}, "Write a self-extracting file of FILEs, or --from\nUsage: vrk sfx "},
        {{"list", "--help"}, "List an archive's members\nUsage: vrk list "},
        {{"test", "--help"}, "Verify every member as the extractor would\nUsage: vrk test "},
        {{"extract", "--help"}, "Extract as its self-extracting file would\nUsage: vrk extract "},
    };
    for (const auto &c : cases) {
        run_result r = vrk(dir.path, c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // None of the runs above may leave a file in the folder they ran in.
    EXPECT_TRUE(dir.names().empty());
}

