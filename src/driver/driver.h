// driver.h - the top of the extractor: start-up, the dialogue, the whole run
#pragma once

#include <stdint.h>

#include "base.h"

// The bytes every extractor carries, by which `vrk sfx --stub` knows one.
#define VRK_EXTRACTOR_MARK "\x01vrk extractor\x02"

enum answer_mode {
    answer_ask,      // read a key at the prompt
    answer_yes,      // answer the prompt with yes without reading a key
};

// How the vrk tool's `extract` shapes a run; the self-extracting file
// itself runs as extractor_run starts.
struct run_shape {
    // The tool's -q: no banner, no informational lines, no progress; errors
    // still on standard error, and the question is still asked unless the
    // mode answers it.
    bool terse;
    // The expander's percentage counter; off when standard output is no
    // terminal.
    bool progress;
    // The banner (on standard error) and the question before extracting, in
    // place of the self-extracting file's own text, which speaks of the
    // current directory (the tool words its own for the folder it extracts
    // into); null keeps that text.
    const char *banner;
    const char *question;
    // The members and the paths inside tree members to extract (extract.h);
    // null: all of them.
    bool (*member_wanted)(const char *name);
    bool (*tree_path_wanted)(const char *path);
};

// The whole run: start-up, directory, dialogue, extraction, exit.
// program_path names the archive to read (normally the program's own file).
[[noreturn]] void extractor_run(const char *program_path, bool quiet, answer_mode mode);
// The same run, shaped by the tool (never quiet: the tool keeps its errors).
[[noreturn]] void extractor_run_shaped(const char *program_path, answer_mode mode, const run_shape *shape);
// main's body: quiet mode from argv[1], the program's own path from the system.
[[noreturn]] void extractor_main(int argc, char **argv);

// Put the core's run state back as at process start (each module resets its
// own: directory, feed, sink, tallies and streams), closing the archive if
// it is open, so that extractor_run can run again in the same process. Only
// the fuzz targets call it; the shipped program runs once.
void extractor_reset(void);
