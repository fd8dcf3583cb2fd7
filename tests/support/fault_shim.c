/* fault_shim.c - faults the file system never gives on demand, for the built vrk (LD_PRELOAD)
 *
 * Loaded into vrk by the fault tests; each fault is asked for by an
 * environment variable and does nothing without it. The calls it takes
 * over go straight to the kernel otherwise.
 *
 *   VRK_FAULT_EIO_READ=NAME       a read of the regular file NAME (its last
 *                                 path component) fails with EIO
 *   VRK_FAULT_EIO_PIPE_READ=1     a read of a pipe fails with EIO
 *   VRK_FAULT_PLANT=NAME          just before the first rename, exchange or
 *   VRK_FAULT_PLANT_TEXT=TEXT     link onto NAME, another file holding TEXT
 *                                 takes that name (what another program
 *                                 might do at the worst moment)
 *   VRK_FAULT_NO_TMPFILE=1        the file system makes no unnamed files
 *   VRK_FAULT_NO_RENAMEAT2=1      the file system swaps no names
 *   VRK_FAULT_READ_ONLY_FOLDER=1  from the first renameat on, the folder
 *                                 refuses every rename, removal and new
 *                                 file (EACCES), as one made read-only
 *                                 then would; works for root too
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static int knob(const char *name) { return getenv(name) != NULL; }

static const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Whether fd is the regular file NAME, or a pipe. */
static int is_named(int fd, const char *name)
{
    char link[64], path[4096];
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long n = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    return strcmp(last_component(path), name) == 0;
}

static int is_pipe(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

static int read_fails(int fd)
{
    const char *name = getenv("VRK_FAULT_EIO_READ");
    if (name && is_named(fd, name))
        return 1;
    return knob("VRK_FAULT_EIO_PIPE_READ") && is_pipe(fd);
}

ssize_t read(int fd, void *buf, size_t count)
{
    if (read_fails(fd)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buf, count);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    if (read_fails(fd)) {
        errno = EIO;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, count, offset);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset) { return pread(fd, buf, count, offset); }

/* --------------------------------------------------------------- names */

static int read_only_now;

static int refused_by_folder(void)
{
    if (read_only_now) {
        errno = EACCES;
        return 1;
    }
    return 0;
}

static void plant_before(int dirfd, const char *to)
{
    static int planted;
    const char *name = getenv("VRK_FAULT_PLANT");
    const char *text = getenv("VRK_FAULT_PLANT_TEXT");
    if (planted || !name || !text || strcmp(last_component(to), name) != 0)
        return;
    planted = 1;
    char aside[4096];
    snprintf(aside, sizeof aside, "%s.planted", to);
    int fd = (int)syscall(SYS_openat, dirfd, aside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (syscall(SYS_write, fd, text, strlen(text)) < 0) {
        /* the rename below still puts something else there */
    }
    syscall(SYS_close, fd);
    syscall(SYS_renameat, dirfd, aside, dirfd, to);
}

int renameat2(int olddirfd, const char *from, int newdirfd, const char *to, unsigned int flags)
{
    if (refused_by_folder())
        return -1;
    plant_before(newdirfd, to);
    if (knob("VRK_FAULT_NO_RENAMEAT2")) {
        errno = EINVAL;
        return -1;
    }
    return (int)syscall(SYS_renameat2, olddirfd, from, newdirfd, to, flags);
}

int renameat(int olddirfd, const char *from, int newdirfd, const char *to)
{
    if (knob("VRK_FAULT_READ_ONLY_FOLDER"))
        read_only_now = 1;
    if (refused_by_folder())
        return -1;
    plant_before(newdirfd, to);
    return (int)syscall(SYS_renameat, olddirfd, from, newdirfd, to);
}

int rename(const char *from, const char *to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }

int linkat(int olddirfd, const char *from, int newdirfd, const char *to, int flags)
{
    if (refused_by_folder())
        return -1;
    plant_before(newdirfd, to);
    return (int)syscall(SYS_linkat, olddirfd, from, newdirfd, to, flags);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    if (refused_by_folder())
        return -1;
    return (int)syscall(SYS_unlinkat, dirfd, path, flags);
}

int unlink(const char *path) { return unlinkat(AT_FDCWD, path, 0); }

int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        mode = (mode_t)va_arg(a, int);
        va_end(a);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && knob("VRK_FAULT_NO_TMPFILE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if ((flags & O_CREAT) && refused_by_folder())
        return -1;
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        mode = (mode_t)va_arg(a, int);
        va_end(a);
    }
    return openat(AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        mode = (mode_t)va_arg(a, int);
        va_end(a);
    }
    return openat(AT_FDCWD, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list a;
        va_start(a, flags);
        mode = (mode_t)va_arg(a, int);
        va_end(a);
    }
    return openat(dirfd, path, flags, mode);
}
