// test_tool_help.cpp - vrk's help without parser noise, its bash completion, and what cmake --install puts where
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "files.h"
#include "process.h"


namespace {

run_result vrk(const std::string &cwd, const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    o.cwd = cwd;
    return run_program(VRK_TEST_TOOL, o);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The option words of a help text: "-C,--directory DIR" gives -C and --directory.
std::set<std::string> options_in_help(const std::string &help)
{
    std::set<std::string> words;
    for (const auto &line : lines_of(help)) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::string names = line.substr(2, line.find(' ', 2) - 2);
        std::istringstream parts(names);
        for (std::string w; std::getline(parts, w, ',');)
            words.insert(w);
    }
    return words;
}

const std::vector<std::string> commands = {"create", "sfx", "list", "test", "extract"};

// What bash completes for the words typed, the last being the one completed.
std::string complete(const scratch_dir &dir, const std::vector<std::string> &words)
{
    write_file(dir.at("vrk.bash"), vrk(dir.path, {"--bash-completion"}).out);
    std::string script = "source ./vrk.bash; COMP_WORDS=(";
    for (const auto &w : words)
        script += "'" + w + "' ";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _vrk; echo \"${COMPREPLY[*]}\"";
    run_options o;
    o.args = {"-c", script};
    o.cwd = dir.path;
    run_result r = run_program("/bin/bash", o);
    EXPECT_EQ(r.status, 0) << r.err;
    // In sorted order: compgen gives files in the folder's order.
    std::istringstream in(r.out);
    std::vector<std::string> sorted;
    for (std::string w; in >> w;)
        sorted.push_back(w);
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto &w : sorted)
        out += (out.empty() ? "" : " ") + w;
    return out + "\n";
}

}  // namespace

// Regression: every positional showed "TEXT REQUIRED" and every value
// "TEXT", and long descriptions ran past the terminal's edge.
TEST(tool_help, no_parser_noise_and_80_columns)
{
    scratch_dir dir;
    for (const std::string c : {"", "create", "sfx", "list", "test", "extract"}) {
        run_result r = vrk(dir.path, c.empty() ? std::vector<std::string>{"--help"} : std::vector<std::string>{c, "--help"});
        EXPECT_EQ(r.status, 0) << c;
        for (const char *noise : {"TEXT", "REQUIRED", "Excludes", "Needs", " INT", "BOOLEAN"})
            EXPECT_EQ(r.out.find(noise), std::string::npos) << c << ": " << noise << "\n" << r.out;
        for (const auto &line : lines_of(r.out))
            EXPECT_LE(line.size(), 80u) << c << ": " << line;
    }
    struct {
        std::string command, line;  // a line the help must hold
    } cases[] = {
        {"sfx", "Usage: vrk sfx [OPTIONS] OUTPUT [FILE...]"},
        {"sfx", "  --name NAME=PATH            Store the file PATH under the member name NAME"},
        {"sfx", "  --from ARCHIVE              Take the members of this archive, as they are"},
        {"create", "  FILE                        Files to put in, each under its base name; a"},
        {"extract", "Usage: vrk extract [OPTIONS] ARCHIVE [NAME...]"},
        {"extract", "  -C,--directory DIR          Extract into this folder instead of the current"},
        {"list", "  --json                      One JSON document: the archive and every entry,"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines = lines_of(vrk(dir.path, {c.command, "--help"}).out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.command << ": " << c.line;
    }
}

// The completion is made from the same table as the help: every option
// the help of a command shows, and no other, completes after it.
TEST(tool_help, completion_offers_what_the_help_shows)
{
    scratch_dir dir;
    for (const auto &c : commands) {
        std::set<std::string> want = options_in_help(vrk(dir.path, {c, "--help"}).out);
        std::string got = complete(dir, {"vrk", c, "-"});
        std::set<std::string> offered;
        std::istringstream words(got);
        for (std::string w; words >> w;)
            offered.insert(w);
        EXPECT_EQ(offered, want) << c;
    }
    write_file(dir.at("a.vrk"), std::string("x"));
    ASSERT_EQ(mkdir(dir.at("adir").c_str(), 0755), 0);
    struct {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"vrk", "cr"}, "create\n"},
        {{"vrk", "-q", "li"}, "list\n"},
        {{"vrk", "create", "--n"}, "--name --null\n"},
        {{"vrk", "extract", "--std"}, "--stdout\n"},
        {{"vrk", "extract", "-C", "a"}, "adir\n"},          // a folder after -C
        {{"vrk", "list", "a"}, "a.vrk adir\n"},             // files and folders as operands
        {{"vrk", "sfx", "--files-from", "a."}, "a.vrk\n"},  // a file after an option that takes one
        // Pins: files were offered after --target and -j.
        {{"vrk", "sfx", "--target", "linux-a"}, "linux-aarch64 linux-armhf linux-armv6\n"},
        {{"vrk", "sfx", "o", "--target", ""}, "dos linux-aarch64 linux-armhf linux-armv6 linux-i386 linux-ppc64el "
                                              "linux-riscv64 linux-s390x linux-x86_64 windows-i686 windows-x86_64\n"},
        {{"vrk", "create", "-j", ""}, "\n"},
        {{"vrk", "create", "--method", "l"}, "lzma lzw\n"},
        // The members after extract's ARCHIVE, as `vrk list --names` gives them.
        {{VRK_TEST_TOOL, "extract", "m.vrk", "R"}, "README.TXT RULES\n"},
        {{VRK_TEST_TOOL, "extract", "-C", "adir", "m.vrk", ""}, "README.TXT RULES\n"},
        {{VRK_TEST_TOOL, "extract", "m.vrk", "-C", "a"}, "adir\n"},
        {{VRK_TEST_TOOL, "extract", "a"}, "a.vrk adir\n"},
    };
    write_file(dir.at("README.TXT"), std::string("r"));
    write_file(dir.at("RULES"), std::string("r"));
    ASSERT_EQ(vrk(dir.path, {"create", "m.vrk", "README.TXT", "RULES"}).status, 0);
    unlink(dir.at("README.TXT").c_str());
    unlink(dir.at("RULES").c_str());
    for (const auto &c : cases)
        EXPECT_EQ(complete(dir, c.words), c.out) << c.words.back();
}

TEST(tool_help, install_puts_the_tool_stub_manual_and_completion_in_place)
{
    scratch_dir dir;
    run_options o;
    o.args = {"--install", VRK_TEST_BUILD_DIR, "--prefix", dir.at("usr")};
    run_result r = run_program(VRK_TEST_CMAKE, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *f : {"usr/bin/vrk", "usr/bin/vrksfx", "usr/share/man/man1/vrk.1",
                          "usr/share/bash-completion/completions/vrk"})
        EXPECT_TRUE(file_exists(dir.at(f))) << f;
    EXPECT_EQ(read_file(dir.at("usr/share/bash-completion/completions/vrk")),
              to_bytes(vrk(dir.path, {"--bash-completion"}).out));
}
