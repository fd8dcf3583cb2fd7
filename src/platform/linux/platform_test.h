// platform_test.h - knobs with which tests shape the Linux layer's memory and devices
//
// The extractor never calls these; tests do, in a child process, before
// running the extractor, to reach the out-of-memory and device paths, and
// the fuzz targets do to run the whole extractor many times in one process
// (with pl_set_exit_hook, platform.h, which the vrk tool uses too).
#pragma once

#include <stdint.h>

// Near heap size in bytes (at most linux_near_heap_size), far bytes that
// pl_far_alloc may hand out, and the largest system block in 4096-byte units.
void pl_test_set_memory(uint32_t near_bytes, uint32_t far_bytes, uint16_t largest_units);
// Make pl_large_alloc refuse every block of more than bytes (0xFFFFFFFF:
// no bound of the layer's own).
void pl_test_set_large_limit(uint32_t bytes);
// Make pl_open_null fail, as when no handle is free.
void pl_test_fail_null_device(bool fail);
// How many times the folder the program runs in was flushed for renames
// over files (pl_commit_folder), since process start or pl_test_reset.
uint32_t pl_test_folder_flushes(void);
// Make the layer as it was at process start: all emulated memory free, the
// null device closed, the break handler removed and the break signals
// unblocked and back to what they did before the break handler was first
// installed (a fuzz engine's own timer keeps its handler). The knobs above
// keep their setting.
void pl_test_reset(void);
