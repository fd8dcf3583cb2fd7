// platform_dos.cpp - the extractor's system services on MS-DOS (interrupt 21h, no C library)
#include <string.h>

#include "device_names.h"
#include "dos_int21.h"
#include "dos_time.h"
#include "format.h"
#include "platform.h"

int main(int argc, char **argv);

extern "C" {
// Bounds of the near heap inside the data group (dos_exe.ld).
extern char __near_heap_start[];
extern char __near_heap_end[];

// The Ctrl-C stub of crt0.S and the state it shares with us.
void dos_break_stub(void);
volatile uint8_t dos_break_held;
volatile uint8_t dos_break_pending;
[[noreturn]] void dos_run_break(void);
[[noreturn]] void dos_start(void);
}

static const uint16_t error_file_not_found = 2;
static const uint16_t error_path_not_found = 3;
static const uint16_t error_no_more_files = 18;

// ---------------------------------------------------------------- environment

static uint16_t environment_segment(void)
{
    return far_get16(far_ptr{psp_environment, dos_psp}, 0);
}

// The environment holds NAME=value strings, an empty string, and (DOS 3
// and later) a count word followed by the program's own path. Returns the
// index of the empty string's NUL, or 0xFFFF when the block looks broken.
static const uint16_t environment_limit = 32768;

static uint16_t environment_end(far_ptr env)
{
    uint16_t i = 0;
    while (i < environment_limit && far_get8(env, i) != 0) {
        while (i < environment_limit && far_get8(env, i) != 0)
            i++;
        i++;
    }
    return i < environment_limit ? i : 0xFFFF;
}

// The value of an environment variable, copied into a static buffer (cut
// at its size); null when the variable is not set.
static const char *dos_getenv(const char *name)
{
    static char value[128];
    uint16_t segment = environment_segment();
    if (segment == 0)
        return nullptr;
    far_ptr env = {0, segment};
    uint16_t i = 0;
    while (i < environment_limit && far_get8(env, i) != 0) {
        uint16_t j = 0;
        while (name[j] && far_get8(env, (uint16_t)(i + j)) == (uint8_t)name[j])
            j++;
        if (!name[j] && far_get8(env, (uint16_t)(i + j)) == '=') {
            uint16_t k = 0;
            uint16_t at = (uint16_t)(i + j + 1);
            while (k + 1u < sizeof value && far_get8(env, at) != 0)
                value[k++] = (char)far_get8(env, at++);
            value[k] = 0;
            return value;
        }
        while (i < environment_limit && far_get8(env, i) != 0)
            i++;
        i++;
    }
    return nullptr;
}

// ---------------------------------------------------------------- start

// The command tail from the PSP, split at blanks; argv[0] is the program's
// own path from the environment, or empty on a DOS that gives none.
static const int max_arguments = 40;
static char command_words[130];
static char self_path[pl_path_max];
static char *arguments[max_arguments + 1];

extern "C" void dos_start(void)
{
    far_ptr tail = {psp_command_tail, dos_psp};
    uint8_t length = far_get8(tail, 0);
    if (length > 126)
        length = 126;
    far_to_near(command_words, tail, 1, length);
    command_words[length] = 0;

    if (pl_self_path("", self_path, sizeof self_path) != 0)
        self_path[0] = 0;
    int argc = 0;
    arguments[argc++] = self_path;
    char *p = command_words;
    while (*p && argc < max_arguments) {
        while (*p == ' ' || *p == '\t' || *p == '\r')
            *p++ = 0;
        if (!*p)
            break;
        arguments[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            p++;
    }
    arguments[argc] = nullptr;
    pl_exit(main(argc, arguments));
}

// A disk transfer area of our own for the find-first in pl_exists: the
// default one lies over the command tail in the PSP.
static uint8_t find_area[64];

void pl_init(void)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_set_dta);
    r.dx = dos_near_offset(find_area);
    dos_int21(r);
}

[[noreturn]] void pl_exit(int status)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_terminate, (uint8_t)status);
    dos_int21(r);
    for (;;) {
    }
}

// ---------------------------------------------------------------- break

static void (*break_handler)(void);

extern "C" void dos_run_break(void)
{
    if (break_handler)
        break_handler();
    pl_exit(1);
}

void pl_install_break(void (*handler)(void))
{
    break_handler = handler;
    dos_regs r;
    r.ax = dos_ax(dos_fn_set_vector, 0x23);  // the Ctrl-C vector (int 23h), to CS:DX
    r.dx = dos_near_offset((const void *)dos_break_stub);
    dos_int21_ds(dos_code_segment(), r);
}

void pl_hold_break(void) { dos_break_held = 1; }

void pl_release_break(void)
{
    dos_break_held = 0;
    if (dos_break_pending) {
        dos_break_pending = 0;
        dos_run_break();
    }
}

// ---------------------------------------------------------------- files

const char pl_dir_separator = '\\';

static pl_handle open_mode(const char *path, uint8_t mode)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_open, (uint8_t)mode);
    r.dx = dos_near_offset(path);
    return dos_int21(r) ? (pl_handle)r.ax : -1;
}

pl_handle pl_open_read(const char *path) { return open_mode(path, 0); }

pl_handle pl_create_new(const char *path)
{
    // Function 5Bh creates only where nothing of that name exists.
    dos_regs r;
    r.ax = dos_ax(dos_fn_create_new);
    r.cx = 0;  // plain file attributes
    r.dx = dos_near_offset(path);
    return dos_int21(r) ? (pl_handle)r.ax : -1;
}

static bool dos_seek(pl_handle h, uint8_t how, uint32_t offset, uint32_t *position)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_seek, (uint8_t)how);
    r.bx = (uint16_t)h;
    r.cx = (uint16_t)(offset >> 16);
    r.dx = (uint16_t)offset;
    if (!dos_int21(r))
        return false;
    *position = (uint32_t)r.dx << 16 | r.ax;
    return true;
}

int32_t pl_seek(pl_handle h, int32_t offset, pl_seek_origin origin)
{
    // DOS moves before the start of a file without complaint (and reports a
    // huge position); the refusal is ours, decided before anything moves.
    uint32_t current = 0, end = 0, position;
    int64_t base = 0;
    if (origin != PL_SEEK_SET) {
        if (!dos_seek(h, 1, 0, &current))
            return -1;
        base = current;
    }
    if (origin == PL_SEEK_END) {
        if (!dos_seek(h, 2, 0, &end))
            return -1;
        base = end;
    }
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) {
        if (origin == PL_SEEK_END)
            dos_seek(h, 0, current, &position);  // back to where it was
        return -1;
    }
    if (!dos_seek(h, 0, (uint32_t)target, &position))
        return -1;
    return (int32_t)position;
}

static int32_t read_write(dos_service function, pl_handle h, far_ptr buf, uint16_t count)
{
    // A write of 0 bytes would cut the file at its position: never ask for one.
    if (count == 0)
        return 0;
    dos_regs r;
    r.ax = dos_ax(function);
    r.bx = (uint16_t)h;
    r.cx = count;
    r.dx = buf.offset;
    if (!dos_int21_ds(buf.segment, r))
        return -1;
    return r.ax;
}

static far_ptr near_as_far(const void *p)
{
    return far_ptr{dos_near_offset(p), dos_data_segment_now()};
}

int32_t pl_read(pl_handle h, void *buf, uint16_t count) { return read_write(dos_fn_read, h, near_as_far(buf), count); }
int32_t pl_read_far(pl_handle h, far_ptr buf, uint16_t count) { return read_write(dos_fn_read, h, buf, count); }

int32_t pl_write(pl_handle h, const void *buf, uint16_t count)
{
    int32_t n = read_write(dos_fn_write, h, near_as_far(buf), count);
    return n == 0 && count > 0 ? -1 : n;
}

int32_t pl_write_far(pl_handle h, far_ptr buf, uint16_t count)
{
    int32_t n = read_write(dos_fn_write, h, buf, count);
    return n == 0 && count > 0 ? -1 : n;
}

void pl_close(pl_handle h)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_close);
    r.bx = (uint16_t)h;
    dos_int21(r);
}

void pl_delete(const char *path)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_delete);
    r.dx = dos_near_offset(path);
    dos_int21(r);
}

bool pl_exists(const char *path)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_find_first);
    r.cx = 0x16;  // hidden, system and directory entries too
    r.dx = dos_near_offset(path);
    if (dos_int21(r))
        return true;
    // Anything but a clear "not there" counts as present: a corrupted member
    // must never replace unasked a file we merely failed to look at.
    return r.ax != error_file_not_found && r.ax != error_path_not_found && r.ax != error_no_more_files;
}

int pl_commit(pl_handle h)
{
    // Function 68h (DOS 3.3 and later) writes the file's buffers and its
    // directory entry; an older DOS refuses the function, and then there is
    // nothing more a program can do.
    dos_regs r;
    r.ax = 0x6800;
    r.bx = (uint16_t)h;
    dos_int21(r);
    return 0;
}

void pl_commit_folder(void)
{
    // Function 0Dh writes every modified buffer, directory sectors included.
    dos_regs r;
    r.ax = 0x0D00;
    dos_int21(r);
}

static bool dos_rename(const char *from, const char *to)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_rename);
    r.dx = dos_near_offset(from);
    r.di = dos_near_offset(to);  // ES:DI, and ES is the data group
    return dos_int21(r);
}

int pl_rename(const char *from, const char *to)
{
    // DOS renames only onto a free name: an existing file goes first. The
    // caller holds the break around this, and the new data stay in the
    // temporary file until the rename succeeds.
    if (dos_rename(from, to))
        return 0;
    if (!pl_exists(from) || !pl_exists(to))
        return -1;
    pl_delete(to);
    return dos_rename(from, to) ? 0 : -1;
}

bool pl_name_is_device(const char *name) { return is_dos_device_name(name); }

int pl_target_dir(char *buf, uint16_t size)
{
    char directory[64];
    dos_regs r;
    r.ax = dos_ax(dos_fn_get_drive);
    dos_int21(r);
    char drive = (char)('A' + (r.ax & 0xFF));
    r = dos_regs();
    r.ax = dos_ax(dos_fn_get_directory);
    r.dx = 0;  // the current drive
    r.si = dos_near_offset(directory);
    if (!dos_int21(r))
        return -1;
    directory[sizeof directory - 1] = 0;
    if (3u + strlen(directory) + 1u > size)
        return -1;
    buf[0] = drive;
    buf[1] = ':';
    buf[2] = '\\';
    strcpy(buf + 3, directory);
    return 0;
}

int pl_unique_name(char *name, uint16_t at)
{
    static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Seeded from the BIOS tick count, the time of day and our PSP, so that
    // two runs in the same folder rarely try the same names; every name is
    // checked anyway.
    dos_regs r;
    r.ax = dos_ax(dos_fn_get_time);
    dos_int21(r);
    uint32_t seed = ((uint32_t)r.cx << 16 | r.dx) ^ far_get16(bios_tick_count, 0) ^ ((uint32_t)dos_psp << 7);
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32_t z = seed = seed * 1664525u + 1013904223u;
        z ^= z >> 15;
        for (int i = 0; i < 6; i++) {
            name[at + i] = symbols[z % 36];
            z /= 36;
            if (i == 2)
                z ^= (seed >> 7) * 2654435761u;
        }
        if (!pl_exists(name))
            return 0;
    }
    return -1;
}

void pl_set_file_time(const char *path, int32_t unix_time)
{
    dos_stamp stamp;
    if (!dos_stamp_from_unix(unix_time, tz_parse(dos_getenv("TZ")), &stamp))
        return;
    pl_handle h = open_mode(path, 1);
    if (h < 0)
        return;
    dos_regs r;
    r.ax = dos_ax(dos_fn_file_time, 1);
    r.bx = (uint16_t)h;
    r.cx = stamp.time;
    r.dx = stamp.date;
    dos_int21(r);
    pl_close(h);
}

char pl_drive_letter(pl_handle h)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_ioctl);
    r.bx = (uint16_t)h;
    if (dos_int21(r) && (r.dx & dos_info_device) == 0)
        return (char)('A' + (r.dx & dos_info_drive_mask));
    // A device has no drive: name the current one, where the files go.
    r = dos_regs();
    r.ax = dos_ax(dos_fn_get_drive);
    dos_int21(r);
    return (char)('A' + (r.ax & 0xFF));
}

int pl_self_path(const char *argv0, char *buf, uint16_t size)
{
    (void)argv0;
    uint16_t segment = environment_segment();
    if (segment == 0)
        return -1;
    far_ptr env = {0, segment};
    uint16_t end = environment_end(env);
    if (end == 0xFFFF || far_get16(env, (uint16_t)(end + 1)) == 0)
        return -1;
    uint16_t at = (uint16_t)(end + 3);
    uint16_t n = 0;
    while (far_get8(env, (uint16_t)(at + n)) != 0) {
        if (n + 1u >= size)
            return -1;
        buf[n] = (char)far_get8(env, (uint16_t)(at + n));
        n++;
    }
    buf[n] = 0;
    return n > 0 ? 0 : -1;
}

// ---------------------------------------------------------------- console

struct pl_stream {
    pl_handle handle;
};
static pl_stream stdout_stream = {1};
static pl_stream stderr_stream = {2};
static pl_stream null_device_stream = {-1};

pl_stream *pl_stdout(void) { return &stdout_stream; }
pl_stream *pl_stderr(void) { return &stderr_stream; }

pl_stream *pl_open_null(void)
{
    pl_handle h = open_mode("NUL", 1);
    if (h < 0)
        return nullptr;
    null_device_stream.handle = h;
    return &null_device_stream;
}

// The message streams are text streams: each newline goes out as CR LF.
struct print_buffer {
    pl_handle handle;
    uint16_t used;
    char text[128];
};

static void print_drain(print_buffer *b)
{
    if (b->used > 0)
        pl_write(b->handle, b->text, b->used);  // a console that cannot take it loses it
    b->used = 0;
}

static void print_put(void *context, const char *text, uint16_t length)
{
    print_buffer *b = (print_buffer *)context;
    for (uint16_t i = 0; i < length; i++) {
        if (b->used + 2u > sizeof b->text)
            print_drain(b);
        if (text[i] == '\n')
            b->text[b->used++] = '\r';
        b->text[b->used++] = text[i];
    }
}

void pl_vprint(pl_stream *s, const char *format, va_list args)
{
    print_buffer b;
    b.handle = s->handle;
    b.used = 0;
    format_message(print_put, &b, format, args);
    print_drain(&b);
}

int pl_read_key(void)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_ioctl);
    r.bx = 0;
    // The console (a device that is the standard input): one key without
    // echo, during which DOS notices Ctrl-C. A redirected input: one byte.
    const uint16_t console_input = dos_info_device | dos_info_console_in;
    bool console = dos_int21(r) && (r.dx & console_input) == console_input;
    if (!console) {
        uint8_t c;
        return pl_read(0, &c, 1) == 1 ? c : -1;
    }
    r = dos_regs();
    r.ax = dos_ax(dos_fn_read_key);
    dos_int21(r);
    uint8_t key = (uint8_t)r.ax;
    if (key == 0) {
        // An extended key: its second byte follows; neither is an answer.
        r.ax = dos_ax(dos_fn_read_key);
        dos_int21(r);
    }
    return key;
}

// ---------------------------------------------------------------- memory
//
// The near heap lies between the end of .bss and the bottom of the stack
// (dos_exe.ld). A few blocks live at once (the start-up hold, then the
// expander's prefix table or the stored copy's buffer), kept in address
// order; a request takes the first gap that fits.

struct near_block {
    uint16_t start;  // offset from the heap's start
    uint16_t size;
};
static near_block near_blocks[16];
static int near_block_count;

static uint16_t near_heap_size(void)
{
    return (uint16_t)(__near_heap_end - __near_heap_start);
}

static uint16_t near_gap_start(int i)
{
    return i < 0 ? 0 : (uint16_t)(near_blocks[i].start + near_blocks[i].size);
}

static uint16_t near_gap_after(int i)
{
    uint16_t from = near_gap_start(i);
    uint16_t to = i + 1 < near_block_count ? near_blocks[i + 1].start : near_heap_size();
    return (uint16_t)(to - from);
}

uint16_t pl_near_available(void)
{
    uint16_t best = 0;
    for (int i = -1; i < near_block_count; i++)
        if (near_gap_after(i) > best)
            best = near_gap_after(i);
    return best;
}

void *pl_near_alloc(uint16_t size)
{
    if (near_block_count == (int)(sizeof near_blocks / sizeof near_blocks[0]))
        return nullptr;
    // Paragraph multiples keep every block aligned as a far block would be.
    uint16_t rounded = (uint16_t)((size + 15u) & ~15u);
    if (rounded < size)
        return nullptr;
    for (int i = -1; i < near_block_count; i++) {
        if (near_gap_after(i) >= rounded) {
            uint16_t start = near_gap_start(i);
            memmove(&near_blocks[i + 2], &near_blocks[i + 1],
                    (size_t)(near_block_count - i - 1) * sizeof near_blocks[0]);
            near_blocks[i + 1] = {start, rounded};
            near_block_count++;
            return __near_heap_start + start;
        }
    }
    return nullptr;
}

void pl_near_free(void *block)
{
    if (!block)
        return;
    uint16_t start = (uint16_t)((char *)block - __near_heap_start);
    for (int i = 0; i < near_block_count; i++) {
        if (near_blocks[i].start == start) {
            memmove(&near_blocks[i], &near_blocks[i + 1],
                    (size_t)(near_block_count - i - 1) * sizeof near_blocks[0]);
            near_block_count--;
            return;
        }
    }
}

// DOS memory comes in paragraphs of 16 bytes, each block at offset 0 of
// its segment.
static far_ptr dos_allocate(uint32_t paragraphs)
{
    if (paragraphs == 0 || paragraphs > 0xFFFF)
        return far_null;
    dos_regs r;
    r.ax = dos_ax(dos_fn_allocate);
    r.bx = (uint16_t)paragraphs;
    if (!dos_int21(r))
        return far_null;
    return far_ptr{0, r.ax};
}

far_ptr pl_far_alloc(uint16_t size)
{
    far_ptr p = dos_allocate(((uint32_t)size + 15u) / 16u);
    if (!far_is_null(p))
        return p;
    void *near = pl_near_alloc(size);
    if (!near)
        return far_null;
    return near_as_far(near);
}

// Real memory: nothing to record.
void pl_far_grant(far_ptr, uint16_t) {}
void pl_far_revoke(far_ptr, uint16_t) {}

far_ptr pl_system_alloc(uint16_t units)
{
    return dos_allocate((uint32_t)units * 256u);
}
