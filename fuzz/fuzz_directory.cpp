// fuzz_directory.cpp - directory loading on arbitrary file contents, checked against a plain model
//
// The input is a whole file. load_directory runs on it in-process (pl_exit
// longjmps back here); a straightforward model of the trailer search and the
// acceptance test, written from the format's rules without the window
// arithmetic, predicts the exit status, the warning tally and the accepted
// entries, and any difference aborts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "archive.h"
#include "fuzz_support.h"

const char fuzz_target_name[] = "fuzz_directory";

struct model_result {
    int status = 0;                      // 0: loaded; else the fatal status
    int16_t warnings = 0;
    std::vector<const uint8_t *> accepted;
};

// Where the search ends: the file's end, or in a signed Windows program
// the start of the certificate table that ends the file. The program: "MZ",
// the PE header's position at 0x3C, and the 176 bytes from there in the
// file: "PE\0\0", the optional header (its length at 20) a PE32 (0x10B) or
// PE32+ (0x20B) one whose directories (their number 4 bytes before them,
// at 92 or 108) include the fifth, the certificate entry, within that
// length. The table: 8 bytes at least, behind those 176, to the file's end.
static size_t model_search_end(const uint8_t *data, size_t size)
{
    if (size < 64 || data[0] != 'M' || data[1] != 'Z')
        return size;
    const uint64_t pe = get_le32(data + 0x3C);
    if (pe + 176 > size || pe + 176 > 0x7FFFFFFF || memcmp(data + pe, "PE\0\0", 4) != 0)
        return size;
    const uint8_t *optional = data + pe + 24;
    const uint16_t magic = get_le16(optional);
    const uint32_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    const uint32_t certificate = directories + 4 * 8;
    if (directories == 0 || get_le16(data + pe + 20) < certificate + 8 || get_le32(optional + directories - 4) < 5)
        return size;
    const uint64_t table = get_le32(optional + certificate), length = get_le32(optional + certificate + 4);
    if (length < 8 || table < pe + 176 || table + length != size)
        return size;
    return (size_t)table;
}

static model_result model_load(const uint8_t *data, size_t size)
{
    model_result r;
    // The last "VRK" whose three bytes all lie among the last 2515 before
    // the search's end.
    const size_t end = model_search_end(data, size);
    size_t low = end > search_span ? end - search_span : 0;
    long magic_end = -1;
    for (size_t k = end >= 3 ? end - 3 + 1 : 0; k-- > low;) {
        if (memcmp(data + k, "VRK", 3) == 0) {
            magic_end = (long)k + 3;
            break;
        }
    }
    if (magic_end < trailer_record_size) {
        r.status = 44;
        return r;
    }
    const uint8_t *trailer = data + magic_end - trailer_record_size;
    int32_t count = get_le32s(trailer + trailer_count_offset);
    if (count < 0 || count > max_entries) {
        r.status = 44;
        return r;
    }
    long entry_size = trailer[trailer_entry_size_offset];
    long directory = magic_end - entry_size * count - get_le16(trailer + trailer_size_offset);
    if (directory < 0) {
        r.status = 45;
        return r;
    }
    long stride = entry_size > entry_record_size ? entry_size : entry_record_size;
    for (long i = 0; i < count; i++) {
        long at = directory + i * stride;
        if (at + entry_record_size > (long)size) {
            r.warnings = (int16_t)(r.warnings + 70);
            break;
        }
        int32_t stored = get_le32s(data + at + entry_stored_offset);
        int32_t position = get_le32s(data + at + entry_position_offset);
        if (stored >= 0 && stored <= directory + 1 && position >= 0 && position <= directory)
            r.accepted.push_back(data + at);
        else
            r.warnings = (int16_t)(r.warnings + 71);
    }
    if (r.accepted.empty() && count != 0)
        r.status = 47;
    return r;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_directory_target("vrk-fuzz-directory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int run_status = fuzz_load_directory(data, size);
    // entry_table stays taken until the next input's reset: the checks
    // below read the accepted entries from it.

    model_result m = model_load(data, size);
    FUZZ_ASSERT(run_status == m.status, "exit status differs from the model");
    if (m.status != 0 && m.status != 47)
        return 0;
    FUZZ_ASSERT(warning_tally == m.warnings, "warning tally differs from the model");
    FUZZ_ASSERT(error_tally == 0, "directory loading tallied an error");
    if (m.status != 0)
        return 0;
    FUZZ_ASSERT(entry_table_count == (int16_t)m.accepted.size(), "accepted entry count differs");
    for (int16_t i = 0; i < entry_table_count; i++) {
        uint8_t entry[entry_record_size];
        entry_get(i, entry);
        FUZZ_ASSERT(memcmp(entry, m.accepted[(size_t)i], entry_record_size) == 0, "accepted entry differs");
    }
    return 0;
}
