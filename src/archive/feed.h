// feed.h - a member's stored bytes: the byte feed and the stored copy
#pragma once

#include <stdint.h>

#include "platform.h"

// The feed's block in input_buffer (memory.h): bytes input_index up to
// input_length are still to be delivered. Both are 0 between members.
extern uint16_t input_index;
extern uint16_t input_length;
extern uint32_t input_total;        // stored bytes read from the file for this member
extern uint32_t input_block_start;  // input_total before the latest block was read
// Called, when set, after each block of a member's stored bytes is read,
// with input_total: the tool's progress display. The extractor sets none.
extern void (*feed_progress)(uint32_t input_total);
extern uint32_t member_stored_size; // the bound: the member's stored_size
extern uint16_t member_crc;         // CRC-16/ARC of the stored bytes read so far

// The feed as at process start: no member, nothing buffered.
void feed_reset(void);

// The member's next stored byte (0..255), or -1 once its bytes are exhausted
// or the file delivers no more.
int16_t feed_byte(void);
// Refill path of feed_byte: read the next block and deliver its first byte.
int16_t feed_refill(void);

// Copy count bytes from in to out through a near buffer, taking member_crc.
// Always 0; ends the run on a failed write (25) or no buffer (20).
int16_t copy_stored(pl_handle in, pl_handle out, int32_t count);
