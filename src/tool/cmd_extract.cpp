// cmd_extract.cpp - `vrk extract`: the self-extracting file's own run, on any archive
//
// The archive goes through the extractor's engine itself (extractor_run),
// as the last act of this process: the same question, messages,
// verification, replacement rules and exit status as running a
// self-extracting file. The tool checks everything it can first, each in
// one line: the folder, the archive, and whether the question can be
// answered at all, since the engine, finding no file under the name it is
// given, would look for its distribution name in the current folder, and,
// with no terminal to read, would take the missing key for a no and end
// with status 0 having extracted nothing.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "archive_reader.h"
#include "base.h"
#include "input_files.h"
#include "driver.h"
#include "extract.h"
#include "member_check.h"
#include "platform.h"
#include "progress.h"
#include "run_guard.h"
#include "tool.h"

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Whether name matches pattern as the shell would match it, '*' any run
// of characters and '?' any one, but in either case, as MS-DOS names are.
bool glob_matches(const char *pattern, const char *name)
{
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || fold(*pattern) == fold(*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}

// The patterns of the command line. A name as `vrk list` shows it (with
// escapes for bytes a terminal must not get) matches as well as the name.
std::vector<std::string> selection;

bool selected(const std::string &name)
{
    if (selection.empty())
        return true;
    std::string shown = printable_name(name);
    for (const auto &p : selection)
        if (glob_matches(p.c_str(), name.c_str()) || glob_matches(p.c_str(), shown.c_str()))
            return true;
    return false;
}

// Whether a path inside a tree matches pattern, as tar matches it: the
// path itself, or a folder on its way ("docs" stands for "docs/a/b").
bool path_matches(const std::string &pattern, const std::string &path)
{
    if (glob_matches(pattern.c_str(), path.c_str()))
        return true;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (glob_matches(pattern.c_str(), path.substr(0, slash).c_str()))
            return true;
    return false;
}

// Tree members some pattern reaches inside; and whether one was named
// itself, which takes the whole tree (vrk writes one tree member at most).
std::vector<std::string> trees_reached;
bool whole_tree = false;

bool member_selected(const char *name)
{
    return selected(name) || std::find(trees_reached.begin(), trees_reached.end(), name) != trees_reached.end();
}

bool tree_path_selected(const char *path)
{
    if (whole_tree)
        return true;
    for (const auto &p : selection)
        if (path_matches(p, path))
            return true;
    return false;
}

// Each pattern must match a member the extractor would consider, or a
// path inside a tree member; one line for each that matches none, before
// anything is written.
void check_selection(const std::string &archive, const archive_directory &d, pl_handle h)
{
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, std::vector<tree_item>>> trees;
    for (const auto &e : d.entries)
        if (e.accepted && !e.is_image() && e.is_tree()) {
            tree_walk_result w = walk_tree_member(h, e);
            trees.push_back({e.name, std::move(w.items)});
        }
    for (const auto &p : selection) {
        bool any = false;
        for (const auto &e : d.entries)
            if (e.accepted && !e.is_image()) {
                std::string shown = printable_name(e.name);
                bool named = glob_matches(p.c_str(), e.name.c_str()) || glob_matches(p.c_str(), shown.c_str());
                whole_tree |= named && e.is_tree();
                any = any || named;
            }
        for (const auto &[name, items] : trees)
            for (const auto &i : items)
                if (path_matches(p, i.path) || path_matches(p, printable_name(i.path))) {
                    any = true;
                    if (std::find(trees_reached.begin(), trees_reached.end(), name) == trees_reached.end())
                        trees_reached.push_back(name);
                    break;
                }
        if (!any)
            problems.push_back(message_about(archive, "no member matches '" + p + "'"));
    }
    refuse_if(problems);
}

// The chosen members' bytes on standard output, in archive order, each
// verified as the extractor verifies it while it goes: a member that fails
// has already gone out, so its line comes at its end and the run ends
// with status 1 after the others (unzip -p, tar -O).
int extract_to_stdout(const tool_options &o, const std::string &archive, const archive_directory &d, pl_handle h)
{
    check_engine_start();
    std::vector<const archive_entry *> chosen;
    uint64_t total = 0;
    for (const auto &e : d.entries)
        if (e.accepted && !e.is_image() && selected(e.name)) {
            chosen.push_back(&e);
            total += (uint64_t)e.stored_size;
        }
    // A reader that stops early (`| head`) ends the run as it ends cat,
    // unzip -p and tar -xOf: quietly, by the signal. Nothing is on the
    // disk to clean up, and what went out is all the reader wanted.
    signal(SIGPIPE, SIG_DFL);
    progress_display progress("extracting", total, o.quiet);
    uint64_t done = 0;
    int failed = 0;
    for (size_t i = 0; i < chosen.size(); i++) {
        const archive_entry &e = *chosen[i];
        std::string subject = archive + ": " + printable_name(e.name);
        progress.update(e.name, (int)i + 1, (int)chosen.size(), done);
        done += (uint64_t)e.stored_size;
        // The core writes its "temporary file" here: standard output.
        check_result r = check_member(h, e, 1);
        if (r.outcome != check_outcome::verified || r.early_end)
            progress.finish();
        switch (r.outcome) {
        case check_outcome::verified:
            if (r.early_end) {
                warn(subject, "its data ends early");
                failed++;
            }
            continue;
        case check_outcome::corrupted:
        case check_outcome::unreachable:
            std::cerr << message_about(subject, outcome_words(r, e)) << '\n';
            break;
        case check_outcome::unknown_method:
            std::cerr << message_about(subject, outcome_words(r, e) + "; skipped") << '\n';
            break;
        case check_outcome::unsafe_name:
            std::cerr << message_about(subject, outcome_words(r, e) + "; skipped, as the extractor would") << '\n';
            break;
        case check_outcome::out_of_memory:
            fail(subject, outcome_words(r, e));
        case check_outcome::cannot_write:
            fail("standard output", outcome_words(r, e));
        }
        failed++;
    }
    progress.finish();
    check_standard_output();
    if (failed)
        fail(archive, std::to_string(failed) + (failed == 1 ? " member" : " members") +
                          " failed; what came out of it is not to be trusted");
    return 0;
}

// A member's temporary file that could neither take its name nor be
// removed (its folder made read-only during the run) is the only copy of
// what was extracted of it: the extractor says the name failed and goes
// on, and the tool names the file. One at most is left, since the next
// members find the temporary name taken. It is looked for when the next
// member comes up and when the run ends, which may be inside a signal
// handler: so only lstat and write, with the line made beforehand.
std::string kept_prefix;  // the -C folder and a slash, or ""
char kept_line[pl_path_max * 2 + 160];
size_t kept_length = 0;   // the line for the member now being extracted
bool kept_said = false;

void say_if_kept()
{
    struct stat st;
    if (kept_said || kept_length == 0 || lstat(temp_path, &st) != 0)
        return;
    kept_said = true;
    if (::write(2, kept_line, kept_length) < 0)
        return;  // nowhere to say it
}

bool member_coming(const char *name)
{
    say_if_kept();
    if (!member_selected(name))
        return false;
    std::string line = message_about(kept_prefix + printable_name(name),
                                     "its extracted bytes are kept as " + kept_prefix + temp_path) + "\n";
    kept_length = std::min(line.size(), sizeof kept_line);
    memcpy(kept_line, line.data(), kept_length);
    return true;
}

[[noreturn]] void run_ends(int status)
{
    say_if_kept();
    _exit(status);
}

}  // namespace

// The folder to extract into (subject names it): there, a folder, and one
// we may write in.
static void check_folder(const std::string &directory, const std::string &subject)
{
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        fail(subject, system_reason(errno));
    if (!S_ISDIR(st.st_mode))
        fail(subject, "is " + file_kind(st.st_mode) + ", not a folder to extract into");
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        fail(subject, "cannot extract into it: " + system_reason(errno));
}

// The banner and the question in the tool's words: the files go to the
// folder -C names, which the self-extracting file's text would call the
// current directory. They must outlive the run, which ends the process.
static std::string tool_banner, tool_question;

static void word_the_dialogue(const std::string &archive, const std::string &directory)
{
    const std::string where = directory.empty() ? "the current folder" : "the folder " + printable_name(directory);
    tool_banner = "VRK archive " + printable_name(archive) + "\nUnpacks the files it carries into " + where + ".\n\n";
    tool_question = "\nWARNING:  vrk extracts into " + where +
                    ".\n"
                    "          Existing files with the names of those extracted will be overwritten\n\n"
                    "Continue (y,N) ? ";
}

int run_extract(const tool_options &o, const std::string &archive, const std::string &directory, bool assume_yes,
                const std::vector<std::string> &names, bool to_stdout)
{
    run_shape shape = {};
    if (!to_stdout)
        check_folder(directory.empty() ? "." : directory, directory.empty() ? "the current folder" : directory);
    selection = names;
    if (!names.empty() || to_stdout) {
        pl_handle h = open_archive(archive);
        archive_directory d = read_directory(h);
        if (d.fatal_status != 0) {
            close(h);
            fail(archive, fatal_reason(d));
        }
        check_selection(archive, d, h);
        if (to_stdout)
            return extract_to_stdout(o, archive, d, h);
        close(h);
        if (!names.empty())
            shape.tree_path_wanted = tree_path_selected;
    } else {
        close(open_input_file(archive));
    }
    if (!assume_yes && !isatty(0))
        fail(archive, "no terminal to ask; use -y");

    std::string path = archive;
    if (!directory.empty()) {
        // The engine extracts into the current folder; the archive's name
        // must still lead to it from there.
        if (path[0] != '/') {
            char here[pl_path_max];
            if (!getcwd(here, sizeof here))
                fail(archive, "cannot tell the current folder: " + system_reason(errno));
            path = std::string(here) + "/" + path;
        }
        if (chdir(directory.c_str()) != 0)
            fail(directory, system_reason(errno));
    }
    if (path.size() >= pl_path_max)
        fail(archive, "path too long");

    // With no terminal the corrupted-file question reads its key from
    // whatever standard input is (a pipe, a loop's input): the answer must
    // be no, as in a quiet run, and nothing may be taken from it.
    if (!isatty(0)) {
        int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_input < 0 || dup2(null_input, 0) != 0)
            fail("/dev/null", "cannot be opened");
        close(null_input);
    }
    if (!directory.empty())
        kept_prefix = directory + (directory.back() == '/' ? "" : "/");

    word_the_dialogue(archive, directory);
    std::cout.flush();
    std::cerr.flush();
    pl_set_exit_hook(run_ends);
    shape.terse = o.quiet;
    // A counter rewritten with backspaces is for a terminal, not a log.
    shape.progress = isatty(1);
    shape.banner = tool_banner.c_str();
    shape.question = tool_question.c_str();
    shape.member_wanted = member_coming;
    pl_init();
    extractor_run_shaped(path.c_str(), assume_yes ? answer_yes : answer_ask, &shape);
}
