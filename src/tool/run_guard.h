// run_guard.h - the tool's standard handles, its write errors, its signals and the one temporary file
//
// Whatever ends a run (a refusal, a failed write, a signal, a fatal end
// inside the extractor's core), no temporary archive survives it, and a
// failed write on standard output or error is never an exit status of 0.
#pragma once

#include <string>

// First thing in main: open /dev/null on whichever of handles 0-2 are
// closed (so no file of ours ever takes one), send std::cout and std::cerr
// through write(2) with the first error kept, and install the clean-up
// handler for every signal that would end the process from outside
// (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, the real-time ones,
// ...) and for a SIGPIPE sent from outside. A SIGPIPE that our own write to
// a closed pipe raises is let through as the write's EPIPE, so the tool
// reports it and cleans up.
void guard_start();
// Whether handle fd (0-2) was closed when the run started: /dev/null
// stands in for it since.
bool handle_was_closed(int fd);
// Where standard output is the data (an archive on "-", a listing, the
// members' bytes), a closed one is an error: a tool_failure
// ("vrk: standard output: is closed") rather than data sent to /dev/null.
void require_standard_output();

// The temporary file to remove on a signal or a fatal end; one at a time.
// Both are called with the signals blocked around the create and the
// rename, so a signal never finds a file that is not recorded.
void guard_block_signals();
void guard_unblock_signals();
// Call only between guard_block_signals and guard_unblock_signals.
void guard_set_temporary(const char *path);
void guard_clear_temporary();
// Remove the recorded temporary file now (a fatal end that cannot unwind).
void guard_remove_temporary();

// The first write error on standard output, as "Broken pipe" and the
// like; empty while every write succeeded.
std::string stdout_error();
bool stderr_failed();
// Flush std::cout; a tool_failure naming standard output if any write to
// it failed, so that a run whose output was lost does not commit.
void check_standard_output();
// main's last step: flush both streams; status, or 1 (after one line on
// standard error, when it still works) if standard output or error failed.
int guard_finish(int status);
