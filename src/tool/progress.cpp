// progress.cpp - the one-line progress display on a terminal's standard error
#include "progress.h"

#include <stdio.h>
#include <unistd.h>

#include <iostream>

progress_display::progress_display(const char *verb, uint64_t total, bool quiet)
    : verb_(verb), total_(total), active_(!quiet && total >= progress_threshold && isatty(2))
{
}

progress_display::~progress_display() { finish(); }

void progress_display::update(const std::string &name, int index, int count, uint64_t done)
{
    if (!active_)
        return;
    char line[160];
    unsigned percent = (unsigned)(total_ ? done * 100 / total_ : 100);
    snprintf(line, sizeof line, "\rvrk: %s %-12.12s (%d of %d)  %3u%%  %.1f of %.1f MiB\033[K", verb_,
             name.c_str(), index, count, percent, (double)done / 1048576.0, (double)total_ / 1048576.0);
    std::cerr << line << std::flush;
    shown_ = true;
}

void progress_display::finish()
{
    if (shown_)
        std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}
