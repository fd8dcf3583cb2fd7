// expand.h - expanding a compressed member from the feed into the sink
#pragma once

#include <stdint.h>

// Expand the current member: its stored bytes come from feed_byte (and
// straight from input_buffer), its content goes to emit_byte (and straight
// into output_buffer). 0 at the end of the data, -1 for a corrupt stream
// (a decode stack overflow or a link outside the tables, expand_tables.h;
// the rest of the input block is dropped), -2 when the tables cannot be had.
// The fast decoder, which the extraction pass uses.
int16_t expand_member(void);
// The plain decoder: the same results byte for byte, by the book.
int16_t expand_member_plain(void);
