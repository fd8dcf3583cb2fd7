// expand_harness.cpp - the extraction pass's set-up around expand_member, on memory files
//
// The first call takes the far pool once (memory_take_pool; the Linux
// layer's memory is never given back, so it cannot be taken again); every
// call then lays out input_buffer and output_buffer of the requested size
// at the pool's start and leaves the rest of the pool for the expander's
// tables. The stream sits in a memory file that plays archive_handle, the
// output goes to another that plays the temporary file, and the progress
// stream is the process's standard output, pointed at a third memory file
// for the duration of the call.
#include "expand_harness.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "archive.h"
#include "driver.h"
#include "expand.h"
#include "feed.h"
#include "memory.h"
#include "sink.h"

namespace {

int archive_fd = -1;
int output_fd = -1;
int progress_fd = -1;

int make_memfd(const char *name)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    return fd;
}

void reset_file(int fd)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot reset a memory file");
}

// The output and progress files are only rewound: what a member writes is
// what lies before the file's offset (read_back), and the pages stay, so
// that a long output is not faulted in afresh for every run (fuzz_decoders
// runs four a input).
void rewind_file(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot rewind a memory file");
}

void write_all(int fd, const uint8_t *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w <= 0)
            throw std::runtime_error("cannot write a memory file");
        data += w;
        n -= (size_t)w;
    }
}

// The bytes written since the last rewind: those before the file's offset
// (every writer here writes in sequence).
template <class T>
T read_back(int fd)
{
    off_t size = lseek(fd, 0, SEEK_CUR);
    if (size < 0)
        throw std::runtime_error("cannot size a memory file");
    T out((size_t)size, 0);
    size_t done = 0;
    while (done < (size_t)size) {
        ssize_t r = pread(fd, (char *)out.data() + done, (size_t)size - done, (off_t)done);
        if (r <= 0)
            throw std::runtime_error("cannot read a memory file");
        done += (size_t)r;
    }
    return out;
}

void set_up_once()
{
    if (archive_fd >= 0)
        return;
    memory_take_pool();
    archive_fd = make_memfd("vrk-stream");
    output_fd = make_memfd("vrk-output");
    progress_fd = make_memfd("vrk-progress");
}

}  // namespace

void expand_harness_load(const std::vector<uint8_t> &stream, uint16_t io_buffer_kib)
{
    if (io_buffer_kib < io_buffer_min_kib || io_buffer_kib > io_buffer_max_kib)
        throw std::invalid_argument("io_buffer_kib must be 2..63");
    set_up_once();

    // The two I/O buffers at the start of the pool, as start-up lays them out.
    pool_used = 0;
    io_buffer_size = (uint16_t)(io_buffer_kib * 1024u);
    input_buffer = pool_alloc(io_buffer_size);
    output_buffer = pool_alloc(io_buffer_size);
    if (far_is_null(input_buffer) || far_is_null(output_buffer))
        throw std::runtime_error("the pool cannot hold the I/O buffers");

    // The member: stream as the stored bytes, the archive positioned at them.
    reset_file(archive_fd);
    write_all(archive_fd, stream.data(), stream.size());
    if (lseek(archive_fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot rewind the stream");
    archive_handle = archive_fd;
    member_stored_size = (uint32_t)stream.size();
    input_index = 0;
    input_length = 0;
    input_total = 0;
    input_block_start = 0;
    member_crc = 0xFFFF;  // the expander must reset it

    rewind_file(output_fd);
    output_handle = output_fd;
    output_index = 0;
    output_total = 0;
}

std::vector<uint8_t> expand_harness_output() { return read_back<std::vector<uint8_t>>(output_fd); }

expand_result expand_bytes(const std::vector<uint8_t> &stream, expand_kind kind, uint16_t io_buffer_kib,
                           const expand_options &options)
{
    expand_harness_load(stream, io_buffer_kib);
    const int32_t whole_pool = pool_size;
    if (options.pool_bytes > 0 && options.pool_bytes < pool_size)
        pool_size = options.pool_bytes < pool_used ? pool_used : options.pool_bytes;
    output_limit = options.output_limit;

    // The progress stream: standard output, pointed at a memory file.
    fflush(stdout);
    rewind_file(progress_fd);
    int saved_stdout = dup(1);
    if (saved_stdout < 0 || dup2(progress_fd, 1) < 0)
        throw std::runtime_error("cannot redirect standard output");
    progress_stream = pl_stdout();

    expand_result r;
    switch (kind) {
    case expand_kind::plain: r.result = expand_member_plain(); break;
    case expand_kind::pass: r.result = expand_member(); break;
    case expand_kind::compact: r.result = expand_member_compact(); break;
    case expand_kind::window: r.result = expand_member_window(); break;
    case expand_kind::lzma: r.result = expand_member_lzma(); break;
    }
    dup2(saved_stdout, 1);
    close(saved_stdout);
    pool_size = whole_pool;

    if (r.result != -2)
        flush_output();
    output_limit = output_unbounded;
    r.crc = member_crc;
    r.output = read_back<std::vector<uint8_t>>(output_fd);
    r.progress = read_back<std::string>(progress_fd);
    if (r.output.size() != output_total && options.output_limit == output_unbounded)
        throw std::runtime_error("output_total differs from the output's length");
    // The extraction pass leaves the feed empty between members.
    input_index = 0;
    input_length = 0;
    return r;
}
