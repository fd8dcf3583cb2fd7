// messages.cpp - the tool's error and warning lines, and names and times fit for a terminal
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iostream>

#include "tool.h"

// A path as given, but with control characters escaped, so that a hostile
// file name cannot split a message line or drive the terminal.
static std::string printable_path(const std::string &path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); i++) {
        uint32_t code = 0;
        size_t n = utf8_sequence(path, i, &code);
        if ((unsigned char)path[i] < 0x20 || (unsigned char)path[i] == 0x7F || (n && code >= 0x80 && code < 0xA0))
            out += printable_name(path.substr(i, 1));
        else
            out += path[i];
    }
    return out;
}

std::string message_about(const std::string &subject, const std::string &reason)
{
    return "vrk: " + printable_path(subject) + ": " + reason;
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

void refuse_if(const std::vector<std::string> &problems)
{
    if (problems.empty())
        return;
    std::string all;
    for (size_t i = 0; i < problems.size(); i++)
        all += (i ? "\n" : "") + problems[i];
    throw tool_failure(all);
}

// The length of the UTF-8 sequence at s[i] and its code point, or 0 when
// the bytes there are no well-formed sequence (overlong forms, surrogates
// and values past U+10FFFF included).
size_t utf8_sequence(const std::string &s, size_t i, uint32_t *code)
{
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < n; k++) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80)
            return 0;
        v = v << 6 | (t & 0x3Fu);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *code = v;
    return n;
}

std::string printable_name(const std::string &name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        uint32_t code = 0;
        size_t n = utf8_sequence(name, i, &code);
        // Control characters, C1 controls included (a terminal may act on
        // them), and bytes that are no UTF-8 show as escapes.
        if (n == 0 || code < 0x20 || (code >= 0x7F && code < 0xA0) || code == '\\') {
            unsigned char c = (unsigned char)name[i];
            char buf[8];
            if (c == '\\')
                snprintf(buf, sizeof buf, "\\\\");
            else if (c >= 7 && c <= 13)
                snprintf(buf, sizeof buf, "\\%c", "abtnvfr"[c - 7]);
            else
                snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            i += 1;
            continue;
        }
        out.append(name, i, n);
        i += n;
    }
    return out;
}

// Columns a code point takes on a terminal: 0 for combining marks and
// zero-width characters, 2 for the wide East Asian ranges and emoji, 1
// for the rest. A short table is enough for names of 12 bytes.
static int code_width(uint32_t c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F))
        return 0;
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

size_t display_width(const std::string &text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t n = utf8_sequence(text, i, &code);
        width += n == 0 ? 1 : (size_t)code_width(code);
        i += n == 0 ? 1 : n;
    }
    return width;
}

std::string pad_right(const std::string &text, size_t width)
{
    size_t w = display_width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

std::string pad_left(const std::string &text, size_t width)
{
    size_t w = display_width(text);
    return w >= width ? text : std::string(width - w, ' ') + text;
}

std::string lower_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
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
