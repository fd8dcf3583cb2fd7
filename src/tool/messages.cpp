// messages.cpp - the tool's error and warning lines, and names and times fit for a terminal
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iostream>

#include "tool.h"

std::string message_about(const std::string &subject, const std::string &reason)
{
    return "vrk: " + subject + ": " + reason;
}

void fail(const std::string &subject, const std::string &reason)
{
    throw tool_failure(message_about(subject, reason));
}

void warn(const std::string &subject, const std::string &reason)
{
    std::cout.flush();
    std::cerr << message_about(subject, "warning: " + reason) << '\n';
}

std::string system_reason(int e) { return strerror(e); }

std::string printable_name(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if ((unsigned char)c < 32 || (unsigned char)c == 127)
            c = '?';
    return out;
}

static std::string time_text(int64_t t, bool local)
{
    time_t tt = (time_t)t;
    struct tm tm;
    if (!(local ? localtime_r(&tt, &tm) : gmtime_r(&tt, &tm)))
        return "?";
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string local_time_text(int64_t t) { return time_text(t, true); }
std::string utc_time_text(int64_t t) { return time_text(t, false); }

// The space saved, as a percentage of the size.
std::string ratio_text(int64_t size, int64_t stored)
{
    if (size <= 0)
        return size == 0 && stored == 0 ? "0.0%" : "-";
    double saved = 100.0 * (double)(size - stored) / (double)size;
    // Stored data more than twice the size (only a damaged or foreign
    // entry has that) has no ratio worth a column.
    if (saved < -99.9)
        return "-";
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f%%", saved);
    return buf;
}
