// member_check.cpp - the extraction pass's verification steps, aimed at the null device
//
// `vrk test` must say what the extractor would say, so it does not decode
// members with code of its own: it drives the core's stored copy and
// expander exactly as extract_member does, only with the null device in
// place of the temporary file. Nothing is written, nothing is renamed, and
// the verdict comes from the same comparisons on the same counters.
#include "member_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "archive.h"
#include "crc16.h"
#include "driver.h"
#include "expand.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"
#include "tool.h"

void check_engine_start(pl_handle h)
{
    null_stream = pl_open_null();
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!null_stream || sink < 0)
        fail("/dev/null", "cannot be opened");
    // The core's messages (its progress counter, the stored copy's warning)
    // are the extractor's to print; the tool reports in its own words.
    info_stream = null_stream;
    error_stream = null_stream;
    progress_stream = null_stream;
    memory_take_entry_table();
    memory_take_pool();
    archive_handle = h;
    output_handle = sink;
}

check_result check_member(const archive_entry &e)
{
    check_result r;
    if (!member_name_is_safe(e.name.c_str())) {
        r.outcome = check_outcome::unsafe_name;
        error_tally += error_create_failed;
        return r;
    }
    if (pl_seek(archive_handle, e.position, PL_SEEK_SET) < 0) {
        r.outcome = check_outcome::unreachable;
        error_tally += error_seek_failed;
        return r;
    }
    member_stored_size = (uint32_t)e.stored_size;
    output_total = 0;
    input_total = 0;

    int16_t expander_status = 0;
    if (e.method_number() == method_compressed) {
        expander_status = expand_member();
        if (expander_status == -2) {
            r.outcome = check_outcome::out_of_memory;
            return r;
        }
        flush_output();
    } else if (e.method_number() == method_stored) {
        int16_t warnings_before = warning_tally;
        copy_stored(archive_handle, output_handle, e.expanded_size);
        r.early_end = warning_tally != warnings_before;
    } else {
        r.outcome = check_outcome::unknown_method;
        warning_tally += warning_unknown_method;
        return r;
    }

    if (output_total == (uint32_t)e.expanded_size && member_crc == e.crc && expander_status == 0)
        return r;
    r.outcome = check_outcome::corrupted;
    r.reason = member_crc != e.crc ? "CRC error" : expander_status != 0 ? "Stack Overflow" : "Size Mismatch";
    error_tally += error_corrupted;
    return r;
}

bool crc_of_range(pl_handle h, int32_t position, int32_t size, uint16_t *crc)
{
    std::vector<uint8_t> block(1 << 16);
    uint16_t c = 0;
    int64_t at = position;
    int64_t left = size;
    while (left > 0) {
        size_t want = left < (int64_t)block.size() ? (size_t)left : block.size();
        ssize_t n = pread(h, block.data(), want, at);
        if (n <= 0)
            return false;
        c = crc16_update(c, block.data(), (uint32_t)n);
        at += n;
        left -= n;
    }
    *crc = c;
    return true;
}
