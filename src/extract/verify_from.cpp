// verify_from.cpp - the extraction pass's verification for a caller that writes no file (vrk test, sfx --from, the self-check)
//
// Not part of the MS-DOS program (src/platform/dos/CMakeLists.txt), which
// has no such caller and whose link keeps every function it is given.
#include "verify.h"

#include "archive.h"
#include "base.h"
#include "expand.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"
#include "tree_reader.h"

int16_t verify_start(void)
{
    null_stream = pl_open_null();
    if (!null_stream)
        return status_no_null_device;
    // The extractor's messages are its own to print; a caller that verifies
    // reports in its own words.
    info_stream = null_stream;
    error_stream = null_stream;
    progress_stream = null_stream;
    memory_take_entry_table();
    memory_take_pool();
    return status_ok;
}

// The steps of extract_member between its temporary file and the rename,
// with the tallies it would add; the caller's handles are set.
static member_verdict verify_steps(const uint8_t entry[entry_record_size], uint8_t extension)
{
    member_verdict v = {member_outcome::verified, "", false, 0, 0, 0};
    char name[entry_name_size + 1];
    entry_name(entry, name);
    if (!member_name_is_safe(name)) {
        v.outcome = member_outcome::unsafe_name;
        error_tally += error_create_failed;
        return v;
    }
    if (pl_seek(archive_handle, get_le32s(entry + entry_position_offset), PL_SEEK_SET) < 0) {
        v.outcome = member_outcome::unreachable;
        error_tally += error_seek_failed;
        return v;
    }
    int16_t expander_status = member_run(entry, extension);
    // Before the member, the tallies are zero (verify_member_from): a
    // warning now is the stored copy's early end.
    v.early_end = warning_tally != 0;
    v.consumed = input_total;
    if (expander_status == expand_no_tables) {
        v.outcome = member_outcome::out_of_memory;
    } else if (expander_status == member_unknown_method) {
        v.outcome = member_outcome::unknown_method;
        warning_tally += warning_unknown_method;
    } else if (const char *reason = member_fault(entry, expander_status)) {
        v.outcome = member_outcome::corrupted;
        v.reason = reason;
        error_tally += error_corrupted;
    }
    return v;
}

member_verdict verify_member_from(pl_handle archive, const uint8_t entry[entry_record_size], uint8_t extension,
                                  pl_handle sink)
{
    const pl_handle saved_archive = archive_handle, saved_output = output_handle;
    const int16_t saved_errors = error_tally, saved_warnings = warning_tally;
    archive_handle = archive;
    output_handle = sink;
    error_tally = 0;
    warning_tally = 0;
    member_verdict v = verify_steps(entry, extension);
    v.errors = error_tally;
    v.warnings = warning_tally;
    archive_handle = saved_archive;
    output_handle = saved_output;
    error_tally = saved_errors;
    warning_tally = saved_warnings;
    return v;
}

namespace {

struct tree_check {
    void (*each)(void *context, const tree_entry *e, bool hash_ok);
    void *context;
    tree_verdict *v;
};

bool tree_check_entry(void *context, const tree_entry *e)
{
    tree_check &c = *(tree_check *)context;
    c.v->entries++;
    if (e->type == tree_file)
        return true;   // judged after its content
    if (c.each)
        c.each(c.context, e, true);
    return false;
}

void tree_check_end(void *context, const tree_entry *e, bool hash_ok)
{
    tree_check &c = *(tree_check *)context;
    if (!hash_ok) {
        c.v->bad_files++;
        tree_report_bad_hash(e);
    }
    if (c.each)
        c.each(c.context, e, hash_ok);
}

}  // namespace

tree_verdict verify_tree_from(pl_handle tar, uint32_t length,
                              void (*each)(void *context, const tree_entry *e, bool hash_ok), void *context)
{
    const int16_t saved_errors = error_tally, saved_warnings = warning_tally;
    error_tally = 0;
    warning_tally = 0;
    tree_verdict v = {false, 0, 0, 0, 0};
    tree_check c = {each, context, &v};
    const tree_visitor visitor = {tree_check_entry, nullptr, tree_check_end, false};
    v.whole = tree_walk(tar, length, "", &visitor, &c) == 0;
    v.errors = error_tally;
    v.warnings = warning_tally;
    error_tally = saved_errors;
    warning_tally = saved_warnings;
    return v;
}
