// driver.cpp - start-up, the confirmation dialogue, the exit status and the exits
#include <string.h>

#include "archive.h"
#include "driver.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

pl_stream *info_stream;
pl_stream *error_stream;
pl_stream *progress_stream;
pl_stream *null_stream;
int16_t error_tally;
int16_t warning_tally;

void cleanup_exit(int status)
{
    // Runs from the break handler too: only close, delete and exit.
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
    if (errors != 0)
        return errors <= tally_single_limit ? (int)errors : (int)status_many_errors;
    if (warnings != 0)
        return warnings <= tally_single_limit ? (int)warnings : (int)status_many_warnings;
    return status_ok;
}

static void start_up(bool quiet)
{
    error_stream = pl_stderr();
    info_stream = pl_stdout();
    progress_stream = pl_stdout();

    null_stream = pl_open_null();
    if (!null_stream)
        fatal_exit(quiet ? "" : "ERROR: Can't open NULL output channel\n", status_no_null_device);
    if (quiet) {
        error_stream = null_stream;
        progress_stream = null_stream;
        info_stream = null_stream;
    }
    memory_take_entry_table();
    pl_install_break(on_break);
    make_temp_name(temp_path, 'X');
    memory_take_pool();
}

// Two lines naming the program, then an empty line; straight to standard
// error, so quiet mode shows them too.
static const char banner[] =
    "VRK self-extracting archive\n"
    "Unpacks the files it carries into the current directory.\n"
    "\n";

static bool confirm(answer_mode mode)
{
    pl_print(info_stream, "\nWARNING:  This program self-extracts to the current directory.  Any Existing\n");
    pl_print(info_stream, "          files with the same names as those extracted will be overwritten\n\n");
    pl_print(info_stream, "Continue (y,N) ? ");
    bool yes = true;
    if (info_stream != null_stream && mode == answer_ask) {
        int key = pl_read_key();
        yes = key == 'y' || key == 'Y';
    }
    pl_print(info_stream, yes ? "\n\n" : "\n");
    return yes;
}

void extractor_run(const char *program_path, bool quiet, answer_mode mode)
{
    start_up(quiet);
    load_directory(program_path);
    pl_print(pl_stderr(), "%s", banner);
    if (confirm(mode))
        extract_all();
    pl_exit(exit_status_from_tallies(error_tally, warning_tally));
}

void extractor_main(int argc, char **argv)
{
    pl_init();
    bool quiet = argc > 1 && argv[1][0] == '!';
    // The file the system started, not the command word: a program found
    // through PATH has no directory in its first word.
    static char self[pl_path_max];
    const char *argv0 = argc > 0 && argv[0] ? argv[0] : "";
    if (pl_self_path(argv0, self, sizeof self) != 0) {
        strncpy(self, argv0, sizeof self - 1);
        self[sizeof self - 1] = 0;
    }
    extractor_run(self, quiet, answer_ask);
}

void extractor_reset(void)
{
    error_tally = 0;
    warning_tally = 0;
    info_stream = error_stream = progress_stream = null_stream = nullptr;
    if (archive_handle >= 0)
        pl_close(archive_handle);
    archive_handle = -1;
    entry_table_count = 0;
    temp_path[0] = 0;
    cleanup_handle = 0;
    output_handle = -1;
    output_index = 0;
    output_total = 0;
    output_limit = output_unbounded;
    input_index = 0;
    input_length = 0;
    input_total = 0;
    input_block_start = 0;
    member_stored_size = 0;
    member_crc = 0;
}
