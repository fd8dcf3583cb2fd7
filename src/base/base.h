// base.h - what every core module uses: message streams, tallies, the exits
//
// The bottom of the core: src/base includes only src/platform, and every
// other core folder may include it. Above it, in order: src/archive (the
// format, the directory, the member feed), src/expand (the decoder, fed by
// the archive, writing to the sink), src/extract (the extraction pass) and
// src/driver (start-up and the dialogue). No folder includes one above it.
#pragma once

#include <stdint.h>

#include "platform.h"
#include "status.h"

extern pl_stream *info_stream;      // progress lines, warnings, errors 41 and 42
extern pl_stream *error_stream;     // fatal messages and error 43
extern pl_stream *progress_stream;  // the expander's percentage
extern pl_stream *null_stream;      // the null device; all three point here when quiet
// A terse run (the tool's -q) hides the lines of members that go well but
// not what goes wrong: its warnings and errors 41 and 42 go to the error
// stream, led by the line of the member they belong to.
extern bool terse_notices;
// Where warnings and errors 41 and 42 go: the info stream, or the error
// stream in a terse run.
pl_stream *notice_stream(void);
// In a terse run, the member whose "Extracting:" line is not yet shown (its
// name as printed), else null.
extern const char *notice_member;
// Print on s, the pending member line first.
void member_notice(pl_stream *s, const char *format, ...);

extern int16_t error_tally;
extern int16_t warning_tally;

// The temporary file's name ("$X", six characters, ".VRK"), made once per run.
extern char temp_path[pl_path_max];
// The temporary file's handle while it is open, else 0; cleanup_exit
// closes and deletes it.
extern volatile pl_handle cleanup_handle;

// Called by cleanup_exit before it ends, when set: a tree member's
// unpacking deletes its own temporary files with it. Runs from the break
// handler too, so it may only delete.
extern void (*volatile cleanup_hook)(void);

// Print message as it stands on the error stream, then cleanup_exit(status).
[[noreturn]] void fatal_exit(const char *message, int status);
// Close and delete an open temporary file, then end with status.
// Safe to call from the break handler.
[[noreturn]] void cleanup_exit(int status);
// The console-interrupt handler: cleanup_exit(1), nothing printed.
void on_break(void);

// The exit status of a normal end.
int exit_status_from_tallies(int16_t errors, int16_t warnings);

// Streams, tallies and the temporary file's record as at process start.
void base_reset(void);
