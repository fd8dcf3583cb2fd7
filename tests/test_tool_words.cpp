// test_tool_words.cpp - the lines vrk's user reads: refusals of the command line, names, stubs and the JSON names
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>

#include "files.h"
#include "tool_run.h"

namespace {

// The escape \x01 ends at 'v', which is no hexadecimal digit, so the mark is 15 bytes: one control
// byte, the 13 characters of the text, and another control byte.
const std::string mark = "\x01vrk extractor\x02";

// Counts the marks by searching again from the end of the last one found. A file too short to hold
// the mark, or an empty one, gives 0.
size_t marks_in(const bytes &b)
{
    size_t n = 0;
    // A match is a whole mark, so adding its size moves at to the end of the buffer at most, and
    // the next search there finds nothing and ends the loop.
    for (auto at = b.begin(); (at = std::search(at, b.end(), mark.begin(), mark.end())) != b.end(); at += mark.size())
        n++;
    return n;
}

// The hint that ends a refusal: an empty command gives "Try 'vrk --help' ...", and "list" gives
// "Try 'vrk list --help' ...", with one blank in either case.
std::string try_help(const std::string &command)
{
    return "Try 'vrk " + (command.empty() ? "" : command + " ") + "--help' for more information.\n";
}

}  // namespace

// Pins: CLI11's own texts ("A subcommand is required", "At Most 1 required
// but received 2", "FILE excludes --from", "1 required TEXT missing") and a
// hint about -- after every unknown option.
TEST(tool_words, the_command_line_is_refused_in_vrks_words)
{
    scratch_dir dir;
    write_file(dir.at("f"), std::string("f\n"));
    ASSERT_EQ(run_vrk(dir.path, {"create", "a.vrk", "f"}).status, 0);
    // Taken after f and a.vrk are made, so the comparison in the loop shows that a refused command
    // left no o.vrk or o.sfx behind and removed nothing.
    const auto before = dir.names();
    struct {
        std::vector<std::string> args;
        std::string err;  // before the "Try" line
    } rows[] = {
        {{}, "vrk: name a command: create, sfx, list, test or extract"},
        {{"-q"}, "vrk: name a command: create, sfx, list, test or extract"},
        {{"-v"}, "vrk: unknown option '-v'; it is a command's option: give it after the command's name"},
        {{"--bogus"}, "vrk: unknown option '--bogus'"},
        {{"list", "-C", "x", "a.vrk"}, "vrk: list: unknown option '-C'"},
        {{"extract", "-C", "x", "-C", "y", "a.vrk"}, "vrk: extract: -C/--directory given twice; give it once"},
        {{"sfx", "o.sfx", "f", "--from", "a.vrk"}, "vrk: sfx: FILEs and --from cannot go together"},
        {{"extract", "-y", "-O", "a.vrk"}, "vrk: extract: -y/--yes and -O/--stdout cannot go together"},
        {{"sfx", "o.sfx", "f", "--target"},
         "vrk: sfx: --target needs a value (linux-x86_64, linux-i386, linux-aarch64, linux-armhf, linux-armv6, "
         "linux-riscv64, linux-ppc64el, linux-s390x, windows-x86_64, windows-i686, dos)"},
        // The target left out: the output's name taken for it.
        {{"sfx", "--target", "o.sfx", "f"},
         "vrk: sfx: --target \"o.sfx\" is no system (linux-x86_64, linux-i386, linux-aarch64, linux-armhf, "
         "linux-armv6, linux-riscv64, linux-ppc64el, linux-s390x, windows-x86_64, windows-i686, dos)"},
        {{"extract", "a.vrk", "-C"}, "vrk: extract: -C/--directory needs a value (DIR)"},
        {{"create", "o.vrk", "f", "-j", "0"}, "vrk: create: --jobs: \"0\" is no number from 1 to 1024"},
        {{"create", "o.vrk", "f", "-j", "2x"}, "vrk: create: --jobs: \"2x\" is no number from 1 to 1024"},
        {{"create", "o.vrk", "f", "--method", "zip"}, "vrk: create: --method: \"zip\" is no method (lzw, lzma or best)"},
        {{"create", "o.vrk", "f", "-C", "x"}, "vrk: create: -C/--directory goes only with --tree"},
        {{"list", "a.vrk", "b.vrk"}, "vrk: list: 'b.vrk': one argument too many"},
        {{"test"}, "vrk: test: name the ARCHIVE"},
    };
    for (const auto &r : rows) {
        // The hint names the command when the first argument is one. {"list", "-C", ...} gives
        // "list", while no arguments at all, or a first argument with a leading '-' such as "-q",
        // gives the general hint. The test for empty comes first because args[0] does not exist
        // then.
        const std::string command = r.args.empty() || r.args[0][0] == '-' ? "" : r.args[0];
        SCOPED_TRACE(r.err);
        run_result got = run_vrk(dir.path, r.args);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        // The whole of the error output is compared, so a second message, or text from the option
        // parser around this one, fails the row.
        EXPECT_EQ(got.err, r.err + "\n" + try_help(command));
        EXPECT_EQ(dir.names(), before);
    }
    // A method's name in any case; the jobs' check gives the help no type.
    EXPECT_EQ(run_vrk(dir.path, {"create", "m.vrk", "f", "--method", "LZMA", "-j", "1024"}).status, 0);
    // UINT is the type name that CLI11 itself puts beside an unsigned option. The blank after N in
    // the first search shows that the placeholder ends there.
    const std::string help = run_vrk(dir.path, {"create", "--help"}).out;
    EXPECT_NE(help.find("  -j,--jobs N "), std::string::npos) << help;
    EXPECT_EQ(help.find("UINT"), std::string::npos) << help;
}

// Pins: a file given twice read as a clash with itself; ".." and "a/b" were
// refused for ':', '\', '*' and '?'; a 6-byte file was searched in "its
// last 2515 bytes".
TEST(tool_words, names_given_twice_names_refused_and_files_too_small)
{
    scratch_dir dir;
    write_file(dir.at("f"), std::string("f\n"));
    write_file(dir.at("six"), std::string("abcdef"));
    // The file is longer than the 2515 bytes that the refusal names, so the message tells the part
    // searched and not the file's size. The 6-byte file covers the other wording.
    write_file(dir.at("big"), bytes(3000, 'x'));
    mkdir(dir.at("d").c_str(), 0755);
    // The folder d holds a folder and a second file called f, so the one command "create o.vrk f
    // d" must report both troubles before it gives up.
    mkdir(dir.at("d/sub").c_str(), 0755);
    write_file(dir.at("d/f"), std::string("f\n"));
    struct {
        std::vector<std::string> args;
        int status;
        std::string err, names;  // names: what `vrk list --names` then gives
    } rows[] = {
        {{"create", "o.vrk", "f", "f"}, 0, "vrk: f: warning: given twice; stored once\n", "f\n"},
        {{"create", "o.vrk", "f", "./f", "--name", "G=f"}, 0, "vrk: ./f: warning: given twice; stored once\n", "G\n"},
        {{"create", "o.vrk", "f", "d"}, 1,
         "vrk: d/sub: a folder; an archive holds files only (--tree keeps folders, --skip-others leaves out what is "
         "no file)\n"
         "vrk: d/f: another member is already named \"f\" (f); to store it as \"f~1\", add --name 'f~1=d/f'\n",
         ""},
        {{"create", "o.vrk", "--name", "..=f"}, 1,
         "vrk: f: name \"..\" would not be extracted (\".\" and \"..\" name folders, not files); to store it as "
         "\"FILE\", add --name FILE=f\n",
         ""},
        {{"create", "o.vrk", "--name", "a/b=f"}, 1,
         "vrk: f: name \"a/b\" would not be extracted (a '/' would make it a path; a member is a file of the one "
         "folder); to store it as \"a_b\", add --name a_b=f\n",
         ""},
        {{"list", "six"}, 1, "vrk: six: not a VRK archive (6 bytes, too small to be one)\n", ""},
        {{"list", "big"}, 1, "vrk: big: not a VRK archive (no valid trailer among its last 2515 bytes)\n", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.err);
        // Takes away the archive of the row before, so that finding o.vrk below, or not finding
        // it, speaks of this run. On the first row there is nothing to remove and the failure does
        // not matter.
        unlink(dir.at("o.vrk").c_str());
        run_result got = run_vrk(dir.path, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
        // A successful row is checked by what the archive lists: "G\n" for f given as "f" and
        // "./f" shows one member under the name from --name. A refused create must leave no
        // archive, and the list rows have none to look for.
        if (r.status == 0) {
            EXPECT_EQ(run_vrk(dir.path, {"list", "--names", "o.vrk"}).out, r.names);
        } else if (r.args[0] == "create") {
            EXPECT_FALSE(file_exists(dir.at("o.vrk")));
        }
    }
}

// Pins: "日本語.txt" was offered as "日本\xE8\xAA.txt" and
// "libperl.so.5.36.0" as "libperl.so.0", for a limit told in characters.
TEST(tool_words, suggested_names_keep_whole_characters_and_versions)
{
    // The limit is 12 bytes, and the ending stays. 日本語.txt has 9 + 4 = 13 bytes, so one whole
    // character goes and 10 are left. With a€€€€.txt, three signs would make 1 + 9 + 4 = 14, so
    // two stay, for 11. libperl.so.5.36.0 loses version parts from its end until libperl.so.5 fits
    // with exactly 12.
    struct {
        std::string file, suggested;
    } rows[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},  // 日本語 → 日本
        {"a\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac.txt", "a\xe2\x82\xac\xe2\x82\xac.txt"},  // a€€€€ → a€€
        {"libperl.so.5.36.0", "libperl.so.5"},
        {"libfoo.so.12.3", "libfoo.so.12"},
        {"Quarterly report.txt", "Quarterl.txt"},
        {"data-backup.001", "data-bac.001"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        scratch_dir dir;
        write_file(dir.at(r.file), std::string("x"));
        run_result got = run_vrk(dir.path, {"create", "o.vrk", r.file});
        EXPECT_EQ(got.status, 1);
        const std::string says = "vrk: " + r.file + ": name \"" + r.file + "\" is longer than 12 bytes; to store it as \"" +
                                 r.suggested + "\", add --name ";
        // Compares the start alone: how the argument after --name is written is left open here. A
        // shorter message makes substr return what there is, and the comparison fails without an
        // exception.
        EXPECT_EQ(got.err.substr(0, says.size()), says);
        // The name offered is one the archive takes.
        EXPECT_EQ(run_vrk(dir.path, {"create", "o.vrk", "--name", r.suggested + "=" + r.file}).status, 0);
        // Reading the name back shows that the suggestion was stored as offered and not shortened
        // once more.
        EXPECT_EQ(run_vrk(dir.path, {"list", "--names", "o.vrk"}).out, r.suggested + "\n");
    }
}

// Pins: --stub took /bin/true (the file made ran `true` and exited 0) and a
// whole self-extracting file.
TEST(tool_words, a_stub_must_be_a_vrk_extractor)
{
    // Every extractor carries the mark once, the MS-DOS one too.
    for (const auto &k : extractor_images())
        EXPECT_EQ(marks_in(k.image), 1u) << k.what;
    EXPECT_EQ(marks_in(read_file(VRK_TEST_BUILD_DIR "/VRKSFX.EXE")), 1u);

    scratch_dir dir;
    write_file(dir.at("a.txt"), std::string("a\n"));
    write_file(dir.at("true"), read_file("/bin/true"), 0755);
    write_file(dir.at("stub"), read_file(static_stub_path()), 0755);
    // A real extractor with an archive behind it carries the mark too, so the mark by itself
    // cannot tell whole.sfx from an extractor alone. The rows below need it to exist.
    ASSERT_EQ(run_vrk(dir.path, {"sfx", "whole.sfx", "a.txt"}).status, 0);
    // --force turns the refusal of an unmarked file into a warning, but whole.sfx is refused with
    // --force and without it. The real extractor passes with no message at all.
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"sfx", "--stub", "true", "o.sfx", "a.txt"}, 1,
         "vrk: true: not a vrk extractor (it carries no extractor's mark); --force puts it in front all the same\n"},
        {{"sfx", "--stub", "whole.sfx", "o.sfx", "a.txt"}, 1,
         "vrk: whole.sfx: a self-extracting file (an extractor with an archive behind it), not an extractor alone; "
         "give the extractor alone (vrksfx), or --from whole.sfx to take its members\n"},
        {{"sfx", "--force", "--stub", "whole.sfx", "o.sfx", "a.txt"}, 1,
         "vrk: whole.sfx: a self-extracting file (an extractor with an archive behind it), not an extractor alone; "
         "give the extractor alone (vrksfx), or --from whole.sfx to take its members\n"},
        {{"sfx", "--stub", VRK_TEST_TOOL, "o.sfx", "a.txt"}, 1,
         "vrk: " VRK_TEST_TOOL ": not a vrk extractor (it holds several, as vrk itself does); --force puts it in "
         "front all the same\n"},
        {{"sfx", "--force", "--stub", "true", "o.sfx", "a.txt"}, 0,
         "vrk: true: warning: not a vrk extractor; put in front as --force asks\n"},
        {{"sfx", "--stub", "stub", "o.sfx", "a.txt"}, 0, ""},
    };
    for (const auto &r : rows) {
        // The rows have five arguments or more, so index 2 exists in each.
        SCOPED_TRACE(r.args[2]);
        unlink(dir.at("o.sfx").c_str());
        run_result got = run_vrk(dir.path, r.args);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.err, r.err);
        // The output must be there exactly when the run succeeded, so a refused stub may not leave
        // a half-made file.
        EXPECT_EQ(file_exists(dir.at("o.sfx")), r.status == 0);
    }
}

// Pins: a name with the byte 0xE9 and the UTF-8 "é.txt" both came out of
// --json as "é.txt".
TEST(tool_words, json_names_tell_a_byte_from_its_utf8_look_alike)
{
    scratch_dir dir;
    // The first name holds the single byte 0xE9, the second the two bytes that UTF-8 uses for the
    // same letter. The third has a backslash of its own, which must stay distinct from the
    // backslash of an escape.
    write_sfx(dir, {stored_member("caf\xe9.txt", to_bytes("latin-1\n")), stored_member("caf\xc3\xa9.txt", to_bytes("utf-8\n")),
                    stored_member("A\\B", to_bytes("odd\n"))});
    run_result r = run_vrk(dir.path, {"list", "--json", "test.sfx"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    // The three members come after another entry at index 0 of the JSON list, which --names does
    // not show.
    const std::vector<std::string> names = {doc["members"][1]["name"], doc["members"][2]["name"],
                                            doc["members"][3]["name"]};
    // The lone byte becomes the four characters \xE9 and a real backslash is doubled, so a name
    // that truly contains the text \xE9 could not come out the same as the escaped byte.
    EXPECT_EQ(names, (std::vector<std::string>{"caf\\xE9.txt", "caf\xc3\xa9.txt", "A\\\\B"}));
    // As --names gives them, and each the name extract takes for its member.
    EXPECT_EQ(run_vrk(dir.path, {"list", "--names", "test.sfx"}).out, names[0] + "\n" + names[1] + "\n" + names[2] + "\n");
    // The contents differ, so the output tells which of the two look-alike members the name
    // picked.
    EXPECT_EQ(run_vrk(dir.path, {"extract", "-O", "test.sfx", names[0]}).out, "latin-1\n");
    EXPECT_EQ(run_vrk(dir.path, {"extract", "-O", "test.sfx", names[1]}).out, "utf-8\n");
}
