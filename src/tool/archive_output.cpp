// archive_output.cpp - the temporary file beside the target, its clean-up on signals, the rename
#include "archive_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

// The one temporary file of the run, for the signal handler: it may only
// read a plain buffer and call unlink.
static char signal_temp_path[PATH_MAX + 64];
static volatile sig_atomic_t signal_temp_live;
static const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void on_cleanup_signal(int sig)
{
    if (signal_temp_live)
        unlink(signal_temp_path);
    // End as the signal would have ended us, so the caller sees why.
    signal(sig, SIG_DFL);
    raise(sig);
}

static sigset_t cleanup_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals)
        sigaddset(&set, s);
    return set;
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

archive_output::archive_output(const std::string &target, mode_t mode) : target_(target), mode_(mode)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(target, "is a directory");
    std::string folder = folder_of(target);
    std::string name = folder + "/." + base_of(target) + ".XXXXXX";
    if (name.size() >= sizeof signal_temp_path)
        fail(target, "path too long");

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_cleanup_signal;
    sa.sa_mask = cleanup_set();
    for (int s : cleanup_signals)
        sigaction(s, &sa, nullptr);

    // Create and record under blocked signals: a signal never finds a file
    // that is not recorded, nor a record of a file not yet made.
    sigset_t set = cleanup_set(), old;
    sigprocmask(SIG_BLOCK, &set, &old);
    strcpy(signal_temp_path, name.c_str());
    fd_ = mkostemp(signal_temp_path, O_CLOEXEC);
    int e = errno;
    if (fd_ >= 0) {
        temp_ = signal_temp_path;
        signal_temp_live = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0)
        fail(target, "cannot create a temporary file in " + folder + ": " + system_reason(e));
}

archive_output::~archive_output() { discard(); }

void archive_output::discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        sigset_t set = cleanup_set(), old;
        sigprocmask(SIG_BLOCK, &set, &old);
        unlink(temp_.c_str());
        signal_temp_live = 0;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        temp_.clear();
    }
}

void archive_output::write(const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    while (n > 0) {
        ssize_t k = ::write(fd_, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            fail(target_, "cannot write: " + system_reason(k < 0 ? errno : ENOSPC));
        p += k;
        n -= (size_t)k;
        written_ += (uint64_t)k;
    }
}

void archive_output::commit()
{
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, mode_ & ~mask) != 0 || fsync(fd_) != 0)
        fail(target_, "cannot write: " + system_reason(errno));
    int c = close(fd_);
    fd_ = -1;
    if (c != 0)
        fail(target_, "cannot write: " + system_reason(errno));
    sigset_t set = cleanup_set(), old;
    sigprocmask(SIG_BLOCK, &set, &old);
    int r = rename(temp_.c_str(), target_.c_str());
    int e = errno;
    if (r == 0) {
        signal_temp_live = 0;
        temp_.clear();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (r != 0)
        fail(target_, "cannot rename the finished archive into place: " + system_reason(e));
}
