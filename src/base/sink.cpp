// sink.cpp - the output sink: one write per full buffer and per flush, status 25 on any failure
#include "sink.h"

#include "base.h"
#include "memory.h"

uint16_t output_index;
uint32_t output_total;
uint32_t output_limit = output_unbounded;
pl_handle output_handle = -1;

void output_failed(pl_handle h)
{
    pl_print(error_stream, "ERROR: Out of disk space on drive %c:, giving up.\n", pl_drive_letter(h));
    cleanup_exit(status_disk_full);
}

void write_block(pl_handle h, far_ptr block, uint16_t count)
{
    if (count == 0)
        return;
    if (pl_write_far(h, block, count) != (int32_t)count)
        output_failed(h);
}

void write_or_die(pl_handle h, const void *block, uint16_t count)
{
    if (count == 0)
        return;
    if (pl_write(h, block, count) != (int32_t)count)
        output_failed(h);
}

// How many of the next count bytes of output may reach the file, as far
// as output_limit lets them; counts them in output_total.
static uint16_t admit(uint16_t count)
{
    if (output_limit == output_unbounded) {
        output_total += count;
        return count;
    }
    uint32_t room = output_total < output_limit ? output_limit - output_total : 0;
    const uint16_t n = count < room ? count : (uint16_t)room;
    output_total = count <= room ? output_total + count : output_limit + 1;
    return n;
}

// Write the first count bytes of output_buffer.
static void write_buffer(uint16_t count)
{
    write_block(output_handle, output_buffer, admit(count));
}

void write_output_near(const uint8_t *block, uint16_t count)
{
    write_or_die(output_handle, block, admit(count));
}

void emit_byte(int16_t value)
{
    far_put8(output_buffer, output_index, (uint8_t)value);
    if (++output_index == io_buffer_size) {
        write_buffer(io_buffer_size);
        output_index = 0;
    }
}

void flush_output(void)
{
    write_buffer(output_index);
    output_index = 0;
}

void sink_reset(void)
{
    output_handle = -1;
    output_index = 0;
    output_total = 0;
    output_limit = output_unbounded;
}
