// archive_output.cpp - where an archive may be written; the temporary file beside the target and the rename
#include "archive_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>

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
// file: the extractor's own trailer search finds a directory in it. The
// search takes a failed read for "no archive", so the bytes it reads are
// read here first: a file that cannot be read is said to be so, and is
// never offered to --force as a file that is no archive.
static bool is_vrk_file(const std::string &path, const std::string &given, off_t size)
{
    pl_handle h = open_input_file(path, given);
    const off_t tail = std::min<off_t>(size, search_span + trailer_record_size);
    std::vector<uint8_t> bytes((size_t)tail);
    ssize_t n;
    while ((n = pread(h, bytes.data(), bytes.size(), size - tail)) < 0 && errno == EINTR) {
    }
    if (n < 0) {
        int e = errno;
        close(h);
        fail(given, "cannot be read: " + system_reason(e) + "; left as it is");
    }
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
        require_standard_output();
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
    if (!force && t.old.st_size > 0 && !is_vrk_file(t.path, given, t.old.st_size))
        fail(given, "exists and is not a VRK archive; use --force to replace it");
    return t;
}

// The name under which the unnamed file open on fd can be linked into a folder.
static std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in folder (O_TMPFILE), which nothing, not even SIGKILL,
// can leave behind until it is linked in; -1 where the file system makes
// none or /proc could not name it later, and a named file is made instead.
static int open_unnamed(const std::string &folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat a, b;
    if (fstat(fd, &a) != 0 || stat(proc_path(fd).c_str(), &b) != 0 || !same_file(a, b)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Give the unnamed file open on fd the name to, which a link never
// replaces: 0, or the errno (EEXIST when anything is there).
static int link_unnamed(int fd, const std::string &to)
{
    if (linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    int e = errno;
    if (e == EEXIST)
        return e;
    // Without /proc's link, the kernel's own way for a caller it trusts.
    return linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : e;
}

// Six letters or digits, for a name beside the target that nothing holds.
static std::string random_letters()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t r[6];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r) {
        static unsigned x = (unsigned)getpid() * 2654435761u;
        for (auto &b : r)
            b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
    }
    std::string s;
    for (uint8_t b : r)
        s += letters[b % (sizeof letters - 1)];
    return s;
}

// A file system that cannot swap two names, or add one without replacing:
// renameat2 says so with these, and the plain rename serves.
static bool renameat2_refused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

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
    fd_ = open_unnamed(folder);
    if (fd_ >= 0) {
        unnamed_ = true;
        return;
    }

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

// With signals blocked: the finished archive takes the target's name, and
// what it replaces is the very file check_output saw, or nothing when it
// saw nothing. A new target is never replaced (a link, or a rename that
// refuses an existing name); an existing one is swapped with the archive
// in one step, and what came out is looked at: anything but the checked
// file goes back. Where the file system can do neither, the check and the
// rename follow each other. An unnamed archive is linked in first, straight
// to a new target's name, or beside an existing one.
archive_output::placing archive_output::place(int *error)
{
    *error = 0;
    const std::string &to = target_.path;
    if (unnamed_ && !target_.exists) {
        *error = link_unnamed(fd_, to);
        return *error == 0 ? placing::done : *error == EEXIST ? placing::changed : placing::failed;
    }
    if (unnamed_) {
        std::string beside = folder_of(to) + "/." + base_of(to) + ".";
        for (int tries = 0; tries < 100 && temp_.empty(); tries++) {
            std::string name = beside + random_letters();
            *error = link_unnamed(fd_, name);
            if (*error == 0) {
                temp_ = name;
                guard_set_temporary(name.c_str());
            } else if (*error != EEXIST) {
                return placing::failed;
            }
        }
        if (temp_.empty())
            return placing::failed;
    }
    const char *from = temp_.c_str();
    if (!target_.exists) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return placing::done;
        *error = errno;
        if (*error == EEXIST)
            return placing::changed;
        if (!renameat2_refused(*error))
            return placing::failed;
    } else {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat out;
            if (lstat(from, &out) == 0 && same_file(out, target_.old)) {
                unlink(from);  // the old archive, under the temporary name now
                return placing::done;
            }
            if (renameat2(AT_FDCWD, from, AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
                return placing::changed;
            *error = errno;
            return placing::stuck;
        }
        *error = errno;
        if (*error == ENOENT)
            return placing::changed;
        if (!renameat2_refused(*error))
            return placing::failed;
    }
    struct stat now;
    bool there = lstat(to.c_str(), &now) == 0;
    if (there != target_.exists || (there && !same_file(now, target_.old)))
        return placing::changed;
    *error = rename(from, to.c_str()) == 0 ? 0 : errno;
    return *error == 0 ? placing::done : placing::failed;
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
    // A named file is closed before it takes the name, so that a failed
    // close never leaves a broken archive in place; an unnamed one stays
    // open until it is linked in (the data is on the disk by now).
    if (!unnamed_) {
        int c = close(fd_);
        fd_ = -1;
        if (c != 0)
            fail(target_.given, "cannot write: " + system_reason(errno));
    }

    guard_block_signals();
    int e = 0;
    placing p = place(&e);
    std::string aside;
    if (p == placing::done || p == placing::stuck) {
        // Stuck: the archive stands at the target after all, and what was
        // there is under the temporary name, which must not be removed.
        aside = temp_;
        guard_clear_temporary();
        temp_.clear();
    }
    guard_unblock_signals();
    switch (p) {
    case placing::done:
        return;
    case placing::changed:
        fail(target_.given, "changed while the archive was being written; left as it is, nothing written");
    case placing::stuck:
        fail(target_.given, "changed while the archive was being written, and cannot be put back (" +
                                system_reason(e) + "): what stood there is now " + aside);
    case placing::failed:
        break;
    }
    fail(target_.given, "cannot rename the finished archive into place: " + system_reason(e));
}
