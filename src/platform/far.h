// far.h - far memory: blocks outside the data segment, addressed as segment:offset
//
// A far block is named by a segment and an offset; byte i of the block lives
// at the linear address segment * 16 + offset + i. Nothing in the core forms
// a plain pointer to far memory: it goes through the accessors below, which
// each platform layer defines in its far_impl.h (real segment registers on
// MS-DOS, one emulated address space on Linux). An index never carries the
// offset past 0xFFFF: a real processor faults there, and checked builds
// abort on it.
#pragma once

#include "far_ptr.h"
#include "far_impl.h"

// What every far_impl.h provides, all inline:
//   uint8_t  far_get8(far_ptr p, uint16_t i);
//   void     far_put8(far_ptr p, uint16_t i, uint8_t v);
//   uint16_t far_get16(far_ptr p, uint16_t i);         // little-endian, i in bytes
//   void     far_put16(far_ptr p, uint16_t i, uint16_t v);
//   void     far_copy(far_ptr d, uint16_t di, far_ptr s, uint16_t si, uint16_t n);
//   void     far_to_near(void *d, far_ptr s, uint16_t si, uint16_t n);
//   void     near_to_far(far_ptr d, uint16_t di, const void *s, uint16_t n);
//   void     far_fill(far_ptr d, uint16_t di, uint8_t v, uint16_t n);
