// process.cpp - fork, exec and collect a program's streams and status for the tests
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with their streams on pipes or on a new terminal, then gathers their output and
// exit status. For pipes, spawn_program builds argv and the environment, picks posix_spawn or
// fork, and hands back the parent's pipe ends; finish_program then feeds the input, drains both
// outputs and reaps the child. For terminals, start_on_terminal returns both sides, the mode
// helpers poll the master, and read_terminal_until_exit drains it and reaps. A started child has
// to go through one of the two finishing functions, or it stays a zombie.
extern char **environ;

static std::vector<std::string> child_environment(const run_options &o)
{
    // Inherited variables named in unset_env or env are dropped first and env is appended
    // afterwards, so a name is replaced and not doubled: with A=1 inherited and A=2 in env, the
    // child sees only A=2.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool drop = false;
        for (const auto &u : o.unset_env)
            drop |= u == name;
        for (const auto &s : o.env)
            drop |= s.substr(0, s.find('=')) == name;
        if (!drop)
            env.push_back(kv);
    }
    for (const auto &s : o.env)
        env.push_back(s);
    return env;
}

// The parent's side once the child runs: its ends of the three pipes.
static child_process parent_ends(pid_t pid, const int in[2], const int out[2], const int err[2])
{
    // The child's ends must be closed here: while the parent held out[1] or err[1], reading the
    // other end would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child_process c;
    c.pid = pid;
    c.in_fd = in[1];
    c.out_fd = out[0];
    c.err_fd = err[0];
    return c;
}

child_process fork_child(const run_options &o, const std::function<void()> &body)
{
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of every exec'd program; the dup2 copies on 0, 1
    // and 2 do not carry the flag. Without it a child could inherit the write end of its own input
    // and never see that input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        abort();
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        if (o.stdin_closed)
            close(0);
        else
            dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            _exit(127);
        if (o.file_size_limit >= 0) {
            struct rlimit r = {(rlim_t)o.file_size_limit, (rlim_t)o.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        body();
        // _exit skips the atexit handlers and stdio buffers copied from the parent by fork, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    return parent_ends(pid, in, out, err);
}

// posix_spawn rather than fork where the options allow it (no size limit,
// no search through PATH in the child's own environment): a sanitized test
// process is large, and copying its page tables for every run costs more
// than the fault sweep's thousands of runs themselves.
static child_process spawn_directly(const std::string &path, char *const argv[], char *const envp[],
                                    const run_options &o)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (o.stdin_closed)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // File actions run in the order added and before the exec, so a relative program path is
    // resolved from cwd, as it is on the fork path.
    if (!o.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
    // finish_program ignores SIGPIPE, and an ignored signal stays ignored
    // across exec: the child gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The default set above takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp) != 0)
        abort();
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return parent_ends(pid, in, out, err);
}

child_process spawn_program(const std::string &path, const run_options &o)
{
    std::vector<std::string> args;
    args.push_back(o.argv0.empty() ? path : o.argv0);
    args.insert(args.end(), o.args.begin(), o.args.end());
    // These pointers, like those in envp, point into the strings of args and env, so neither
    // vector may change until the child has started.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(o);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    if (!o.search_path && o.file_size_limit < 0)
        return spawn_directly(path, argv.data(), envp.data(), o);
    return fork_child(o, [&] {
        signal(SIGPIPE, SIG_DFL);
        if (o.search_path) {
            // execvp searches the PATH of the current environ, so it is swapped for the child's
            // own first. This happens after the fork and leaves the parent's environment alone.
            environ = envp.data();
            execvp(argv[0], argv.data());
        } else {
            execve(path.c_str(), argv.data(), envp.data());
        }
    });
}

run_result finish_program(child_process &c, const std::string &input)
{
    // A child that exits without reading all its input makes write fail with EPIPE, which ends the
    // loop below, instead of killing the test process. The setting is process-wide and is not
    // restored.
    signal(SIGPIPE, SIG_IGN);
    if (c.in_fd >= 0) {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(c.in_fd, input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        close(c.in_fd);
        c.in_fd = -1;
    }
    run_result r;
    // Both outputs are polled together, because a child blocked on a full stderr pipe would never
    // finish the stdout being waited for.
    struct pollfd fds[2] = {{c.out_fd, POLLIN, 0}, {c.err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // POLLHUP may come without POLLIN once the writer is gone; the read must still happen,
            // since its 0 is what closes the stream and lowers open_count.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so a finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int st = 0;
    while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signal = WTERMSIG(st);
    }
    return r;
}

run_result run_program(const std::string &path, const run_options &o)
{
    child_process c = spawn_program(path, o);
    return finish_program(c, o.input);
}

tcflag_t terminal_local_flags(int master)
{
    struct termios t;
    if (tcgetattr(master, &t) != 0)
        return 0;
    return t.c_lflag;
}

bool wait_for_key_mode(int master)
{
    // 4000 rounds of 5000 microseconds make the 20 seconds.
    for (int i = 0; i < 4000; i++) {
        tcflag_t f = terminal_local_flags(master);
        if (!(f & ICANON) && !(f & ECHO))
            return true;
        usleep(5000);
    }
    return false;
}

std::string read_terminal_until_exit(int master, pid_t pid, int *status,
                                     const std::function<bool(const std::string &)> &on_output)
{
    std::string shown;
    char buf[4096];
    for (;;) {
        // EIO comes only when no slave side is open any more, so a slave still held by the parent
        // would keep this read waiting after the program has exited.
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // EIO once the program has gone
        shown.append(buf, (size_t)n);
        if (on_output && !on_output(shown))
            break;
    }
    // Closing before the wait matters after an early stop: it hangs up the terminal, so a program
    // still writing is not left blocked on output nobody reads.
    close(master);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return shown;
}

bool running_in_ci(void)
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

terminal_child start_on_terminal(const std::string &path, const std::vector<std::string> &argv,
                                 const std::string &cwd, unsigned short columns, bool output_suspended)
{
    terminal_child t;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&t.master, &t.slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0)
        return t;
    if (tcgetattr(t.master, &t.before) != 0 || (output_suspended && tcflow(t.slave, TCOOFF) != 0)) {
        close(t.master);
        close(t.slave);
        // A failed setup returns with pid and both descriptors at -1, so the caller has nothing to
        // close.
        t.master = t.slave = -1;
        return t;
    }
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back((char *)a.c_str());
    args.push_back(nullptr);
    t.pid = fork();
    if (t.pid == 0) {
        close(t.master);
        // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes of
        // the child.
        setsid();
        if (ioctl(t.slave, TIOCSCTTY, 0) != 0 || dup2(t.slave, 0) < 0 || dup2(t.slave, 1) < 0 ||
            dup2(t.slave, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // If slave is itself 0, 1 or 2, closing it would take away one of the streams just set up.
        if (t.slave > 2)
            close(t.slave);
        execv(path.c_str(), args.data());
        _exit(127);
    }
    return t;
}
