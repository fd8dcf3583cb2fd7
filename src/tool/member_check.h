// member_check.h - verifying members with the extractor's own code, writing nothing
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "archive_reader.h"
#include "platform.h"
#include "verify.h"

// What the extractor would make of one member: the core's verdict.
using check_outcome = member_outcome;

struct check_result {
    check_outcome outcome = check_outcome::verified;
    const char *reason = "";  // "CRC error", "Stack Overflow" or "Size Mismatch" when corrupted
    bool early_end = false;   // a stored member's data ended early (warning 72)
    // The stored bytes the extractor reads, from the member's position: its
    // stored_size for a compressed member (less where the file ends first),
    // its expanded_size for a stored one, whatever its stored_size says.
    uint32_t consumed = 0;
    int write_error = 0;      // errno of the write that failed, for cannot_write
    int16_t errors = 0;       // the extractor's tally codes for the member
    int16_t warnings = 0;
};

// Make the extractor's core ready to verify: its messages to the null
// device and its memory budget taken, once per process (the core's state
// is single-instance); check_member calls it first. A tool_failure if the
// null device cannot be opened or the budget cannot be had.
void check_engine_start(void);

// Run member e of the archive open on archive through the same steps as
// the extraction pass: the name test, the seek, the stored copy or the
// expander, then the three comparisons. The bytes go to sink, the null
// device when it is -1. The core's state is as it was afterwards; errors
// and warnings say what the extractor would add to its tallies.
check_result check_member(pl_handle archive, const archive_entry &e, pl_handle sink = -1);

// The one wording of a member's outcome that `vrk test`, `vrk sfx --from`
// and `vrk extract --stdout` frame each in their own line: the failed
// comparison ("CRC error", ...), "unknown method N", "unsafe name", "its
// data cannot be reached", "out of memory", the failed write's reason; ""
// when it verified.
std::string outcome_words(const check_result &r, const archive_entry &e);

// One entry of a tree member, as the extractor's walker passed it.
struct tree_item {
    char type = 'f';            // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link
    std::string path;           // relative, '/'-separated
    std::string link;           // a link's target
    uint16_t mode = 0;          // as recorded (the unpacking keeps the permission bits)
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t mtime_nsec = 0;
    bool hash_ok = true;        // a file's content matches its SHA-256
};

struct tree_walk_result {
    check_result member;        // the member's own verification
    bool walked = false;        // it verified, and its stream was walked
    tree_verdict verdict{};
    std::vector<tree_item> items;
};

// Tree member e of the archive open on archive: verified as check_member
// does, its content expanded into an unnamed file in the temporary folder,
// then walked by the extractor's own tree reader, writing nothing.
tree_walk_result walk_tree_member(pl_handle archive, const archive_entry &e);

// A tree's tar stream of length bytes in fd (from its start), as vrk wrote
// it, through the extractor's reader: the self-check of the tree writer.
tree_verdict check_tree_stream(int fd, uint32_t length);

// The CRC and length of the bytes at [position, position + size) of h:
// what a member's stored bytes would give when read straight. For the
// program image in front, which the extractor never reads itself.
bool crc_of_range(pl_handle h, int32_t position, int32_t size, uint16_t *crc);
// The other two readings of the PE program image of size bytes at the
// start of h, for the fields Authenticode signing rewrites (the checksum
// and the certificate entry): counted as zero, which gives back the CRC vrk
// wrote for a program whose linker left its checksum zero; and as such a
// linker left them, the entry zero and the checksum computed again (the PE
// checksum, over the image alone), which gives back the CRC of a program
// whose linker wrote it (mingw's stubs do). vrk writes the plain CRC of the
// image, so that a file made without signing in mind stays byte for byte
// what it was; these readings keep it checkable once a publisher signs it.
// False when the image is no PE program or cannot be read.
struct image_crc_readings {
    uint16_t zeroed = 0;
    uint16_t relinked = 0;
};
bool image_crcs_before_signing(pl_handle h, int32_t size, image_crc_readings *crcs);
