// expand_tables.h - what the three method 1 decoders (plain, compact, window) share: tables, widths, progress, the member frame
#pragma once

#include <stdint.h>

#include "expand.h"
#include "far.h"
#include "sink.h"
#include "vrk_format.h"

// The dictionary tables of the current expansion, 22528 entries
// each (lzw_table_entries):
//   prefix_table  near heap, 22528 x 16 bits = 45056 bytes: entry c
//                 (256..22526) is the code whose string, plus one byte, is
//                 the string of c;
//   suffix_table  far pool, 22528 bytes: the last byte of the string of c;
//   decode_stack  far pool, 22528 bytes: scratch in which a chain of
//                 prefix links becomes a string.
// All three are zeroed when taken, so that whatever a corrupt stream reads
// from an entry the generation never wrote is the same every run; they are
// not cleared at a restart.
extern uint16_t *prefix_table;
extern far_ptr suffix_table;
extern far_ptr decode_stack;

inline constexpr uint16_t prefix_table_bytes = lzw_table_entries * 2;  // 45056
inline constexpr uint16_t suffix_table_bytes = lzw_table_entries;      // 22528
inline constexpr uint16_t decode_stack_bytes = lzw_table_entries;      // 22528
static_assert(prefix_table_bytes == 45056 && decode_stack_bytes == 22528);

// The rule for links outside the tables. A corrupt stream can make any code
// up to 32767 (15 bits) prev_code, and so the prefix link of the next entry,
// although the tables end at entry 22527. When the walk that turns a code
// into its string (the known code's chain, or prev_code's chain for a
// special code) meets a code of 22528 or more, the stream is corrupt: the
// walk stops and the expansion ends with expand_corrupt exactly as for a decode
// stack overflow -- before any byte of that string is output, with the table
// writes that the step makes before its walk done, and with the rest of the
// input block dropped (input_index = input_length = 0). The code itself is
// never checked: a code above next_code is the special code, and it may
// become prev_code; only the indexing is. Valid streams never meet the rule:
// every link of theirs is an entry the generation wrote (256..22526) or a
// literal.

// The code width for the codes after a control point at next_code (which is
// 511 modulo 512, below 22527) where the generation goes on: the format's
// table (vrk_format.h).
inline uint8_t width_after_control(uint16_t next_code) { return lzw_width_after_control(next_code); }

// floor(consumed * 100 / stored) with 32-bit arithmetic only (no 64-bit
// division, no overflow for stored up to 2^32 - 1); 0 when stored is 0;
// consumed is taken as at most stored.
uint16_t progress_percent(uint32_t consumed, uint32_t stored);
// The progress print of a control point: at next_code % 2048 == 2047, when
// a progress stream is set, "\b\b\b\b%3d%%" with the stored bytes consumed
// so far (input_block_start + input_index) as a percentage.
void show_progress(uint16_t next_code);

// A member whose output has passed its recorded size can no longer
// verify, and the sink drops the rest of its output (sink.h). Every
// decoder tests this before each code of its loop and at each control
// point, and then stops expanding: drain_member reads the rest of the
// stored bytes for member_crc only, so that a stream that would expand
// without end costs time in its stored size, not in what it would make.
inline bool output_overrun(void) { return output_total > output_limit; }
// The rest of the member's stored bytes read (and taken into member_crc)
// and dropped; the feed's block is empty afterwards. Returns 0.
int16_t drain_member(void);

// One decoding loop: given the generation's first code (already output),
// with next_code 256 (the loop keeps next_code itself) and code_width 9,
// runs until the end of data (0) or a corrupt stream (-1).
typedef int16_t (*expand_loop_fn)(uint16_t first_code);
// A member's expansion around a loop: take and zero the tables (-2 when
// one is refused; what was taken is given back), start the code reader,
// member_crc 0, next_code 256 and width 9, read and emit the first code,
// run the loop, drop the input block on -1, release the tables.
int16_t expand_member_with(expand_loop_fn loop);
