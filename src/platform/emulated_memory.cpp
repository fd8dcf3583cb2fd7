// emulated_memory.cpp - near and far blocks in the emulated real-mode address space (Linux, Windows)
#include <stdint.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define LINUX_FAR_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LINUX_FAR_POISON 1
#endif
#endif
#ifdef LINUX_FAR_POISON
#include <sanitizer/asan_interface.h>
#endif

#include "emulated_memory.h"
#include "platform.h"

// The emulated real-mode address space, 1 MiB:
//   0x00000-0x0FFFF  unused, so that no block is ever the null far pointer
//   0x10000-0x1FFFF  the data segment; its top 52 KiB are the near heap (the
//                    rest stands for static data and the stack, as in a
//                    small-model MS-DOS program of this size)
//   0x20000-0x9FFFF  512 KiB of conventional memory for far blocks
// 52 KiB of near heap leave room, after start-up, for the expander's
// 45056-byte prefix table or the stored copy's largest buffer.

alignas(16) uint8_t linux_address_space[linux_address_space_size];

static const uint32_t data_segment_linear = 0x10000;
static const uint32_t linux_near_heap_size = 52 * 1024;
static const uint32_t near_heap_linear = data_segment_linear + 0x10000 - linux_near_heap_size;
static const uint32_t far_memory_linear = 0x20000;
static const uint32_t far_memory_size = 512 * 1024;

static uint32_t near_heap_limit = linux_near_heap_size;
static uint32_t far_used;
static uint32_t far_limit = far_memory_size;
static uint16_t largest_units = 0xFFFF;

// ---- who holds which byte (checked and sanitizer builds)
//
// Every block in use (a far block, a near block, a part of the pool that
// pool_alloc handed out) is granted; the rest of the space is no one's. In
// checked builds linux_far_owner gives each granted byte its block's number
// (neighbours never share one), which far_address compares; in sanitizer
// builds every byte not granted is poisoned, so that a plain pointer past a
// near block, or into a table already given back, is reported too.

#ifdef VRK_CHECKED
uint8_t linux_far_owner[linux_address_space_size];
static bool owner_in_use[256];
static uint8_t owner_next = 1;
#endif

static bool space_poisoned;

static void prepare_space(void)
{
    if (space_poisoned)
        return;
    space_poisoned = true;
#ifdef LINUX_FAR_POISON
    ASAN_POISON_MEMORY_REGION(linux_address_space, sizeof linux_address_space);
#endif
}

static void grant(uint32_t linear, uint32_t size)
{
    if (size == 0 || linear + size > linux_address_space_size)
        return;
    prepare_space();
#ifdef VRK_CHECKED
    uint8_t id = owner_next;
    for (int tries = 0; tries < 255 && (owner_in_use[id] || id == 0); tries++)
        id = (uint8_t)(id == 255 ? 1 : id + 1);
    owner_next = (uint8_t)(id == 255 ? 1 : id + 1);
    owner_in_use[id] = true;
    memset(linux_far_owner + linear, id, size);
#endif
#ifdef LINUX_FAR_POISON
    ASAN_UNPOISON_MEMORY_REGION(linux_address_space + linear, size);
#endif
}

static void revoke(uint32_t linear, uint32_t size)
{
    if (size == 0 || linear + size > linux_address_space_size)
        return;
#ifdef VRK_CHECKED
    owner_in_use[linux_far_owner[linear]] = false;
    memset(linux_far_owner + linear, 0, size);
#endif
#ifdef LINUX_FAR_POISON
    ASAN_POISON_MEMORY_REGION(linux_address_space + linear, size);
#endif
}

void pl_far_grant(far_ptr block, uint16_t size) { grant(far_linear(block), size); }
void pl_far_revoke(far_ptr block, uint16_t size) { revoke(far_linear(block), size); }

static void reset_space(void)
{
#ifdef VRK_CHECKED
    memset(linux_far_owner, 0, sizeof linux_far_owner);
    memset(owner_in_use, 0, sizeof owner_in_use);
    owner_next = 1;
#endif
    space_poisoned = false;
#ifdef LINUX_FAR_POISON
    ASAN_UNPOISON_MEMORY_REGION(linux_address_space, sizeof linux_address_space);
#endif
}

// Near blocks: a few live at once (the start-up hold, the expander's prefix
// table or the stored copy's buffer), kept in offset order; a request takes
// the first gap that fits.
struct near_block {
    uint32_t start;  // offset from the heap's start
    uint32_t size;
};
static near_block near_blocks[16];
static int near_block_count;

static uint32_t near_gap_after(int i)
{
    uint32_t from = i < 0 ? 0 : near_blocks[i].start + near_blocks[i].size;
    uint32_t to = i + 1 < near_block_count ? near_blocks[i + 1].start : near_heap_limit;
    return to > from ? to - from : 0;
}

uint16_t pl_near_available(void)
{
    uint32_t best = 0;
    for (int i = -1; i < near_block_count; i++)
        if (near_gap_after(i) > best)
            best = near_gap_after(i);
    return (uint16_t)(best > 0xFFFF ? 0xFFFF : best);
}

void *pl_near_alloc(uint16_t size)
{
    if (near_block_count == (int)(sizeof near_blocks / sizeof near_blocks[0]))
        return nullptr;
    for (int i = -1; i < near_block_count; i++) {
        if (near_gap_after(i) >= size) {
            uint32_t start = i < 0 ? 0 : near_blocks[i].start + near_blocks[i].size;
            memmove(&near_blocks[i + 2], &near_blocks[i + 1],
                    (size_t)(near_block_count - i - 1) * sizeof near_blocks[0]);
            near_blocks[i + 1] = {start, size};
            near_block_count++;
            grant(near_heap_linear + start, size);
            return linux_address_space + near_heap_linear + start;
        }
    }
    return nullptr;
}

void pl_near_free(void *block)
{
    if (!block)
        return;
    uint32_t start = (uint32_t)((uint8_t *)block - (linux_address_space + near_heap_linear));
    for (int i = 0; i < near_block_count; i++) {
        if (near_blocks[i].start == start) {
            revoke(near_heap_linear + start, near_blocks[i].size);
            memmove(&near_blocks[i], &near_blocks[i + 1],
                    (size_t)(near_block_count - i - 1) * sizeof near_blocks[0]);
            near_block_count--;
            return;
        }
    }
    emulated_memory_fault();  // not a block of ours: a fault in the caller
}

// Far blocks and system blocks come from conventional memory, paragraph by
// paragraph, and are never given back (the extractor keeps all of them).
static far_ptr far_take(uint32_t size)
{
    size = (size + 15) & ~15u;
    if (far_used + size > far_limit)
        return far_null;
    far_ptr p = far_from_linear(far_memory_linear + far_used);
    far_used += size;
    return p;
}

far_ptr pl_far_alloc(uint16_t size)
{
    far_ptr p = far_take(size);
    if (!far_is_null(p)) {
        grant(far_linear(p), size);
        return p;
    }
    void *near = pl_near_alloc(size);
    if (!near)
        return far_null;
    far_ptr q = {(uint16_t)((uint8_t *)near - (linux_address_space + data_segment_linear)),
                 (uint16_t)(data_segment_linear >> 4)};
    return q;
}

far_ptr pl_system_alloc(uint16_t units)
{
    if (units > largest_units)
        return far_null;
    return far_take((uint32_t)units * 4096u);
}

void emulated_memory_limit(uint32_t near_bytes, uint32_t far_bytes, uint16_t units)
{
    near_heap_limit = near_bytes < linux_near_heap_size ? near_bytes : linux_near_heap_size;
    far_limit = far_bytes < far_memory_size ? far_bytes : far_memory_size;
    largest_units = units;
}

void emulated_memory_reset(void)
{
    far_used = 0;
    near_block_count = 0;
    reset_space();
}
