// tree_reader.h - a walker over a tree member's pax tar stream, which calls back once per entry
//
// A tree member's content is a POSIX tar stream in the pax interchange
// format. One walker reads it for every use (unpacking, listing, testing),
// so that all of them accept, refuse and report exactly the same entries.
// It holds one entry and a block buffer at a time: memory does not grow
// with the tree.
//
// What the walker reports itself and skips (the consumer never sees them):
//   an unsafe path or link   ERROR: Unsafe file name "%s" ... Skipping      (notice stream, error 41)
//   an entry type it refuses WARNING: Unsupported entry "%s" (type %c) ... Skipping  (notice, warning 66)
// and what ends the walk (nothing after it can be trusted):
//   a broken stream          ERROR: File %s corrupted, %s                  (error stream, error 43)
#pragma once

#include <stdint.h>

#include "platform.h"
#include "sha256.h"

// The longest path and link target of an entry, in bytes, without the NUL.
inline constexpr uint16_t tree_path_max = 4096;
// The longest pax record ("length keyword=value\n") and the most records of
// one extended header; either exceeded is a broken stream.
inline constexpr uint32_t tree_record_max = 65536 + tree_path_max;
inline constexpr uint16_t tree_records_max = 1024;
// The pax record of a file's content hash: 64 lowercase hex digits, the
// SHA-256 of the content. An extended attribute in the user namespace, so
// that GNU tar unpacks the plain stream without a word.
inline constexpr char tree_hash_keyword[] = "SCHILY.xattr.user.vrk.sha256";

enum tree_entry_type : uint8_t {
    tree_file,       // '0' and '\0'
    tree_folder,     // '5'
    tree_symlink,    // '2'
    tree_hard_link,  // '1'
};

struct tree_entry {
    tree_entry_type type;
    // Relative, '/'-separated, no empty, "." or ".." component, no byte
    // below 32; a folder's trailing '/' is dropped.
    char path[tree_path_max + 1];
    // A symbolic link's target (relative, staying inside the tree counted
    // from the link's own folder, ".." only at its start), or a hard link's
    // path in the tree (as safe as path); empty for the other types.
    char link[tree_path_max + 1];
    // path in a form fit to print: bytes below 32 and 127 as '?'.
    char shown[tree_path_max + 1];
    uint32_t size;        // a file's content bytes (0 for the other types)
    int64_t mtime;        // seconds since 1970 UTC
    uint32_t mtime_nsec;  // the pax record's fraction, below 10^9
    uint16_t mode;        // the recorded mode bits, 07777 at most
    bool has_hash;        // the content hash record was there
    uint8_t hash[sha256_digest_size];
};

struct tree_visitor {
    // An entry that passed every check. Returns true to be given a file's
    // content (the walker seeks past it otherwise). May be null: nothing read.
    bool (*entry)(void *context, const tree_entry *e);
    // The next block of the content; may be null (content only hashed).
    void (*content)(void *context, const uint8_t *data, uint16_t length);
    // After the last block: hash_ok is true when the content's SHA-256
    // equals the record, or when the entry has none (accepted on its size,
    // which the stream's framing guarantees). May be null.
    void (*content_end)(void *context, const tree_entry *e, bool hash_ok);
    // A later pass over a stream already walked once: the refusals and the
    // corruption are neither printed nor counted again.
    bool quiet;
};

// Walks the length bytes of the stream in tar from its start (the walker
// seeks there first), calling back in the stream's order. member_shown
// names the tree member in the corruption message. 0 when the stream was
// whole to its end marker (two zero blocks; what follows is padding and is
// not read); -1 when it was broken (the message printed, error 43 counted).
int16_t tree_walk(pl_handle tar, uint32_t length, const char *member_shown, const tree_visitor *visitor,
                  void *context);

// The verdict on a file whose content does not match its hash, as the
// unpacking and a test of the tree both give it:
//   ERROR: File %s corrupted, SHA-256 error   (error stream, error 43)
void tree_report_bad_hash(const tree_entry *e);

// Add code to error_tally or warning_tally, stopping at the largest
// value: a tree may hold any number of refused entries, and a tally that
// wrapped round could end a failed run with status 0.
void tree_count_error(int16_t code);
void tree_count_warning(int16_t code);

// The path rules above, for the tests and the tool: true when path may be an entry's.
bool tree_path_is_safe(const char *path);
// True when a symbolic link at link_path may point at target.
bool tree_link_target_is_safe(const char *link_path, const char *target);
