// platform_linux.cpp - the extractor's system services on Linux (POSIX and the C library)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "dos_time.h"
#include "emulated_memory.h"
#include "format.h"
#include "platform.h"
#include "unique_name.h"
#include "platform_test.h"

// ---------------------------------------------------------------- memory
//
// The near heap and far blocks are emulated_memory.cpp's, shared with the
// Windows layer.

static bool fail_null_device;

void pl_test_set_memory(uint32_t near_bytes, uint32_t far_bytes, uint16_t units)
{
    emulated_memory_limit(near_bytes, far_bytes, units);
}

void pl_test_fail_null_device(bool fail) { fail_null_device = fail; }

void emulated_memory_fault(void) { abort(); }

// Large blocks: one private mapping each, laid out as
//   [header 16 bytes][block, size rounded up to 16][one PROT_NONE page]
// with the header just before the block (the mapping's address and length,
// for pl_large_free) and the block's end against the unreadable page. The
// page is the system's (64 KiB on some ppc64el and aarch64 kernels).
static uint32_t large_limit = 0xFFFFFFFF;

void pl_test_set_large_limit(uint32_t bytes) { large_limit = bytes; }

void *pl_large_alloc(uint32_t size)
{
    size_t page = (size_t)getauxval(AT_PAGESZ);
    if (page == 0 || (page & (page - 1)) != 0)
        page = 4096;
    // The sums below stay within size_t on 32-bit systems too.
    if (size > large_limit || (size_t)size > SIZE_MAX - 4 * page)
        return nullptr;
    const size_t block = ((size_t)size + 15) & ~(size_t)15;
    const size_t length = ((block + 16 + page - 1) & ~(page - 1)) + page;
    uint8_t *map = (uint8_t *)mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return nullptr;
    if (mprotect(map + length - page, page, PROT_NONE) != 0) {
        munmap(map, length);
        return nullptr;
    }
    uint8_t *start = map + length - page - block;
    const size_t header[2] = {(size_t)map, length};
    memcpy(start - 16, header, sizeof header);
    return start;
}

void pl_large_free(void *block)
{
    if (!block)
        return;
    size_t header[2];
    memcpy(header, (uint8_t *)block - 16, sizeof header);
    munmap((void *)header[0], header[1]);
}

void linux_far_fault(far_ptr p, uint32_t index, uint32_t width)
{
    static const char text[] = "far access outside its segment\n";
    (void)p;
    (void)index;
    (void)width;
    if (write(2, text, sizeof text - 1) < 0) {
    }
    abort();
}

#ifdef VRK_CHECKED
void linux_far_block_fault(far_ptr p, uint32_t index, uint32_t width)
{
    static const char text[] = "far access outside its block\n";
    (void)p;
    (void)index;
    (void)width;
    if (write(2, text, sizeof text - 1) < 0) {
    }
    abort();
}
#endif

// ---------------------------------------------------------------- files

const char pl_dir_separator = '/';

// The folder the program runs in, opened at start (pl_init). Every relative
// name below is looked up in it, so that each step of a member (the
// existence test, the temporary file, the rename, the time stamp, the
// clean-up) names the same folder even when its path is renamed or taken
// by another folder meanwhile, and however long that path is.
// AT_FDCWD when it cannot be opened: the process's own current folder, which
// the kernel holds the same way.
static int folder_fd = AT_FDCWD;

pl_handle pl_open_read(const char *path)
{
    int fd;
    do
        fd = openat(folder_fd, path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

pl_handle pl_create_new(const char *path)
{
    int fd;
    do
        fd = openat(folder_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int32_t pl_seek(pl_handle h, int32_t offset, pl_seek_origin origin)
{
    off_t base = 0;
    if (origin == PL_SEEK_CUR)
        base = lseek(h, 0, SEEK_CUR);
    else if (origin == PL_SEEK_END) {
        // The size without moving: a refused seek leaves the position alone.
        struct stat st;
        base = fstat(h, &st) == 0 ? st.st_size : -1;
    }
    if (base < 0)
        return -1;
    off_t target = base + offset;
    if (target < 0 || target > INT32_MAX)
        return -1;
    return lseek(h, target, SEEK_SET) == target ? (int32_t)target : -1;
}

int32_t pl_read(pl_handle h, void *buf, uint16_t count)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = read(h, (uint8_t *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done ? (int32_t)done : -1;
        if (n == 0)
            break;
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t pl_write(pl_handle h, const void *buf, uint16_t count)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(h, (const uint8_t *)buf + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done ? (int32_t)done : -1;
        done += (uint32_t)n;
    }
    return (int32_t)done;
}

int32_t pl_read_far(pl_handle h, far_ptr buf, uint16_t count)
{
    return count ? pl_read(h, far_address(buf, 0, count), count) : 0;
}

int32_t pl_write_far(pl_handle h, far_ptr buf, uint16_t count)
{
    return count ? pl_write(h, far_address(buf, 0, count), count) : 0;
}

void pl_close(pl_handle h) { close(h); }

void pl_delete(const char *path) { unlinkat(folder_fd, path, 0); }

int pl_rename(const char *from, const char *to)
{
    return renameat(folder_fd, from, folder_fd, to) == 0 ? 0 : -1;
}

int pl_commit(pl_handle h)
{
    if (fsync(h) == 0)
        return 0;
    // A file system that keeps no such promise (EINVAL) has nothing to
    // flush; only a disk that refused the data is a failure.
    return errno == EIO || errno == ENOSPC || errno == EDQUOT ? -1 : 0;
}

// Renames over files since the folder was last flushed. One flush at the
// end of the run (pl_exit, whichever way the run ends: its last member,
// a fatal error, a signal) puts them all on the disk: a flush after each
// rename cost a second wait for the disk per replaced file. In between, a
// power loss can only undo renames, and each file was flushed before its
// rename: the name keeps the old file whole, next to the temporary one.
static volatile sig_atomic_t folder_renamed;
static uint32_t folder_flushes;

void pl_commit_folder(void) { folder_renamed = 1; }

// One system call: pl_exit runs from the break handler too. A folder that
// may only be searched (AT_FDCWD, pl_init) cannot be opened to be flushed.
static void flush_folder(void)
{
    if (!folder_renamed || folder_fd == AT_FDCWD)
        return;
    folder_renamed = 0;
    folder_flushes++;
    fsync(folder_fd);
}

uint32_t pl_test_folder_flushes(void) { return folder_flushes; }

bool pl_exists(const char *path)
{
    struct stat st;
    // Anything but a clear "no such file" counts as present: a file we cannot
    // see is still a file a corrupted member must not replace unasked.
    return fstatat(folder_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Every name is a plain file name in a folder on Linux, "CON" included.
bool pl_name_is_device(const char *name)
{
    (void)name;
    return false;
}

// Names relative to folder_fd need no prefix: a path built from the
// folder's name would name another folder once that name moves, and would
// not fit at all near the system's path limit.
int pl_target_dir(char *buf, uint16_t size)
{
    if (size == 0)
        return -1;
    buf[0] = 0;
    return 0;
}

int pl_unique_name(char *name, uint16_t at)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t seed = ((uint64_t)getpid() << 32) ^ (uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 20);
    return unique_name_from_seed(name, at, seed);
}

void pl_set_file_time(const char *path, int32_t unix_time)
{
    dos_stamp stamp;
    if (!dos_stamp_from_unix(unix_time, tz_parse(getenv("TZ")), &stamp))
        return;
    // Linux keeps instants: the local date and time above denote the
    // member's time at two-second resolution.
    struct timespec times[2];
    times[0].tv_sec = unix_time - (unix_time & 1);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(folder_fd, path, times, AT_SYMLINK_NOFOLLOW);
}

// Linux has no drive letters; "." stands for the file system of the
// current directory, where the temporary file lives.
char pl_drive_letter(pl_handle h)
{
    (void)h;
    return '.';
}

int pl_self_path(const char *argv0, char *buf, uint16_t size)
{
    (void)argv0;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n > 0 && n < size) {
        buf[n] = 0;
        return 0;
    }
    // Without /proc (some chroots): the path the kernel was given at exec.
    const char *exec_path = (const char *)getauxval(AT_EXECFN);
    if (exec_path && strlen(exec_path) < size) {
        strcpy(buf, exec_path);
        return 0;
    }
    return -1;
}

// ---------------------------------------------------------------- folder trees

static int retry_open_at(int at, const char *name, int flags, mode_t mode)
{
    int fd;
    do
        fd = openat(at, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

pl_folder pl_folder_open_here(void) { return retry_open_at(folder_fd, ".", O_RDONLY | O_DIRECTORY, 0); }

pl_folder pl_folder_open_at(pl_folder at, const char *name)
{
    return retry_open_at(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
}

int pl_folder_make_at(pl_folder at, const char *name) { return mkdirat(at, name, 0777) == 0 ? 0 : -1; }

pl_folder pl_folder_dup(pl_folder f) { return fcntl(f, F_DUPFD_CLOEXEC, 3); }

void pl_folder_close(pl_folder f) { close(f); }

pl_kind pl_kind_at(pl_folder at, const char *name)
{
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? pl_kind_none : pl_kind_other;
    if (S_ISREG(st.st_mode))
        return pl_kind_file;
    if (S_ISDIR(st.st_mode))
        return pl_kind_folder;
    return S_ISLNK(st.st_mode) ? pl_kind_link : pl_kind_other;
}

pl_handle pl_create_new_at(pl_folder at, const char *name)
{
    return retry_open_at(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

pl_handle pl_open_read_at(pl_folder at, const char *name)
{
    return retry_open_at(at, name, O_RDONLY | O_NOFOLLOW, 0);
}

int pl_rename_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to)
{
    return renameat(from_at, from, to_at, to) == 0 ? 0 : -1;
}

void pl_delete_at(pl_folder at, const char *name) { unlinkat(at, name, 0); }

int pl_symlink_at(const char *target, pl_folder at, const char *name)
{
    return symlinkat(target, at, name) == 0 ? 0 : -1;
}

int pl_link_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to)
{
    // Without AT_SYMLINK_FOLLOW a link at from is linked itself, never its target.
    return linkat(from_at, from, to_at, to, 0) == 0 ? 0 : -1;
}

// The process's umask, read once (reading it means setting it).
static mode_t process_umask(void)
{
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(022);
        umask(mask);
    }
    return mask;
}

int pl_set_mode(int handle, uint16_t mode)
{
    return fchmod(handle, (mode_t)(mode & 0777) & ~process_umask()) == 0 ? 0 : -1;
}

pl_handle pl_open_same_at(pl_folder at, const char *name, uint32_t size, uint16_t mode, int64_t seconds,
                          uint32_t nanoseconds)
{
    // O_NOATIME (the owner's right): comparing must not make the file
    // differ, nor dirty its inode; the access time is not compared.
    // O_NONBLOCK: a pipe put at the name meanwhile must not stop the run.
    int fd = retry_open_at(at, name, O_RDONLY | O_NOFOLLOW | O_NOATIME | O_NONBLOCK, 0);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
        (uint64_t)st.st_size == size && (st.st_mode & 07777) == ((mode_t)(mode & 0777) & ~process_umask()) &&
        st.st_mtim.tv_sec == seconds && st.st_mtim.tv_nsec == (nanoseconds < 1000000000u ? (long)nanoseconds : 0))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

static void make_times(struct timespec t[2], int64_t seconds, uint32_t nanoseconds)
{
    t[0].tv_sec = (time_t)seconds;
    t[0].tv_nsec = nanoseconds < 1000000000u ? (long)nanoseconds : 0;
    t[1] = t[0];
}

int pl_set_times(int handle, int64_t seconds, uint32_t nanoseconds)
{
    struct timespec t[2];
    make_times(t, seconds, nanoseconds);
    return futimens(handle, t) == 0 ? 0 : -1;
}

int pl_set_link_times_at(pl_folder at, const char *name, int64_t seconds, uint32_t nanoseconds)
{
    struct timespec t[2];
    make_times(t, seconds, nanoseconds);
    return utimensat(at, name, t, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

bool pl_folders_share_fs(pl_folder a, pl_folder b)
{
    struct stat sa, sb;
    return a == b || (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev);
}

int pl_sync_folder_fs(pl_folder f)
{
    if (syncfs(f) == 0)
        return 0;
    return errno == EIO || errno == ENOSPC || errno == EDQUOT ? -1 : 0;
}

// ---------------------------------------------------------------- console

struct pl_stream {
    int fd;
};
static pl_stream stdout_stream = {1};
static pl_stream stderr_stream = {2};
static pl_stream null_device_stream = {-1};

pl_stream *pl_stdout(void) { return &stdout_stream; }
pl_stream *pl_stderr(void) { return &stderr_stream; }

pl_stream *pl_open_null(void)
{
    if (fail_null_device)
        return nullptr;
    int fd = open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    null_device_stream.fd = fd;
    return &null_device_stream;
}

struct print_buffer {
    int fd;
    uint16_t used;
    char text[512];
};

static void print_drain(print_buffer *b)
{
    uint16_t done = 0;
    while (done < b->used) {
        ssize_t n = write(b->fd, b->text + done, b->used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a console that cannot take the text loses it
        done = (uint16_t)(done + n);
    }
    b->used = 0;
}

static void print_put(void *context, const char *text, uint16_t length)
{
    print_buffer *b = (print_buffer *)context;
    while (length > 0) {
        uint16_t room = (uint16_t)(sizeof b->text - b->used);
        uint16_t n = length < room ? length : room;
        memcpy(b->text + b->used, text, n);
        b->used = (uint16_t)(b->used + n);
        text += n;
        length = (uint16_t)(length - n);
        if (b->used == sizeof b->text)
            print_drain(b);
    }
}

void pl_vprint(pl_stream *s, const char *format, va_list args)
{
    print_buffer b;
    b.fd = s->fd;
    b.used = 0;
    format_message(print_put, &b, format, args);
    print_drain(&b);
}

// The terminal's mode while a key is read; restored on every way out.
// terminal_changed is set before the one-key mode is taken and cleared
// before the old mode is put back, so a signal handler that looks at it
// never leaves the one-key mode behind.
static struct termios saved_terminal;
static struct termios key_terminal;
static volatile sig_atomic_t terminal_changed;

static void restore_terminal(void)
{
    if (terminal_changed) {
        terminal_changed = 0;
        tcsetattr(0, TCSANOW, &saved_terminal);
    }
}

static ssize_t read_one(unsigned char *c)
{
    ssize_t n;
    do
        n = read(0, c, 1);
    while (n < 0 && errno == EINTR);
    return n;
}

int pl_read_key(void)
{
    unsigned char c;
    ssize_t n;
    if (isatty(0) && tcgetattr(0, &saved_terminal) == 0) {
        key_terminal = saved_terminal;
        // One key, no echo; ISIG stays on, so Ctrl-C still arrives as SIGINT.
        key_terminal.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
        key_terminal.c_cc[VMIN] = 1;
        key_terminal.c_cc[VTIME] = 0;
        pl_hold_break();
        terminal_changed = 1;
        tcsetattr(0, TCSANOW, &key_terminal);
        pl_release_break();
        n = read_one(&c);
        // Whatever was typed with or after the key (the rest of "yes", the
        // tail of an arrow key's sequence) answers nothing here and must
        // not reach the shell when the program ends.
        if (n == 1)
            tcflush(0, TCIFLUSH);
        pl_hold_break();
        restore_terminal();
        pl_release_break();
    } else {
        n = read_one(&c);
    }
    return n == 1 ? c : -1;
}

// ---------------------------------------------------------------- run

static void (*break_handler)(void);
// Every signal whose default action ends the program, but for those of a
// fault in the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS) and SIGPIPE and SIGXFSZ, which pl_init ignores; the
// real-time signals join them in break_set.
static const int break_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

static sigset_t break_set(void)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : break_signals)
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++)
        sigaddset(&set, s);
    return set;
}

static void on_signal(int)
{
    if (break_handler)
        break_handler();
    pl_exit(1);
}

// Ctrl-Z at a key read: give the shell its terminal mode back, stop, and
// take the one-key mode again once continued (fg), so that the key is
// still read at once and without echo.
static void on_stop(int)
{
    int saved_errno = errno;
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &saved_terminal);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // the program stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGTSTP, on_stop);
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &key_terminal);
    errno = saved_errno;
}

// Continued after any stop (SIGSTOP too, which cannot be caught): the
// shell may have put its own terminal mode back meanwhile.
static void on_continue(int)
{
    int saved_errno = errno;
    if (terminal_changed)
        tcsetattr(0, TCSANOW, &key_terminal);
    errno = saved_errno;
}

void pl_init(void)
{
    // Handles 0, 1 and 2 must be open, so that no file of ours lands on one
    // (handle 0 also means "no temporary file" to the clean-up).
    for (int fd = 0; fd < 3; fd++)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);  // takes the lowest free handle: fd
    // A closed pipe on standard output or a file-size limit must show as a
    // failed write, never end the program behind the clean-up's back.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Read access, so that the folder can be flushed (pl_commit_folder);
    // a folder that may only be searched keeps AT_FDCWD.
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        folder_fd = fd;
}

// What the signals the break handler takes did before its first
// installation, for pl_test_reset to give back: a fuzz engine that runs the
// extractor many times in one process keeps its own SIGALRM (its timeout),
// which the default action would turn into the end of the run.
static struct sigaction start_actions[NSIG];
static bool start_actions_taken = false;

void pl_install_break(void (*handler)(void))
{
    break_handler = handler;
    if (!start_actions_taken) {
        for (int s = 1; s < NSIG; s++)
            sigaction(s, nullptr, &start_actions[s]);
        start_actions_taken = true;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_mask = break_set();
    sigaddset(&sa.sa_mask, SIGTSTP);
    sigaddset(&sa.sa_mask, SIGCONT);
    for (int s = 1; s < NSIG; s++)
        if (s != SIGTSTP && s != SIGCONT && sigismember(&sa.sa_mask, s) == 1)
            sigaction(s, &sa, nullptr);
    // A stop that the parent asked to be ignored stays ignored.
    struct sigaction old;
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, nullptr);
    }
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
}

void pl_hold_break(void)
{
    sigset_t set = break_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void pl_release_break(void)
{
    sigset_t set = break_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

static void (*exit_hook)(int status);

void pl_set_exit_hook(void (*hook)(int status)) { exit_hook = hook; }

void pl_exit(int status)
{
    restore_terminal();
    flush_folder();
    if (exit_hook)
        exit_hook(status);
    _exit(status);
}

void pl_test_reset(void)
{
    folder_renamed = 0;
    folder_flushes = 0;
    if (folder_fd != AT_FDCWD)
        close(folder_fd);
    folder_fd = AT_FDCWD;
    emulated_memory_reset();
    if (null_device_stream.fd >= 0)
        close(null_device_stream.fd);
    null_device_stream.fd = -1;
    break_handler = nullptr;
    sigset_t set = break_set();
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    for (int s = 1; s < NSIG; s++)
        if (sigismember(&set, s) == 1) {
            if (start_actions_taken)
                sigaction(s, &start_actions[s], nullptr);
            else
                signal(s, SIG_DFL);
        }
    pl_release_break();
}
