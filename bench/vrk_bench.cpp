// vrk_bench.cpp - benchmark driver: compress a file to a method 1 stream, or expand one with either decoder
//
//   vrk_bench compress IN OUT          IN's method 1 stream to OUT
//   vrk_bench expand plain|compact|window IN OUT   the stream IN expanded to OUT
//   vrk_bench expand lzma IN OUT SIZE  the method 3 member IN (a .lzma file
//                                      without its 8-byte size) of SIZE bytes
//   vrk_bench sizes FILE...            "name,size,compressed" for each file
//   vrk_bench speed FILE...            in-process compressor speed, best of three
//
// Each run does the work once, so that timing the whole process compares
// with compress(1) doing the same. The expansion is set up as the extraction
// pass does it (io buffers of 63 KiB from the far pool, the stream file as
// the archive handle, the output file as the temporary file, no progress
// stream), and goes through expand_member_plain, expand_member_compact,
// expand_member_window or (with the member's size as output_limit)
// expand_member_lzma.
// On standard error each command also prints its own in-process time of
// the compressor or the expander alone (I/O of the whole files excluded for
// compress; expand includes its own block reads and writes).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive.h"
#include "expand.h"
#include "feed.h"
#include "lzw_compress.h"
#include "memory.h"
#include "sink.h"

namespace {

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

bool read_file(const char *path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        fclose(f);
        return false;
    }
    out.resize((size_t)st.st_size);
    const bool ok = fread(out.data(), 1, out.size(), f) == out.size();
    fclose(f);
    return ok;
}

bool write_file(const char *path, const std::vector<uint8_t> &data)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// The input is mapped rather than read into a vector: the compressor needs
// it whole, and a mapping of the page cache costs neither a copy nor the
// zeroing of fresh pages (ZERO.BIN whole-process: 25 instead of 38 ms).
int do_compress(const char *in, const char *out)
{
    const int fd = open(in, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "vrk_bench: cannot read %s\n", in);
        return 1;
    }
    const size_t n = (size_t)st.st_size;
    void *map = n ? mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    close(fd);
    if (map == MAP_FAILED) {
        fprintf(stderr, "vrk_bench: cannot map %s\n", in);
        return 1;
    }
    const double t0 = now_seconds();
    const std::vector<uint8_t> stream = lzw_compress((const uint8_t *)map, n);
    const double t = now_seconds() - t0;
    if (!write_file(out, stream)) {
        fprintf(stderr, "vrk_bench: cannot write %s\n", out);
        return 1;
    }
    fprintf(stderr, "compress %s: %zu -> %zu bytes, %.1f MB/s in-process\n", in, n, stream.size(),
            (double)n / t / 1e6);
    return 0;
}

int do_expand(const char *kind, const char *in, const char *out, uint32_t size = output_unbounded)
{
    const int in_fd = open(in, O_RDONLY);
    const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st;
    if (in_fd < 0 || out_fd < 0 || fstat(in_fd, &st) != 0 || st.st_size >= 0x7FFFFFFF) {
        fprintf(stderr, "vrk_bench: cannot open %s or %s\n", in, out);
        return 1;
    }
    memory_take_pool();
    pool_used = 0;
    io_buffer_size = (uint16_t)(io_buffer_max_kib * 1024u);
    input_buffer = pool_alloc(io_buffer_size);
    output_buffer = pool_alloc(io_buffer_size);
    if (far_is_null(input_buffer) || far_is_null(output_buffer)) {
        fprintf(stderr, "vrk_bench: no pool for the I/O buffers\n");
        return 1;
    }
    archive_handle = in_fd;
    member_stored_size = (uint32_t)st.st_size;
    input_index = input_length = 0;
    input_total = input_block_start = 0;
    output_handle = out_fd;
    output_index = 0;
    output_total = 0;
    output_limit = size;
    const double t0 = now_seconds();
    const int16_t result = strcmp(kind, "plain") == 0     ? expand_member_plain()
                           : strcmp(kind, "compact") == 0 ? expand_member_compact()
                           : strcmp(kind, "lzma") == 0    ? expand_member_lzma()
                                                          : expand_member_window();
    if (result != -2)
        flush_output();
    const double t = now_seconds() - t0;
    close(out_fd);
    close(in_fd);
    fprintf(stderr, "expand %s %s: %u bytes, result %d, %.1f MB/s in-process\n", kind, in,
            (unsigned)output_total, result, (double)output_total / t / 1e6);
    return result == 0 ? 0 : 1;
}

// In-process compressor speed: the best of three runs per file.
int do_speed(int argc, char **argv)
{
    for (int i = 0; i < argc; i++) {
        std::vector<uint8_t> data;
        if (!read_file(argv[i], data)) {
            fprintf(stderr, "vrk_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        double best = 1e9;
        size_t size = 0;
        lzw_stats stats;
        for (int r = 0; r < 3; r++) {
            const double t0 = now_seconds();
            size = lzw_compress(data.data(), data.size(), &stats).size();
            best = std::min(best, now_seconds() - t0);
        }
        printf("%-10s %10zu -> %10zu  %6.1f MB/s  generations %u (forced %u, ordered %u), raw %llu bytes in %u runs,"
               " fresh trials %.1f%% of the bytes\n",
               argv[i], data.size(), size, (double)data.size() / best / 1e6, stats.generations, stats.forced_restarts,
               stats.ordered_restarts, (unsigned long long)stats.raw_bytes, stats.raw_runs,
               100.0 * (double)stats.fresh_trial_bytes / (double)std::max<size_t>(data.size(), 1));
    }
    return 0;
}

int do_sizes(int argc, char **argv)
{
    printf("name,size,compressed\n");
    for (int i = 0; i < argc; i++) {
        std::vector<uint8_t> data;
        if (!read_file(argv[i], data)) {
            fprintf(stderr, "vrk_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<uint8_t> stream = lzw_compress(data.data(), data.size());
        const char *slash = strrchr(argv[i], '/');
        printf("%s,%zu,%zu\n", slash ? slash + 1 : argv[i], data.size(), stream.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "compress") == 0)
        return do_compress(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "expand") == 0 &&
        (strcmp(argv[2], "plain") == 0 || strcmp(argv[2], "compact") == 0 || strcmp(argv[2], "window") == 0))
        return do_expand(argv[2], argv[3], argv[4]);
    if (argc == 6 && strcmp(argv[1], "expand") == 0 && strcmp(argv[2], "lzma") == 0)
        return do_expand(argv[2], argv[3], argv[4], (uint32_t)strtoul(argv[5], nullptr, 10));
    if (argc >= 3 && strcmp(argv[1], "speed") == 0)
        return do_speed(argc - 2, argv + 2);
    if (argc >= 3 && strcmp(argv[1], "sizes") == 0)
        return do_sizes(argc - 2, argv + 2);
    fprintf(stderr, "usage: vrk_bench compress IN OUT | expand plain|compact|window IN OUT | expand lzma IN OUT SIZE | "
                    "sizes FILE...\n");
    return 2;
}
