// accept.cpp - reading one directory entry and the loader's test of it
#include "accept.h"

bool entry_read_next(pl_handle h, uint8_t entry_size, uint8_t entry[entry_record_size], uint8_t *extension)
{
    if constexpr (pl_reads_extensions) {
        if (extension)
            *extension = 0;
    }
    if (pl_read(h, entry, entry_record_size) != entry_record_size)
        return false;
    uint8_t skip = entry_size > entry_record_size ? (uint8_t)(entry_size - entry_record_size) : 0;
    if constexpr (pl_reads_extensions) {
        if (extension && entry_size >= entry_extended_size) {
            // A block cut short by the end of the file is no block; the
            // entry itself was read whole, so it stands as a plain one.
            uint8_t block[extension_size];
            if (pl_read(h, block, extension_size) == extension_size)
                *extension = extension_from_block(block);
            skip = (uint8_t)(skip - extension_size);
        }
    }
    if (skip > 0)
        pl_seek(h, skip, PL_SEEK_CUR);
    return true;
}

bool entry_accepted(const uint8_t entry[entry_record_size], int32_t directory_position)
{
    int32_t stored = get_le32s(entry + entry_stored_offset);
    int32_t position = get_le32s(entry + entry_position_offset);
    // Written so that no sum can overflow: stored - 1 cannot, as stored is
    // tested for 0 or more first.
    return stored >= 0 && stored - 1 <= directory_position && position >= 0 && position <= directory_position;
}
