// fuzz_support.h - what the fuzz targets over the extractor share
//
// FUZZ_ASSERT ends the run with a line naming the target and the check
// (each target defines fuzz_target_name); the two targets that load a
// directory write each input to one file and run load_directory on it in
// process, with pl_exit longjmp-ing back.
#pragma once

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "archive.h"
#include "driver.h"
#include "memory.h"
#include "platform_test.h"

extern const char fuzz_target_name[];

#define FUZZ_ASSERT(cond, what)                                                    \
    do {                                                                           \
        if (!(cond)) {                                                             \
            fprintf(stderr, "%s: %s (%s)\n", fuzz_target_name, what, #cond);       \
            abort();                                                               \
        }                                                                          \
    } while (0)

inline char fuzz_file_path[256];
inline jmp_buf fuzz_run_end;
inline int fuzz_run_status;

// Makes the input file's name (in memory where there is a /dev/shm),
// starts the platform layer and has pl_exit come back to the loop.
inline void fuzz_start_directory_target(const char *file_prefix)
{
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(fuzz_file_path, sizeof fuzz_file_path, "%s/%s-%d", base, file_prefix, (int)getpid());
    pl_init();
    pl_set_exit_hook([](int status) {
        fuzz_run_status = status;
        longjmp(fuzz_run_end, 1);
    });
    atexit([] { unlink(fuzz_file_path); });
}

// Writes the input to the file and loads its directory as the extractor
// does, quietly; gives the exit status (0 when loading ran to its end).
// entry_table stays taken until the next input's reset, so that the caller
// can read the accepted entries from it.
inline int fuzz_load_directory(const uint8_t *data, size_t size)
{
    FILE *f = fopen(fuzz_file_path, "wb");
    FUZZ_ASSERT(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "cannot write the input file");

    extractor_reset();
    pl_test_reset();
    null_stream = pl_open_null();
    FUZZ_ASSERT(null_stream, "no null device");
    info_stream = error_stream = progress_stream = null_stream;
    memory_take_entry_table();
    fuzz_run_status = 0;
    if (setjmp(fuzz_run_end) == 0)
        load_directory(fuzz_file_path);
    return fuzz_run_status;
}
