// tool.h - what the vrk subcommands share: options, messages and the way a run fails
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

// Options common to every subcommand.
struct tool_options {
    bool quiet = false;    // no progress, no informational lines
    bool verbose = false;  // one line per member while writing; positions in list
    bool force = false;    // create, sfx: replace an existing file that is no archive
    unsigned jobs = 0;     // create, sfx: members compressed at once; 0: one per processor
};

// A refusal or failure of the tool's own. The message is complete
// ("vrk: FILE: reason"); main prints it and ends with status 1 after every
// destructor ran, so that a temporary archive never survives a failure.
struct tool_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "vrk: subject: reason", the form of every error line.
std::string message_about(const std::string &subject, const std::string &reason);
[[noreturn]] void fail(const std::string &subject, const std::string &reason);
// Print "vrk: subject: warning: reason" on standard error.
void warn(const std::string &subject, const std::string &reason);
// The system's text for errno value e.
std::string system_reason(int e);
// Throws one tool_failure that holds every line of problems, if there is any.
void refuse_if(const std::vector<std::string> &problems);

// Member names as a terminal should see them: UTF-8 as it is; control
// characters (C1 too), a backslash and bytes that are no UTF-8 as C-style
// escapes ("\t", "\\", "\x82").
std::string printable_name(const std::string &name);
// The length of the well-formed UTF-8 sequence at s[i] (its code point in
// *code), or 0 when the bytes there are none.
size_t utf8_sequence(const std::string &s, size_t i, uint32_t *code);
// The columns text takes on a terminal, and text padded with blanks to width.
size_t display_width(const std::string &text);
std::string pad_right(const std::string &text, size_t width);
std::string pad_left(const std::string &text, size_t width);
// s with its ASCII letters made lower or upper case (other bytes as they are).
std::string lower_ascii(std::string s);
std::string upper_ascii(std::string s);

// The space saved by storing size bytes in stored bytes, as a percentage
// of the size with one decimal ("55.0%"); "-" when there is no size.
std::string ratio_text(int64_t size, int64_t stored);

// Seconds since 1970 UTC as "YYYY-MM-DD HH:MM:SS" in the user's local time
// (TZ), or in UTC.
std::string local_time_text(int64_t t);
std::string utc_time_text(int64_t t);

// Which compressor a member goes through: method 1 (LZW, which every
// extractor reads), method 3 (LZMA, vrk's extension), or both, keeping the
// smaller stream (a tie goes to method 1).
enum class member_method : uint8_t { lzw, lzma, best };

// How create and sfx pack what they are given.
struct pack_options {
    bool store_only = false;                    // --store
    member_method method = member_method::lzw;  // --method
    bool tree = false;                          // --tree: every input in one tree member
    std::string base_folder;                    // -C: the folder the tree's inputs are relative to
};

struct input_request;
int run_create(const tool_options &o, const std::string &archive, const input_request &request,
               const pack_options &pack);
int run_sfx(const tool_options &o, const std::string &output, const input_request &request,
            const std::string &from, const pack_options &pack, const std::string &target, const std::string &stub);
// A directory entry's method ("compressed", "stored", "method N") and CRC ("0F3A").
struct archive_entry;
std::string method_text(const archive_entry &e);
// The same with what the method's stream asks for: "lzma 8M" (its dictionary).
std::string method_label(const archive_entry &e);
std::string crc_text(uint16_t crc);

enum class list_format { table, names, json };
int run_list(const tool_options &o, const std::string &archive, list_format format);
int run_test(const tool_options &o, const std::string &archive);
// Returns only when it refuses; otherwise the extractor ends the process.
// names: the members to extract (patterns), all when empty; to_stdout:
// their bytes to standard output instead of files.
int run_extract(const tool_options &o, const std::string &archive, const std::string &directory,
                bool assume_yes, const std::vector<std::string> &names, bool to_stdout);
