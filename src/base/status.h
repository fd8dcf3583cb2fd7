// status.h - every exit status and tally code of the extractor, in one place
#pragma once

enum exit_status : int {
    status_ok = 0,                    // normal end, nothing tallied
    status_interrupted = 1,           // console interrupt or a terminating signal
    status_many_errors = 2,           // normal end, error tally 80 or more
    status_many_warnings = 3,         // normal end, no error, warning tally 80 or more
    status_out_of_memory = 20,        // "ERROR: Out of memory"
    status_no_null_device = 23,       // the null device cannot be opened
    status_disk_full = 25,            // a write to the temporary file failed or was short
    status_self_not_found = 40,       // the program's own file cannot be opened
    status_not_an_archive = 44,       // no magic near the end, or entry count out of range
    status_directory_corrupted = 45,  // directory position before the start of the file
    status_archive_unusable = 47,     // entries announced, none accepted
};

// Tally codes: a single one becomes the exit status; two or more give 2 or 3.
enum tally_code : int16_t {
    error_create_failed = 41,         // the temporary file cannot be created
    error_seek_failed = 42,           // the member's data cannot be reached
    error_corrupted = 43,             // verification failed (CRC, expander, size)
    warning_unknown_method = 66,      // method neither 1 nor 2
    warning_short_directory = 70,     // the directory ends before its announced count
    warning_bad_entry = 71,           // an entry failed the acceptance test
    warning_early_end = 72,           // a stored member's data ends before its size
};

// The largest tally that is still reported as itself.
inline constexpr int16_t tally_single_limit = 79;
