// test_signal.cpp - every terminating signal at many instants of a run, and at a terminal: status 1 and nothing half-done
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
// The signal turns through every signal the extractor handles (the
// console's, the user signals, the timers, SIGXCPU, SIGIO, SIGPWR, the
// real-time ones) from one instant to the next. VRK_SIGNAL_INSTANTS=N sets N instants per member (default 10)
// besides the prompt and the whole file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>

#include "files.h"
#include "layout.h"
#include "process.h"

namespace {

// A smaller member where AddressSanitizer slows every byte (gcc and clang
// tell of it in their own ways).
#if defined(__SANITIZE_ADDRESS__)
#define VRK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRK_TEST_ASAN 1
#endif
#endif
#ifdef VRK_TEST_ASAN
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
            if (!is_temp_name(e->d_name))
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

// Every signal whose default ends a program, but the faults' and SIGPIPE
// and SIGXFSZ (which the extractor ignores). The lowest real-time signals
// are left out: musl keeps 32 to 34 for itself and glibc 32 and 33, so
// these are no signals that a program can catch (nor that anyone sends).
const std::vector<int> &break_signals()
{
    static const std::vector<int> list = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,  SIGUSR2,  SIGALRM, SIGVTALRM,
                                          SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGRTMIN + 1, SIGRTMAX};
    return list;
}

std::string write_sfx_of(const bytes &image, const scratch_dir &dir, const std::vector<member_data> &members,
                         const std::string &name)
{
    std::string path = dir.at(name);
    write_file(path, build_archive(image, "VRKSFX", 1700000000, members, 1700000000), 0755);
    return path;
}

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
                const int sig = break_signals()[(size_t)(k + 1 + (kind == "stored" ? 0 : n + 2)) %
                                                break_signals().size()];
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

namespace {

// Wait on the pty until text has appeared and the terminal is in the key
// read's mode (no line mode); now gets that mode. False when the program
// closed the terminal or 20 seconds passed.
bool wait_for_key_read(int master, std::string &seen, const std::string &text, struct termios &now)
{
    for (int waited = 0; waited < 2000; waited++) {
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
    return false;
}

// Read what the pty still has to show once the program has ended.
void drain_pty(int master, std::string &seen)
{
    struct pollfd p = {master, POLLIN, 0};
    char buf[4096];
    ssize_t n;
    while (poll(&p, 1, 100) > 0 && (n = read(master, buf, sizeof buf)) > 0)
        seen.append(buf, (size_t)n);
}

// Whatever input the terminal still holds for the next reader (the shell).
std::string left_in_terminal(int slave)
{
    struct termios t;
    tcgetattr(slave, &t);
    t.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &t);
    std::string left;
    char buf[256];
    ssize_t n;
    while ((n = read(slave, buf, sizeof buf)) > 0)
        left.append(buf, (size_t)n);
    return left;
}

// The program on a new pty as its controlling terminal, in dir; the test
// keeps the slave side open to look at the terminal's input afterwards.
struct pty_run {
    int master = -1, slave = -1;
    pid_t pid = -1;
    struct termios before = {};  // the terminal's mode before the program ran
    ~pty_run()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
};

void start_on_pty(pty_run &r, const std::string &sfx, const std::string &dir)
{
    terminal_child t = start_on_terminal(sfx, {sfx}, dir);
    r.master = t.master;
    r.slave = t.slave;
    r.before = t.before;
    r.pid = t.pid;
    ASSERT_GE(r.pid, 0);
}

int wait_status(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

}  // namespace

// On a terminal a key read switches echo and line mode off; an interrupt
// while it waits (Ctrl-C typed, or any handled signal from outside) ends
// the run with status 1 and the terminal's mode as it was before. Both key
// reads: the prompt, and the corrupted-file question, during which the
// member's temporary file exists (it must go, and the old file stay).
// Before the extractor handled SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF and SIGXCPU, these ended it with the terminal left without echo
// and the temporary file left behind.
TEST(signal, interrupt_at_a_terminal_key_read_restores_the_terminal)
{
    scratch_dir programs;
    member_data bad = stored_member("A.TXT", to_bytes("new content\n"));
    bad.entry.crc ^= 1;
    std::vector<int> ways = {0};  // 0: Ctrl-C typed
    for (int sig : break_signals())
        if (sig != SIGINT)
            ways.push_back(sig);
    int runs = 0;
    for (const image_kind &image : extractor_images()) {
        std::string good_sfx = write_sfx_of(image.image, programs, {stored_member("A.TXT", to_bytes("a\n"))},
                                            std::string("good-") + image.what);
        std::string bad_sfx = write_sfx_of(image.image, programs, {bad}, std::string("bad-") + image.what);
        for (bool question : {false, true}) {
            for (int how : ways) {
                SCOPED_TRACE(std::string(image.what) + (question ? ", corrupted-file question, " : ", prompt, ") +
                             (how == 0 ? "Ctrl-C typed" : "signal " + std::to_string(how)));
                scratch_dir dir;
                if (question)
                    write_file(dir.at("A.TXT"), old_content);
                pty_run r;
                start_on_pty(r, question ? bad_sfx : good_sfx, dir.path);
                const struct termios &before = r.before;
                struct termios now;
                ASSERT_TRUE(before.c_lflag & ICANON);
                ASSERT_TRUE(before.c_lflag & ECHO);
                std::string seen;
                ASSERT_TRUE(wait_for_key_read(r.master, seen, "Continue (y,N) ? ", now)) << seen;
                if (question) {
                    ASSERT_EQ(write(r.master, "y", 1), 1);
                    ASSERT_TRUE(wait_for_key_read(r.master, seen, "overwrite existing file (y/N) ? ", now)) << seen;
                }
                EXPECT_FALSE(now.c_lflag & ECHO);
                if (how == 0)
                    ASSERT_EQ(write(r.master, "\x03", 1), 1);
                else
                    kill(r.pid, how);
                EXPECT_EQ(wait_status(r.pid), 1);
                runs++;
                struct termios after;
                ASSERT_EQ(tcgetattr(r.master, &after), 0);
                EXPECT_EQ(after.c_lflag, before.c_lflag);
                if (question) {
                    EXPECT_EQ(dir.names(), std::vector<std::string>{"A.TXT"});
                    EXPECT_EQ(read_file(dir.at("A.TXT")), old_content);
                } else {
                    EXPECT_TRUE(dir.names().empty());
                }
            }
        }
    }
    printf("signal: %d interrupts at a terminal key read\n", runs);
}

// The key is one key: what was typed with it or after it (the "es" of
// "yes", the rest of an arrow key's escape sequence) is discarded, so that
// it never reaches the shell once the program ends. Before, typing "yes"
// at the prompt left "es" for the shell to run.
TEST(signal, keys_typed_after_the_answer_are_discarded)
{
    scratch_dir programs;
    member_data bad = stored_member("A.TXT", to_bytes("new content\n"));
    bad.entry.crc ^= 1;
    const bytes good_content = to_bytes("a\n");
    struct row {
        const char *what;
        bool question;      // the corrupted-file question over an existing A.TXT
        std::string typed;  // at the prompt (and at the question: "y" first)
        int status;
        std::vector<std::string> files;
        bytes content;      // of A.TXT afterwards
    };
    const row rows[] = {
        {"yes at the prompt", false, "yes\n", 0, {"A.TXT"}, good_content},
        {"an arrow key at the prompt", false, "\x1b[A", 0, {}, {}},
        {"no, then more", false, "nothing\n", 0, {}, {}},
        {"Yes at the question", true, "Yes\n", 43, {"A.TXT"}, to_bytes("new content\n")},
        {"an arrow key at the question", true, "\x1b[B", 43, {"A.TXT"}, old_content},
    };
    for (const image_kind &image : extractor_images()) {
        std::string good_sfx = write_sfx_of(image.image, programs, {stored_member("A.TXT", good_content)},
                                            std::string("good-") + image.what);
        std::string bad_sfx = write_sfx_of(image.image, programs, {bad}, std::string("bad-") + image.what);
        for (const row &c : rows) {
            SCOPED_TRACE(std::string(image.what) + ", " + c.what);
            scratch_dir dir;
            if (c.question)
                write_file(dir.at("A.TXT"), old_content);
            pty_run r;
            start_on_pty(r, c.question ? bad_sfx : good_sfx, dir.path);
            struct termios now;
            std::string seen;
            ASSERT_TRUE(wait_for_key_read(r.master, seen, "Continue (y,N) ? ", now)) << seen;
            if (c.question) {
                ASSERT_EQ(write(r.master, "y", 1), 1);
                ASSERT_TRUE(wait_for_key_read(r.master, seen, "overwrite existing file (y/N) ? ", now)) << seen;
            }
            ASSERT_EQ(write(r.master, c.typed.data(), c.typed.size()), (ssize_t)c.typed.size());
            EXPECT_EQ(wait_status(r.pid), c.status);
            drain_pty(r.master, seen);
            EXPECT_EQ(left_in_terminal(r.slave), "");
            EXPECT_EQ(dir.names(), c.files);
            if (!c.files.empty()) {
                EXPECT_EQ(read_file(dir.at("A.TXT")), c.content);
            }
        }
    }
}

// A stop at the prompt (Ctrl-Z typed, or SIGSTOP from outside) and fg: the
// prompt still takes one key without echo. The test plays the shell: a
// session leader on the pty that runs the program as a job in its own
// process group, puts its own terminal mode back when the job stops (as
// shells do), and on the test's word gives the job the terminal again and
// continues it. Before, the key then echoed and waited for Enter.
TEST(signal, a_stop_and_fg_at_the_prompt_keeps_the_one_key_mode)
{
    scratch_dir programs;
    for (const image_kind &image : extractor_images()) {
        std::string sfx = write_sfx_of(image.image, programs, {stored_member("A.TXT", to_bytes("a\n"))},
                                       std::string("sfx-") + image.what);
        for (bool typed : {true, false}) {
            SCOPED_TRACE(std::string(image.what) + (typed ? ", Ctrl-Z typed" : ", SIGSTOP sent"));
            scratch_dir dir;
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            int report[2], command[2];
            ASSERT_EQ(pipe(report), 0);
            ASSERT_EQ(pipe(command), 0);
            pid_t shell = fork();
            ASSERT_GE(shell, 0);
            if (shell == 0) {
                close(report[0]);
                close(command[1]);
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                signal(SIGTTOU, SIG_IGN);
                struct termios shell_mode;
                tcgetattr(slave, &shell_mode);
                pid_t job = fork();
                if (job == 0) {
                    setpgid(0, 0);
                    tcsetpgrp(slave, getpid());
                    signal(SIGTTOU, SIG_DFL);
                    dup2(slave, 0);
                    dup2(slave, 1);
                    dup2(slave, 2);
                    if (chdir(dir.path.c_str()) != 0)
                        _exit(127);
                    execl(sfx.c_str(), sfx.c_str(), (char *)nullptr);
                    _exit(127);
                }
                setpgid(job, job);
                tcsetpgrp(slave, job);
                if (write(report[1], &job, sizeof job) != sizeof job)
                    _exit(1);
                for (;;) {
                    int st = 0;
                    if (waitpid(job, &st, WUNTRACED) != job)
                        _exit(1);
                    if (WIFSTOPPED(st)) {
                        tcsetpgrp(slave, getpid());
                        tcsetattr(slave, TCSANOW, &shell_mode);
                        char c = 'S';
                        if (write(report[1], &c, 1) != 1 || read(command[0], &c, 1) != 1)
                            _exit(1);
                        tcsetpgrp(slave, job);  // fg
                        kill(-job, SIGCONT);
                        continue;
                    }
                    char c = WIFEXITED(st) ? (char)WEXITSTATUS(st) : (char)-1;
                    if (write(report[1], &c, 1) != 1)
                        _exit(1);
                    _exit(0);
                }
            }
            close(report[1]);
            close(command[0]);
            auto next_report = [&](char &c) {
                struct pollfd p = {report[0], POLLIN, 0};
                return poll(&p, 1, 20000) > 0 && read(report[0], &c, 1) == 1;
            };
            pid_t job = -1;
            ASSERT_EQ(read(report[0], &job, sizeof job), (ssize_t)sizeof job);
            // Whatever fails below, neither the job nor its shell outlives the case.
            struct ender {
                pid_t job, shell;
                ~ender()
                {
                    kill(job, SIGKILL);
                    kill(shell, SIGKILL);
                    waitpid(shell, nullptr, 0);
                }
            } end_both{job, shell};
            std::string seen;
            struct termios now;
            ASSERT_TRUE(wait_for_key_read(master, seen, "Continue (y,N) ? ", now)) << seen;
            if (typed)
                ASSERT_EQ(write(master, "\x1a", 1), 1);
            else
                kill(job, SIGSTOP);
            char c = 0;
            ASSERT_TRUE(next_report(c));
            EXPECT_EQ(c, 'S');
            ASSERT_EQ(tcgetattr(master, &now), 0);
            EXPECT_TRUE(now.c_lflag & ICANON);  // the shell's mode while stopped
            ASSERT_EQ(write(command[1], "F", 1), 1);
            EXPECT_TRUE(wait_for_key_read(master, seen, "Continue (y,N) ? ", now)) << "no one-key mode after fg";
            EXPECT_FALSE(now.c_lflag & ECHO);
            ASSERT_EQ(write(master, "y", 1), 1);
            ASSERT_TRUE(next_report(c));
            EXPECT_EQ(c, 0);
            drain_pty(master, seen);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"A.TXT"});
            EXPECT_NE(seen.find("Verified."), std::string::npos) << seen;
            close(report[0]);
            close(command[1]);
            close(master);
            close(slave);
        }
    }
}
