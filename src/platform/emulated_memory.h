// emulated_memory.h - the near heap and far memory of the layers that have no real mode
//
// Linux and Windows both stand for MS-DOS memory with one static 1 MiB
// array (linux/far_impl.h); emulated_memory.cpp hands out its near and far
// blocks for both, and in the Linux checked and sanitizer builds records
// which bytes each block holds. The layer gives the one thing that differs:
// how a caller's fault ends the program.
#pragma once

#include <stdint.h>

// Ends the program after a fault in the caller (freeing a block that is
// none of ours), with the abort() status. Each layer defines it.
[[noreturn]] void emulated_memory_fault(void);

// Makes the smaller machine the tests ask for: at most near_bytes of near
// heap, far_bytes of far memory and system blocks of up to units units.
void emulated_memory_limit(uint32_t near_bytes, uint32_t far_bytes, uint16_t units);

// Gives every block back and forgets every owner (between tests).
void emulated_memory_reset(void);
