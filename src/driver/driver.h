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

// How the vrk tool's `extract` shapes the run; the self-extracting file
// itself leaves both as they start.
// run_terse (false): the tool's -q: no banner, no informational lines, no
// progress; errors still on standard error, and the question is still
// asked unless the mode answers it.
extern bool run_terse;
// run_progress (true): the expander's percentage counter; off when
// standard output is no terminal.
extern bool run_progress;
// The banner (on standard error) and the question before extracting: the
// self-extracting file's own text, which speaks of the current directory;
// the tool's extract words its own for the folder it extracts into.
extern const char *run_banner;
extern const char *run_question;

// The whole run: start-up, directory, dialogue, extraction, exit.
// program_path names the archive to read (normally the program's own file).
[[noreturn]] void extractor_run(const char *program_path, bool quiet, answer_mode mode);
// main's body: quiet mode from argv[1], the program's own path from the system.
[[noreturn]] void extractor_main(int argc, char **argv);

// Put the core's run state back as at process start (each module resets its
// own: directory, feed, sink, tallies and streams), closing the archive if
// it is open, so that extractor_run can run again in the same process. Only
// the fuzz targets call it; the shipped program runs once.
void extractor_reset(void);
