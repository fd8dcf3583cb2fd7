// sink.h - buffered output of a member to its temporary file, with the disk-full exit
#pragma once

#include <stdint.h>

#include "platform.h"

// Bytes waiting in output_buffer (memory.h); always below io_buffer_size
// between calls, and 0 whenever a member starts.
extern uint16_t output_index;
extern uint32_t output_total;   // bytes the member produced (see output_limit)
// The most bytes of a member that reach the file: its expanded_size, set by
// the extraction pass (no bound until then). A valid member never produces
// more; the bytes a corrupt one makes past the bound are dropped, and
// output_total then stops at output_limit + 1, so the member fails its size
// check ("Size Mismatch") and no count can wrap round to the recorded size.
extern uint32_t output_limit;
inline constexpr uint32_t output_unbounded = 0xFFFFFFFF;
extern pl_handle output_handle; // the temporary file

// The sink as at process start: no file, nothing waiting, no bound.
void sink_reset(void);

// Append the low 8 bits of value; writes the buffer as soon as it is full.
void emit_byte(int16_t value);
// Write what waits in the buffer.
void flush_output(void);
// The disk-full end: the message naming h's drive, then status 25.
[[noreturn]] void output_failed(pl_handle h);
// Write count bytes of output kept in near memory instead of output_buffer
// (a decoder with its own copy of the output, expand_window.cpp), counted
// and bounded by output_limit like the buffer's writes.
void write_output_near(const uint8_t *block, uint16_t count);
// Write count bytes of a far block; returns only when all were written.
void write_block(pl_handle h, far_ptr block, uint16_t count);
// Write count bytes of a near block; returns only when all were written.
void write_or_die(pl_handle h, const void *block, uint16_t count);
