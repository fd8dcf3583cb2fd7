// test_signal.cpp - SIGINT, SIGTERM and SIGHUP at many instants of a run: status 1 and nothing half-done
//
// A large member (32 MiB, stored and compressed; 8 MiB in sanitizer builds,
// whose extractor is many times slower) is extracted over an
// existing file of its name, and a signal is sent at instants spread over
// the extraction: at the prompt, as soon as the temporary file appears,
// whenever it has reached k/N of the member's length, and once it is whole
// (during verification, the rename or the time stamp, or after). The instant is picked
// by watching the temporary file grow, not by a clock, and the checks do
// not depend on when the signal landed: the run ends with status 1 (or 0 if
// it finished first), never by the signal itself; no temporary file is
// left; the existing file holds its old content or the whole new one.
// At the prompt on a terminal (a pty) the terminal's mode comes back.
//
// The signal turns between SIGINT, SIGTERM and SIGHUP from one instant to
// the next. VRK_SIGNAL_INSTANTS=N sets N instants per member (default 10)
// besides the prompt and the whole file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>

#include "files.h"
#include "process.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
const size_t big_length = 8u << 20;
#else
const size_t big_length = 32u << 20;
#endif
const bytes old_content = to_bytes("the old file: an interrupted run must leave it whole\n");

const bytes &big_content()
{
    static const bytes content = [] {
        static const char *words[] = {"north ", "south ", "east ", "west ", "up ", "down ", "in ", "out "};
        bytes out;
        out.reserve(big_length + 16);
        uint32_t x = 987654321;
        while (out.size() < big_length) {
            x = x * 1664525u + 1013904223u;
            const char *w = words[(x >> 16) % 8];
            out.insert(out.end(), w, w + strlen(w));
            if ((x >> 9) % 11 == 0)
                out.push_back((uint8_t)('A' + (x >> 22) % 26));
            if ((x >> 5) % 13 == 0)
                out.push_back('\n');
        }
        out.resize(big_length);
        return out;
    }();
    return content;
}


// Size of the temporary file, -1 while there is none.
long temp_size(const std::string &dir)
{
    long size = -1;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (strncmp(e->d_name, "$X", 2) != 0)
                continue;
            struct stat st;
            if (stat((dir + "/" + e->d_name).c_str(), &st) == 0)
                size = (long)st.st_size;
        }
        closedir(d);
    }
    return size;
}

bool still_running(pid_t pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Read what is there without blocking, so that the child never waits on a full pipe.
void drain(int fd, std::string &into)
{
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        into.append(buf, (size_t)n);
}

void set_blocking(int fd, bool blocking)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

struct signal_run {
    int status = -1;
    int signal = 0;
    std::string state;  // "old", "new" or "other": the existing file afterwards
    bool temp_left = false;
    std::vector<std::string> names;
};

// Start the extractor in dir over the existing DATA.TXT; at_prompt: signal it
// while it waits at the prompt; else answer "y" and signal it once the
// temporary file holds threshold bytes (-1: as soon as it exists).
signal_run interrupt_run(const std::string &sfx, int sig, bool at_prompt, long threshold)
{
    scratch_dir dir;
    write_file(dir.at("DATA.TXT"), old_content);
    run_options o;
    o.cwd = dir.path;
    child_process child = spawn_program(sfx, o);
    set_blocking(child.out_fd, false);
    set_blocking(child.err_fd, false);
    std::string out, err;
    if (at_prompt) {
        while (still_running(child.pid) && out.find("Continue (y,N) ? ") == std::string::npos) {
            drain(child.out_fd, out);
            usleep(200);
        }
    } else {
        EXPECT_EQ(write(child.in_fd, "y", 1), 1);
        close(child.in_fd);
        child.in_fd = -1;
        while (still_running(child.pid)) {
            drain(child.out_fd, out);
            drain(child.err_fd, err);
            long size = temp_size(dir.path);
            if (size >= 0 && size >= threshold)
                break;
            usleep(100);
        }
    }
    kill(child.pid, sig);
    set_blocking(child.out_fd, true);
    set_blocking(child.err_fd, true);
    run_result r = finish_program(child, "");
    signal_run s;
    s.status = r.status;
    s.signal = r.signal;
    bytes now = read_file(dir.at("DATA.TXT"));
    s.state = now == old_content ? "old" : now == big_content() ? "new" : "other";
    s.temp_left = temp_size(dir.path) >= 0;
    s.names = dir.names();
    return s;
}

const int break_signals[] = {SIGINT, SIGTERM, SIGHUP};

int instants()
{
    const char *n = getenv("VRK_SIGNAL_INSTANTS");
    return n && atoi(n) > 0 ? atoi(n) : 10;
}

}  // namespace

TEST(signal, interrupts_spread_over_a_large_member)
{
    scratch_dir programs;
    const bytes &content = big_content();
    std::vector<std::pair<std::string, std::string>> sfxs = {
        {"stored", write_sfx(programs, {stored_member("DATA.TXT", content)}, "stored.sfx")},
        {"compressed", write_sfx(programs, {compressed_member("DATA.TXT", content)}, "packed.sfx")}};
    const int n = instants();
    std::map<std::string, int> seen;
    int interrupted = 0, runs = 0;
    for (const auto &[kind, sfx] : sfxs) {
        for (int k = -1; k <= n; k++) {
            {
                const int sig = break_signals[(k + 1) % 3];
                bool at_prompt = k == -1;
                long threshold = at_prompt ? 0 : k == 0 ? -1 : (long)(big_length * (size_t)k / (size_t)n);
                SCOPED_TRACE(kind + ", signal " + std::to_string(sig) +
                             (at_prompt ? ", at the prompt" : ", at " + std::to_string(threshold) + " bytes"));
                signal_run s = interrupt_run(sfx, sig, at_prompt, threshold);
                runs++;
                seen[std::to_string(s.status) + " " + s.state]++;
                EXPECT_EQ(s.signal, 0) << "ended by the signal itself";
                EXPECT_FALSE(s.temp_left);
                EXPECT_EQ(s.names, std::vector<std::string>{"DATA.TXT"});
                if (s.status == 1) {
                    interrupted++;
                    EXPECT_TRUE(s.state == "old" || s.state == "new") << s.state;
                    if (at_prompt) {
                        EXPECT_EQ(s.state, "old");
                    }
                } else {
                    // Finished before the signal came: the whole member is there.
                    EXPECT_EQ(s.status, 0);
                    EXPECT_EQ(s.state, "new");
                }
            }
        }
    }
    std::string counts;
    for (const auto &[what, count] : seen)
        counts += " [" + what + "]:" + std::to_string(count);
    printf("signal: %d runs, %d interrupted; outcomes%s\n", runs, interrupted, counts.c_str());
    // Each prompt run at least is certain to be interrupted.
    EXPECT_GE(interrupted, 2);
}

// Wait on the pty until text has appeared and the terminal is in the key
// read's mode (no line mode); now gets that mode.
bool wait_for_key_read(int master, std::string &seen, const std::string &text, struct termios &now)
{
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, (size_t)n);
        }
        if (seen.find(text) != std::string::npos && tcgetattr(master, &now) == 0 && !(now.c_lflag & ICANON))
            return true;
    }
}

// On a terminal a key read switches echo and line mode off; an interrupt
// while it waits (Ctrl-C typed, or SIGTERM, SIGHUP from outside) ends the
// run with status 1 and the terminal's mode as it was before. Both key
// reads: the prompt, and the corrupted-file question, during which the
// member's temporary file exists (it must go, and the old file stay).
TEST(signal, interrupt_at_a_terminal_key_read_restores_the_terminal)
{
    scratch_dir programs;
    member_data bad = stored_member("A.TXT", to_bytes("new content\n"));
    bad.entry.crc ^= 1;
    std::string good_sfx = write_sfx(programs, {stored_member("A.TXT", to_bytes("a\n"))}, "good.sfx");
    std::string bad_sfx = write_sfx(programs, {bad}, "bad.sfx");
    for (bool question : {false, true}) {
        for (int how : {0, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(question ? "corrupted-file question, " : "prompt, ") +
                         (how == 0 ? "Ctrl-C typed" : "signal " + std::to_string(how)));
            scratch_dir dir;
            if (question)
                write_file(dir.at("A.TXT"), old_content);
            const std::string &sfx = question ? bad_sfx : good_sfx;
            int master = -1;
            pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (chdir(dir.path.c_str()) != 0)
                    _exit(127);
                execl(sfx.c_str(), sfx.c_str(), (char *)nullptr);
                _exit(127);
            }
            struct termios before, now;
            ASSERT_EQ(tcgetattr(master, &before), 0);
            ASSERT_TRUE(before.c_lflag & ICANON);
            ASSERT_TRUE(before.c_lflag & ECHO);
            std::string seen;
            ASSERT_TRUE(wait_for_key_read(master, seen, "Continue (y,N) ? ", now)) << seen;
            if (question) {
                ASSERT_EQ(write(master, "y", 1), 1);
                ASSERT_TRUE(wait_for_key_read(master, seen, "overwrite existing file (y/N) ? ", now)) << seen;
            }
            EXPECT_FALSE(now.c_lflag & ECHO);
            if (how == 0)
                ASSERT_EQ(write(master, "\x03", 1), 1);
            else
                kill(pid, how);
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "status word " << st;
            struct termios after;
            ASSERT_EQ(tcgetattr(master, &after), 0);
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            close(master);
            if (question) {
                EXPECT_EQ(dir.names(), std::vector<std::string>{"A.TXT"});
                EXPECT_EQ(read_file(dir.at("A.TXT")), old_content);
            } else {
                EXPECT_TRUE(dir.names().empty());
            }
        }
    }
}
