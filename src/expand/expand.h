// expand.h - expanding a compressed member from the feed into the sink
#pragma once

#include <stdint.h>

// Expand the current member: its stored bytes come from feed_byte (and
// straight from input_buffer), its content goes to emit_byte (and straight
// into output_buffer). 0 at the end of the data, -1 for a corrupt stream
// (the rest of the input block is dropped), -2 when the tables cannot be had.
int16_t expand_member(void);
