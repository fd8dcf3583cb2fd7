// run_guard.cpp - the tool's standard handles, its write errors, its signals and the one temporary file
#include "run_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <streambuf>

#include "tool.h"

namespace {

// A stream buffer straight onto a handle, keeping the first error. After
// an error the rest is dropped: the error is reported once, at the end,
// and a stream that went bad would hide later text for no gain.
class handle_buffer : public std::streambuf {
public:
    handle_buffer(int fd, bool unbuffered) : fd_(fd), unbuffered_(unbuffered)
    {
        if (!unbuffered_)
            setp(space_, space_ + sizeof space_);
    }
    int error() const { return error_; }
    bool flush_all() { return drain() && error_ == 0; }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return drain() ? 0 : traits_type::eof();
        char ch = (char)c;
        if (unbuffered_) {
            put(&ch, 1);
            return c;
        }
        drain();
        *pptr() = ch;
        pbump(1);
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        if (unbuffered_ || n >= (std::streamsize)sizeof space_) {
            drain();
            put(s, (size_t)n);
            return n;
        }
        if (epptr() - pptr() < n)
            drain();
        memcpy(pptr(), s, (size_t)n);
        pbump((int)n);
        return n;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain()
    {
        if (unbuffered_)
            return true;
        put(pbase(), (size_t)(pptr() - pbase()));
        setp(space_, space_ + sizeof space_);
        return error_ == 0;
    }
    void put(const char *s, size_t n)
    {
        while (n > 0 && error_ == 0) {
            ssize_t k = ::write(fd_, s, n);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                error_ = k < 0 ? errno : ENOSPC;
                break;
            }
            s += k;
            n -= (size_t)k;
        }
    }

    int fd_;
    bool unbuffered_;
    int error_ = 0;
    char space_[8192];
};

handle_buffer *out_buffer;
handle_buffer *err_buffer;

// The one temporary file of the run, for the signal handler: it may only
// read a plain buffer and call unlink.
char temporary_path[PATH_MAX + 64];
volatile sig_atomic_t temporary_live;
// Every signal whose default action ends the process, as the extractor's
// own list has them (platform_linux.cpp), but for those of a fault in the
// program itself and SIGXFSZ, which becomes a failed write; the real-time
// signals join them in cleanup_set. SIGPIPE is here for the one sent from
// outside.
const int cleanup_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Which of handles 0-2 were closed when the run started (and now hold
// /dev/null): bit fd.
unsigned closed_at_start;

sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        sigaddset(&set, s);
    return set;
}

void on_cleanup_signal(int sig, siginfo_t *info, void *)
{
    // Our own write to a pipe nobody reads: the write fails with EPIPE,
    // which the tool reports and cleans up after. The kernel sends that
    // signal as from the process itself.
    if (sig == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    if (temporary_live)
        unlink(temporary_path);
    // End as the signal would have ended us, so the caller sees why.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + sig);
}

}  // namespace

void guard_start()
{
    // Handles 0, 1 and 2 must be open, so that no file of ours lands on one
    // (an archive on handle 1 would receive the -v lines).
    for (int fd = 0; fd < 3; fd++)
        if (fcntl(fd, F_GETFD) < 0) {
            closed_at_start |= 1u << fd;
            if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
                _exit(1);
        }

    // A file-size limit must show as a failed write, which removes the
    // temporary archive, rather than end the process with it still there.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_cleanup_signal;
    sa.sa_flags = SA_SIGINFO;
    sa.sa_mask = cleanup_set();
    for (int s = 1; s < NSIG; s++)
        if (sigismember(&sa.sa_mask, s) == 1)
            sigaction(s, &sa, nullptr);

    // Never destroyed: the library flushes std::cout once more after every
    // static object of ours is gone.
    out_buffer = new handle_buffer(1, false);
    err_buffer = new handle_buffer(2, true);
    std::cout.rdbuf(out_buffer);
    std::cerr.rdbuf(err_buffer);
}

void guard_block_signals()
{
    sigset_t set = cleanup_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void guard_unblock_signals()
{
    sigset_t set = cleanup_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void guard_set_temporary(const char *path)
{
    strncpy(temporary_path, path, sizeof temporary_path - 1);
    temporary_path[sizeof temporary_path - 1] = 0;
    temporary_live = 1;
}

void guard_clear_temporary() { temporary_live = 0; }

void guard_remove_temporary()
{
    guard_block_signals();
    if (temporary_live)
        unlink(temporary_path);
    temporary_live = 0;
    guard_unblock_signals();
}

bool handle_was_closed(int fd) { return fd >= 0 && fd < 3 && (closed_at_start >> fd & 1u) != 0; }

void require_standard_output()
{
    if (handle_was_closed(1))
        fail("standard output", "is closed");
}

std::string stdout_error()
{
    if (!out_buffer)
        return "";
    out_buffer->flush_all();
    return out_buffer->error() ? system_reason(out_buffer->error()) : "";
}

bool stderr_failed() { return err_buffer && err_buffer->error() != 0; }

static bool stdout_reported;

void check_standard_output()
{
    std::string e = stdout_error();
    if (e.empty())
        return;
    stdout_reported = true;
    fail("standard output", e);
}

int guard_finish(int status)
{
    std::string e = stdout_error();
    if (!e.empty() && !stdout_reported) {
        std::cerr << message_about("standard output", e) << '\n';
        stdout_reported = true;
    }
    if (!e.empty() || stderr_failed())
        return status != 0 ? status : 1;
    return status;
}
