// archive_output.cpp - where an archive may be written; the temporary file beside the target and the rename
#include "archive_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive.h"
#include "archive_reader.h"
#include "input_files.h"
#include "run_guard.h"
#include "tool.h"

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

static const char only_regular[] = "; an archive replaces only a regular file";

// Whether the regular file at path is a VRK archive or self-extracting
// file: the extractor's own trailer search finds a directory in it.
static bool is_vrk_file(const std::string &path, const std::string &given)
{
    pl_handle h = open_input_file(path, given);
    uint8_t trailer[trailer_record_size];
    bool found = find_trailer(h, trailer) >= 0;
    close(h);
    return found;
}

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

output_target check_output(const std::string &given, const std::vector<std::string> &inputs, bool force)
{
    output_target t;
    t.given = given;
    if (given == "-") {
        t.to_stdout = true;
        t.path = given;
        if (isatty(1))
            fail("-", "standard output is a terminal; send it to a file or a pipe");
        struct stat out;
        if (fstat(1, &out) == 0 && S_ISREG(out.st_mode))
            for (const auto &in : inputs) {
                struct stat s;
                if (stat(in.c_str(), &s) == 0 && same_file(s, out))
                    fail("-", "standard output is the input " + in + "; an archive never replaces what it reads");
            }
        return t;
    }
    for (const auto &in : inputs)
        if (in == given)
            fail(given, "is also an input; an archive never replaces what it reads");

    struct stat l;
    if (lstat(given.c_str(), &l) != 0) {
        if (errno != ENOENT)
            fail(given, system_reason(errno));
        t.path = given;  // a new file; its folder is checked when the temporary file is made
        return t;
    }
    if (S_ISLNK(l.st_mode)) {
        struct stat s;
        if (stat(given.c_str(), &s) != 0)
            fail(given, std::string("is a symbolic link to nothing") + only_regular);
        if (!S_ISREG(s.st_mode))
            fail(given, "is a symbolic link to " + file_kind(s.st_mode) + only_regular);
        // The link stays; the file it leads to is replaced, in its own
        // folder, so the rename is atomic there.
        char *real = realpath(given.c_str(), nullptr);
        if (!real)
            fail(given, "cannot follow the symbolic link: " + system_reason(errno));
        t.path = real;
        free(real);
        t.old = s;
    } else if (!S_ISREG(l.st_mode)) {
        fail(given, "is " + file_kind(l.st_mode) + only_regular);
    } else {
        t.path = given;
        t.old = l;
    }
    t.exists = true;
    for (const auto &in : inputs) {
        struct stat s;
        if (stat(in.c_str(), &s) == 0 && same_file(s, t.old))
            fail(given, "is the same file as the input " + in + "; an archive never replaces what it reads");
    }
    // An empty file holds nothing to lose (mktemp makes them).
    if (!force && t.old.st_size > 0 && !is_vrk_file(t.path, given))
        fail(given, "exists and is not a VRK archive; use --force to replace it");
    return t;
}

archive_output::archive_output(const output_target &target, mode_t mode) : target_(target), mode_(mode)
{
    if (target.to_stdout) {
        fd_ = 1;
        return;
    }
    std::string folder = folder_of(target.path);
    std::string name = folder + "/." + base_of(target.path) + ".XXXXXX";
    if (name.size() >= PATH_MAX)
        fail(target.given, "path too long");

    // Create and record under blocked signals: a signal never finds a file
    // that is not recorded, nor a record of a file not yet made.
    std::vector<char> path(name.begin(), name.end());
    path.push_back(0);
    guard_block_signals();
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    int e = errno;
    if (fd_ >= 0) {
        temp_ = path.data();
        guard_set_temporary(path.data());
    }
    guard_unblock_signals();
    if (fd_ < 0)
        fail(target.given, "cannot create a temporary file in " + folder + ": " + system_reason(e));
}

archive_output::~archive_output() { discard(); }

void archive_output::discard()
{
    if (target_.to_stdout)
        return;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        guard_block_signals();
        unlink(temp_.c_str());
        guard_clear_temporary();
        guard_unblock_signals();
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
            fail(target_.to_stdout ? "standard output" : target_.given,
                 "cannot write: " + system_reason(k < 0 ? errno : ENOSPC));
        p += k;
        n -= (size_t)k;
        written_ += (uint64_t)k;
    }
}

void archive_output::commit()
{
    // Whatever the run printed must have arrived before it counts as done.
    check_standard_output();
    if (target_.to_stdout)
        return;
    mode_t bits;
    if (target_.exists) {
        // The replacement stands in for the old file: its mode, and its
        // owner and group where the system lets us give them. Set-user and
        // set-group bits stay only with the owner and group they were for.
        bits = target_.old.st_mode & 07777;
        bool owner = fchown(fd_, target_.old.st_uid, target_.old.st_gid) == 0;
        if (!owner) {
            bits &= ~(mode_t)S_ISUID;
            if (fchown(fd_, (uid_t)-1, target_.old.st_gid) != 0)
                bits &= ~(mode_t)S_ISGID;
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        bits = mode_ & ~mask;
    }
    if (fchmod(fd_, bits) != 0 || fsync(fd_) != 0)
        fail(target_.given, "cannot write: " + system_reason(errno));
    int c = close(fd_);
    fd_ = -1;
    if (c != 0)
        fail(target_.given, "cannot write: " + system_reason(errno));

    // What was checked is still what the rename replaces: a file that came
    // or went or was swapped for another meanwhile is left as it is.
    struct stat now;
    bool there = lstat(target_.path.c_str(), &now) == 0;
    if (there != target_.exists || (there && !same_file(now, target_.old)))
        fail(target_.given, "changed while the archive was being written; left as it is, nothing written");

    guard_block_signals();
    int r = rename(temp_.c_str(), target_.path.c_str());
    int e = errno;
    if (r == 0) {
        guard_clear_temporary();
        temp_.clear();
    }
    guard_unblock_signals();
    if (r != 0)
        fail(target_.given, "cannot rename the finished archive into place: " + system_reason(e));
}
