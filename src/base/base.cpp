// base.cpp - the message streams, the tallies and the one road to a fatal end
#include "base.h"

// Keeps the run's shared message and cleanup state. Fatal errors and console breaks both end in
// cleanup_exit, which calls the hook, then removes an open temporary file; a normal end turns the
// tallies into a status. After base_reset the streams are null, so they must be set again before
// printing.
pl_stream *info_stream;
pl_stream *error_stream;
pl_stream *progress_stream;
pl_stream *null_stream;
bool terse_notices;
const char *notice_member;
int16_t error_tally;
int16_t warning_tally;
char temp_path[pl_path_max];
volatile pl_handle cleanup_handle;
void (*volatile cleanup_hook)(void);

pl_stream *notice_stream(void)
{
    return terse_notices ? error_stream : info_stream;
}

void member_notice(pl_stream *s, const char *format, ...)
{
    if (notice_member) {
        pl_print(s, "Extracting: %-12s  -      ", notice_member);
        // Cleared so that a second notice for the same member does not repeat its line.
        notice_member = nullptr;
    }
    va_list args;
    va_start(args, format);
    pl_vprint(s, format, args);
    va_end(args);
}

void cleanup_exit(int status)
{
    // Runs from the break handler too: only close, delete and exit.
    if (cleanup_hook)
        cleanup_hook();
    if (cleanup_handle != 0) {
        pl_close(cleanup_handle);
        pl_delete(temp_path);
    }
    pl_exit(status);
}

void fatal_exit(const char *message, int status)
{
    pl_print(error_stream, "%s", message);
    cleanup_exit(status);
}

void on_break(void)
{
    cleanup_exit(status_interrupted);
}

int exit_status_from_tallies(int16_t errors, int16_t warnings)
{
    // Errors outrank warnings: error tally 43 with warning tally 66 gives 43, while 41 + 43 = 84
    // exceeds 79 and gives 2.
    if (errors != 0)
        return errors <= tally_single_limit ? (int)errors : (int)status_many_errors;
    if (warnings != 0)
        return warnings <= tally_single_limit ? (int)warnings : (int)status_many_warnings;
    return status_ok;
}

void base_reset(void)
{
    error_tally = 0;
    warning_tally = 0;
    info_stream = error_stream = progress_stream = null_stream = nullptr;
    terse_notices = false;
    notice_member = nullptr;
    temp_path[0] = 0;
    // Only forgets the handle; closes and deletes nothing.
    cleanup_handle = 0;
    cleanup_hook = nullptr;
}
