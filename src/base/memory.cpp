// memory.cpp - start-up's memory steps and the last-in-first-out far pool
#include "memory.h"

#include "base.h"

far_ptr entry_table;
far_ptr pool_base;
uint16_t pool_block_count;
int32_t pool_size;
int32_t pool_used;
uint16_t io_buffer_size;
far_ptr input_buffer;
far_ptr output_buffer;

static const char out_of_memory[] = "ERROR: Out of memory\n";

void memory_take_entry_table(void)
{
    // Hold almost all of the near heap while the table is taken, so that a
    // far allocation that falls back to the near heap fails instead of
    // taking room that the expander's prefix table needs later.
    uint16_t available = pl_near_available();
    if (available < near_hold_slack)
        fatal_exit(out_of_memory, status_out_of_memory);
    void *hold = pl_near_alloc((uint16_t)(available - near_hold_slack));
    if (!hold)
        fatal_exit(out_of_memory, status_out_of_memory);
    entry_table = pl_far_alloc(entry_table_size);
    if (far_is_null(entry_table))
        fatal_exit(out_of_memory, status_out_of_memory);
    pl_near_free(hold);
}

int16_t io_buffer_kib_for_units(int16_t units)
{
    // 4n KiB of pool less the tables' reserve, halved between the two
    // buffers.
    int16_t kib = (int16_t)((pool_unit / 1024 * units - pool_table_reserve_kib) / 2);
    return kib > (int16_t)io_buffer_max_kib ? (int16_t)io_buffer_max_kib : kib;
}

void memory_take_pool(void)
{
    uint16_t n = pool_max_units;
    far_ptr block = far_null;
    for (; n >= pool_min_units; n--) {
        block = pl_system_alloc(n);
        if (!far_is_null(block))
            break;
    }
    if (n < pool_min_units)
        n = 1;  // nothing granted: the size test below refuses
    pool_base = block;
    pool_block_count = n;
    pool_size = (int32_t)n * pool_unit;
    pool_used = 0;

    int16_t kib = io_buffer_kib_for_units((int16_t)n);
    if (kib < (int16_t)io_buffer_min_kib)
        fatal_exit(out_of_memory, status_out_of_memory);
    io_buffer_size = (uint16_t)(kib * 1024);

    input_buffer = pool_alloc(io_buffer_size);
    if (far_is_null(input_buffer))
        fatal_exit(out_of_memory, status_out_of_memory);
    output_buffer = pool_alloc(io_buffer_size);
    if (far_is_null(output_buffer))
        fatal_exit(out_of_memory, status_out_of_memory);
}

far_ptr pool_alloc(uint16_t size)
{
    if (pool_used + (int32_t)size > pool_size)
        return far_null;
    far_ptr p = far_from_linear(far_linear(pool_base) + (uint32_t)pool_used);
    pool_used += size;
    pl_far_grant(p, size);
    return p;
}

void pool_release(uint16_t size)
{
    pool_used -= size;
    pl_far_revoke(far_from_linear(far_linear(pool_base) + (uint32_t)pool_used), size);
}
