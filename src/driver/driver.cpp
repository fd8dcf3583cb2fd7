// driver.cpp - start-up, the confirmation dialogue and the whole run
#include <string.h>

#include "archive.h"
#include "driver.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

static bool run_terse;
static bool run_progress = true;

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
    if (run_terse) {
        info_stream = null_stream;
        terse_notices = true;
    }
    if (run_terse || !run_progress)
        progress_stream = null_stream;
    memory_take_entry_table();
    pl_install_break(on_break);
    make_temp_name(temp_path, 'X');
    memory_take_pool();
}

// Two lines naming the program, then an empty line; straight to standard
// error, so quiet mode shows them too. The extractor's mark comes first,
// never printed: in front of the text that every extractor prints, it is
// linked into every one at the cost of its bytes alone.
static const char marked_banner[] =
    VRK_EXTRACTOR_MARK
    "VRK self-extracting archive\n"
    "Unpacks the files it carries into the current directory.\n"
    "\n";
static constexpr const char *banner = marked_banner + sizeof VRK_EXTRACTOR_MARK - 1;
static const char question[] =
    "\nWARNING:  This program self-extracts to the current directory.  Any Existing\n"
    "          files with the same names as those extracted will be overwritten\n\n"
    "Continue (y,N) ? ";
static const char *run_banner = banner;
static const char *run_question = question;

static bool confirm(answer_mode mode)
{
    // Terse, the question is no informational line: it is asked on
    // standard output unless the mode answers it.
    pl_stream *s = info_stream;
    if (run_terse)
        s = mode == answer_ask ? pl_stdout() : null_stream;
    pl_print(s, "%s", run_question);
    bool yes = true;
    if (s != null_stream && mode == answer_ask) {
        int key = pl_read_key();
        yes = key == 'y' || key == 'Y';
    }
    pl_print(s, yes ? "\n\n" : "\n");
    return yes;
}

void extractor_run(const char *program_path, bool quiet, answer_mode mode)
{
    start_up(quiet);
    load_directory(program_path);
    if (!run_terse)
        pl_print(pl_stderr(), "%s", run_banner);
    if (confirm(mode))
        extract_all();
    pl_exit(exit_status_from_tallies(error_tally, warning_tally));
}

void extractor_run_shaped(const char *program_path, answer_mode mode, const run_shape *shape)
{
    run_terse = shape->terse;
    run_progress = shape->progress;
    run_banner = shape->banner ? shape->banner : banner;
    run_question = shape->question ? shape->question : question;
    member_wanted = shape->member_wanted;
    tree_path_wanted = shape->tree_path_wanted;
    extractor_run(program_path, false, mode);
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
    directory_reset();
    feed_reset();
    sink_reset();
    base_reset();
    run_terse = false;
    run_progress = true;
    run_banner = banner;
    run_question = question;
    member_wanted = nullptr;
    tree_path_wanted = nullptr;
}
