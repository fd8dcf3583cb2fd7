// accept.h - reading one directory entry and the loader's test of it, for the extractor and the vrk tool
//
// The extractor and `vrk list`/`vrk test` must keep and drop the same
// entries, so both read the directory through these two routines.
#pragma once

#include <stdint.h>

#include "platform.h"
#include "vrk_format.h"

// Read the next entry from h into entry: 34 bytes, then skip what an
// entry_size above 34 adds (an entry_size below 34 skips nothing). False
// when the read delivers fewer than 34 bytes: a short or failed read leaves
// stale bytes behind, so the directory ends there.
// Where the platform reads vrk's extension block (pl_reads_extensions)
// and entry_size holds one, *extension gets extension_present with the
// block's flags when its signature and version are right, else 0.
bool entry_read_next(pl_handle h, uint8_t entry_size, uint8_t entry[entry_record_size],
                     uint8_t *extension = nullptr);

// The block's meaning as a reader keeps it (vrk_format.h): extension_present
// or-ed with its known flags, or 0 when block is not a version-1 block.
inline uint8_t extension_from_block(const uint8_t block[extension_size])
{
    for (uint16_t i = 0; i < extension_signature_size; i++)
        if (block[extension_signature_offset + i] != (uint8_t)extension_signature[i])
            return 0;
    if (block[extension_version_offset] != extension_version)
        return 0;
    return (uint8_t)(extension_present | (block[extension_flags_offset] & extension_known_flags));
}

// Whether the loader keeps entry: its stored_size and position lie between
// 0 and the directory position (stored_size may be one above it).
bool entry_accepted(const uint8_t entry[entry_record_size], int32_t directory_position);
