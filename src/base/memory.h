// memory.h - the extractor's memory budget: entry table, far pool, I/O buffers
#pragma once

#include <stdint.h>

#include "platform.h"

inline constexpr uint16_t near_hold_slack = 20;     // bytes the hold leaves in the near heap
inline constexpr uint16_t entry_table_size = 10200; // 300 entries of 34 bytes (checked in directory.cpp)
inline constexpr uint16_t pool_unit = 4096;         // system blocks come in these units
inline constexpr uint16_t pool_max_units = 63;      // the probe's first request
inline constexpr uint16_t pool_min_units = 2;       // the probe's last request
inline constexpr uint16_t io_buffer_max_kib = 63;
inline constexpr uint16_t io_buffer_min_kib = 2;
// KiB of the pool kept from the two I/O buffers: the expander's two far
// tables take 44 KiB (2 x 22528 bytes, checked in the memory tests), and the
// halving below rounds down, so 45 to 46 KiB stay free.
inline constexpr int16_t pool_table_reserve_kib = 45;

extern far_ptr entry_table;
extern far_ptr pool_base;
extern uint16_t pool_block_count;
extern int32_t pool_size;
extern int32_t pool_used;
extern uint16_t io_buffer_size;
extern far_ptr input_buffer;
extern far_ptr output_buffer;

// The near-heap hold and the entry table (start-up, before the break handler).
void memory_take_entry_table(void);
// The pool probe, io_buffer_size and the two I/O buffers.
void memory_take_pool(void);

// io_buffer_size in KiB for a pool of n units; below 2 means out of memory.
int16_t io_buffer_kib_for_units(int16_t units);

// A block of size bytes from the pool, normalised (offset 0..15); the null
// far pointer when the pool cannot hold it (pool_used is then unchanged).
far_ptr pool_alloc(uint16_t size);
// Give back the newest size bytes.
void pool_release(uint16_t size);
