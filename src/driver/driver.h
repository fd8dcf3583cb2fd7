// driver.h - message streams, tallies and the ways out of the extractor
#pragma once

#include <stdint.h>

#include "platform.h"
#include "status.h"

extern pl_stream *info_stream;      // progress lines, warnings, errors 41 and 42
extern pl_stream *error_stream;     // fatal messages and error 43
extern pl_stream *progress_stream;  // the expander's percentage
extern pl_stream *null_stream;      // the null device; all three point here when quiet

extern int16_t error_tally;
extern int16_t warning_tally;

// Print message as it stands on the error stream, then cleanup_exit(status).
[[noreturn]] void fatal_exit(const char *message, int status);
// Close and delete an open temporary file, then end with status.
// Safe to call from the break handler.
[[noreturn]] void cleanup_exit(int status);
// The console-interrupt handler: cleanup_exit(1), nothing printed.
void on_break(void);

// The exit status of a normal end.
int exit_status_from_tallies(int16_t errors, int16_t warnings);

enum answer_mode {
    answer_ask,      // read a key at the prompt
    answer_yes,      // answer the prompt with yes without reading a key
};

// The whole run: start-up, directory, dialogue, extraction, exit.
// program_path names the archive to read (normally the program's own file).
[[noreturn]] void extractor_run(const char *program_path, bool quiet, answer_mode mode);
// main's body: quiet mode from argv[1], the program's own path from the system.
[[noreturn]] void extractor_main(int argc, char **argv);

// Put the core's run state back as at process start (tallies, directory,
// temporary file, feed and sink), closing the archive if it is open, so that
// extractor_run can run again in the same process. Only the fuzz targets
// call it; the shipped program runs once.
void extractor_reset(void);
