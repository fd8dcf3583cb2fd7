// verify.h - one member through the stored copy or the expander, and the verdict on it
//
// The extraction pass and `vrk test` decide with these routines whether a
// member verifies and why not, so that the tool says exactly what the
// extractor would say. The tool comes in through verify_start and
// verify_member_from alone: the core's streams, handles and tallies are
// set up and put back here, never by the caller.
#pragma once

#include <stdint.h>

#include "platform.h"
#include "vrk_format.h"

// member_run's result for a method it does not know here (neither 1 nor 2,
// nor 3 with the extension block).
inline constexpr int16_t member_unknown_method = 1;

// With archive_handle standing at the member's data: bound the feed by its
// stored_size, zero the counts, then copy (method 2) or expand (method 1, or 3)
// its bytes into output_handle. Returns the expander's result (expand.h;
// expand_no_tables is the caller's to turn into the out-of-memory end),
// expand_done for a stored member, or
// member_unknown_method, having read nothing. The feed is empty afterwards.
// extension is what vrk's extension block says of the entry (accept.h):
// with the block, method 3 is LZMA; without it, an unknown method.
int16_t member_run(const uint8_t entry[entry_record_size], uint8_t extension);

// Null when the member verified: output_total equals its expanded_size,
// member_crc its crc, and expander_status is 0. Otherwise the reason, the
// first that holds: "CRC error", "Stack Overflow", "Size Mismatch".
const char *member_fault(const uint8_t entry[entry_record_size], int16_t expander_status);

// What the extraction pass would make of one member, told without a file.
enum class member_outcome : uint8_t {
    verified,        // size, CRC and expander result all right
    corrupted,       // verification failed (error 43); reason says which test
    unknown_method,  // a method not known here: skipped (warning 66)
    unsafe_name,     // the extractor refuses to create it (error 41)
    unreachable,     // its data cannot be reached (error 42)
    out_of_memory,   // the expander's tables cannot be had: the run ends (20)
    // A write to the sink failed: the run ends (25). Never in a verdict (the
    // core ends through pl_exit); for a caller that catches that end.
    cannot_write,
};

struct member_verdict {
    member_outcome outcome;
    const char *reason;  // member_fault's reason when corrupted, else ""
    bool early_end;      // a stored member's data ended early (warning 72)
    // The stored bytes read from the member's position: its stored_size for
    // a compressed member (less where the file ends first), its
    // expanded_size for a stored one, whatever its stored_size says.
    uint32_t consumed;
    // What the extraction pass adds to its error and warning tallies for
    // this member (0 when it verified whole).
    int16_t errors;
    int16_t warnings;
};

// Make the core ready for verify_member_from, once per process: its
// messages (the progress counter, the stored copy's warning) to the null
// device, its memory budget taken. status_ok, or status_no_null_device. A
// budget that cannot be had ends through pl_exit(status_out_of_memory),
// which a caller that must clean up first catches with pl_set_exit_hook.
int16_t verify_start(void);

// Member entry (its record as read, position included) of the archive open
// on archive, through the extraction pass's steps -- the name test, the
// seek, member_run, member_fault -- with its content written to sink. The
// core's handles and tallies are as they were afterwards; the verdict says
// what the pass would have added to the tallies. A failed write to sink
// ends through pl_exit(status_disk_full), as in the pass.
member_verdict verify_member_from(pl_handle archive, const uint8_t entry[entry_record_size], uint8_t extension,
                                  pl_handle sink);

struct tree_entry;

// What a walk of a tree member's stream found, told without a file.
struct tree_verdict {
    bool whole;          // the stream ran whole to its end marker
    uint32_t entries;    // entries that passed every check
    uint32_t bad_files;  // files whose content does not match its SHA-256
    // What the unpacking would add to its tallies for the refused entries,
    // the bad files and a broken stream.
    int16_t errors;
    int16_t warnings;
};

// The tree stream of length bytes in tar (a tree member's content, from
// its start) through the unpacking's own walker (tree_reader.h), writing
// nothing: each (when set) is called for every entry that passed its
// checks, a file's after its content was hashed, with hash_ok. The core's
// tallies are as they were afterwards. After verify_start.
tree_verdict verify_tree_from(pl_handle tar, uint32_t length,
                              void (*each)(void *context, const tree_entry *e, bool hash_ok), void *context);
