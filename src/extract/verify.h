// verify.h - one member through the stored copy or the expander, and the verdict on it
//
// The extraction pass and `vrk test` decide with these two routines whether
// a member verifies and why not, so that the tool says exactly what the
// extractor would say.
#pragma once

#include <stdint.h>

#include "vrk_format.h"

// member_run's result for a method that is neither 1 nor 2.
inline constexpr int16_t member_unknown_method = 1;

// With archive_handle standing at the member's data: bound the feed by its
// stored_size, zero the counts, then copy (method 2) or expand (method 1)
// its bytes into output_handle. Returns the expander's status (0; -1 for a
// corrupt stream; -2 when its tables cannot be had, which the caller turns
// into the out-of-memory end), 0 for a stored member, or
// member_unknown_method, having read nothing. The feed is empty afterwards.
int16_t member_run(const uint8_t entry[entry_record_size]);

// Null when the member verified: output_total equals its expanded_size,
// member_crc its crc, and expander_status is 0. Otherwise the reason, the
// first that holds: "CRC error", "Stack Overflow", "Size Mismatch".
const char *member_fault(const uint8_t entry[entry_record_size], int16_t expander_status);
