// progress.h - "bytes done of total" on standard error, for long runs at a terminal
#pragma once

#include <stdint.h>

#include <string>

// Shown only when standard error is a terminal, the run is not quiet and
// the work is long (total at least progress_threshold bytes): a pipe or a
// log never receives it. One line, rewritten in place, erased at the end.
class progress_display {
public:
    static constexpr uint64_t progress_threshold = 8u << 20;
    progress_display(const char *verb, uint64_t total, bool quiet);
    ~progress_display();
    // Starting on member name (index of count); done bytes of the total so far.
    void update(const std::string &name, int index, int count, uint64_t done);
    void finish();

private:
    const char *verb_;
    uint64_t total_;
    bool active_;
    bool shown_ = false;
};
