// platform_windows.cpp - the extractor's system services on Windows (kernel32 only)
//
// A console program with no C runtime: windows_start is the entry point,
// builds argv from the command line and calls main. Paths are UTF-8 inside
// the extractor and UTF-16 at every system call; a member name that is no
// UTF-8 is taken in the OEM code page, the one MS-DOS archives were made in.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h defines near and far as empty words, which would eat the far
// memory interface's names.
#undef near
#undef far

#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "device_names.h"
#include "dos_time.h"
#include "emulated_memory.h"
#include "format.h"
#include "platform.h"
#include "unique_name.h"

int main(int argc, char **argv);

// ---------------------------------------------------------------- memory
//
// The same emulated real-mode address space as the Linux layer, with the
// near heap and far blocks of emulated_memory.cpp.

void emulated_memory_fault(void) { ExitProcess(3); }  // the abort() status

// Large blocks straight from the system: committed, page-aligned.
void *pl_large_alloc(uint32_t size)
{
    if (size == 0)
        size = 1;
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void pl_large_free(void *block)
{
    if (block)
        VirtualFree(block, 0, MEM_RELEASE);
}

void linux_far_fault(far_ptr p, uint32_t index, uint32_t width)
{
    (void)p;
    (void)index;
    (void)width;
    ExitProcess(3);  // the abort() status
}

// ---------------------------------------------------------------- text

// UTF-8 (or, when the bytes are no UTF-8, the OEM code page) to UTF-16.
static bool widen(const char *text, wchar_t *out, int room)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, room);
    if (n <= 0)
        n = MultiByteToWideChar(CP_OEMCP, 0, text, -1, out, room);
    return n > 0;
}

static bool narrow(const wchar_t *text, char *out, int room)
{
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, room, nullptr, nullptr) > 0;
}

// Room for a path in UTF-16: never more units than its UTF-8 bytes.
typedef wchar_t wide_path[pl_path_max + 16];

// ---------------------------------------------------------------- files

const char pl_dir_separator = '\\';

// pl_handle and pl_folder number a slot of one table (pl_set_mode and
// pl_set_times take either); they start at 3, so that 0 (no temporary file
// to the clean-up) and -1 (no handle) never name a file. A tree's batch of
// replaced files holds a folder each, hence the size.
static HANDLE open_handles[256];
static const int first_handle = 3;
static const int handle_slots = (int)(sizeof open_handles / sizeof open_handles[0]);

static pl_handle keep_handle(HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    for (int i = 0; i < handle_slots; i++) {
        if (!open_handles[i]) {
            open_handles[i] = h;
            return first_handle + i;
        }
    }
    CloseHandle(h);
    return -1;
}

static HANDLE system_handle(pl_handle h)
{
    int i = h - first_handle;
    if (i < 0 || i >= handle_slots || !open_handles[i])
        return INVALID_HANDLE_VALUE;
    return open_handles[i];
}

pl_handle pl_open_read(const char *path)
{
    wide_path w;
    if (!widen(path, w, (int)(sizeof w / sizeof w[0])))
        return -1;
    return keep_handle(CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

pl_handle pl_create_new(const char *path)
{
    wide_path w;
    if (!widen(path, w, (int)(sizeof w / sizeof w[0])))
        return -1;
    // CREATE_NEW fails when anything exists at the name, a link included.
    return keep_handle(CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
}

int32_t pl_seek(pl_handle h, int32_t offset, pl_seek_origin origin)
{
    HANDLE f = system_handle(h);
    LARGE_INTEGER base;
    base.QuadPart = 0;
    if (origin == PL_SEEK_CUR) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(f, zero, &base, FILE_CURRENT))
            return -1;
    } else if (origin == PL_SEEK_END) {
        if (!GetFileSizeEx(f, &base))
            return -1;
    }
    LARGE_INTEGER target;
    target.QuadPart = base.QuadPart + offset;
    if (target.QuadPart < 0 || target.QuadPart > INT32_MAX)
        return -1;
    return SetFilePointerEx(f, target, nullptr, FILE_BEGIN) ? (int32_t)target.QuadPart : -1;
}

int32_t pl_read(pl_handle h, void *buf, uint16_t count)
{
    HANDLE f = system_handle(h);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!ReadFile(f, (uint8_t *)buf + done, count - done, &n, nullptr))
            return done ? (int32_t)done : -1;
        if (n == 0)
            break;
        done += n;
    }
    return (int32_t)done;
}

int32_t pl_write(pl_handle h, const void *buf, uint16_t count)
{
    HANDLE f = system_handle(h);
    uint32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(f, (const uint8_t *)buf + done, count - done, &n, nullptr) || n == 0)
            return done ? (int32_t)done : -1;
        done += n;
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

void pl_close(pl_handle h)
{
    HANDLE f = system_handle(h);
    if (f == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(f);
    open_handles[h - first_handle] = nullptr;
}

void pl_delete(const char *path)
{
    wide_path w;
    if (widen(path, w, (int)(sizeof w / sizeof w[0])))
        DeleteFileW(w);
}

// One call that replaces the file at to, never deleting it first: a run
// that ends in between leaves the old file or the new one, not neither.
int pl_rename(const char *from, const char *to)
{
    wide_path wf, wt;
    if (!widen(from, wf, (int)(sizeof wf / sizeof wf[0])) || !widen(to, wt, (int)(sizeof wt / sizeof wt[0])))
        return -1;
    // Write-through: the call returns once the new name is on the disk,
    // which is what pl_commit_folder does elsewhere.
    return MoveFileExW(wf, wt, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

int pl_commit(pl_handle h)
{
    // A device or pipe has nothing to flush; a disk that refused the data does.
    HANDLE f = system_handle(h);
    return FlushFileBuffers(f) || GetLastError() == ERROR_INVALID_FUNCTION ? 0 : -1;
}

// The rename was written through (pl_rename).
void pl_commit_folder(void) {}

bool pl_exists(const char *path)
{
    wide_path w;
    if (!widen(path, w, (int)(sizeof w / sizeof w[0])))
        return true;  // a name we cannot even spell is no name to write to
    if (GetFileAttributesW(w) != INVALID_FILE_ATTRIBUTES)
        return true;
    // Anything but a clear "no such file" counts as present.
    DWORD e = GetLastError();
    return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

// The devices Windows keeps (any extension), and names that end in a dot
// or a blank, which Windows would store under another name.
bool pl_name_is_device(const char *name)
{
    size_t n = strlen(name);
    return (n > 0 && (name[n - 1] == '.' || name[n - 1] == ' ')) || is_windows_device_name(name);
}

// The current drive and directory, as on MS-DOS: Windows has no handle
// on a folder that relative names could be looked up in.
int pl_target_dir(char *buf, uint16_t size)
{
    wide_path w;
    DWORD n = GetCurrentDirectoryW((DWORD)(sizeof w / sizeof w[0]), w);
    if (n == 0 || n >= sizeof w / sizeof w[0] || !narrow(w, buf, size))
        return -1;
    // "C:\" keeps its separator; "C:\dir\" (never given, but cheap) does not.
    size_t len = strlen(buf);
    if (len > 3 && buf[len - 1] == '\\')
        buf[len - 1] = 0;
    return 0;
}

int pl_unique_name(char *name, uint16_t at)
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t seed = ((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)counter.QuadPart ^ GetTickCount64();
    return unique_name_from_seed(name, at, seed);
}

void pl_set_file_time(const char *path, int32_t unix_time)
{
    char tz[64];
    DWORD n = GetEnvironmentVariableA("TZ", tz, sizeof tz);
    dos_stamp stamp;
    if (!dos_stamp_from_unix(unix_time, tz_parse(n > 0 && n < sizeof tz ? tz : nullptr), &stamp))
        return;
    wide_path w;
    if (!widen(path, w, (int)(sizeof w / sizeof w[0])))
        return;
    // Windows keeps instants, as Linux does: the member's time to the even
    // second, in 100 ns units since 1601.
    HANDLE f = CreateFileW(w, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    int64_t even = (int64_t)unix_time - (unix_time & 1);
    uint64_t ticks = (uint64_t)(even * 10000000 + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)ticks;
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    SetFileTime(f, nullptr, &ft, &ft);
    CloseHandle(f);
}

// The drive of the current directory, where the temporary file lives.
char pl_drive_letter(pl_handle h)
{
    (void)h;
    wchar_t w[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, w);
    if (n >= 2 && n <= MAX_PATH && w[1] == L':' && w[0] < 128)
        return (char)w[0];
    return '.';
}

int pl_self_path(const char *argv0, char *buf, uint16_t size)
{
    (void)argv0;
    wide_path w;
    DWORD n = GetModuleFileNameW(nullptr, w, (DWORD)(sizeof w / sizeof w[0]));
    if (n == 0 || n >= sizeof w / sizeof w[0])
        return -1;
    return narrow(w, buf, size) ? 0 : -1;
}

// ---------------------------------------------------------------- console

struct pl_stream {
    HANDLE h;
};
static pl_stream stdout_stream, stderr_stream, null_device_stream;

pl_stream *pl_stdout(void) { return &stdout_stream; }
pl_stream *pl_stderr(void) { return &stderr_stream; }

pl_stream *pl_open_null(void)
{
    HANDLE h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    null_device_stream.h = h;
    return &null_device_stream;
}

struct print_buffer {
    HANDLE h;
    uint16_t used;
    char text[512];
};

static void print_drain(print_buffer *b)
{
    uint16_t done = 0;
    while (done < b->used) {
        DWORD n = 0;
        if (!WriteFile(b->h, b->text + done, b->used - done, &n, nullptr) || n == 0)
            break;  // a console that cannot take the text loses it
        done = (uint16_t)(done + n);
    }
    b->used = 0;
}

// Lines end in CR LF on Windows, on the console and in a redirected file.
static void print_put(void *context, const char *text, uint16_t length)
{
    print_buffer *b = (print_buffer *)context;
    for (uint16_t i = 0; i < length; i++) {
        if (b->used + 2 > (int)sizeof b->text)
            print_drain(b);
        if (text[i] == '\n')
            b->text[b->used++] = '\r';
        b->text[b->used++] = text[i];
    }
}

void pl_vprint(pl_stream *s, const char *format, va_list args)
{
    print_buffer b;
    b.h = s->h;
    b.used = 0;
    format_message(print_put, &b, format, args);
    print_drain(&b);
}

// The console's input mode while a key is read, restored right after the
// key and on every way out; its output code page (UTF-8 while the program
// runs, pl_init) only at the end, so that the names printed after the
// answer still show as UTF-8.
static HANDLE console_input;
static DWORD saved_input_mode;
static volatile LONG input_mode_changed;
static UINT saved_output_code_page;

static void restore_input_mode(void)
{
    if (InterlockedExchange(&input_mode_changed, 0))
        SetConsoleMode(console_input, saved_input_mode);
}

static void restore_console(void)
{
    restore_input_mode();
    if (saved_output_code_page)
        SetConsoleOutputCP(saved_output_code_page);
}

int pl_read_key(void)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
        // One key, no echo; processed input stays on, so Ctrl-C still
        // reaches the break handler.
        pl_hold_break();
        console_input = in;
        saved_input_mode = mode;
        InterlockedExchange(&input_mode_changed, 1);
        SetConsoleMode(in, (mode | ENABLE_PROCESSED_INPUT) & ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        pl_release_break();
        wchar_t key = 0;
        DWORD n = 0;
        BOOL ok = ReadConsoleW(in, &key, 1, &n, nullptr);
        pl_hold_break();
        restore_input_mode();
        pl_release_break();
        if (!ok || n != 1)
            return -1;
        return key < 256 ? (int)key : '?';
    }
    // A pipe or a file: one byte.
    unsigned char c;
    DWORD n = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !ReadFile(in, &c, 1, &n, nullptr) || n != 1)
        return -1;
    return c;
}

// ---------------------------------------------------------------- run
//
// Windows runs a console control handler on a thread of its own while the
// program goes on. To give the core what a signal gives it on the other
// systems, the handler takes the break lock (which pl_hold_break holds
// across the few steps that must not be cut), stops the main thread where
// it stands, and only then runs the break handler, which ends the process.

static void (*break_handler)(void);
static CRITICAL_SECTION break_lock;
static HANDLE main_thread;

static BOOL WINAPI on_console_event(DWORD event)
{
    (void)event;  // Ctrl-C, Ctrl-Break, the window closed, logoff, shutdown
    EnterCriticalSection(&break_lock);
    SuspendThread(main_thread);
    if (break_handler)
        break_handler();
    pl_exit(1);
}

void pl_init(void)
{
    stdout_stream.h = GetStdHandle(STD_OUTPUT_HANDLE);
    stderr_stream.h = GetStdHandle(STD_ERROR_HANDLE);
    // No "insert a disk" or "cannot open" boxes: a failure is an error code.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    InitializeCriticalSection(&break_lock);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // Names are UTF-8 inside; a console shows them so while the program runs.
    UINT page = GetConsoleOutputCP();
    if (page && SetConsoleOutputCP(CP_UTF8))
        saved_output_code_page = page;
}

void pl_install_break(void (*handler)(void))
{
    break_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void pl_hold_break(void) { EnterCriticalSection(&break_lock); }

void pl_release_break(void) { LeaveCriticalSection(&break_lock); }

void pl_exit(int status)
{
    restore_console();
    ExitProcess((UINT)status);
}

// ---------------------------------------------------------------- start

// The command line's words, by the rules of the C runtime: blanks part
// words, quotes group them, 2n backslashes before a quote give n and the
// quote counts, 2n+1 give n and a literal quote.
static int split_command_line(const wchar_t *line, char **argv, int max_words, char *store, int room)
{
    int argc = 0, used = 0;
    wchar_t word[1024];
    while (*line && argc < max_words) {
        while (*line == L' ' || *line == L'\t')
            line++;
        if (!*line)
            break;
        int n = 0;
        bool quoted = false;
        while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
            int slashes = 0;
            while (*line == L'\\') {
                slashes++;
                line++;
            }
            if (*line == L'"') {
                for (int i = 0; i < slashes / 2 && n < 1023; i++)
                    word[n++] = L'\\';
                if (slashes % 2) {
                    if (n < 1023)
                        word[n++] = L'"';
                } else {
                    quoted = !quoted;
                }
                line++;
            } else {
                for (int i = 0; i < slashes && n < 1023; i++)
                    word[n++] = L'\\';
                if (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
                    if (n < 1023)
                        word[n++] = *line;
                    line++;
                }
            }
        }
        word[n] = 0;
        int bytes = WideCharToMultiByte(CP_UTF8, 0, word, -1, store + used, room - used, nullptr, nullptr);
        if (bytes <= 0)
            break;
        argv[argc++] = store + used;
        used += bytes;
    }
    argv[argc] = nullptr;
    return argc;
}

// g++ for Windows calls __main first thing in main, for the C runtime's
// constructors; the extractor has none.
extern "C" void __main(void) {}

extern "C" void windows_start(void)
{
    // The extractor reads its first argument only; a few more are kept.
    static char *argv[9];
    static char store[8192];
    int argc = split_command_line(GetCommandLineW(), argv, 8, store, sizeof store);
    static char empty[] = "";
    if (argc == 0)
        argv[argc++] = empty;
    pl_exit(main(argc, argv));
}

// ---------------------------------------------------------------- folder trees
//
// Windows has no call that opens a name relative to a folder handle (not
// in kernel32), so a folder is a handle and the path it was opened by: a
// name inside it is that path, a '\\' and the name. The handle is what
// keeps the path true: it is opened without FILE_SHARE_DELETE, so that the
// folder cannot be renamed or removed (and something else put at its path)
// while the unpacking holds it. Every folder below the run's own is opened
// with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point
// (a symbolic link or a junction), so no path the tree writes through
// leads out of the folder; the files and links themselves are opened and
// replaced the same way, never through a link.
//
// A folder's slot is shared by pl_folder_dup (a count, not a second
// handle): a tree's batch holds one for each of its files.

static wchar_t *folder_paths[handle_slots];
static uint16_t folder_counts[handle_slots];

static int folder_slot(pl_folder f)
{
    int i = f - first_handle;
    return i >= 0 && i < handle_slots && folder_paths[i] ? i : -1;
}

// at's path, '\\' and name, in out (room: a wide_path). False when name is
// no single component (the tree's reader refused those already: a second
// look where a wrong name would lead elsewhere) or the whole does not fit.
static bool child_path(pl_folder at, const char *name, wchar_t *out)
{
    int i = folder_slot(at);
    if (i < 0 || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const char *c = name; *c; c++)
        if (*c == '/' || *c == '\\' || *c == ':')
            return false;
    size_t n = (size_t)lstrlenW(folder_paths[i]);
    const size_t room = sizeof(wide_path) / sizeof(wchar_t);
    if (n + 2 >= room)
        return false;
    memcpy(out, folder_paths[i], n * sizeof(wchar_t));
    out[n] = L'\\';
    return widen(name, out + n + 1, (int)(room - n - 1));
}

// Opens the folder at path (a reparse point there refused unless follow)
// and keeps it with its path; -1 when it is no folder or cannot be opened.
static pl_folder open_folder(const wchar_t *path, bool follow)
{
    // FILE_FLAG_OPEN_REPARSE_POINT alone is not enough everywhere: wine
    // opens what a Unix link at the path points to, yet shows the link's
    // attribute on the path, so the path is looked at first too.
    if (!follow && (GetFileAttributesW(path) & FILE_ATTRIBUTE_REPARSE_POINT))
        return -1;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Write access to the attributes where it is given: the folder's time
    // is set through this handle (pl_set_times).
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                        nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
         (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))) {
        CloseHandle(h);
        return -1;
    }
    size_t n = (size_t)lstrlenW(path);
    wchar_t *copy = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, (n + 1) * sizeof(wchar_t));
    pl_handle f = copy ? keep_handle(h) : -1;
    if (f < 0) {
        if (copy)
            HeapFree(GetProcessHeap(), 0, copy);
        else if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return -1;
    }
    memcpy(copy, path, (n + 1) * sizeof(wchar_t));
    // "C:\\" is kept as "C:", which a name then follows after its '\\'.
    if (n > 0 && copy[n - 1] == L'\\')
        copy[n - 1] = 0;
    folder_paths[f - first_handle] = copy;
    folder_counts[f - first_handle] = 1;
    return f;
}

// The run's folder is the user's choice, a junction included. Its path
// is taken in the "\\?\" form, which has no MAX_PATH limit: a tree may
// go deeper than 260 characters. That form also turns off the rewriting
// of names (a trailing dot dropped, a device found), which the tree's
// names were already checked against.
pl_folder pl_folder_open_here(void)
{
    wide_path w;
    const DWORD prefix = 8;  // "\\?\UNC\" at most
    DWORD room = (DWORD)(sizeof w / sizeof w[0]) - prefix;
    DWORD n = GetCurrentDirectoryW(room, w + prefix);
    if (n == 0 || n >= room)
        return -1;
    wchar_t *at = w + prefix;
    if (at[0] == L'\\' && at[1] == L'\\' && at[2] != L'?' && at[2] != L'.') {
        at -= 6;  // \\server\share: \\?\UNC\server\share
        memcpy(at, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
    } else if (at[1] == L':') {
        at -= 4;
        memcpy(at, L"\\\\?\\", 4 * sizeof(wchar_t));
    }
    return open_folder(at, true);
}

pl_folder pl_folder_open_at(pl_folder at, const char *name)
{
    wide_path w;
    return child_path(at, name, w) ? open_folder(w, false) : -1;
}

int pl_folder_make_at(pl_folder at, const char *name)
{
    wide_path w;
    return child_path(at, name, w) && CreateDirectoryW(w, nullptr) ? 0 : -1;
}

pl_folder pl_folder_dup(pl_folder f)
{
    int i = folder_slot(f);
    if (i < 0 || folder_counts[i] == 0xFFFF)
        return -1;
    folder_counts[i]++;
    return f;
}

void pl_folder_close(pl_folder f)
{
    int i = folder_slot(f);
    if (i < 0 || --folder_counts[i] > 0)
        return;
    HeapFree(GetProcessHeap(), 0, folder_paths[i]);
    folder_paths[i] = nullptr;
    pl_close(f);
}

// GetFileAttributesW tells of a link itself, never of its target.
pl_kind pl_kind_at(pl_folder at, const char *name)
{
    wide_path w;
    if (!child_path(at, name, w))
        return pl_kind_other;
    DWORD a = GetFileAttributesW(w);
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? pl_kind_none : pl_kind_other;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return pl_kind_link;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return pl_kind_folder;
    return a & FILE_ATTRIBUTE_DEVICE ? pl_kind_other : pl_kind_file;
}

pl_handle pl_create_new_at(pl_folder at, const char *name)
{
    wide_path w;
    if (!child_path(at, name, w))
        return -1;
    // FILE_SHARE_DELETE: the clean-up of an interrupted run deletes the
    // file being written while it is still open (pl_delete_at); Windows
    // then removes it when the process ends.
    return keep_handle(CreateFileW(w, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

pl_handle pl_open_read_at(pl_folder at, const char *name)
{
    wide_path w;
    if (!child_path(at, name, w) || (GetFileAttributesW(w) & FILE_ATTRIBUTE_REPARSE_POINT))
        return -1;
    HANDLE h = CreateFileW(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))) {
        CloseHandle(h);
        return -1;
    }
    return keep_handle(h);
}

// Whether an existing file already is the tree's is not asked here: every
// file of a tree is written and replaces the old one.
pl_handle pl_open_same_at(pl_folder, const char *, uint32_t, uint16_t, int64_t, uint32_t) { return -1; }

// One MoveFileExW over the old name, written through like pl_rename. A
// read-only file there refuses to be replaced: only then, and only for a
// plain file (never a link or a folder), is its attribute cleared right
// before a second try, and put back when that fails too. The caller
// renames only a file that verified, so a read-only file gives way to
// nothing but a whole, checked copy.
int pl_rename_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to)
{
    wide_path wf, wt;
    if (!child_path(from_at, from, wf) || !child_path(to_at, to, wt))
        return -1;
    const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(wf, wt, how))
        return 0;
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return -1;
    DWORD a = GetFileAttributesW(wt);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY) ||
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return -1;
    if (!SetFileAttributesW(wt, a & ~(DWORD)FILE_ATTRIBUTE_READONLY))
        return -1;
    if (MoveFileExW(wf, wt, how))
        return 0;
    SetFileAttributesW(wt, a);
    return -1;
}

// DeleteFileW removes a link itself and never a folder. The unpacking
// deletes only its own temporary files, which may already carry the
// read-only attribute of the file they were to become (pl_set_mode comes
// before the rename): that attribute refuses a delete, so it is cleared,
// on a plain file only, and the delete tried again.
void pl_delete_at(pl_folder at, const char *name)
{
    wide_path w;
    if (!child_path(at, name, w) || DeleteFileW(w))
        return;
    DWORD a = GetFileAttributesW(w);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
        !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        SetFileAttributesW(w, a & ~(DWORD)FILE_ATTRIBUTE_READONLY))
        DeleteFileW(w);
}

// Symbolic links are not made on Windows (the unpacking skips them with a
// warning): making one takes a privilege most users lack.
int pl_symlink_at(const char *, pl_folder, const char *) { return -1; }

// CreateHardLinkW where the file system has them (NTFS); elsewhere the
// unpacking copies the file.
int pl_link_at(pl_folder from_at, const char *from, pl_folder to_at, const char *to)
{
    wide_path wf, wt;
    return child_path(from_at, from, wf) && child_path(to_at, to, wt) && CreateHardLinkW(wt, wf, nullptr) ? 0 : -1;
}

// The owner's write bit is the read-only attribute; the other bits have
// no meaning here. A folder's read-only attribute does not keep files out
// of it (Explorer reads it as "customised"), so folders keep theirs.
int pl_set_mode(int handle, uint16_t mode)
{
    if (folder_slot(handle) >= 0)
        return 0;
    HANDLE h = system_handle(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return -1;
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic);  // zero times: left as they are
    DWORD a = info.dwFileAttributes & ~(DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if (!(mode & 0200))
        a |= FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? 0 : -1;
}

// Modification and access time, in 100 ns units since 1601; a time before
// 1601 or past the year 30000 is refused.
int pl_set_times(int handle, int64_t seconds, uint32_t nanoseconds)
{
    const int64_t to_1970 = 11644473600LL;
    if (seconds < -to_1970 || seconds > 900000000000LL)
        return -1;
    uint64_t ticks = (uint64_t)(seconds + to_1970) * 10000000u + (nanoseconds < 1000000000u ? nanoseconds / 100 : 0);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)ticks;
    ft.dwHighDateTime = (DWORD)(ticks >> 32);
    return SetFileTime(system_handle(handle), nullptr, &ft, &ft) ? 0 : -1;
}

int pl_set_link_times_at(pl_folder, const char *, int64_t, uint32_t) { return -1; }

// No call puts a whole volume on the disk without the administrator's
// rights: the unpacking flushes each file that replaces another itself
// (PL_SYNCS_EACH_FILE), as a flat member is, and the renames are written
// through.
int pl_sync_folder_fs(pl_folder) { return 0; }
bool pl_folders_share_fs(pl_folder, pl_folder) { return true; }
