// code_reader.h - the method 1 code reader: codes of 1 to 15 bits, MSB first, from byte pairs
#pragma once

#include <stdint.h>

// The code reader's state, global, belonging to the current
// expansion. Between calls:
//   bit_buffer    the last pair fetched: first byte high, second byte low;
//   bits_used     1..16 bits of bit_buffer, from its top, already handed out
//                 (16: empty; an expansion starts with 16);
//   code_width    1..15, the width of the next code;
//   last_fetched  what feed_byte gave at the latest fetch of a refill; -1
//                 once the data has ended (then the next call ends).
extern uint16_t bit_buffer;
extern uint8_t bits_used;
extern uint8_t code_width;
extern int16_t last_fetched;

// The stream is read in groups of two bytes, the first byte high: a raw
// run realigns to the next group, and bits_used counts within one.
inline constexpr uint8_t code_group_bits = 16;

// get_code's result when the data has ended: the end-of-data exit. Every
// caller passes it straight up; no byte is output after it was seen.
inline constexpr int16_t code_end_of_data = -1;

// Start an expansion: bit_buffer 0, bits_used 16 (the first call refills).
void code_reader_start(void);
// The next code_width bits as a code (0 .. 2^code_width - 1), or
// code_end_of_data. Calls feed_byte not at all or twice (once when the
// first byte of a refill is missing).
int16_t get_code(void);
