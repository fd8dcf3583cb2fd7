// feed.cpp - feeding a member's stored bytes block by block, and copying stored members
#include "feed.h"

#include "archive.h"
#include "crc16.h"
#include "base.h"
#include "memory.h"
#include "sink.h"

uint16_t input_index;
uint16_t input_length;
uint32_t input_total;
uint32_t input_block_start;
void (*feed_progress)(uint32_t input_total) = nullptr;
uint32_t member_stored_size;
uint16_t member_crc;

int16_t feed_refill(void)
{
    uint32_t request = io_buffer_size;
    if (input_total + request >= member_stored_size)
        request = member_stored_size - input_total;
    if (request == 0) {
        input_index = 0;
        input_length = 0;
        return -1;
    }
    int32_t got = pl_read_far(archive_handle, input_buffer, (uint16_t)request);
    // A failed read is the end of the data, like a read of nothing.
    if (got <= 0) {
        input_index = 0;
        input_length = 0;
        return -1;
    }
    input_length = (uint16_t)got;
    input_block_start = input_total;
    input_total += (uint32_t)got;
    if (feed_progress)
        feed_progress(input_total);
    member_crc = crc16_update_far(member_crc, input_buffer, input_length);
    input_index = 1;
    return far_get8(input_buffer, 0);
}

int16_t feed_byte(void)
{
    if (input_index != input_length)
        return far_get8(input_buffer, input_index++);
    return feed_refill();
}

// The stored copy's work buffer: the largest near block it asks for
// (0xB000), halved on each refusal until the size is below the floor: the
// ninth size, 176 bytes, is the last one tried.
inline constexpr uint16_t stored_chunk_max = 45056;
inline constexpr uint16_t stored_chunk_floor = 256;
static_assert(stored_chunk_max >> 8 == 176 && (stored_chunk_max >> 8) < stored_chunk_floor &&
              (stored_chunk_max >> 7) >= stored_chunk_floor);

int16_t copy_stored(pl_handle in, pl_handle out, int32_t count)
{
    member_crc = 0;
    uint16_t chunk = stored_chunk_max;
    void *buffer;
    while ((buffer = pl_near_alloc(chunk)) == nullptr) {
        if (chunk < stored_chunk_floor)
            fatal_exit("ERROR: Out of memory\n", status_out_of_memory);
        chunk /= 2;
    }
    for (int32_t done = 0; done < count; done += chunk) {
        uint16_t request = count - done < chunk ? (uint16_t)(count - done) : chunk;
        int32_t got = pl_read(in, buffer, request);
        // A failed read stops the copy like the end of the file.
        if (got <= 0) {
            member_notice(notice_stream(), "WARNING: Unexpected EOF, ignoring...\n");
            warning_tally += warning_early_end;
            break;
        }
        member_crc = crc16_update(member_crc, (const uint8_t *)buffer, (uint32_t)got);
        input_total += (uint32_t)got;
        if (feed_progress)
            feed_progress(input_total);
        output_total += (uint32_t)got;
        write_or_die(out, buffer, (uint16_t)got);
        // The whole chunk counts as done even when the read fell short.
        if (count - done <= chunk)
            break;
    }
    pl_near_free(buffer);
    return 0;
}

void feed_reset(void)
{
    input_index = 0;
    input_length = 0;
    input_total = 0;
    input_block_start = 0;
    member_stored_size = 0;
    member_crc = 0;
}
