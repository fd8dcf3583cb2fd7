// fuzz_archive_reader.cpp - the tool's directory reader on arbitrary files, checked against the extractor's loading
//
// The input is a whole file. The extractor's load_directory runs on it
// in-process (pl_exit longjmps back here), and vrk's read_directory reads the
// same file. Both must agree, because `vrk list` and `vrk test` promise to
// show what the extractor would do: the same fatal status (44, 45, 47 or
// none), the same accepted entries byte for byte and in order, a short
// directory exactly when the extractor warned of one (70), and one rejected
// entry for each "corrupted .. Ignoring" warning (71). A fatal status always
// comes with a reason to print, and an accepted entry's name is the
// extractor's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "archive.h"
#include "archive_reader.h"
#include "fuzz_support.h"

const char fuzz_target_name[] = "fuzz_archive_reader";

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_directory_target("vrk-fuzz-archive-reader");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int run_status = fuzz_load_directory(data, size);
    // entry_table stays taken until the next input's reset: the checks
    // below read the extractor's accepted entries from it.

    // The tool's view.
    pl_handle h = pl_open_read(fuzz_file_path);
    FUZZ_ASSERT(h >= 0, "cannot open the input file");
    archive_directory d = read_directory(h);
    pl_close(h);

    FUZZ_ASSERT(d.fatal_status == run_status, "the tool and the extractor end differently");
    FUZZ_ASSERT((d.fatal_status != 0) == !fatal_reason(d).empty(), "a fatal status without a reason, or the reverse");
    FUZZ_ASSERT(d.entries.size() <= (size_t)max_entries, "more entries than any archive holds");
    if (d.fatal_status != 0 && d.fatal_status != status_archive_unusable)
        return 0;

    int16_t rejected = 0;
    std::vector<const archive_entry *> accepted;
    for (const archive_entry &e : d.entries) {
        if (e.accepted)
            accepted.push_back(&e);
        else
            rejected++;
    }
    int16_t warnings = (int16_t)(rejected * warning_bad_entry + (d.short_directory ? warning_short_directory : 0));
    FUZZ_ASSERT(warning_tally == warnings, "the tool's rejected entries differ from the extractor's warnings");
    if (d.fatal_status != 0)
        return 0;
    FUZZ_ASSERT(entry_table_count == (int16_t)accepted.size(), "accepted entry counts differ");
    for (int16_t i = 0; i < entry_table_count; i++) {
        uint8_t entry[entry_record_size];
        entry_get(i, entry);
        FUZZ_ASSERT(memcmp(entry, accepted[(size_t)i]->raw.data(), entry_record_size) == 0, "accepted entries differ");
        char name[entry_name_size + 1];
        entry_name(entry, name);
        FUZZ_ASSERT(accepted[(size_t)i]->name == name, "names differ");
    }
    return 0;
}
