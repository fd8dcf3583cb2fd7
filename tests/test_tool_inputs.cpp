// test_tool_inputs.cpp - what vrk create and sfx take in: folders, --name, --files-from, and the names they suggest
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "files.h"
#include "layout.h"
#include "process.h"

namespace {

// Every run gets TZ=UTC0, so the time zone of the machine has no say in the results, and whatever
// a case passes as input reaches the tool on standard input. The tool is started with an argument
// list and no shell, so paths with blanks need no quoting here.
run_result vrk(const std::string &cwd, const std::vector<std::string> &args, const std::string &input = "")
{
    run_options o;
    o.args = args;
    o.cwd = cwd;
    o.input = input;
    o.env = {"TZ=UTC0"};
    return run_program(VRK_TEST_TOOL, o);
}

// The member names in an archive's directory, in order, read field by field.
std::vector<std::string> member_names(const std::string &path)
{
    std::vector<std::string> names;
    // A missing file gives an empty list, and so does one too short to hold a trailer. The tables
    // below rely on this: a refused run is expected to have the members {}, which matches an
    // archive that was not written.
    if (!file_exists(path))
        return names;
    bytes b = read_file(path);
    if (b.size() < trailer_record_size)
        return names;
    // The archive is read from its end: the trailer is the last record, it holds the number of
    // entries, and the directory of n fixed-size entries lies directly before it. Nothing in front
    // of the directory matters, so the same code reads a plain archive and a self-extracting file.
    size_t t = b.size() - trailer_record_size;
    uint32_t n = get_le32(&b[t + trailer_count_offset]);
    size_t d = t - n * entry_record_size;
    for (uint32_t i = 0; i < n; i++) {
        const char *e = (const char *)&b[d + i * entry_record_size];
        // The length is bounded by the width of the field, because a name that fills it completely
        // has no NUL after it and a plain string conversion would run on into the next field.
        names.push_back(std::string(e, strnlen(e, entry_name_size)));
    }
    return names;
}

// Gives the raw stored bytes of the first member with this name, without decompressing. The
// archive must exist and end in a trailer, so callers check the exit status first. A name that is
// not found gives the same empty result as an empty member.
bytes member_content(const std::string &archive, const std::string &name)
{
    bytes b = read_file(archive);
    size_t t = b.size() - trailer_record_size;
    uint32_t n = get_le32(&b[t + trailer_count_offset]);
    size_t d = t - n * entry_record_size;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = &b[d + i * entry_record_size];
        if (std::string((const char *)e, strnlen((const char *)e, entry_name_size)) == name) {
            // The position counts from the start of the whole file, the program image included, so
            // it is added to b.begin() for plain and self-extracting archives alike.
            int32_t pos = get_le32s(e + entry_position_offset), size = get_le32s(e + entry_stored_offset);
            return bytes(b.begin() + pos, b.begin() + pos + size);  // stored: the samples here do not compress
        }
    }
    return {};
}

// ASSERT_EQ returns from the function it stands in, which therefore has to be void. Here it leaves
// only this helper: the failure is recorded, but the calling test goes on.
void make_folder(const scratch_dir &dir, const std::string &name) { ASSERT_EQ(mkdir(dir.at(name).c_str(), 0755), 0); }

}  // namespace

// A folder stands for the regular files directly inside it, in byte order
// of their names whatever order the file system lists them in.
TEST(tool_inputs, a_folder_gives_its_files_in_name_order)
{
    scratch_dir dir;
    make_folder(dir, "in");
    // The names are created out of order on purpose, and each file holds its own name, so the
    // content read back tells which file it came from.
    for (const char *n : {"b", "a", "C", ".hidden", "a2", "B_"})
        write_file(dir.at(std::string("in/") + n), std::string(n));
    write_file(dir.at("top.txt"), std::string("top"));
    ASSERT_EQ(symlink("a", dir.at("in/link.to.a").c_str()), 0);  // a link to a file is that file

    for (const char *command : {"create", "sfx"}) {
        // The folder is given with a trailing slash, which must not show up in the member names.
        // Both rounds write to "out", so sfx has to replace the archive that create left there.
        run_result r = vrk(dir.path, {command, "out", "top.txt", "in/"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Operands keep their order on the command line, so top.txt stays ahead of the folder's
        // files; only those are sorted. Byte order puts '.' (0x2E) before 'B' (0x42), 'C' (0x43)
        // and 'a' (0x61), and "a" before "a2" because it is a prefix of it.
        std::vector<std::string> want = {"top.txt", ".hidden", "B_", "C", "a", "a2", "b", "link.to.a"};
        // A self-extracting file lists its own program image as the first entry, ahead of all
        // inputs.
        if (std::string(command) == "sfx")
            want.insert(want.begin(), "VRKSFX");
        EXPECT_EQ(member_names(dir.at("out")), want) << command;
        // The link must be stored as the content of its target. File "a" holds the one byte "a",
        // so a member holding anything else, or nothing, fails here.
        EXPECT_EQ(member_content(dir.at("out"), "link.to.a"), to_bytes("a"));
    }
}

// The same folder is packed twice by each command: without an option the run is refused and leaves
// no output, with --skip-others the same entries only give warnings and the regular file is
// packed.
TEST(tool_inputs, what_is_no_file_in_a_folder_is_named_and_refused_or_skipped)
{
    scratch_dir dir;
    make_folder(dir, "in");
    write_file(dir.at("in/keep.txt"), std::string("keep"));
    make_folder(dir, "in/sub");
    ASSERT_EQ(symlink("sub", dir.at("in/to.sub").c_str()), 0);
    ASSERT_EQ(symlink("nothing", dir.at("in/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.at("in/fifo").c_str(), 0644), 0);
    // A device node of our own in the scratch folder, where mknod is allowed.
    bool device = mknod(dir.at("in/dev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;

    // The expected text holds one line for each offending entry, so the tool has to go through the
    // whole folder before it gives up, and in name order: dangling, dev, fifo, sub, to.sub. The
    // line for the device is expected only if mknod succeeded above, which usually takes
    // privileges.
    struct {
        std::vector<std::string> options;
        int status;
        std::string err;
    } cases[] = {
        {{},
         1,
         "vrk: in/dangling: a link that leads nowhere; an archive holds files only (--skip-others leaves out what is "
         "no file)\n" +
             (device ? std::string("vrk: in/dev: a device; an archive holds files only (--skip-others leaves out "
                                   "what is no file)\n")
                     : "") +
             "vrk: in/fifo: a FIFO; an archive holds files only (--skip-others leaves out what is no file)\n"
             "vrk: in/sub: a folder; an archive holds files only (--tree keeps folders, --skip-others leaves out "
             "what is no file)\n"
             "vrk: in/to.sub: a link to a folder; an archive holds files only (--tree keeps folders, --skip-others "
             "leaves out what is no file)\n"},
        {{"--skip-others"},
         0,
         "vrk: in/dangling: warning: a link that leads nowhere, skipped\n" +
             (device ? std::string("vrk: in/dev: warning: a device, skipped\n") : "") +
             "vrk: in/fifo: warning: a FIFO, skipped\n"
             "vrk: in/sub: warning: a folder, skipped\n"
             "vrk: in/to.sub: warning: a link to a folder, skipped\n"},
    };
    for (const auto &c : cases) {
        for (const char *command : {"create", "sfx"}) {
            // Takes away what an earlier round wrote, so that the file_exists check below speaks
            // of this run alone. The result is not looked at, since in the first round there is
            // nothing to remove.
            unlink(dir.at("out").c_str());
            std::vector<std::string> args = {command};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {"out", "in"});
            run_result r = vrk(dir.path, args);
            EXPECT_EQ(r.status, c.status) << command;
            EXPECT_EQ(r.err, c.err) << command;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(file_exists(dir.at("out")), c.status == 0) << command;
            if (c.status == 0) {
                // The last name is compared rather than the whole list because sfx puts its
                // program image in front, while keep.txt comes last for both commands.
                EXPECT_EQ(member_names(dir.at("out")).back(), "keep.txt");
            }
        }
    }
}

// For a file that is already among the inputs, --name changes the name and leaves the member in
// its place; a file given by --name alone is added after the operands, so "--name X=other
// in/short" gives short, then X. The match is by file and not by spelling: ./in/../in/long
// name.text is the same input as in/long name.text.
TEST(tool_inputs, name_stores_a_file_under_another_name)
{
    // NAME ends at the first '=': A=B=in/short means the name A and the path B=in/short, which is
    // the path the error reports as missing. A name given by hand must fit as well: STILL.TOO.LONG
    // has 14 bytes, and the suggestion keeps .LONG and cuts the rest to 7 bytes, which makes 12.
    struct {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> names;  // of the members, in order
        std::string err;
    } cases[] = {
        {"a file on the command line", {"in/long name.text", "--name", "LONG.TXT=in/long name.text"}, 0,
         {"LONG.TXT"}, ""},
        {"a file of a folder, reached by another path",
         {"in", "--name", "LONG.TXT=./in/../in/long name.text"}, 0, {"LONG.TXT", "short"}, ""},
        {"a file given only by --name, after the others", {"--name", "X=other", "in/short"}, 0, {"short", "X"}, ""},
        {"the name may hold '='", {"--name", "A=B=in/short"}, 1, {},
         "vrk: B=in/short: No such file or directory\n"},
        {"no '='", {"in/short", "--name", "LONG.TXT"}, 1, {}, "vrk: --name LONG.TXT: give it as NAME=PATH\n"},
        {"no name", {"in/short", "--name", "=in/short"}, 1, {}, "vrk: --name =in/short: give it as NAME=PATH\n"},
        {"a folder", {"--name", "X=in"}, 1, {}, "vrk: in: is a folder; --name names one file\n"},
        {"a name that does not fit either", {"--name", "STILL.TOO.LONG=other"}, 1, {},
         "vrk: other: name \"STILL.TOO.LONG\" is longer than 12 bytes; to store it as \"STILL.T.LONG\", add "
         "--name STILL.T.LONG=other\n"},
        {"two files under one name", {"in/short", "--name", "short=other"}, 1, {},
         "vrk: other: another member is already named \"short\" (in/short); to store it as \"short~1\", add --name "
         "'short~1=other'\n"},
    };
    // Each case has a scratch folder of its own, so that a refused run cannot be judged by the
    // archive of the case before it.
    for (const auto &c : cases) {
        scratch_dir dir;
        make_folder(dir, "in");
        write_file(dir.at("in/long name.text"), std::string("long"));
        write_file(dir.at("in/short"), std::string("short"));
        write_file(dir.at("other"), std::string("other"));
        std::vector<std::string> args = {"create", "out.vrk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = vrk(dir.path, args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // For the refused cases this compares {} with the empty list that member_names gives for
        // an archive that is not there.
        EXPECT_EQ(member_names(dir.at("out.vrk")), c.names) << c.what;
    }
}

// Listed paths come after the operands and keep the order of the list: "one" with a list of three,
// two gives one, three, two. Only a folder named in the list is expanded in name order, here to
// four and "x y".
TEST(tool_inputs, files_from_a_list_after_the_operands)
{
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string list;   // written to list.txt
        // Inputs with NUL bytes are built with an explicit length, since a string made from a
        // literal alone would end at its first NUL. "x y\0one\0" counts 4 + 4 = 8 bytes. The 10
        // given for "new\nline\0" takes in the literal's own terminator too, so that list ends in
        // two NULs, and the empty path between them draws no message.
        std::string input;  // standard input
        int status;
        std::vector<std::string> names;
        std::string err;
    } cases[] = {
        {"lines of a file", {"one", "--files-from", "list.txt"}, "three\ntwo\n", "", 0, {"one", "three", "two"}, ""},
        {"standard input", {"--files-from", "-"}, "", "two\none\n", 0, {"two", "one"}, ""},
        {"empty lines and no last newline", {"--files-from", "-"}, "", "\n\ntwo\n\none", 0, {"two", "one"}, ""},
        {"a folder in the list", {"--files-from", "list.txt"}, "sub\n", "", 0, {"four", "x y"}, ""},
        {"NUL-separated", {"--null", "--files-from", "-"}, "", std::string("x y\0one\0", 8), 0, {"x y", "one"}, ""},
        {"a newline inside a NUL-separated path", {"--null", "--files-from", "-"}, "",
         std::string("new\nline\0", 10), 1, {},
         "vrk: new\\nline: name \"new\\nline\" would not be extracted (no ':', '\\', '*', '?' or control characters); to "
         "store it as \"new_line\", add --name $'new_line=new\\x0Aline'\n"},
        {"NUL bytes without --null", {"--files-from", "-"}, "", std::string("one\0two\0", 8), 1, {},
         "vrk: standard input: holds a NUL byte; a list of paths ended by NUL needs --null\n"},
        {"a list that is not there", {"--files-from", "nope.txt"}, "", "", 1, {},
         "vrk: nope.txt: No such file or directory\n"},
        {"a path in the list that is not there", {"--files-from", "-"}, "", "one\nmissing\n", 1, {},
         "vrk: missing: No such file or directory\n"},
        {"an empty list", {"--files-from", "-"}, "", "", 1, {}, "vrk: standard input: no files to put in\n"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        // The file with a newline in its name really exists, so its case is refused for the name
        // and not for a missing file.
        for (const char *n : {"one", "two", "three", "x y", "new\nline"})
            write_file(dir.at(n), std::string(n));
        make_folder(dir, "sub");
        write_file(dir.at("sub/four"), std::string("4"));
        write_file(dir.at("sub/x y"), std::string("xy"));
        // Written for every case, even with nothing in it; the cases that read standard input do
        // not refer to it.
        write_file(dir.at("list.txt"), c.list);
        std::vector<std::string> args = {"create", "out.vrk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = vrk(dir.path, args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(member_names(dir.at("out.vrk")), c.names) << c.what;
    }
}

// Each refused name comes with one that fits, unique in the archive in any
// case (never another member's, nor one suggested before), and the --name
// option that gives it. Taking them gives the self-extracting file.
TEST(tool_inputs, suggested_names_fit_are_unique_and_work)
{
    // Cut to 12 bytes, the first report would be Quarterl.txt, which differs from the existing
    // QUARTERL.TXT only in case. It becomes Quarte~1.txt, still 12 bytes, and the second report
    // has to take ~2 because ~1 has already been suggested.
    struct {
        // With --dos a suggestion has to fit 8.3 as well as 12 bytes. That changes only the third
        // file: read_me_f.md has 12 bytes but 9 before the dot, so read_me.md is expected instead.
        // Quarte~1.txt has 8 and 3 already and suits both.
        bool dos;
        std::string err;
        std::vector<std::string> options;  // the suggested options, as a shell would split them
        std::vector<std::string> names;    // the members then
    } cases[] = {
        {false,
         "vrk: docs/Quarterly report 2025.txt: name \"Quarterly report 2025.txt\" is longer than 12 bytes; to "
         "store it as \"Quarte~1.txt\", add --name 'Quarte~1.txt=docs/Quarterly report 2025.txt'\n"
         "vrk: docs/Quarterly report 2026.txt: name \"Quarterly report 2026.txt\" is longer than 12 bytes; to "
         "store it as \"Quarte~2.txt\", add --name 'Quarte~2.txt=docs/Quarterly report 2026.txt'\n"
         "vrk: docs/read me first.md: name \"read me first.md\" is longer than 12 bytes; to store it as "
         "\"read_me_f.md\", add --name 'read_me_f.md=docs/read me first.md'\n"
         "vrk: to store them all under the names suggested, add: --name 'Quarte~1.txt=docs/Quarterly report "
         "2025.txt' --name 'Quarte~2.txt=docs/Quarterly report 2026.txt' --name 'read_me_f.md=docs/read me "
         "first.md'\n",
         {"--name", "Quarte~1.txt=docs/Quarterly report 2025.txt", "--name",
          "Quarte~2.txt=docs/Quarterly report 2026.txt", "--name", "read_me_f.md=docs/read me first.md"},
         {"VRKSFX", "QUARTERL.TXT", "Quarte~1.txt", "Quarte~2.txt", "read_me_f.md"}},
        {true,
         "vrk: docs/Quarterly report 2025.txt: name \"Quarterly report 2025.txt\" is longer than 12 bytes; to "
         "store it as \"Quarte~1.txt\", add --name 'Quarte~1.txt=docs/Quarterly report 2025.txt'\n"
         "vrk: docs/Quarterly report 2026.txt: name \"Quarterly report 2026.txt\" is longer than 12 bytes; to "
         "store it as \"Quarte~2.txt\", add --name 'Quarte~2.txt=docs/Quarterly report 2026.txt'\n"
         "vrk: docs/read me first.md: name \"read me first.md\" is longer than 12 bytes; to store it as "
         "\"read_me.md\", add --name 'read_me.md=docs/read me first.md'\n"
         "vrk: to store them all under the names suggested, add: --name 'Quarte~1.txt=docs/Quarterly report "
         "2025.txt' --name 'Quarte~2.txt=docs/Quarterly report 2026.txt' --name 'read_me.md=docs/read me "
         "first.md'\n",
         {"--name", "Quarte~1.txt=docs/Quarterly report 2025.txt", "--name",
          "Quarte~2.txt=docs/Quarterly report 2026.txt", "--name", "read_me.md=docs/read me first.md"},
         {"VRKSFX.EXE", "QUARTERL.TXT", "Quarte~1.txt", "Quarte~2.txt", "read_me.md"}},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        make_folder(dir, "docs");
        // QUARTERL.TXT is taken already, so the cut name needs a number.
        for (const char *n : {"Quarterly report 2025.txt", "Quarterly report 2026.txt", "QUARTERL.TXT",
                              "read me first.md"})
            write_file(dir.at(std::string("docs/") + n), std::string(n));
        std::vector<std::string> args = {"sfx"};
        if (c.dos)
            args.push_back("--dos");
        args.insert(args.end(), {"SETUP.EXE", "docs"});
        // The first run has to fail with the suggestions and must not leave a partly written
        // SETUP.EXE behind.
        run_result r = vrk(dir.path, args);
        EXPECT_EQ(r.status, 1) << c.dos;
        EXPECT_EQ(r.err, c.err) << c.dos;
        EXPECT_FALSE(file_exists(dir.at("SETUP.EXE")));

        // The second run repeats the first with nothing but the suggested options added, which
        // proves that they are enough by themselves and that they are accepted after the operands.
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = vrk(dir.path, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Renamed members stay where their original names sorted: QUARTERL.TXT comes before the
        // two reports because 'U' is less than 'u', and "read me first.md" comes last. The image
        // in front is VRKSFX, or VRKSFX.EXE with --dos.
        EXPECT_EQ(member_names(dir.at("SETUP.EXE")), c.names);
        if (!c.dos) {
            // The self-extracting file, run unattended in a folder of its own.
            make_folder(dir, "there");
            // The program extracts into its current folder, so it is started in the empty "there",
            // where the files found afterwards can only have come from it.
            run_options o;
            o.args = {"!"};
            o.cwd = dir.at("there");
            run_result x = run_program(dir.at("SETUP.EXE"), o);
            EXPECT_EQ(x.status, 0) << x.err;
            EXPECT_EQ(read_file(dir.at("there/read_me_f.md")), to_bytes("read me first.md"));
            // Each input holds its original name as content, so this also shows that ~2 went to
            // the 2026 report and that the two suggestions were not swapped.
            EXPECT_EQ(read_file(dir.at("there/Quarte~2.txt")), to_bytes("Quarterly report 2026.txt"));
        }
    }
}

// A warning does not fail the run: each case expects status 0, and the error text is compared in
// full, so an extra warning fails the test as much as a missing one.
TEST(tool_inputs, warnings_for_what_the_archive_cannot_keep)
{
    // Two inputs are executable in the first case, but only run1, the first of them, is named. The
    // .EXE check ignores case, as setup.exe passes without a warning, and it does not apply to
    // "-", where there is no file name to judge.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"executable inputs: one warning", {"create", "out", "plain", "run1", "run2"},
         "vrk: run1: warning: executable, but the mode is not kept (an archive keeps no file modes)\n"},
        {"no executable input", {"sfx", "out", "plain"}, ""},
        {"an MS-DOS program not named .EXE", {"sfx", "--dos", "SETUP.BIN", "plain"},
         "vrk: SETUP.BIN: warning: MS-DOS runs it only under a name that ends in .EXE\n"},
        {"named .exe", {"sfx", "--dos", "setup.exe", "plain"}, ""},
        {"--target dos as well", {"sfx", "--target", "dos", "SETUP", "plain"},
         "vrk: SETUP: warning: MS-DOS runs it only under a name that ends in .EXE\n"},
        {"an MS-DOS program on standard output", {"sfx", "--dos", "-", "plain"}, ""},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir.at("plain"), std::string("p"));
        write_file(dir.at("run1"), std::string("#!/bin/sh\n"), 0755);
        write_file(dir.at("run2"), std::string("#!/bin/sh\n"), 0700);
        // For the case with "-" as output the program itself arrives in r.out, which is not
        // compared here.
        run_result r = vrk(dir.path, c.args);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

