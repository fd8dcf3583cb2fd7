// progress.cpp - the one-line progress display on a terminal's standard error
#include "progress.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "feed.h"
#include "tool.h"

namespace {

progress_display *current = nullptr;

// The feed's report of a block read: input_total stored bytes of the member so far.
void on_feed_block(uint32_t input_total)
{
    if (current)
        current->within(input_total);
}

int64_t now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Columns of the terminal on standard error; 80 when it does not say.
size_t terminal_width()
{
    struct winsize w;
    if (ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
    return 80;
}

// text cut to at most width columns, never inside a UTF-8 sequence.
std::string clipped(const std::string &text, size_t width)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t n = utf8_sequence(text, i, &code);
        n = n ? n : 1;
        std::string next = out + text.substr(i, n);
        if (display_width(next) > width)
            break;
        out = next;
        i += n;
    }
    return out;
}

}  // namespace

progress_display::progress_display(const char *verb, uint64_t total, bool quiet)
    : verb_(verb), total_(total), active_(!quiet && total >= progress_threshold && isatty(2)), owner_(getpid())
{
    if (active_) {
        current = this;
        feed_progress = on_feed_block;
    }
}

progress_display::~progress_display()
{
    finish();
    if (current == this) {
        current = nullptr;
        feed_progress = nullptr;
    }
}

void progress_display::update(const std::string &name, int index, int count, uint64_t done)
{
    name_ = name;
    index_ = index;
    count_ = count;
    base_ = done;
    member_done_ = 0;
    draw();
}

void progress_display::within(uint64_t member_done)
{
    // Within a member the line only goes forward (its self-check reads
    // fewer bytes than the file had).
    if (member_done > member_done_)
        member_done_ = member_done;
    draw();
}

void progress_display::draw()
{
    if (!active_ || getpid() != owner_)
        return;
    int64_t now = now_ms();
    if (shown_ && now - last_draw_ms_ < redraw_interval_ms)
        return;
    last_draw_ms_ = now;
    uint64_t done = base_ + member_done_;
    if (done > total_)
        done = total_;
    // The figure first, so that a narrow terminal cuts the details.
    char percent[16], counts[96];
    snprintf(percent, sizeof percent, "%3u%%", (unsigned)(total_ ? done * 100 / total_ : 100));
    snprintf(counts, sizeof counts, " (%d of %d)  %.1f of %.1f MiB", index_, count_, (double)done / 1048576.0,
             (double)total_ / 1048576.0);
    std::string line = std::string("vrk: ") + verb_ + " " + percent + "  " + pad_right(printable_name(name_), 12) +
                       counts;
    // One column short of the edge, so that no terminal wraps the line.
    std::cerr << "\r" << clipped(line, terminal_width() - 1) << "\033[K" << std::flush;
    shown_ = true;
}

void progress_within(uint64_t member_done)
{
    if (current)
        current->within(member_done);
}

void progress_display::finish()
{
    if (shown_ && getpid() == owner_)
        std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}
