// test_tool_select.cpp - vrk extract ARCHIVE NAME... and vrk extract --stdout
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files.h"
#include "layout.h"
#include "process.h"
#include "tool_run.h"

namespace {

// Runs vrk extract as a child process on a small self-extracting file and checks which members a
// name or pattern picks and where their bytes go. The fixture writes the archive into a scratch
// folder of its own and keeps the original contents, so that what comes out can be compared with
// what went in. The first test looks at files in a folder, the others at standard output, where
// members must follow archive order. Refusals count as much as successes: exit status, message and
// the lack of any output are checked together.
bytes text_of(const std::string &seed, size_t n)
{
    std::string s;
    // Each line ends in the offset at which it starts ("one 0", "one 6", "one 12"), so the text is
    // repetitive but no two lines are equal. The loop may overshoot; the resize below cuts to
    // exactly n bytes.
    while (s.size() < n)
        s += seed + " " + std::to_string(s.size()) + "\n";
    s.resize(n);
    return to_bytes(s);
}

// A self-extracting file of five members, in this order.
struct fixture {
    scratch_dir dir;
    // The order is relied on: the stdout tests expect bytes in it, and the CRC test damages index
    // 1, setup.ini. In the last name the escape ends at X, which is no hex digit, so it is the
    // single byte 0x82.
    std::vector<std::pair<std::string, bytes>> files = {
        {"README.TXT", text_of("read me", 5000)},
        {"setup.ini", to_bytes("[setup]\n")},
        {"DATA1.BIN", text_of("one", 70000)},
        {"DATA2.BIN", text_of("two", 300)},
        {"\x82X.TXT", to_bytes("a name with a byte that is no UTF-8")},
    };
    fixture()
    {
        std::vector<member_data> members;
        for (const auto &[name, content] : files)
            members.push_back(compressed_member(name, content));
        write_sfx(dir, members, "setup.sfx");
    }
    // Compares exactly, unlike vrk's own matching, so expected names must be spelled as stored. An
    // unknown name gives empty bytes, not a failure.
    bytes content(const std::string &name) const
    {
        for (const auto &[n, c] : files)
            if (n == name)
                return c;
        return {};
    }
};

}  // namespace

TEST(tool_select, extract_only_the_members_named)
{
    struct {
        std::vector<std::string> names;
        int status;
        // Written in byte order, not archive order: capitals before small letters, 0x82 last.
        std::vector<std::string> extracted;  // in the folder afterwards
        std::string err;                     // after the banner; the whole of it on a refusal
    } cases[] = {
        {{"README.TXT"}, 0, {"README.TXT"}, ""},
        {{"readme.txt"}, 0, {"README.TXT"}, ""},  // any case, as MS-DOS names are
        {{"*.bin"}, 0, {"DATA1.BIN", "DATA2.BIN"}, ""},
        {{"DATA?.BIN", "SETUP.*"}, 0, {"DATA1.BIN", "DATA2.BIN", "setup.ini"}, ""},
        {{"*"}, 0, {"DATA1.BIN", "DATA2.BIN", "README.TXT", "setup.ini", "\x82X.TXT"}, ""},
        {{"\\x82X.TXT"}, 0, {"\x82X.TXT"}, ""},  // the name as `vrk list` shows it
        {{"*E*"}, 0, {"README.TXT", "setup.ini"}, ""},
        {{"NOPE"}, 1, {}, "vrk: setup.sfx: no member matches 'NOPE'\n"},
        {{"README.TXT", "NOPE", "*.EXE"}, 1, {},
         "vrk: setup.sfx: no member matches 'NOPE'\nvrk: setup.sfx: no member matches '*.EXE'\n"},
        {{"VRKSFX"}, 1, {}, "vrk: setup.sfx: no member matches 'VRKSFX'\n"},  // the image is never extracted
        {{"DATA1.BI"}, 1, {}, "vrk: setup.sfx: no member matches 'DATA1.BI'\n"},
    };
    for (const auto &c : cases) {
        // A new archive and folder for each case, so that files from an earlier one cannot pass
        // for this one's.
        fixture f;
        ASSERT_EQ(mkdir(f.dir.at("out").c_str(), 0755), 0);
        std::vector<std::string> args = {"extract", "-y", "-C", "out", "setup.sfx"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        run_result r = run_vrk(f.dir.path, args);
        SCOPED_TRACE(c.names[0]);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The whole listing is compared, so an extra file fails too. One unmatched name stops
        // everything: README.TXT beside NOPE leaves the folder empty.
        EXPECT_EQ(names_in(f.dir.at("out")), c.extracted);
        for (const auto &n : c.extracted)
            EXPECT_EQ(read_file(f.dir.at("out/" + n)), f.content(n)) << n;
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.err.find("vrk:"), std::string::npos) << r.err;
        }
    }
}

TEST(tool_select, stdout_gives_the_bytes_in_archive_order)
{
    struct {
        std::vector<std::string> names;
        std::vector<std::string> members;  // whose bytes come out, in order
    } cases[] = {
        {{}, {"README.TXT", "setup.ini", "DATA1.BIN", "DATA2.BIN", "\x82X.TXT"}},
        {{"DATA2.BIN", "readme.txt"}, {"README.TXT", "DATA2.BIN"}},  // archive order, not the line's
        {{"setup.ini"}, {"setup.ini"}},
    };
    for (const auto &c : cases) {
        fixture f;
        std::vector<std::string> args = {"extract", "--stdout", "setup.sfx"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        run_result r = run_vrk(f.dir.path, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Built from the table's order: for DATA2.BIN and readme.txt that is 5000 bytes of
        // README.TXT, then 300 of DATA2.BIN.
        bytes want;
        for (const auto &n : c.members) {
            bytes b = f.content(n);
            want.insert(want.end(), b.begin(), b.end());
        }
        EXPECT_EQ(to_bytes(r.out), want);
        EXPECT_EQ(f.dir.names(), std::vector<std::string>{"setup.sfx"}) << "nothing written beside it";
    }
}

// A damaged member goes out as it comes (the bytes are gone by the time its
// check ends), then its line; the others still come, and the status says so.
TEST(tool_select, stdout_names_a_member_that_fails_at_its_end)
{
    fixture f;
    std::vector<member_data> members;
    for (const auto &[name, content] : f.files)
        members.push_back(name == "setup.ini" ? stored_member(name, content) : compressed_member(name, content));
    // Flipping one bit is sure to give a different CRC; it must happen before write_sfx puts the
    // entry in the file.
    members[1].entry.crc ^= 1;  // setup.ini, stored: its bytes come out whole, its CRC is wrong
    write_sfx(f.dir, members, "bad.sfx");
    run_result r = run_vrk(f.dir.path, {"extract", "-O", "bad.sfx", "README.TXT", "SETUP.INI", "DATA2.BIN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vrk: bad.sfx: setup.ini: CRC error\n"
              "vrk: bad.sfx: 1 member failed; what came out of it is not to be trusted\n");
    // 5000 + 8 + 300 bytes: the damaged member's eight are included, and DATA2.BIN after them
    // shows that the run went on.
    bytes want = f.content("README.TXT");
    for (const char *n : {"setup.ini", "DATA2.BIN"}) {
        bytes b = f.content(n);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(to_bytes(r.out), want);
}

TEST(tool_select, stdout_takes_no_folder_and_no_question)
{
    fixture f;
    for (const char *option : {"-C", "-y"}) {
        std::vector<std::string> args = {"extract", "--stdout", "setup.sfx", option};
        // -C needs its folder, or the refusal could be about the missing value instead of the pair
        // of options.
        if (std::string(option) == "-C")
            args.push_back(".");
        run_result r = run_vrk(f.dir.path, args);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_NE(r.err.find("cannot go together"), std::string::npos) << r.err;
    }
}
