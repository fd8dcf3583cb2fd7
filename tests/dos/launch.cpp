// launch.cpp - LAUNCH.EXE: runs one program inside dosbox the way the DOS tests need it
//
//   LAUNCH [/I:file] [/O:file] [/E:file] [/S:file] [/M:kib] [/H:n] program [arguments]
//
//   /I:file  standard input (handle 0) reads file
//   /O:file  standard output (handle 1) goes to file
//   /E:file  standard error (handle 2) goes to file (dosbox's shell cannot)
//   /S:file  the program's exit status is written to file, as decimal text;
//            "exec N" when DOS could not start it (error N)
//   /M:kib   leave only kib KiB in the largest free memory block when the
//            program starts (DOS loads it there, then it allocates from it)
//   /H:n     leave only n free file handles for the program
//
// The program is started with DOS's exec service (4B00h); it inherits the
// handles and a copy of our environment, and gets the rest of our command
// line as its own. Tests batch many launches in one dosbox start and read
// the files afterwards from Linux.
#include <stdint.h>
#include <string.h>

#include "dos_int21.h"
#include "far.h"

static char words[130];
static char tail[130];  // the program's command tail: length, text, CR
static char *input_file, *output_file, *error_file, *status_file, *program;
static int32_t memory_kib = -1;
static int32_t free_handles = -1;

static int32_t number(const char *s)
{
    int32_t v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return v;
}

static void parse(void)
{
    far_ptr psp_tail = {psp_command_tail, dos_psp};
    uint8_t length = far_get8(psp_tail, 0);
    if (length > 126)
        length = 126;
    far_to_near(words, psp_tail, 1, length);
    words[length] = 0;
    char *p = words;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p != '/' || p[1] == 0 || p[2] != ':')
            break;
        char option = (char)(p[1] & ~0x20);
        char *value = p + 3;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            p++;
        if (*p)
            *p++ = 0;
        if (option == 'I')
            input_file = value;
        else if (option == 'O')
            output_file = value;
        else if (option == 'E')
            error_file = value;
        else if (option == 'S')
            status_file = value;
        else if (option == 'M')
            memory_kib = number(value);
        else if (option == 'H')
            free_handles = number(value);
    }
    program = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r')
        p++;
    // The rest of the line, blank included, is the program's command tail.
    char *rest = p;
    uint16_t n = 0;
    while (rest[n] && rest[n] != '\r' && n < 126) {
        tail[1 + n] = rest[n];
        n++;
    }
    tail[0] = (char)n;
    tail[1 + n] = '\r';
    *p = 0;
}

static int16_t dos_open(const char *path, uint16_t function)
{
    dos_regs r;
    r.ax = function;
    r.cx = 0;
    r.dx = dos_near_offset(path);
    return dos_int21(r) ? (int16_t)r.ax : -1;
}

static void dos_close(int16_t h)
{
    dos_regs r;
    r.ax = dos_ax(dos_fn_close);
    r.bx = (uint16_t)h;
    dos_int21(r);
}

// Open path (3Dh read or 3Ch create) and make it handle target.
static void redirect(const char *path, uint16_t function, uint16_t target)
{
    int16_t h = dos_open(path, function);
    if (h < 0)
        return;
    dos_regs r;
    r.ax = dos_ax(dos_fn_force_duplicate);  // target becomes a duplicate of h
    r.bx = (uint16_t)h;
    r.cx = target;
    dos_int21(r);
    dos_close(h);
}

// The exec service may change every register, the stack included, on
// older DOS versions: SS and ESP are kept in the code segment meanwhile.
asm(".section .text.launch_saved, \"ax\"\n"
    "launch_saved_ss: .word 0\n"
    "launch_saved_esp: .long 0\n"
    ".text\n");

struct exec_block {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

static uint8_t empty_fcb[40];

static bool exec(const char *path, uint16_t *error)
{
    static exec_block block;
    uint16_t ds = dos_data_segment_now();
    block.environment = 0;
    block.tail_offset = dos_near_offset(tail);
    block.tail_segment = ds;
    block.fcb1_offset = block.fcb2_offset = dos_near_offset(empty_fcb);
    block.fcb1_segment = block.fcb2_segment = ds;
    uint16_t ax = dos_ax(dos_fn_exec);
    bool carry;
    asm volatile("pushl %%ebp\n\tpushw %%ds\n\tpushw %%es\n\t"
                 "movw %%ss, %%cs:launch_saved_ss\n\t"
                 "movl %%esp, %%cs:launch_saved_esp\n\t"
                 "int $0x21\n\t"
                 "cli\n\t"
                 "movw %%cs:launch_saved_ss, %%ss\n\t"
                 "movl %%cs:launch_saved_esp, %%esp\n\t"
                 "sti\n\t"
                 "popw %%es\n\tpopw %%ds\n\tpopl %%ebp"
                 : "+a"(ax), "=@ccc"(carry)
                 : "d"(dos_near_offset(path)), "b"(dos_near_offset(&block))
                 : "ecx", "esi", "edi", "memory");
    *error = ax;
    return !carry;
}

static char *decimal(char *out, uint32_t v)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

static void write_status(const char *text, uint32_t value)
{
    if (!status_file)
        return;
    int16_t h = dos_open(status_file, dos_ax(dos_fn_create));
    if (h < 0)
        return;
    char line[32];
    char *p = line;
    while (*text)
        *p++ = *text++;
    p = decimal(p, value);
    *p++ = '\r';
    *p++ = '\n';
    dos_regs r;
    r.ax = dos_ax(dos_fn_write);
    r.bx = (uint16_t)h;
    r.cx = (uint16_t)(p - line);
    r.dx = dos_near_offset(line);
    dos_int21(r);
    dos_close(h);
}

extern "C" [[noreturn]] void dos_start(void)
{
    parse();
    if (input_file)
        redirect(input_file, dos_ax(dos_fn_open), 0);
    if (output_file)
        redirect(output_file, dos_ax(dos_fn_create), 1);
    if (error_file)
        redirect(error_file, dos_ax(dos_fn_create), 2);

    // Memory: a filler block takes all of the largest free block but kib KiB
    // (one paragraph goes to the filler's own arena header).
    uint16_t filler = 0;
    if (memory_kib >= 0) {
        dos_regs r;
        r.ax = dos_ax(dos_fn_allocate);
        r.bx = 0xFFFF;
        dos_int21(r);  // refused: BX = the largest block
        uint32_t largest = r.bx;
        uint32_t keep = (uint32_t)memory_kib * 64u;
        if (largest > keep + 1) {
            r = dos_regs();
            r.ax = dos_ax(dos_fn_allocate);
            r.bx = (uint16_t)(largest - keep - 1);
            if (dos_int21(r))
                filler = r.ax;
        }
    }

    // Handles: take every free one with the null device, give back n.
    int16_t taken[32];
    int taken_count = 0;
    if (free_handles >= 0) {
        int16_t h;
        while (taken_count < 32 && (h = dos_open("NUL", dos_ax(dos_fn_open, 1))) >= 0)
            taken[taken_count++] = h;
        for (int32_t i = 0; i < free_handles && taken_count > 0; i++)
            dos_close(taken[--taken_count]);
    }

    uint16_t error;
    bool started = exec(program, &error);

    while (taken_count > 0)
        dos_close(taken[--taken_count]);
    if (filler) {
        dos_regs r;
        r.ax = dos_ax(dos_fn_free);
        // ES = the block: through the far-call helper's segment argument
        // is not possible (it sets DS), so switch ES here by hand.
        asm volatile("pushw %%es\n\tmovw %w[seg], %%es\n\tint $0x21\n\tpopw %%es"
                     : "+a"(r.ax)
                     : [seg] "r"(filler)
                     : "cc", "memory");
    }
    if (!started) {
        write_status("exec ", error);
    } else {
        dos_regs r;
        r.ax = dos_ax(dos_fn_return_code);  // the program's return code (AL) and how it ended (AH)
        dos_int21(r);
        uint8_t how = (uint8_t)(r.ax >> 8);
        write_status(how == 0 ? "" : how == 1 ? "break " : "abnormal ", (uint8_t)r.ax);
    }
    dos_regs r;
    r.ax = dos_ax(dos_fn_terminate);
    dos_int21(r);
    for (;;) {
    }
}
