// progress.h - "bytes done of total" on standard error, for long runs at a terminal
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

// Shown only when standard error is a terminal, the run is not quiet and
// the work is long (total at least progress_threshold bytes): a pipe or a
// log never receives it. One line, clipped to the terminal's width,
// rewritten in place at most every redraw_interval_ms, erased at the end.
// While a display lives, the core's member feed reports each block it
// reads, so the line moves within a long member too.
class progress_display {
public:
    static constexpr uint64_t progress_threshold = 8u << 20;
    static constexpr int64_t redraw_interval_ms = 250;
    progress_display(const char *verb, uint64_t total, bool quiet);
    ~progress_display();
    progress_display(const progress_display &) = delete;
    progress_display &operator=(const progress_display &) = delete;
    // Starting on member name (index of count), with done bytes of the
    // total before it.
    void update(const std::string &name, int index, int count, uint64_t done);
    // Bytes of the current member done so far.
    void within(uint64_t member_done);
    void finish();

private:
    void draw();
    const char *verb_;
    uint64_t total_;
    bool active_;
    bool shown_ = false;
    pid_t owner_;            // a worker process forked from this one draws nothing
    std::string name_;
    int index_ = 0, count_ = 0;
    uint64_t base_ = 0, member_done_ = 0;
    int64_t last_draw_ms_ = 0;
};

// Bytes of the current member done so far, for the display that is
// showing (if any): for loops that do not know of it.
void progress_within(uint64_t member_done);
