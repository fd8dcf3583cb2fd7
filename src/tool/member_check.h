// member_check.h - verifying members with the extractor's own code, writing nothing
#pragma once

#include <stdint.h>

#include <string>

#include "archive_reader.h"
#include "platform.h"

#include <vector>

// What the extractor would make of one member.
enum class check_outcome {
    verified,        // size, CRC and expander result all right
    corrupted,       // verification failed (error 43); reason says which test
    unknown_method,  // neither method 1 nor 2: skipped (warning 66)
    unsafe_name,     // the extractor refuses to create it (error 41)
    unreachable,     // its data cannot be reached (error 42)
    out_of_memory,   // the expander's tables cannot be had: the run ends (20)
    cannot_write,    // the core's write failed (write_error): the run ends (25)
};

struct check_result {
    check_outcome outcome = check_outcome::verified;
    const char *reason = "";  // "CRC error", "Stack Overflow" or "Size Mismatch" when corrupted
    bool early_end = false;   // a stored member's data ended early (warning 72)
    // The stored bytes the extractor reads, from the member's position: its
    // stored_size for a compressed member (less where the file ends first),
    // its expanded_size for a stored one, whatever its stored_size says.
    uint32_t consumed = 0;
    int write_error = 0;      // errno of the write that failed, for cannot_write
};

// Point the extractor's core at archive h, output to the null device. The
// first call also sends its messages to the null device and takes its
// memory budget, once per process (the core's state is single-instance). A
// tool_failure if the null device cannot be opened.
void check_engine_start(pl_handle h);

// Run member e through the same steps as the extraction pass: the name
// test, the seek, the stored copy or the expander, then the three
// comparisons. The bytes go to the null device. Adds the same codes as the
// extractor to the core's error and warning tallies.
check_result check_member(const archive_entry &e);

// The CRC and length of the bytes at [position, position + size) of h:
// what a member's stored bytes would give when read straight. For the
// program image in front, which the extractor never reads itself.
bool crc_of_range(pl_handle h, int32_t position, int32_t size, uint16_t *crc);
