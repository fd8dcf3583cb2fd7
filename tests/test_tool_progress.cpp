// test_tool_progress.cpp - vrk's progress line: only on a terminal, within a member, a few redraws a second, clipped
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "files.h"
#include "process.h"

namespace {

// Whether a thread of pid is in a write to its standard output or error
// (the terminal).
bool writing_to_the_terminal(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (!d)
        return false;
    bool writing = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(tasks + "/" + e->d_name + "/syscall");
        long number = -1;
        std::string first;
        if (f >> number >> first && number == SYS_write && (first == "0x1" || first == "0x2"))
            writing = true;
    }
    closedir(d);
    return writing;
}

// Run vrk with its standard streams on a terminal of the given width;
// what it showed there. With pause_after_first_line, the run is stopped
// for half a second in the middle of drawing its first line (so in its
// first member), so that the next block it reads is due a redraw. The
// terminal's output is suspended from the start, so that the first write
// to it waits until the test has seen it and stopped the run there:
// stopping once the line had appeared would come too late on a busy
// machine, where the run may be done with the member by then.
std::string on_a_terminal(const std::string &cwd, const std::vector<std::string> &args, unsigned short columns,
                          int *status, bool pause_after_first_line = false)
{
    std::vector<std::string> argv = {"vrk"};
    argv.insert(argv.end(), args.begin(), args.end());
    terminal_child t = start_on_terminal(VRK_TEST_TOOL, argv, cwd, columns, pause_after_first_line);
    if (t.pid < 0) {
        ADD_FAILURE() << "no pty, or its output cannot be suspended";
        return "";
    }
    const pid_t pid = t.pid;
    const int master = t.master, slave = t.slave;
    if (pause_after_first_line) {
        int waited = 0;
        while (!writing_to_the_terminal(pid) && waited < 4000) {
            usleep(5000);
            waited++;
        }
        if (waited == 4000)
            ADD_FAILURE() << "the run never wrote to the terminal";
        kill(pid, SIGSTOP);
        tcflow(slave, TCOON);
        usleep(500000);
        kill(pid, SIGCONT);
    }
    close(slave);
    return read_terminal_until_exit(master, pid, status);
}

// The lines drawn: the text between each "\r" and its "\033[K" (an
// empty one erases the line).
std::vector<std::string> drawn(const std::string &shown)
{
    std::vector<std::string> lines;
    for (size_t at = 0; (at = shown.find('\r', at)) != std::string::npos; at++) {
        size_t end = shown.find("\033[K", at);
        if (end == std::string::npos)
            break;
        if (shown.find('\r', at + 1) < end)
            continue;  // a "\r\n" of a line of text
        lines.push_back(shown.substr(at + 1, end - at - 1));
    }
    return lines;
}

}  // namespace

TEST(tool_progress, only_on_a_terminal_only_when_long_and_not_when_quiet)
{
    scratch_dir dir;
    write_file(dir.at("BIG.BIN"), bytes(9u << 20, 'x'));  // above the 8 MiB at which progress starts
    write_file(dir.at("SMALL.TXT"), to_bytes("small"));
    run_options create;
    create.args = {"create", "--store", "big.vrk", "BIG.BIN", "SMALL.TXT"};
    create.cwd = dir.path;
    ASSERT_EQ(run_program(VRK_TEST_TOOL, create).status, 0);
    struct {
        std::vector<std::string> args;
        std::string first;  // the first line drawn; "" when nothing may be
    } cases[] = {
        {{"create", "--store", "out.vrk", "BIG.BIN", "SMALL.TXT"},
         "vrk: adding   0%  BIG.BIN      (1 of 2)  0.0 of 9.0 MiB"},
        {{"sfx", "out.sfx", "BIG.BIN"}, "vrk: adding   0%  BIG.BIN      (1 of 1)  0.0 of 9.0 MiB"},
        {{"test", "big.vrk"}, "vrk: testing   0%  BIG.BIN      (1 of 2)  0.0 of 9.0 MiB"},
        {{"extract", "--stdout", "big.vrk", "-q"}, ""},
        {{"create", "--store", "-q", "out.vrk", "BIG.BIN", "SMALL.TXT"}, ""},
        {{"create", "--store", "out.vrk", "SMALL.TXT"}, ""},
    };
    for (const auto &c : cases) {
        int status = -1;
        std::string shown = on_a_terminal(dir.path, c.args, 100, &status);
        EXPECT_EQ(status, 0) << shown;
        std::vector<std::string> lines = drawn(shown);
        if (c.first.empty()) {
            EXPECT_EQ(lines.size(), 0u) << c.args[0] << ": " << shown;
        } else {
            ASSERT_FALSE(lines.empty()) << c.args[0];
            EXPECT_EQ(lines[0], c.first);
            EXPECT_EQ(lines.back(), "") << "erased at the end";
        }
        // Never on a pipe.
        run_options o;
        o.args = c.args;
        o.cwd = dir.path;
        run_result r = run_program(VRK_TEST_TOOL, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

// Regression: the line moved only between members, so one long member
// showed 0% until its end; and it ran past a narrow terminal's edge.
TEST(tool_progress, moves_within_a_member_clipped_to_the_width)
{
    scratch_dir dir;
    int fd = open(dir.at("HUGE.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(ftruncate(fd, (off_t)64 << 20), 0);  // sparse
    close(fd);
    run_options o;
    o.args = {"create", "--store", "huge.vrk", "HUGE.BIN"};
    o.cwd = dir.path;
    ASSERT_EQ(run_program(VRK_TEST_TOOL, o).status, 0);
    for (const char *command : {"test", "extract"}) {
        std::vector<std::string> args = {command, "huge.vrk"};
        if (std::string(command) == "extract")
            args = {"extract", "--stdout", "huge.vrk", "HUGE.BIN"};
        int status = -1;
        const unsigned short columns = 44;
        std::string shown = on_a_terminal(dir.path, args, columns, &status, true);
        EXPECT_EQ(status, 0);
        std::vector<std::string> lines = drawn(shown);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "") << "erased at the end";
        lines.pop_back();
        // One member: every draw after the first came from within it.
        ASSERT_GE(lines.size(), 2u) << command << ": a redraw within the member after the pause";
        for (const auto &l : lines)
            EXPECT_LT(l.size(), columns) << command << ": " << l;
        std::string verb = std::string("vrk: ") + (std::string(command) == "test" ? "testing" : "extracting");
        EXPECT_EQ(lines[0], (verb + "   0%  HUGE.BIN     (1 of 1)  0.0 of 64.0 MiB").substr(0, columns - 1));
    }
}

// Compressing a member takes the longest: the line moves while the
// compressor reads it, in this process (-j1) or in a worker (-j2).
TEST(tool_progress, moves_while_a_member_is_compressed)
{
    scratch_dir dir;
    std::string text;
    for (uint64_t i = 0; text.size() < (24u << 20); i++)
        text += "line " + std::to_string(i * 7919 % 100003) + " of a text that compresses well\n";
    write_file(dir.at("TEXT.TXT"), text);
    write_file(dir.at("SMALL.TXT"), std::string("small"));
    for (const char *jobs : {"-j1", "-j2"}) {
        int status = -1;
        std::string shown = on_a_terminal(dir.path, {"create", jobs, "out.vrk", "TEXT.TXT", "SMALL.TXT"}, 80, &status,
                                          true);
        EXPECT_EQ(status, 0) << shown;
        std::vector<std::string> lines = drawn(shown);
        ASSERT_GE(lines.size(), 3u) << jobs << ": " << shown;
        EXPECT_EQ(lines[0], "vrk: adding   0%  TEXT.TXT     (1 of 2)  0.0 of 24.0 MiB") << jobs;
        // Every draw after the first while the first member was on came from within it.
        EXPECT_NE(lines[1].find("(1 of 2)"), std::string::npos) << jobs << ": " << lines[1];
    }
}

