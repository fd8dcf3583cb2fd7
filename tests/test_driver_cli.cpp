// test_driver_cli.cpp - the built extractor from outside: quiet mode, the dialogue, exit statuses, interrupts
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include "driver.h"
#include "driver_harness.h"

namespace {

std::vector<member_data> two_members()
{
    return {stored_member("one.txt", to_bytes("first\n")), stored_member("two.txt", to_bytes("second\n"))};
}

const std::string both_verified = verified("one.txt") + verified("two.txt");

}  // namespace

// Every case answers "n" on standard input: a quiet run must extract all the
// same (it reads no key), a normal run must decline.
TEST(driver_cli, quiet_mode_is_the_first_character_of_the_first_argument)
{
    struct row {
        std::vector<std::string> args;
        bool quiet;
    };
    const row rows[] = {
        {{}, false},
        {{"!"}, true},
        {{"!anything"}, true},
        {{"!", "more"}, true},
        {{"-!"}, false},
        {{"x!"}, false},
        {{""}, false},
        {{"a", "!"}, false},
    };
    for (const row &c : rows) {
        std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        scratch_dir dir;
        std::string sfx = write_sfx(dir, two_members());
        run_options o;
        o.cwd = dir.path;
        o.args = c.args;
        o.input = "n";
        run_result r = run_program(sfx, o);
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.err, banner_text) << label;
        EXPECT_EQ(r.out, c.quiet ? "" : said_no) << label;
        EXPECT_EQ(file_exists(dir.at("one.txt")), c.quiet) << label;
        EXPECT_EQ(file_exists(dir.at("two.txt")), c.quiet) << label;
    }
}

TEST(driver_cli, dialogue_takes_only_y_or_Y_as_yes)
{
    struct row {
        std::string input;
        bool yes;
    };
    const row rows[] = {
        {"y", true},     {"Y", true},    {"n", false}, {"N", false},
        {"\n", false},   {"", false},    // Enter; end of input
        {"\x1b", false}, {"ny", false},  // Escape; only the first key counts
    };
    for (const row &c : rows) {
        scratch_dir dir;
        std::string sfx = write_sfx(dir, two_members());
        run_options o;
        o.cwd = dir.path;
        o.input = c.input;
        run_result r = run_program(sfx, o);
        EXPECT_EQ(r.status, 0) << "input " << testing::PrintToString(c.input);
        EXPECT_EQ(r.err, banner_text);
        EXPECT_EQ(r.out, c.yes ? said_yes + both_verified : said_no) << testing::PrintToString(c.input);
        EXPECT_EQ(dir.names().size(), c.yes ? 3u : 1u) << testing::PrintToString(c.input);
    }
}

TEST(driver_cli, dialogue_with_standard_input_closed_declines)
{
    scratch_dir dir;
    std::string sfx = write_sfx(dir, two_members());
    run_options o;
    o.cwd = dir.path;
    o.stdin_closed = true;
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, said_no);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"test.sfx"});
}

TEST(driver_cli, exit_status_from_tallies)
{
    struct row {
        int16_t errors, warnings;
        int status;
    };
    const row rows[] = {
        {0, 0, 0},    {41, 0, 41},  {43, 0, 43},  {79, 0, 79},  {82, 0, 2},   {86, 0, 2},
        {0, 66, 66},  {0, 72, 72},  {0, 79, 79},  {0, 80, 3},   {0, 142, 3},  {43, 71, 43},
        {86, 500, 2}, {41, 30000, 41},
        // Signed 16-bit sums: a tally that wrapped negative is not above 79.
        {-32768, 0, -32768}, {0, -100, -100},
    };
    for (const row &c : rows)
        EXPECT_EQ(exit_status_from_tallies(c.errors, c.warnings), c.status) << c.errors << " " << c.warnings;
}

// Statuses that only a whole run shows: the tallies of real members.
TEST(driver_cli, member_errors_and_warnings_set_the_status)
{
    auto bad_crc = [](const std::string &name) {
        member_data m = stored_member(name, to_bytes("data"));
        m.entry.crc ^= 1;
        return m;
    };
    auto unknown = [](const std::string &name, uint8_t method) {
        member_data m = stored_member(name, to_bytes("data"));
        m.entry.method = method;
        return m;
    };
    struct row {
        const char *what;
        std::vector<member_data> members;
        std::string out, err;
        int status;
    };
    const std::string unknown_text = "\b\b\b\bUNKNOWN compression method ... Skipping\n";
    const row rows[] = {
        {"two errors", {bad_crc("a.txt"), bad_crc("b.txt")},
         said_yes + extracting("a.txt") + extracting("b.txt"),
         banner_text + corrupted("a.txt", "CRC error") + corrupted("b.txt", "CRC error"), 2},
        {"two warnings", {unknown("a.txt", 0), unknown("b.txt", 3)},
         said_yes + extracting("a.txt") + unknown_text + extracting("b.txt") + unknown_text, banner_text, 3},
        {"an error outranks warnings", {unknown("a.txt", 0), bad_crc("b.txt"), unknown("c.txt", 15)},
         said_yes + extracting("a.txt") + unknown_text + extracting("b.txt") + extracting("c.txt") + unknown_text,
         banner_text + corrupted("b.txt", "CRC error"), 43},
        {"one warning", {unknown("a.txt", 4)}, said_yes + extracting("a.txt") + unknown_text, banner_text, 66},
    };
    for (const row &c : rows) {
        scratch_dir dir;
        std::string sfx = write_sfx(dir, c.members);
        run_options o;
        o.cwd = dir.path;
        o.input = "y";
        run_result r = run_program(sfx, o);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// Self-extractors that open their first command word fail when PATH found
// them; this one opens the file the system started.
TEST(driver_cli, started_through_path_it_finds_itself)
{
    scratch_dir bin, work;
    write_sfx(bin, two_members(), "unpackme");
    run_options o;
    o.cwd = work.path;
    o.search_path = true;
    o.argv0 = "unpackme";
    o.env = {"PATH=" + bin.path};
    o.input = "y";
    run_result r = run_program("unpackme", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, said_yes + both_verified);
    EXPECT_EQ(read_file(work.at("two.txt")), to_bytes("second\n"));
}

// The stub that ships is a separate static build: one run shows that it
// speaks the same texts.
TEST(driver_cli, shipped_static_stub_extracts)
{
    scratch_dir dir;
    std::vector<member_data> members = two_members();
    std::string sfx = dir.at("static.sfx");
    write_file(sfx, build_archive(read_file(static_stub_path()), "VRKSFX", 1700000000, members, 1700000000), 0755);
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner_text);
    EXPECT_EQ(r.out, said_yes + both_verified);
    EXPECT_EQ(read_file(dir.at("one.txt")), to_bytes("first\n"));

    o.args = {"!"};
    scratch_dir quiet_dir;
    o.cwd = quiet_dir.path;
    r = run_program(sfx, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, banner_text);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(quiet_dir.at("two.txt")));
}

namespace {

// Read from fd until text has arrived (or the stream ends); returns all read.
std::string read_until(int fd, const std::string &text)
{
    std::string got;
    char buf[4096];
    while (got.find(text) == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    return got;
}

}  // namespace

TEST(driver_cli, interrupt_while_the_prompt_waits_ends_with_1)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        scratch_dir dir;
        std::string sfx = write_sfx(dir, two_members());
        run_options o;
        o.cwd = dir.path;
        child_process c = spawn_program(sfx, o);
        std::string out = read_until(c.out_fd, "Continue (y,N) ? ");
        ASSERT_EQ(out, prompt_text) << sig;
        kill(c.pid, sig);
        // Standard input stays open: only the signal can end the wait.
        int in = c.in_fd;
        c.in_fd = -1;
        run_result r = finish_program(c);
        close(in);
        EXPECT_EQ(r.status, 1) << sig;
        EXPECT_EQ(r.out, "") << sig;
        EXPECT_EQ(r.err, banner_text) << sig;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"test.sfx"}) << sig;
    }
}

namespace {

struct pty_run {
    pid_t pid = -1;
    int master = -1;
    tcflag_t before = 0;  // the terminal's mode before the program ran
};

// The terminal's first mode is read before the fork: read after it, a
// quick child may already have switched it to the key read's mode.
pty_run start_on_pty(const std::string &sfx, const std::string &cwd)
{
    terminal_child t = start_on_terminal(sfx, {sfx}, cwd);
    pty_run p;
    p.pid = t.pid;
    p.master = t.master;
    p.before = t.before.c_lflag;
    if (t.slave >= 0)
        close(t.slave);
    return p;
}

int wait_status(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// On a terminal the key is read without echo and with signals on; Ctrl-C
// then ends the run with 1, and the terminal gets its mode back.
TEST(driver_cli, ctrl_c_on_a_terminal_restores_its_mode)
{
    // Both builds: terminal handling is the C library's, and the shipped
    // stub has another one.
    for (bool shipped : {false, true}) {
        scratch_dir dir;
        std::string sfx = dir.at("test.sfx");
        const bytes image = shipped ? read_file(static_stub_path()) : extractor_image();
        write_file(sfx, build_archive(image, "VRKSFX", 1700000000, two_members(), 1700000000), 0755);
        pty_run p = start_on_pty(sfx, dir.path);
        ASSERT_GT(p.pid, 0);
        tcflag_t before = p.before;
        ASSERT_TRUE(before & ICANON);
        ASSERT_TRUE(before & ECHO);
        std::string shown = read_until(p.master, "Continue (y,N) ? ");
        ASSERT_NE(shown.find("Continue (y,N) ? "), std::string::npos) << shown;
        ASSERT_TRUE(wait_for_key_mode(p.master)) << shipped;
        EXPECT_TRUE(terminal_local_flags(p.master) & ISIG) << shipped;
        ASSERT_EQ(write(p.master, "\x03", 1), 1);  // Ctrl-C through the line discipline
        EXPECT_EQ(wait_status(p.pid), 1) << shipped;
        tcflag_t after = terminal_local_flags(p.master);
        EXPECT_EQ(after & (ICANON | ECHO | ISIG), before & (ICANON | ECHO | ISIG)) << shipped;
        close(p.master);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"test.sfx"}) << shipped;
    }
}

TEST(driver_cli, key_on_a_terminal_is_not_echoed)
{
    scratch_dir dir;
    std::string sfx = write_sfx(dir, two_members());
    pty_run p = start_on_pty(sfx, dir.path);
    ASSERT_GT(p.pid, 0);
    tcflag_t before = p.before;
    read_until(p.master, "Continue (y,N) ? ");
    ASSERT_TRUE(wait_for_key_mode(p.master));
    ASSERT_EQ(write(p.master, "y", 1), 1);
    // The rest of the run as the terminal shows it (output and error merged,
    // newlines as the terminal turns them): no "y" behind the prompt.
    std::string rest = read_until(p.master, "two.txt       -      \b\b\b\bVerified.\r\n");
    EXPECT_EQ(wait_status(p.pid), 0);
    EXPECT_EQ(rest.substr(0, 4), "\r\n\r\n") << rest;
    EXPECT_EQ(terminal_local_flags(p.master) & (ICANON | ECHO), before & (ICANON | ECHO));
    close(p.master);
    EXPECT_EQ(read_file(dir.at("one.txt")), to_bytes("first\n"));
}

// Without /proc (some chroots and containers) the program's path is the
// one the kernel was given at exec, which PATH search makes a full path.
// Needs a private mount namespace; skipped where the system refuses one.
TEST(driver_cli, without_proc_it_finds_itself_by_its_exec_path)
{
    scratch_dir bin, work;
    // The shipped stub: a sanitized build cannot run without /proc.
    write_file(bin.at("unpackme"),
               build_archive(read_file(static_stub_path()), "VRKSFX", 1700000000, two_members(), 1700000000), 0755);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(77);
        if (access("/proc/self/exe", F_OK) == 0)
            _exit(76);  // /proc still there: the test would prove nothing
        if (chdir(work.path.c_str()) != 0)
            _exit(78);
        setenv("PATH", bin.path.c_str(), 1);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        char *argv[] = {(char *)"unpackme", (char *)"!", nullptr};
        execvp("unpackme", argv);
        _exit(79);
    }
    close(out[1]);
    close(err[1]);
    child_process c;
    c.pid = pid;
    c.out_fd = out[0];
    c.err_fd = err[0];
    run_result r = finish_program(c);
    if (r.status == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, banner_text);
    EXPECT_EQ(read_file(work.at("one.txt")), to_bytes("first\n"));
}

// Standard output and error on one pipe, as on a terminal: every message
// lands in the order it was written, so an outcome's backspaces step back
// over its own "Extracting:" text.
TEST(driver_cli, output_and_error_keep_their_order_on_one_stream)
{
    scratch_dir dir;
    write_file(dir.at("b.txt"), std::string("old\n"));
    member_data bad = stored_member("b.txt", to_bytes("new\n"));
    bad.entry.crc ^= 1;
    member_data odd = stored_member("c.txt", to_bytes("c"));
    odd.entry.method = 7;
    entry_fields dropped;
    dropped.name = "gone";
    dropped.position = -1;
    archive_builder b(extractor_image());
    b.add(stored_member("a.txt", to_bytes("a")));
    b.add(bad);
    b.add_entry(dropped);
    b.add(odd);
    std::string sfx = dir.at("test.sfx");
    write_file(sfx, b.finish(), 0755);
    run_options o;
    o.cwd = dir.path;
    o.args = {"-c", "exec \"$1\" 2>&1", "sh", sfx};
    o.input = "yn";
    run_result r = run_program("/bin/sh", o);
    EXPECT_EQ(r.status, 43);  // one error outranks the two warnings (66, 71)
    EXPECT_EQ(r.out, "WARNING: Directory entry # 4, file \"gone\" corrupted .. Ignoring.\n" + banner_text + said_yes +
                         verified("a.txt") + extracting("b.txt") + "\b\b\b\bERROR: File b.txt corrupted, CRC error\n" +
                         "Should corrupted file overwrite existing file (y/N) ? n\n" + extracting("c.txt") +
                         "\b\b\b\bUNKNOWN compression method ... Skipping\n");
    EXPECT_EQ(r.err, "");
}

// The shipped stub through the rows where its C library does the work:
// time stamps, the corrupted-file question, a rename over a link, a
// refused write.
TEST(driver_cli, shipped_static_stub_outcomes)
{
    scratch_dir dir;
    write_file(dir.at("b.txt"), std::string("old\n"));
    ASSERT_EQ(symlink("elsewhere", dir.at("c.txt").c_str()), 0);
    member_data bad = stored_member("b.txt", to_bytes("new\n"));
    bad.entry.crc ^= 1;
    std::vector<member_data> members = {stored_member("a.txt", to_bytes("a"), 1700000001), bad,
                                        stored_member("c.txt", to_bytes("c")),
                                        stored_member("big.bin", bytes(10000, 1))};
    std::string sfx = dir.at("static.sfx");
    write_file(sfx, build_archive(read_file(static_stub_path()), "VRKSFX", 1700000000, members, 1700000000), 0755);
    run_options o;
    o.cwd = dir.path;
    o.input = "yn";
    o.file_size_limit = 4096;
    o.unset_env = {"TZ"};
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 25);
    EXPECT_EQ(r.out, said_yes + verified("a.txt") + extracting("b.txt") + verified("c.txt") + extracting("big.bin"));
    EXPECT_EQ(r.err, banner_text + "\b\b\b\bERROR: File b.txt corrupted, CRC error\n" +
                         "Should corrupted file overwrite existing file (y/N) ? n\n" +
                         "ERROR: Out of disk space on drive .:, giving up.\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "static.sfx"}));
    EXPECT_EQ(mtime_of(dir.at("a.txt")), 1700000000);
    EXPECT_EQ(read_file(dir.at("b.txt")), to_bytes("old\n"));
    struct stat st;
    ASSERT_EQ(lstat(dir.at("c.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(file_exists(dir.at("elsewhere")));
}

// Every message of the three streams goes to the null stream when quiet:
// warnings, member errors, the corrupted-file question; the banner stays.
TEST(driver_cli, quiet_mode_prints_only_the_banner_whatever_happens)
{
    scratch_dir dir;
    write_file(dir.at("b.txt"), std::string("old\n"));
    mkdir(dir.at("d.txt").c_str(), 0755);
    member_data bad = stored_member("b.txt", to_bytes("new\n"));
    bad.entry.crc ^= 1;
    member_data odd = stored_member("c.txt", to_bytes("c"));
    odd.entry.method = 0;
    entry_fields dropped;
    dropped.name = "gone";
    dropped.stored_size = -1;
    archive_builder b(extractor_image());
    b.add(bad);
    b.add(odd);
    b.add_entry(dropped);
    b.add(stored_member("a/b", to_bytes("x")));
    b.add(stored_member("d.txt", to_bytes("d")));
    b.add(stored_member("ok.txt", to_bytes("ok")));
    std::string sfx = dir.at("test.sfx");
    write_file(sfx, b.finish(), 0755);
    run_options o;
    o.cwd = dir.path;
    o.args = {"!"};
    o.input = "yY";  // never read
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 2);  // 43 + 41 + 41
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner_text);
    EXPECT_EQ(read_file(dir.at("b.txt")), to_bytes("old\n"));
    EXPECT_EQ(read_file(dir.at("ok.txt")), to_bytes("ok"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt", "d.txt", "ok.txt", "test.sfx"}));
}
