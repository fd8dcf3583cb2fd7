// test_extract.cpp - the extraction pass end to end: every member outcome, replacement, hostile names, disk full
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <poll.h>

#include <map>

#include "archive.h"
#include "bit_writer.h"
#include "crc16.h"
#include "device_names.h"
#include "driver.h"
#include "extract.h"
#include "memory.h"
#include "platform_test.h"
#include "driver_harness.h"

namespace {

// A target that still holds this text after a run was left alone. It differs from all the payloads
// here, so a replacement can't go unnoticed.
const std::string old_text = "old contents\n";
const int64_t old_time = 1000000000;       // the existing file's mtime (even)
const int64_t member_time = 1700000000;    // stored_member's default time

// The program writes this to standard error without a newline. The tests then expect an echo of
// the key and a newline, or just the newline when input has ended.
const std::string question = "Should corrupted file overwrite existing file (y/N) ? ";

// Sets the time as well as the text. Checking both afterwards catches a target that was rewritten
// with the same bytes, which a content check would miss.
void put_old_file(const scratch_dir &dir, const std::string &name)
{
    write_file(dir.at(name), old_text);
    struct timespec t[2] = {{old_time, 0}, {old_time, 0}};
    utimensat(AT_FDCWD, dir.at(name).c_str(), t, 0);
}

// Works on its own copy, so the caller's member stays good. XOR with a nonzero value always
// changes the CRC, and the payload stays intact, so a corrupted member that is kept still has the
// right content.
member_data with_bad_crc(member_data m)
{
    m.entry.crc ^= 0x5555;
    return m;
}

// What one file must look like after the run. The time is compared exactly, in whole seconds.
struct expected_file {
    std::string content;
    int64_t mtime;
};

// One run of one archive, with everything that can be seen from outside: exit status, both output
// streams, and the folder. The build function is called by the runner, so each case makes its
// archive only when its turn comes.
struct outcome_case {
    const char *what;
    std::function<bytes()> build;
    std::vector<std::string> existing;   // names holding old_text before the run
    std::vector<std::string> args;
    // All the keys for the run in order. The first "y" answers the opening prompt, and a second
    // character answers the corrupted-file question, so "yn" means start, then keep the old file.
    std::string input;
    int status;
    std::string out, err;
    std::map<std::string, expected_file> files;  // the folder afterwards, besides the archive
};

// Each case gets its own scratch folder, so no file from one case can affect the next. The checks
// are EXPECTs labelled with the case's description, so one failing row doesn't hide the rows after
// it.
void run_outcome_cases(const std::vector<outcome_case> &cases)
{
    for (const outcome_case &c : cases) {
        scratch_dir dir;
        for (const auto &n : c.existing)
            put_old_file(dir, n);
        std::string sfx = dir.at("test.sfx");
        // The archive is itself the program that is run, so it needs execute permission.
        write_file(sfx, c.build(), 0755);
        run_options o;
        o.cwd = dir.path;
        o.args = c.args;
        o.input = c.input;
        run_result r = run_program(sfx, o);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The list must match the folder completely. That way a leftover temporary file, or a
        // target that should not have been made, fails the case without a check of its own.
        std::vector<std::string> names = {"test.sfx"};
        for (const auto &f : c.files)
            names.push_back(f.first);
        // The map is already in order, but test.sfx was put in front, so the list is sorted again
        // before it is compared with the folder's names.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.names(), names) << c.what;
        for (const auto &f : c.files) {
            // A missing file has already failed the comparison of names above, so its content and
            // time are skipped rather than reported again.
            if (!file_exists(dir.at(f.first)))
                continue;
            EXPECT_EQ(text_of(read_file(dir.at(f.first))), f.second.content) << c.what << ": " << f.first;
            EXPECT_EQ(mtime_of(dir.at(f.first)), f.second.mtime) << c.what << ": " << f.first;
        }
    }
}

std::function<bytes()> sfx_of(std::vector<member_data> members)
{
    // Captures by value: the returned function is called after this parameter is gone, so it must
    // own its copy of the members.
    return [=] { return make_sfx(members); };
}

}  // namespace

// A table over one small member in its good, corrupted and unknown-method forms. Status 43 stands
// for a corrupted member, whether or not it ends up replacing the target, and 66 for an unknown
// method. With no target a corrupted member is kept without a question; with one, only Y or y
// replaces it.
TEST(extract, outcome_of_each_member)
{
    const member_data fresh = stored_member("t.txt", to_bytes("new\n"));
    const member_data bad = with_bad_crc(fresh);
    // Changes only the method byte, so name, data and CRC stay right and the method alone decides
    // the outcome. The row with 0x12 succeeds like a plain stored member, which shows that the
    // high four bits don't affect the choice.
    auto method = [&](uint8_t m) {
        member_data x = fresh;
        x.entry.method = m;
        return x;
    };
    // The four backspaces step back over the end of the extracting text already on the line, and
    // the message is written from there.
    const std::string unknown = "\b\b\b\bUNKNOWN compression method ... Skipping\n";
    // The two possible states of t.txt after a run. Text and time go together: a kept target has
    // both old values, and a replaced one has both new values.
    const expected_file old_file = {old_text, old_time};
    const expected_file new_file = {"new\n", member_time};
    run_outcome_cases({
        {"verified, no target", sfx_of({fresh}), {}, {}, "y", 0, said_yes + verified("t.txt"), banner_text,
         {{"t.txt", new_file}}},
        {"verified replaces an existing file without a question", sfx_of({fresh}), {"t.txt"}, {}, "y", 0,
         said_yes + verified("t.txt"), banner_text, {{"t.txt", new_file}}},
        {"zero-byte member", sfx_of({stored_member("empty", {})}), {}, {}, "y", 0, said_yes + verified("empty"),
         banner_text, {{"empty", {"", member_time}}}},
        {"position 0 anywhere in the directory is passed over",
         [&] {
             // The entry with position 0 stands between two ordinary members, so the row shows
             // that it is skipped without ending the walk through the directory. It expects no
             // message, no file and status 0 for it.
             archive_builder b(extractor_image());
             b.add(stored_member("one.txt", to_bytes("1")));
             // Only the entry is taken. Its payload never goes into the archive, because add_entry
             // is given the directory record alone.
             entry_fields zero = stored_member("zero.txt", to_bytes("image")).entry;
             zero.position = 0;
             b.add_entry(zero);
             b.add(stored_member("two.txt", to_bytes("2")));
             return b.finish();
         },
         {}, {}, "y", 0, said_yes + verified("one.txt") + verified("two.txt"), banner_text,
         {{"one.txt", {"1", member_time}}, {"two.txt", {"2", member_time}}}},
        {"method 0, target untouched", sfx_of({method(0)}), {"t.txt"}, {}, "y", 66,
         said_yes + extracting("t.txt") + unknown, banner_text, {{"t.txt", old_file}}},
        {"method 3, no file made", sfx_of({method(3)}), {}, {}, "y", 66, said_yes + extracting("t.txt") + unknown,
         banner_text, {}},
        {"method byte 0x12 is stored", sfx_of({method(0x12)}), {}, {}, "y", 0, said_yes + verified("t.txt"),
         banner_text, {{"t.txt", new_file}}},
        {"corrupted, no target: takes the name and its time", sfx_of({bad}), {}, {}, "y", 43,
         said_yes + extracting("t.txt"), banner_text + corrupted("t.txt", "CRC error"), {{"t.txt", new_file}}},
        {"corrupted, target, answer Y", sfx_of({bad}), {"t.txt"}, {}, "yY", 43, said_yes + extracting("t.txt"),
         banner_text + corrupted("t.txt", "CRC error") + question + "Y\n", {{"t.txt", new_file}}},
        {"corrupted, target, answer y", sfx_of({bad}), {"t.txt"}, {}, "yy", 43, said_yes + extracting("t.txt"),
         banner_text + corrupted("t.txt", "CRC error") + question + "y\n", {{"t.txt", new_file}}},
        {"corrupted, target, answer n", sfx_of({bad}), {"t.txt"}, {}, "yn", 43, said_yes + extracting("t.txt"),
         banner_text + corrupted("t.txt", "CRC error") + question + "n\n", {{"t.txt", old_file}}},
        {"corrupted, target, answer Enter", sfx_of({bad}), {"t.txt"}, {}, "y\n", 43,
         said_yes + extracting("t.txt"), banner_text + corrupted("t.txt", "CRC error") + question + "\n\n",
         {{"t.txt", old_file}}},
        {"corrupted, target, end of input", sfx_of({bad}), {"t.txt"}, {}, "y", 43, said_yes + extracting("t.txt"),
         banner_text + corrupted("t.txt", "CRC error") + question + "\n", {{"t.txt", old_file}}},
        // A "Y" waits on standard input: a key read would replace the file.
        {"corrupted, target, quiet: discarded without a key", sfx_of({bad}), {"t.txt"}, {"!"}, "Y", 43, "",
         banner_text, {{"t.txt", old_file}}},
    });
}

// A member with no stored bytes expands to nothing under any expander, so
// these pin the dispatch on method 1 and the order of the three reasons.
TEST(extract, compressed_dispatch_and_reasons)
{
    // Builds a compressed member from an empty stored one. The CRC of no bytes is 0 and the size
    // is 0, so any other value passed here is a deliberate mismatch: (1, 5, 1) has both wrong, (1,
    // 5, 0) only the size.
    auto empty_compressed = [](uint8_t method, int32_t expanded, uint16_t crc) {
        member_data m = stored_member("c.bin", {});
        m.entry.method = method;
        m.entry.expanded_size = expanded;
        m.entry.crc = crc;
        return m;
    };
    // The third and fourth rows differ only in the CRC. With both values wrong the CRC is
    // reported, so the size is named as the reason only once the CRC matches. In both rows the
    // empty file is still kept, as there is no target to ask about.
    run_outcome_cases({
        {"method 1, nothing stored, nothing expected", sfx_of({empty_compressed(1, 0, 0)}), {}, {}, "y", 0,
         said_yes + verified("c.bin"), banner_text, {{"c.bin", {"", member_time}}}},
        {"method byte 0x21 is compressed", sfx_of({empty_compressed(0x21, 0, 0)}), {}, {}, "y", 0,
         said_yes + verified("c.bin"), banner_text, {{"c.bin", {"", member_time}}}},
        {"CRC and size both wrong: CRC error", sfx_of({empty_compressed(1, 5, 1)}), {}, {}, "y", 43,
         said_yes + extracting("c.bin"), banner_text + corrupted("c.bin", "CRC error"),
         {{"c.bin", {"", member_time}}}},
        {"only the size wrong: Size Mismatch", sfx_of({empty_compressed(1, 5, 0)}), {}, {}, "y", 43,
         said_yes + extracting("c.bin"), banner_text + corrupted("c.bin", "Size Mismatch"),
         {{"c.bin", {"", member_time}}}},
    });
}

namespace {

// A stored member listed larger than the bytes left in the file: the copy
// takes everything up to the end (its own data, the directory, the trailer).
struct short_member {
    // The whole file as it will be run, including the trailer bytes that cut_short may have
    // changed.
    bytes archive;
    bytes delivered;  // what the copy can read before the end of the file
};

// Raises only the expanded size, leaving 1000 real bytes in the archive, so the copy runs on
// through the directory and trailer. With crc_of_delivered the trailer is adjusted until the CRC
// of all those bytes equals the one in the entry, which leaves the size as the only mismatch.
short_member cut_short(int32_t expanded, bool crc_of_delivered)
{
    member_data m = stored_member("cut.bin", seeded_bytes(1000, 3));
    m.entry.expanded_size = expanded;
    archive_builder b(extractor_image());
    b.add(m);
    // The builder has placed the member by now, so its entry gives the offset where the copy will
    // start reading.
    int32_t position = b.entries.back().position;
    short_member s;
    s.archive = b.finish();
    if (crc_of_delivered) {
        // Make the CRC match what will be read: the two low bytes of the
        // trailer's archive time (read by the copy, ignored by the loader)
        // are chosen so that the delivered bytes have the entry's CRC.
        uint16_t want = b.entries.back().crc;
        // Offset of the time field within the file: back from the end by one trailer record, then
        // forward to the field.
        size_t time_at = s.archive.size() - trailer_record_size + trailer_time_offset;
        // Everything before the time field is the same for each candidate, so its CRC is worked
        // out once. The search then only has to run over the few bytes from the field to the end
        // of the file.
        uint16_t prefix = crc16_of_bytes(bytes(s.archive.begin() + position, s.archive.begin() + (long)time_at));
        bool found = false;
        // Two free bytes give 65536 candidates, as many as a 16-bit CRC has values. Different byte
        // pairs lead to different CRCs, and the fixed bytes after them keep them different, so one
        // candidate must match.
        for (uint32_t v = 0; v < 65536 && !found; v++) {
            s.archive[time_at] = (uint8_t)v;
            s.archive[time_at + 1] = (uint8_t)(v >> 8);
            uint16_t c = crc16_update(prefix, &s.archive[time_at], (uint32_t)(s.archive.size() - time_at));
            // The loop tests this before it writes the next candidate, so the matching pair is
            // what stays in the archive.
            found = c == want;
        }
        EXPECT_TRUE(found);
    }
    // Taken after the search, so that it contains the two changed bytes. Taken earlier, it would
    // differ from what the program reads.
    s.delivered.assign(s.archive.begin() + position, s.archive.end());
    return s;
}

}  // namespace

// Both members ask for more than the file holds. The first asks for 46056 bytes, so a second read
// follows the short first one and finds nothing, which gives the warning. The second asks for
// 3000, which a single read covers, so it ends short in silence and only the size check notices.
TEST(extract, stored_member_cut_short)
{
    // Beyond one 45056-byte chunk: the second read delivers nothing.
    short_member past_chunk = cut_short(45056 + 1000, false);
    // Within one chunk: the short read ends the copy without a warning.
    short_member in_chunk = cut_short(1000 + 2000, true);
    // The build functions capture by reference, which holds because the cases run before this test
    // returns.
    run_outcome_cases({
        {"ends in the first chunk of two: warning 72, then CRC error; the error sets the status",
         [&] { return past_chunk.archive; }, {}, {}, "y", 43,
         said_yes + extracting("cut.bin") + "WARNING: Unexpected EOF, ignoring...\n",
         banner_text + corrupted("cut.bin", "CRC error"), {{"cut.bin", {text_of(past_chunk.delivered), member_time}}}},
        {"CRC right, size short: Size Mismatch", [&] { return in_chunk.archive; }, {}, {}, "y", 43,
         said_yes + extracting("cut.bin"), banner_text + corrupted("cut.bin", "Size Mismatch"),
         {{"cut.bin", {text_of(in_chunk.delivered), member_time}}}},
    });
}

// Each name must be refused with status 41 and an error line, with nothing written inside or
// outside the current folder. The rest of the test covers names that look odd but must still be
// extracted.
TEST(extract, hostile_names_create_nothing)
{
    // The shown form is what the message prints. It differs from the name where there is a control
    // byte, which appears as a question mark, so an escape sequence in a name can't act on the
    // terminal.
    struct row {
        std::string name, shown;
    };
    // The literal "a\x01" "b" is split because a hex escape takes in every hex digit that follows,
    // and b is one. Unsplit, it would be read as the single escape \x01b.
    const row rows[] = {
        {"", ""},           {".", "."},         {"..", ".."},     {"a/b", "a/b"},     {"../x", "../x"},
        {"/tmp/vrk-x", "/tmp/vrk-x"},           {"..\\x", "..\\x"}, {"C:x", "C:x"}, {"a\x01" "b", "a?b"},
        {"\x1b[2J", "?[2J"},
        // Wildcards: on MS-DOS every lookup of such a name matches other files.
        {"?.TXT", "?.TXT"}, {"*", "*"},         {"A*B.TXT", "A*B.TXT"},
    };
    for (const row &c : rows) {
        scratch_dir home;
        // The program runs one level below the archive's folder. A file made through "../x" would
        // land in home, where the comparison of names below would find it.
        mkdir(home.at("work").c_str(), 0755);
        mkdir(home.at("work/a").c_str(), 0755);  // so that "a/b" would have somewhere to go
        member_data m = stored_member(c.name, to_bytes("payload"));
        std::string sfx = write_sfx(home, {m});
        run_options o;
        o.cwd = home.at("work");
        o.input = "y";
        run_result r = run_program(sfx, o);
        // The names hold control bytes and one is empty, so failures are labelled with a
        // printable, quoted form.
        std::string label = testing::PrintToString(c.name);
        EXPECT_EQ(r.status, 41) << label;
        EXPECT_EQ(r.out, said_yes + "ERROR: Unsafe file name \"" + c.shown + "\" ... Skipping\n") << label;
        EXPECT_EQ(r.err, banner_text) << label;
        // Covers the parent folder only. The lstat checks after it look at the two other places
        // that a path with slashes could reach.
        EXPECT_EQ(home.names(), (std::vector<std::string>{"test.sfx", "work"})) << label;
        struct stat st;
        EXPECT_NE(lstat(home.at("work/a/b").c_str(), &st), 0) << label;
        // Depends on a path outside the scratch folder: if something already exists there, every
        // row fails whatever the program does.
        EXPECT_NE(lstat("/tmp/vrk-x", &st), 0) << label;
    }
    // 13 bytes with no NUL are a plain name of 13 characters.
    scratch_dir dir;
    std::string sfx = write_sfx(dir, {stored_member("ABCDEFGHIJKLM", to_bytes("x"))});
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, said_yes + verified("ABCDEFGHIJKLM"));
    // Upper case sorts before lower case, so the member comes ahead of test.sfx.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ABCDEFGHIJKLM", "test.sfx"}));
    // MS-DOS's device names are plain file names on Linux: extracted.
    for (const char *name : {"CON", "nul.txt", "LPT1"}) {
        scratch_dir d;
        std::string s = write_sfx(d, {stored_member(name, to_bytes("x"))});
        run_options oo;
        oo.cwd = d.path;
        oo.input = "y";
        run_result rr = run_program(s, oo);
        EXPECT_EQ(rr.status, 0) << name;
        EXPECT_EQ(rr.out, said_yes + verified(name)) << name;
        EXPECT_EQ(d.names(), (std::vector<std::string>{name, "test.sfx"})) << name;
    }
}

// The device-name test that the MS-DOS layer (and the tool's --dos check) use.
TEST(extract, ms_dos_device_names)
{
    // These show the rule: case doesn't matter, the name ends at the first dot, and trailing
    // spaces are dropped. "CON .TXT" becomes "CON " and then CON, and NUL.X.Y becomes NUL. COM and
    // LPT need exactly one digit from 1 to 9.
    for (const char *name : {"CON", "con", "Con.txt", "CON ", "CON .TXT", "NUL.X.Y", "PRN", "AUX.DAT", "CLOCK$",
                             "COM1", "com9.dat", "LPT1", "lpt9"})
        EXPECT_TRUE(is_dos_device_name(name)) << name;
    // Near misses in each direction: one letter too many or too few, a digit of 0, two digits, no
    // digit, and a name that is empty before its dot.
    for (const char *name : {"", ".CON", "CONSOLE", "XCON", "CO", "CONX.TXT", "COM0", "COM10", "LPT", "LPT0",
                             "COMA", "NULL", "AUX1", "CLOCK"})
        EXPECT_FALSE(is_dos_device_name(name)) << name;
}

// The Windows stub's and the tool's Windows rules: MS-DOS's devices, the
// console's own two, and COM and LPT with a superscript 1, 2 or 3 (UTF-8),
// which MS-DOS never reserved.
TEST(extract, windows_device_names)
{
    // Both functions are run on each name. In every row where the MS-DOS column is true the
    // Windows column is too, and the rows that differ are the names only Windows reserves.
    struct row {
        const char *name;
        bool windows, dos;
    } rows[] = {
        {"CON", true, true},                     {"lpt9.txt", true, true},
        {"CONIN$", true, false},                 {"conout$.log", true, false},
        {"COM\xC2\xB9", true, false},            {"com\xC2\xB2 .dat", true, false},
        {"LPT\xC2\xB3.TXT", true, false},        {"LPT\xC2\xB3.TXT.X", true, false},
        {"COM\xC2\xB4", false, false},           {"COM\xC2\xB9X", false, false},
        {"COM\xC2", false, false},               {"LPT\xE2\x81\xB0", false, false},  // superscript 0
        {"XCOM\xC2\xB9", false, false},          {"CONIN", false, false},
        {"COM\xC3\xB9", false, false},
    };
    // The superscripts 1, 2 and 3 are the byte pairs C2 B9, C2 B2 and C2 B3. The false rows change
    // one part of that: another second byte (C2 B4), another first byte (C3 B9), a sequence cut
    // after C2, or a letter after the digit.
    for (const row &r : rows) {
        EXPECT_EQ(is_windows_device_name(r.name), r.windows) << r.name;
        EXPECT_EQ(is_dos_device_name(r.name), r.dos) << r.name;
    }
}

// The name t.txt must end up as a regular file with the new content, whatever the link pointed to.
// If the link were followed, the member would land in outside.txt, create nowhere.txt, or run into
// a directory.
TEST(extract, symbolic_link_at_the_target_is_replaced_not_followed)
{
    // The three kinds of link target: a file that exists, a name that doesn't, and a directory.
    for (const char *link_to : {"outside.txt", "nowhere.txt", "/tmp"}) {
        scratch_dir dir;
        write_file(dir.at("outside.txt"), std::string("outside\n"));
        ASSERT_EQ(symlink(link_to, dir.at("t.txt").c_str()), 0);
        std::string sfx = write_sfx(dir, {stored_member("t.txt", to_bytes("new\n"))});
        run_options o;
        o.cwd = dir.path;
        o.input = "y";
        run_result r = run_program(sfx, o);
        EXPECT_EQ(r.status, 0) << link_to;
        EXPECT_EQ(r.out, said_yes + verified("t.txt")) << link_to;
        struct stat st;
        // Uses lstat because stat would follow a link that was still there and report on the file
        // behind it.
        ASSERT_EQ(lstat(dir.at("t.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << link_to;
        EXPECT_EQ(read_file(dir.at("t.txt")), to_bytes("new\n")) << link_to;
        EXPECT_EQ(read_file(dir.at("outside.txt")), to_bytes("outside\n")) << link_to;
        // If the dangling link had been followed, nowhere.txt would appear here as an extra name.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"outside.txt", "t.txt", "test.sfx"})) << link_to;
    }
}

// A dangling link is a file that exists: a corrupted member asks before
// replacing it, and a "no" leaves the link.
TEST(extract, dangling_link_counts_as_an_existing_target)
{
    scratch_dir dir;
    ASSERT_EQ(symlink("nowhere.txt", dir.at("t.txt").c_str()), 0);
    std::string sfx = write_sfx(dir, {with_bad_crc(stored_member("t.txt", to_bytes("new\n")))});
    run_options o;
    o.cwd = dir.path;
    // The n is only read if the question is asked. A check that followed the link would find no
    // target, and the corrupted member would take the name without asking.
    o.input = "yn";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(r.err, banner_text + corrupted("t.txt", "CRC error") + question + "n\n");
    char target[64] = {};
    // readlink adds no terminating NUL. The buffer starts as zeros and its last byte is held back,
    // so the text is always terminated for the comparison below.
    EXPECT_GT(readlink(dir.at("t.txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "nowhere.txt");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"t.txt", "test.sfx"}));
}

// A rename can't put a file in the place of a directory. The member's data is good, so it is
// reported as verified first and the rename fails after that. The run then goes on to e.txt, and
// the one failure sets status 41.
TEST(extract, rename_over_a_directory_fails_and_counts)
{
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.at("d.txt").c_str(), 0755), 0);
    // The file inside shows that the directory was neither removed nor emptied to make room.
    write_file(dir.at("d.txt/inside"), std::string("kept\n"));
    std::string sfx = write_sfx(dir, {stored_member("d.txt", to_bytes("new\n")), stored_member("e.txt", to_bytes("e"))});
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 41);
    EXPECT_EQ(r.out, said_yes + verified("d.txt") + verified("e.txt"));
    EXPECT_EQ(r.err, banner_text + "ERROR: Can't give the extracted file the name d.txt ... Skipping\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"d.txt", "e.txt", "test.sfx"}));  // no temporary file
    EXPECT_EQ(read_file(dir.at("d.txt/inside")), to_bytes("kept\n"));
}

// The current folder is removed under the running program (the shell
// leaves it before the program starts): no temporary file can be created.
TEST(extract, temporary_file_that_cannot_be_created)
{
    // Each member fails on its own and the run continues. One failure ends with status 41, two end
    // with 2.
    struct row {
        std::vector<member_data> members;
        int status;
        std::string out;
    };
    const std::string cannot = "ERROR: Can't create temporary file ... Skipping ";
    const row rows[] = {
        {{stored_member("a.txt", to_bytes("a"))}, 41, said_yes + cannot},
        // No newline: the next member's text continues on the same line.
        {{stored_member("a.txt", to_bytes("a")), stored_member("b.txt", to_bytes("b"))}, 2, said_yes + cannot + cannot},
    };
    for (const row &c : rows) {
        scratch_dir home;
        std::string sfx = write_sfx(home, c.members);
        mkdir(home.at("gone").c_str(), 0755);
        run_options o;
        o.cwd = home.path;
        // The word sh fills $0, so the folder is $1 and the archive $2. With exec the program
        // takes the place of the shell, so the status and output checked below are its own. The
        // archive's path must be absolute, as nothing can be found relative to a removed folder.
        o.args = {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\"", "sh", home.at("gone"), sfx};
        o.input = "y";
        run_result r = run_program("/bin/sh", o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, banner_text);
        // The folder named gone must be missing here, which proves that rmdir worked and the
        // program really ran without a current folder.
        EXPECT_EQ(home.names(), std::vector<std::string>{"test.sfx"});
    }
}

// The loader keeps every position inside the file, so a refused seek needs
// a handle that cannot seek at all: the member's branch, in a child.
TEST(extract, seek_that_fails_counts_42_and_deletes_the_temporary_file)
{
    scratch_dir work;
    // Sets the program's globals by hand and calls extract_member directly. This happens in a
    // child process, so the changed state never reaches the other tests. The child leaves through
    // _exit, which skips the exit handlers and stream buffers it shares with the test process.
    run_result r = run_in_child(
        [&] {
            // Stands in for the program's normal start: extract_member writes to these streams and
            // uses the tables and the temporary name prepared here, so all of it must come before
            // the call.
            info_stream = progress_stream = pl_stdout();
            error_stream = pl_stderr();
            null_stream = pl_open_null();
            memory_take_entry_table();
            memory_take_pool();
            make_temp_name(temp_path, 'X');
            entry_fields e = stored_member("s.txt", to_bytes("stored")).entry;
            e.position = 40;
            // The table holds entries in their encoded form, so the entry is encoded and then
            // copied into slot 0 as raw bytes.
            bytes rec = encode_entry(e);
            near_to_far(entry_table, 0, rec.data(), entry_record_size);
            entry_table_count = 1;
            int p[2];
            if (pipe(p) != 0)
                _exit(97);
            // Seeking on a pipe always fails, so the seek is refused whatever position the entry
            // gives.
            archive_handle = p[0];
            strcpy(archive_path, "/some/archive");
            int16_t result = extract_member(0, "");
            // The child's variables are lost when it ends, so they are sent back as text. The bar
            // separates them from the program's own message, which comes first on the same stream.
            char text[96];
            int n = snprintf(text, sizeof text, "|result %d errors %d warnings %d open %d", result, error_tally,
                             warning_tally, (int)cleanup_handle);
            // A failure of the set-up exits with 96 or 97, which the check for status 0 tells
            // apart from a wrong result.
            if (write(1, text, (size_t)n) != n)
                _exit(96);
            _exit(0);
        },
        work.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ERROR: Unexpected EOF while reading /some/archive ... Skipping\n"
                     "|result -1 errors 42 warnings 0 open 0");
    EXPECT_TRUE(work.names().empty());
}

// The file-size limit plays the part of a full disk. The run must stop at once with status 25,
// remove its temporary file, and leave big.bin with its old text and time. Members finished before
// that point stay.
TEST(extract, disk_full_through_a_file_size_limit)
{
    struct row {
        const char *what;
        long limit;
        // Size of the second member. The first is always a single byte, so it fits under every
        // limit but 0.
        size_t big_size;
        std::vector<std::string> args;
        int status;
        bool fits;
    };
    // The first two rows sit on either side of the boundary: 8192 bytes fit, while 8193 lose the
    // last byte, so a write that only partly succeeds must count as a failure.
    const row rows[] = {
        {"exactly at the limit", 8192, 8192, {}, 0, true},
        {"one byte over: part of the write lands", 8192, 8193, {}, 25, false},
        {"beyond one chunk", 8192, 100000, {}, 25, false},
        {"quiet: only the status", 8192, 100000, {"!"}, 25, false},
        {"nothing fits", 0, 10, {}, 25, false},
    };
    for (const row &c : rows) {
        scratch_dir dir;
        put_old_file(dir, "big.bin");
        const bytes big = seeded_bytes(c.big_size, 11);
        // Written by the test process itself. The limit is passed on with the run's options, so it
        // doesn't hold back the archive.
        std::string sfx = write_sfx(dir, {stored_member("a.txt", to_bytes("a")), stored_member("big.bin", big)});
        run_options o;
        o.cwd = dir.path;
        o.args = c.args;
        o.input = "y";
        o.file_size_limit = c.limit;
        run_result r = run_program(sfx, o);
        // The only argument used in these rows is "!", so having any argument at all means a quiet
        // run.
        bool quiet = !c.args.empty();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(temp_files_in(dir).empty()) << c.what;
        if (c.limit > 0 || c.fits) {
            EXPECT_EQ(read_file(dir.at("a.txt")), to_bytes("a")) << c.what;
        }
        if (c.fits) {
            EXPECT_EQ(r.out, said_yes + verified("a.txt") + verified("big.bin")) << c.what;
            EXPECT_EQ(read_file(dir.at("big.bin")), big) << c.what;
            // The remaining checks describe the failing runs and would be wrong for a member that
            // fits.
            continue;
        }
        // With a limit above 0 the first member succeeds and big.bin fails. With a limit of 0 the
        // run already ends at a.txt and never reaches big.bin.
        std::string before = c.limit > 0 ? verified("a.txt") : "";
        if (c.limit == 0) {
            // Even the first member's single byte cannot land.
            EXPECT_EQ(r.out, said_yes + extracting("a.txt")) << c.what;
        } else {
            EXPECT_EQ(r.out, quiet ? "" : said_yes + before + extracting("big.bin")) << c.what;
        }
        EXPECT_EQ(r.err, banner_text + (quiet ? "" : "ERROR: Out of disk space on drive .:, giving up.\n")) << c.what;
        EXPECT_EQ(text_of(read_file(dir.at("big.bin"))), old_text) << c.what;
        EXPECT_EQ(mtime_of(dir.at("big.bin")), old_time) << c.what;
    }
}

namespace {

// Writes image + size zero bytes (a hole: no disk) + directory + trailer.
// The CRC of zeros from 0 stays 0.
std::string write_sparse_sfx(const scratch_dir &dir, const std::string &member, int64_t size)
{
    // The size must fit in 32 bits with its sign, because the entry stores it that way. The 512
    // MiB used below is 536870912, well within the range.
    std::string path = dir.at("big.sfx");
    bytes image = extractor_image();
    archive_builder b(image);
    entry_fields e;
    e.name = member;
    e.expanded_size = e.stored_size = (int32_t)size;
    e.position = (int32_t)image.size();
    e.time = (uint32_t)member_time;
    e.crc = 0;
    // Adds the record without any data, so the finished bytes are the image followed directly by
    // the directory and trailer. The part after the image is cut out below and written behind the
    // hole.
    b.add_entry(e);
    bytes full = b.finish();
    bytes directory(full.begin() + (long)image.size(), full.end());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    // The second write starts at image size plus member size. The gap it leaves reads back as
    // zeros, which are the member's data.
    if (write(fd, image.data(), image.size()) != (ssize_t)image.size() ||
        pwrite(fd, directory.data(), directory.size(), (off_t)(image.size() + size)) != (ssize_t)directory.size())
        ADD_FAILURE() << "cannot write " << path;
    close(fd);
    return path;
}

// Returns -1 for a missing file. Callers that wait for a size above 0 can therefore treat a file
// that isn't there yet like an empty one.
int64_t size_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

}  // namespace

// The run is frozen while the member is half copied, the signal is
// queued, and the run resumes into it: each of the four ending signals.
TEST(extract, interrupt_during_a_large_member)
{
    // Must be large enough that the copy is still going when the test sees the temporary file and
    // stops the program. If it isn't, the asserts below say so.
    const int64_t size = 512ll << 20;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        scratch_dir dir;
        put_old_file(dir, "huge.bin");
        std::string sfx = write_sparse_sfx(dir, "huge.bin", size);
        run_options o;
        o.cwd = dir.path;
        child_process c = spawn_program(sfx, o);
        ASSERT_EQ(write(c.in_fd, "y", 1), 1);
        std::string temp;
        int64_t seen = 0;
        // Polls until the temporary file exists and has data in it. With 100 microseconds between
        // looks, it gives up after 20 seconds or more.
        for (int i = 0; i < 200000 && seen <= 0; i++) {
            auto temps = temp_files_in(dir);
            if (!temps.empty()) {
                temp = temps[0];
                seen = size_of(dir.at(temp));
            }
            if (seen <= 0)
                usleep(100);
        }
        kill(c.pid, SIGSTOP);
        // Measured again because the file may have grown between the last poll and the stop. The
        // copy is known to be unfinished only if this value lies between 0 and the full size.
        int64_t at_stop = size_of(dir.at(temp));
        ASSERT_GT(seen, 0) << "the copy never started";
        ASSERT_GT(at_stop, 0);
        ASSERT_LT(at_stop, size) << "the copy ended before the signal";
        // A stopped process doesn't act on this signal, so it stays pending until SIGCONT. The
        // program then meets it in the middle of the copy, not at some unknown later point.
        kill(c.pid, sig);
        kill(c.pid, SIGCONT);
        run_result r = finish_program(c);
        EXPECT_EQ(r.status, 1) << sig;
        // The text ends with the extracting line: no verified message and no error follows an
        // interrupt.
        EXPECT_EQ(r.out, said_yes + extracting("huge.bin")) << sig;
        EXPECT_EQ(r.err, banner_text) << sig;
        EXPECT_TRUE(temp_files_in(dir).empty()) << sig;
        EXPECT_EQ(text_of(read_file(dir.at("huge.bin"))), old_text) << sig;
        EXPECT_EQ(mtime_of(dir.at("huge.bin")), old_time) << sig;
    }
}

namespace {

// The seeded stream of seeded_bytes, a piece at a time.
struct seeded_stream {
    // The generator's whole state. It may never be 0, since shifts and XORs of 0 give 0 for ever,
    // so a seed of 0 is replaced by 1.
    uint32_t x;
    explicit seeded_stream(uint32_t seed) : x(seed ? seed : 1) {}
    // Carries on from where the last call stopped, so two calls for 10 bytes each give the same
    // bytes as one call for 20.
    void fill(uint8_t *p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p[i] = (uint8_t)(x >> 24);
        }
    }
};

}  // namespace

// One member of 100 MB (VRK_TEST_BIG_MB sets another size), written and
// checked piece by piece, so the test holds little memory.
TEST(extract, one_hundred_megabyte_member_is_byte_exact_with_its_time)
{
    const char *env = getenv("VRK_TEST_BIG_MB");
    // The value is in MiB: 100 becomes 104857600 bytes. The entry's size field is a signed 32-bit
    // number, so the setting must stay at 2047 or below.
    const int64_t size = (env && *env ? atoll(env) : 100) << 20;
    const uint32_t seed = 20240601;
    const uint32_t when = 1234567891;  // odd: lands one second earlier
    scratch_dir dir;
    std::string sfx = dir.at("big.sfx");
    bytes image = extractor_image();
    {
        int fd = open(sfx.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
        seeded_stream s(seed);
        bytes piece(1 << 20);
        // Starts at 0 and is passed from piece to piece, which gives the same CRC as a single pass
        // over the whole member.
        uint16_t crc = 0;
        for (int64_t done = 0; done < size; done += (int64_t)piece.size()) {
            size_t n = (size_t)std::min<int64_t>((int64_t)piece.size(), size - done);
            s.fill(piece.data(), n);
            crc = crc16_update(crc, piece.data(), (uint32_t)n);
            ASSERT_EQ(write(fd, piece.data(), n), (ssize_t)n);
        }
        archive_builder b(image);
        entry_fields e;
        e.name = "big.bin";
        e.expanded_size = e.stored_size = (int32_t)size;
        e.position = (int32_t)image.size();
        e.time = when;
        e.crc = crc;
        b.add_entry(e);
        bytes full = b.finish();
        // The file position is now just after the data, so the directory and trailer go there. The
        // image was written first and is left out.
        ASSERT_EQ(write(fd, full.data() + image.size(), full.size() - image.size()),
                  (ssize_t)(full.size() - image.size()));
        close(fd);
    }
    run_options o;
    o.cwd = dir.path;
    // A quiet run starts without asking, so no input has to be supplied.
    o.args = {"!"};
    run_result r = run_program(sfx, o);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(size_of(dir.at("big.bin")), size);
    EXPECT_EQ(mtime_of(dir.at("big.bin")), (int64_t)when - 1);
    int fd = open(dir.at("big.bin").c_str(), O_RDONLY);
    // A second generator with the same seed produces the expected bytes again, so the original
    // data never has to be kept.
    seeded_stream s(seed);
    bytes want(1 << 20), got(1 << 20);
    for (int64_t done = 0; done < size; done += (int64_t)want.size()) {
        size_t n = (size_t)std::min<int64_t>((int64_t)want.size(), size - done);
        s.fill(want.data(), n);
        ASSERT_EQ(read(fd, got.data(), n), (ssize_t)n);
        // An ASSERT, so the loop ends at the first piece that differs instead of failing once for
        // each later one.
        ASSERT_EQ(memcmp(want.data(), got.data(), n), 0) << "at " << done;
    }
    close(fd);
}

// The whole of a small compressed member waits in the output buffer until
// the last flush: a file-size limit makes that one write fail.
TEST(extract, disk_full_in_the_final_flush)
{
    // The 20000 equal bytes shrink to a small compressed member but expand to far more than the
    // 4096 allowed. The failure comes after the expander has finished, and must still be handled
    // like a full disk in mid-copy.
    scratch_dir dir;
    put_old_file(dir, "c.txt");
    std::string sfx = write_sfx(dir, {compressed_member("c.txt", to_bytes(std::string(20000, 'q')))});
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    o.file_size_limit = 4096;
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.out, said_yes + extracting("c.txt"));  // instead of "Verified."
    EXPECT_EQ(r.err, banner_text + "ERROR: Out of disk space on drive .:, giving up.\n");
    EXPECT_TRUE(temp_files_in(dir).empty());
    EXPECT_EQ(text_of(read_file(dir.at("c.txt"))), old_text);
    EXPECT_EQ(mtime_of(dir.at("c.txt")), old_time);
}

// A created file has mode 0666 less the umask, whatever the member was.
TEST(extract, extracted_file_mode_follows_the_umask)
{
    // The expected modes are 0644, 0600 and 0666 in turn. One stored and one compressed member are
    // extracted, so both ways of writing a file are covered.
    for (mode_t mask : {022, 077, 0}) {
        scratch_dir dir;
        std::string sfx = write_sfx(dir, {stored_member("m.txt", to_bytes("m")), compressed_member("c.txt", to_bytes("cc"))});
        run_options o;
        o.cwd = dir.path;
        o.input = "y";
        // The program inherits the mask from this process. It is put back right after the run and
        // before any check, so a failing ASSERT can't leave it changed for later tests.
        mode_t saved = umask(mask);
        run_result r = run_program(sfx, o);
        umask(saved);
        EXPECT_EQ(r.status, 0);
        for (const char *n : {"m.txt", "c.txt"}) {
            struct stat st;
            ASSERT_EQ(stat(dir.at(n).c_str(), &st), 0);
            // Keeps the set-id and sticky bits in the comparison, so a file that had gained one of
            // them would fail.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << n << " umask " << mask;
        }
    }
}

namespace {

}  // namespace

// A stream whose code 257 leads into a cycle of prefix links: the expander
// gives up with -1. The reasons keep their order, and the member after it
// starts from a clean feed.
TEST(extract, corrupt_compressed_stream_and_the_member_after_it)
{
    // The first three codes give all four bytes: A, then AA, then B. The last code adds nothing to
    // the file, which is why AAAB is the expected content and 4 the matching size.
    const member_data cycle = stream_member("cyc.bin", codes9({65, 257, 66, 257}), 4);  // "AAAB", then the cycle
    member_data cycle_wrong_size = cycle;
    // The copies differ from the first member in one value each, so every row has the failing
    // expander plus at most one other fault.
    cycle_wrong_size.entry.expanded_size = 9;
    member_data cycle_wrong_crc = cycle;
    cycle_wrong_crc.entry.crc ^= 1;
    const member_data after = compressed_member("after.txt", to_bytes(std::string(3000, 'z') + "end"));
    const expected_file after_file = {std::string(3000, 'z') + "end", member_time};
    const expected_file cycle_file = {"AAAB", member_time};
    // Together the rows fix the order of the reasons: a CRC error comes before Stack Overflow, and
    // Stack Overflow before a wrong size. In each row after.txt must be verified, so nothing of
    // the broken stream may carry over.
    run_outcome_cases({
        {"CRC and size right, expander -1: Stack Overflow", sfx_of({cycle, after}), {}, {}, "y", 43,
         said_yes + extracting("cyc.bin") + verified("after.txt"), banner_text + corrupted("cyc.bin", "Stack Overflow"),
         {{"cyc.bin", cycle_file}, {"after.txt", after_file}}},
        {"size wrong as well: still Stack Overflow", sfx_of({cycle_wrong_size, after}), {}, {}, "y", 43,
         said_yes + extracting("cyc.bin") + verified("after.txt"), banner_text + corrupted("cyc.bin", "Stack Overflow"),
         {{"cyc.bin", cycle_file}, {"after.txt", after_file}}},
        {"CRC wrong as well: CRC error", sfx_of({cycle_wrong_crc, after}), {}, {}, "y", 43,
         said_yes + extracting("cyc.bin") + verified("after.txt"), banner_text + corrupted("cyc.bin", "CRC error"),
         {{"cyc.bin", cycle_file}, {"after.txt", after_file}}},
    });
}

// Ctrl-C while the corrupted-file question waits: the temporary file is
// still open and goes; the file it would have replaced stays.
TEST(extract, interrupt_at_the_corrupted_file_question)
{
    scratch_dir dir;
    put_old_file(dir, "t.txt");
    std::string sfx = write_sfx(dir, {with_bad_crc(stored_member("t.txt", to_bytes("new\n")))});
    run_options o;
    o.cwd = dir.path;
    child_process c = spawn_program(sfx, o);
    ASSERT_EQ(write(c.in_fd, "y", 1), 1);  // the prompt's answer; the question's never comes
    std::string err;
    char buf[4096];
    // The text can arrive in several pieces, so it is collected until the question is complete. A
    // silence of 20 seconds or a closed stream ends the loop, and the ASSERT after it then shows
    // what did arrive.
    while (err.find(question) == std::string::npos) {
        struct pollfd p = {c.err_fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(c.err_fd, buf, sizeof buf);
        if (n <= 0)
            break;
        err.append(buf, (size_t)n);
    }
    ASSERT_EQ(err, banner_text + corrupted("t.txt", "CRC error") + question);
    ASSERT_EQ(temp_files_in(dir).size(), 1u);  // written, closed not yet
    kill(c.pid, SIGINT);
    // End of input at the question counts as a no and would let the run go on. The descriptor is
    // taken out of the record and stays open until the program has ended, so only the signal can
    // end the wait.
    int in = c.in_fd;
    c.in_fd = -1;
    run_result r = finish_program(c);
    close(in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");  // nothing after the question
    EXPECT_EQ(r.out, said_yes + extracting("t.txt"));
    EXPECT_TRUE(temp_files_in(dir).empty());
    EXPECT_EQ(text_of(read_file(dir.at("t.txt"))), old_text);
    EXPECT_EQ(mtime_of(dir.at("t.txt")), old_time);
}

TEST(extract, temporary_name_form)
{
    scratch_dir d;
    run_result r = run_in_child(
        [&] {
            char path[64] = "";
            make_temp_name(path, 'X');
            // A buffer that already holds a folder: the new name must be added after the slash and
            // not overwrite it.
            char again[64] = "dir/";
            make_temp_name(again, 'Q');
            std::string text = std::string(path) + " " + again;
            if (write(1, text.data(), text.size()) != (ssize_t)text.size())
                _exit(97);
            _exit(0);
        },
        d.path);
    ASSERT_EQ(r.status, 0);
    // The child prints a name of 12 characters, a space, and then "dir/" with a second name: 12 +
    // 1 + 16 = 29. This is asserted first because the substr offsets 13 and 17 below rely on it.
    ASSERT_EQ(r.out.size(), 12u + 1 + 16);
    auto form = [](const std::string &n, char tag) { return is_temp_name(n, tag); };
    EXPECT_TRUE(form(r.out.substr(0, 12), 'X')) << r.out;
    EXPECT_EQ(r.out.substr(13, 4), "dir/") << r.out;  // appended to what the buffer held
    EXPECT_TRUE(form(r.out.substr(17), 'Q')) << r.out;
    EXPECT_TRUE(d.names().empty());  // making the name creates nothing
}

// Nobody reads the program's output: the messages are lost, the members
// are not, and the run ends normally.
TEST(extract, output_to_a_broken_pipe_does_not_stop_the_run)
{
    scratch_dir dir;
    std::string sfx = write_sfx(dir, {stored_member("a.txt", to_bytes("a")), stored_member("b.txt", to_bytes("b"))});
    int out[2], in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    close(out[0]);  // no reader at all: every write is a broken pipe
    ASSERT_EQ(write(in[1], "y", 1), 1);
    // The "y" is already in the pipe and can still be read. After it the program finds the end of
    // input.
    close(in[1]);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // An ignored signal stays ignored across exec. Restoring the default means the program
        // would be killed by its first write unless it deals with SIGPIPE itself.
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        dup2(out[1], 2);
        dup2(in[0], 0);
        if (chdir(dir.path.c_str()) != 0)
            _exit(127);
        char *argv[] = {(char *)sfx.c_str(), nullptr};
        execv(sfx.c_str(), argv);
        // Reached only if execv fails. The status of 127 then fails the check for 0 in the parent.
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A program killed by SIGPIPE has no exit status, so this comes before WEXITSTATUS is used,
    // and the message names the signal.
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(read_file(dir.at("b.txt")), to_bytes("b"));
}

// Names end at their NUL whatever follows it; and a member named like the
// running program replaces its file while the open handle reads on.
TEST(extract, name_edges)
{
    scratch_dir dir;
    member_data tail = stored_member("nt.txt", to_bytes("tail"));
    // Fills the rest of the name field after the NUL with a nonzero byte. If the program read past
    // the NUL, the extra bytes would show up in the name.
    tail.entry.name_tail = 0xEE;
    // The second member has the archive's own name, and a third follows it. The rename gives that
    // name to a new file, while the open handle still refers to the old one, so after.txt can
    // still be read from it.
    std::string sfx = write_sfx(dir, {tail, stored_member("test.sfx", to_bytes("replaced")),
                                      stored_member("after.txt", to_bytes("after"))});
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, said_yes + verified("nt.txt") + verified("test.sfx") + verified("after.txt"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"after.txt", "nt.txt", "test.sfx"}));
    EXPECT_EQ(read_file(dir.at("test.sfx")), to_bytes("replaced"));
    EXPECT_EQ(read_file(dir.at("after.txt")), to_bytes("after"));
}

// Replaced files cost one folder flush for the whole run, taken at its
// end whichever way it ends: the last member, or a fatal end after some
// renames (a full disk), which must not leave them unflushed.
TEST(extract, renames_over_files_share_one_folder_flush_at_the_end)
{
    // Counts flushes of the folder. A run that replaces at least one file needs exactly one, and a
    // run that only adds new files needs none.
    struct row {
        const char *what;
        std::vector<std::string> existing;
        size_t last_size;
        int status;
        unsigned flushes;
    };
    // In the last row c.txt needs 20000 bytes and the limit is 4096, so the run ends with status
    // 25 after a.txt and b.txt have been replaced. The one flush is still due for those two.
    const row rows[] = {
        {"three replaced", {"a.txt", "b.txt", "c.txt"}, 10, 0, 1},
        {"all new", {}, 10, 0, 0},
        {"one replaced among new ones", {"b.txt"}, 10, 0, 1},
        {"two replaced, then a full disk", {"a.txt", "b.txt", "c.txt"}, 20000, 25, 1},
    };
    for (const row &c : rows) {
        // The archive lives in a folder of its own, so the folder being extracted into holds only
        // the targets and the temporary files.
        scratch_dir home, work;
        std::string sfx = write_sfx(home, {stored_member("a.txt", to_bytes("a")), stored_member("b.txt", to_bytes("b")),
                                           stored_member("c.txt", seeded_bytes(c.last_size, 3))});
        for (const auto &n : c.existing)
            put_old_file(work, n);
        run_result r = run_in_child(
            [&] {
                // Set inside the child, so the limit ends with it and the test process can still
                // write its larger archives.
                struct rlimit l = {4096, 4096};
                setrlimit(RLIMIT_FSIZE, &l);
                // The hook runs at the very end, whichever way the run ends, so the count includes
                // a flush made on the way out. It has to flush the output itself because _exit
                // does not, and it passes the status on for the check below.
                pl_set_exit_hook([](int status) {
                    printf("%u", (unsigned)pl_test_folder_flushes());
                    fflush(stdout);
                    _exit(status);
                });
                extractor_run(sfx.c_str(), true, answer_yes);
            },
            work.path);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The number is the whole output, so any message from the run would also fail this check.
        EXPECT_EQ(r.out, std::to_string(c.flushes)) << c.what;
        EXPECT_EQ(read_file(work.at("b.txt")), to_bytes("b")) << c.what;
        EXPECT_TRUE(temp_files_in(work).empty()) << c.what;
    }
}
