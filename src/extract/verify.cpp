// verify.cpp - one member through the stored copy or the expander, and the verdict on it
#include "verify.h"

#include "archive.h"
#include "expand.h"
#include "feed.h"
#include "sink.h"

int16_t member_run(const uint8_t entry[entry_record_size], uint8_t extension)
{
    member_stored_size = (uint32_t)get_le32s(entry + entry_stored_offset);
    output_total = 0;
    input_total = 0;
    int32_t expanded_size = get_le32s(entry + entry_expanded_offset);
    uint8_t method = entry[entry_method_offset] & method_mask;
    int16_t status = expand_done;
    // Method 3 is LZMA only where vrk's extension block says the archive
    // was written with it; in any other archive it stays unknown.
    bool lzma = pl_reads_extensions && method == method_lzma && (extension & extension_present) != 0;
    if (method == method_compressed || lzma) {
        // However far a corrupt stream expands, no more than the recorded
        // size reaches the disk (sink.h).
        output_limit = expanded_size < 0 ? 0 : (uint32_t)expanded_size;
        status = lzma ? expand_member_lzma() : expand_member();
        if (status != expand_no_tables)
            flush_output();
        output_limit = output_unbounded;
    } else if (method == method_stored) {
        copy_stored(archive_handle, output_handle, expanded_size);
    } else {
        return member_unknown_method;
    }
    // The next member starts with an empty feed, whatever this one left.
    input_index = 0;
    input_length = 0;
    return status;
}

const char *member_fault(const uint8_t entry[entry_record_size], int16_t expander_status)
{
    uint16_t crc = get_le16(entry + entry_crc_offset);
    if (output_total == (uint32_t)get_le32s(entry + entry_expanded_offset) && member_crc == crc &&
        expander_status == expand_done)
        return nullptr;
    if (member_crc != crc)
        return "CRC error";
    if (expander_status != expand_done)
        return "Stack Overflow";
    return "Size Mismatch";
}
