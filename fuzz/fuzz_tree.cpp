// fuzz_tree.cpp - the tree member's pax tar walker on arbitrary streams, its promises checked
//
// The input is a whole tar stream, written to one file and walked in
// process. Every entry the walker hands on must keep the promises of
// tree_reader.h (a safe path, a link inside the tree, bounded fields), a
// file's content must arrive as exactly its size within the stream, and a
// second walk must agree with the first (the walk is a function of the bytes).
#include <stdio.h>
#include <string.h>

#include "base.h"
#include "fuzz_support.h"
#include "sha256.h"
#include "tree_reader.h"

const char fuzz_target_name[] = "fuzz_tree";

struct walk_record {
    uint32_t entries = 0;
    uint64_t content = 0;          // content bytes handed on
    uint32_t verdicts_ok = 0;
    uint32_t hash = 0;             // of every path seen, in order
    size_t size = 0;
    uint64_t pending = 0;          // bytes still owed to the current file
};

static bool on_entry(void *context, const tree_entry *e)
{
    walk_record *w = (walk_record *)context;
    FUZZ_ASSERT(tree_path_is_safe(e->path), "an unsafe path was handed on");
    if (e->type == tree_symlink)
        FUZZ_ASSERT(tree_link_target_is_safe(e->path, e->link), "a link leaving the tree was handed on");
    if (e->type == tree_hard_link)
        FUZZ_ASSERT(tree_path_is_safe(e->link), "an unsafe hard link was handed on");
    FUZZ_ASSERT(e->type <= tree_hard_link, "an unknown type was handed on");
    FUZZ_ASSERT(e->mtime_nsec < 1000000000u, "a fraction of a second past a second");
    FUZZ_ASSERT(e->mode <= 07777, "mode bits past 07777");
    FUZZ_ASSERT(e->size <= w->size, "a size past the stream");
    FUZZ_ASSERT(strlen(e->path) == strlen(e->shown), "the shown path differs in length");
    for (const char *c = e->path; *c; c++)
        w->hash = w->hash * 31 + (uint8_t)*c;
    w->entries++;
    w->pending = e->size;
    return e->type == tree_file;
}

static void on_content(void *context, const uint8_t *data, uint16_t length)
{
    walk_record *w = (walk_record *)context;
    (void)data;
    FUZZ_ASSERT(length > 0 && length <= w->pending, "content past the file's size");
    w->pending -= length;
    w->content += length;
}

static void on_content_end(void *context, const tree_entry *e, bool hash_ok)
{
    walk_record *w = (walk_record *)context;
    FUZZ_ASSERT(w->pending == 0, "a file's content ended short");
    if (!e->has_hash)
        FUZZ_ASSERT(hash_ok, "a file without a hash record refused");
    w->verdicts_ok += hash_ok;
}

static int16_t walk(const char *path, size_t size, walk_record *w)
{
    w->size = size;
    pl_handle h = pl_open_read(path);
    FUZZ_ASSERT(h >= 0, "cannot open the input file");
    tree_visitor v = {on_entry, on_content, on_content_end, false};
    int16_t result = tree_walk(h, (uint32_t)size, "FUZZ.TAR", &v, w);
    pl_close(h);
    return result;
}

static pl_stream *quiet_stream;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_directory_target("vrk-fuzz-tree");
    // One null device for every input: pl_test_reset would close it, but
    // would also put SIGALRM back to its default, and the engine's timer
    // would then end the run.
    quiet_stream = pl_open_null();
    FUZZ_ASSERT(quiet_stream, "no null device");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The walker takes members up to 2 GiB; the engine's inputs are far smaller.
    FILE *f = fopen(fuzz_file_path, "wb");
    FUZZ_ASSERT(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "cannot write the input file");
    base_reset();
    null_stream = quiet_stream;
    info_stream = error_stream = progress_stream = null_stream;
    walk_record first, second;
    int16_t a = walk(fuzz_file_path, size, &first);
    int16_t tally = error_tally;
    int16_t b = walk(fuzz_file_path, size, &second);
    FUZZ_ASSERT(a == b && first.entries == second.entries && first.content == second.content &&
                    first.hash == second.hash && first.verdicts_ok == second.verdicts_ok,
                "two walks of one stream differ");
    FUZZ_ASSERT(error_tally == (tally > INT16_MAX / 2 ? INT16_MAX : 2 * tally), "the second walk counted differently");
    FUZZ_ASSERT(first.content <= size, "more content than stream");
    FUZZ_ASSERT(a == 0 || error_tally >= 2 * error_corrupted, "a broken stream without error 43");
    return 0;
}
