// member_pipeline.cpp - file members compressed, verified and spooled by worker processes, taken in order
//
// One member's way: the file is read once, in pieces, into the streaming
// compressor, whose stream goes to an unnamed spool file; then the
// extractor's own decoder expands the spool, through a pipe, into a
// fingerprint that must match the file's. A stream that does not shrink
// the member or does not come back as its bytes is dropped: the member is
// stored, and the caller copies the file. Nothing holds a member whole, so
// a process needs a few MiB whatever the sizes (bench/README.md has the
// figures).
//
// In parallel, the same steps run in worker processes, not threads: the
// extractor's core keeps one instance of its state (buffers, counters,
// pool) per process, and the self-check must be that very code. Workers
// are forked before the archive's temporary file exists, take member
// numbers over a socket and send back a result and the spool's handle;
// the archive is written in member order by this process alone, so its
// bytes are the same for any number of workers.
#include "member_pipeline.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <new>
#include <thread>

#include "archive_reader.h"
#include "input_files.h"
#include "crc16.h"
#include "layout.h"
#include "lzma_compress.h"
#include "lzw_compress.h"
#include "member_check.h"
#include "progress.h"
#include "tool.h"

namespace {

// Bytes of each member the compressor has read so far, in memory shared
// with the worker processes, for the progress line of the one that waits.
std::atomic<uint64_t> *read_counts = nullptr;
size_t read_counts_size = 0;

constexpr size_t spool_buffer_size = 64 * 1024;   // stream bytes gathered before a write
constexpr size_t failure_text_size = 2048;        // room for a worker's failure message


// The file's bytes for the compressor, fingerprinted on the way. A read
// error or an early end is remembered (the compressor gets zeros) and
// reported by finish().
class file_input final : public lzw_input {
public:
    file_input(int fd, const pipeline_member &m, size_t index) : fd_(fd), m_(m), index_(index) {}

    void read(uint8_t *to, size_t n) override
    {
        size_t got = 0;
        while (got < n && !short_ && error_ == 0) {
            ssize_t k = ::read(fd_, to + got, n - got);
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                error_ = errno;
            else if (k == 0)
                short_ = true;
            else
                got += (size_t)k;
        }
        memset(to + got, 0, n - got);
        hash_.update(to, got);
        read_ += got;
        if (index_ < read_counts_size)
            read_counts[index_].store(read_, std::memory_order_relaxed);
        progress_within(read_);
    }

    // After the last byte: no read failed, and the file ends where it did
    // when it was planned.
    void finish()
    {
        uint8_t extra;
        ssize_t k;
        while (!short_ && error_ == 0 && (k = ::read(fd_, &extra, 1)) != 0) {
            if (k < 0 && errno != EINTR)
                error_ = errno;
            else if (k > 0)
                short_ = true;   // it grew
        }
        if (error_ != 0)
            fail(m_.path, system_reason(error_));
        if (short_)
            fail(m_.path, "changed while it was being read; nothing written");
    }

    content_hash::value fingerprint() const { return hash_.result(); }

private:
    int fd_;
    const pipeline_member &m_;
    size_t index_;        // the member's, among the pipeline's
    uint64_t read_ = 0;   // bytes read so far
    content_hash hash_;
    int error_ = 0;
    bool short_ = false;
};

// The stream into the spool, with its length and CRC-16. Once it is as long
// as the member it cannot be used (the member is stored) and the rest is
// only counted.
class spool_output final : public lzw_output {
public:
    spool_output(int fd, const std::string &target, uint64_t limit)
        : fd_(fd), target_(target), limit_(limit), buffer_(spool_buffer_size)
    {
    }

    void write(const uint8_t *from, size_t n) override
    {
        length_ += n;
        if (length_ >= limit_)
            return;
        crc_ = crc16_update(crc_, from, (uint32_t)n);
        while (n > 0) {
            size_t k = std::min(n, buffer_.size() - held_);
            memcpy(buffer_.data() + held_, from, k);
            held_ += k;
            from += k;
            n -= k;
            if (held_ == buffer_.size())
                flush();
        }
    }

    void flush()
    {
        size_t at = 0;
        while (at < held_) {
            ssize_t k = ::write(fd_, buffer_.data() + at, held_ - at);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                fail(target_, "cannot write: " + system_reason(k < 0 ? errno : ENOSPC));
            at += (size_t)k;
        }
        held_ = 0;
    }

    bool shrinks() const { return length_ < limit_; }
    uint64_t length() const { return length_; }
    uint16_t crc() const { return crc_; }

private:
    int fd_;
    const std::string &target_;
    uint64_t limit_;
    std::vector<uint8_t> buffer_;
    size_t held_ = 0;
    uint64_t length_ = 0;
    uint16_t crc_ = 0;
};

// The self-check: the extractor's steps (check_member) on the stream in
// spool as member name, its output through a pipe into a fingerprint that
// must be the file's. check_member leaves the core's handles and tallies
// as they were.
bool stream_verifies(const pipeline_member &m, int spool, const prepared_member &r)
{
    check_engine_start();

    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        fail("self-check", "cannot create a pipe: " + system_reason(errno));
    // Fewer switches between the decoder and the reader (best effort).
    fcntl(pipe_ends[1], F_SETPIPE_SZ, 256 * 1024);
    content_hash expanded;
    // The reader closes its end when it stops, whatever stopped it: after
    // a failed read the decoder's next write then fails (EPIPE) instead of
    // waiting for ever on a full pipe, and the read's error is the one said.
    int read_error = 0;
    std::thread reader([&] {
        std::vector<uint8_t> block(1 << 16);
        for (;;) {
            ssize_t k = ::read(pipe_ends[0], block.data(), block.size());
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                read_error = errno;
            if (k <= 0)
                break;
            expanded.update(block.data(), (size_t)k);
        }
        close(pipe_ends[0]);
    });

    archive_entry e;
    e.name = m.name;
    e.position = 0;
    e.stored_size = r.stored_size;
    e.expanded_size = (int32_t)m.size;
    e.method = r.method;
    e.crc = r.crc;
    e.accepted = true;
    // An LZMA member is read as the extractor reads it in an archive with
    // vrk's extension block.
    e.extension = r.method == method_lzma ? extension_present : 0;
    entry_fields fields;
    fields.name = m.name;
    fields.expanded_size = e.expanded_size;
    fields.stored_size = e.stored_size;
    fields.method = r.method;
    fields.crc = r.crc;
    const std::vector<uint8_t> record = encode_entry(fields);
    std::copy(record.begin(), record.begin() + entry_record_size, e.raw.begin());
    check_result c = check_member(spool, e, pipe_ends[1]);
    close(pipe_ends[1]);
    reader.join();

    if (read_error != 0)
        fail(m.path, "cannot be verified after compressing: " + system_reason(read_error));
    if (c.outcome == check_outcome::out_of_memory)
        fail(m.path, "cannot be verified after compressing: out of memory");
    if (c.outcome == check_outcome::cannot_write)
        fail(m.path, "cannot be verified after compressing: " + system_reason(c.write_error));
    return c.outcome == check_outcome::verified && expanded.result() == r.fingerprint;
}

// A test hook, as the shipped compressor never makes a stream that fails:
// VRK_TEST_SPOIL_STREAM=NAME flips one bit of member NAME's stream before
// the self-check, which must then store it.
void spoil_for_test(const pipeline_member &m, int spool)
{
    const char *name = getenv("VRK_TEST_SPOIL_STREAM");
    if (!name || m.name != name)
        return;
    uint8_t b;
    if (pread(spool, &b, 1, 0) == 1) {
        b ^= 0x40;
        if (pwrite(spool, &b, 1, 0) != 1)
            fail("self-check", "cannot spoil the stream");
    }
}

// One compressor's stream of a member, in its own spool.
struct compressed_stream {
    int spool = -1;
    bool shrinks = false;
    uint64_t length = 0;
    uint16_t crc = 0;
    content_hash::value fingerprint{};
};

// One read of the file through method 1's or method 3's compressor into a
// new spool. The spool is the caller's to close, also on a failure after
// it was made (in *spool_out as soon as it exists).
compressed_stream compress_pass(const pipeline_member &m, size_t index, const std::string &folder,
                                const std::string &target, uint8_t method, int *spool_out)
{
    int fd = open_input_file(m.source.empty() ? m.path : m.source, m.path);
    compressed_stream s;
    try {
        s.spool = *spool_out = create_spool(folder, target);
        file_input in(fd, m, index);
        spool_output out(s.spool, target, (uint64_t)m.size);
        if (method == method_lzma) {
            lzma_status status = lzma_compress_stream(in, (size_t)m.size, out, lzma_settings{});
            if (status == lzma_status::out_of_memory)
                fail(m.path, "cannot be compressed with LZMA: out of memory");
            if (status != lzma_status::done)
                fail(m.path, "cannot be compressed with LZMA: the encoder failed");
        } else {
            lzw_compress_stream(in, (size_t)m.size, out, nullptr);
        }
        in.finish();
        s.fingerprint = in.fingerprint();
        s.shrinks = out.shrinks();
        if (s.shrinks) {
            out.flush();
            s.length = out.length();
            s.crc = out.crc();
        }
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return s;
}

prepared_member prepare(const pipeline_member &m, size_t index, const std::string &folder, const std::string &target)
{
    prepared_member r;
    int spools[2] = {-1, -1};
    try {
        compressed_stream lzw, lzma;
        if (m.method != member_method::lzma)
            lzw = compress_pass(m, index, folder, target, method_compressed, &spools[0]);
        if (m.method != member_method::lzw)
            lzma = compress_pass(m, index, folder, target, method_lzma, &spools[1]);
        // Two reads of one file must have seen the same bytes.
        if (m.method == member_method::best && !(lzw.fingerprint == lzma.fingerprint))
            fail(m.path, "changed while it was being read; nothing written");
        r.fingerprint = m.method == member_method::lzma ? lzma.fingerprint : lzw.fingerprint;
        const uint64_t none = UINT64_MAX;
        member_form form = smallest_form((uint64_t)m.size, lzw.spool >= 0 && lzw.shrinks ? lzw.length : none,
                                         lzma.spool >= 0 && lzma.shrinks ? lzma.length : none);
        if (form != member_form::stored) {
            const bool chose_lzma = form == member_form::lzma;
            const compressed_stream &s = chose_lzma ? lzma : lzw;
            r.method = chose_lzma ? method_lzma : method_compressed;
            r.stored_size = (int32_t)s.length;
            r.crc = s.crc;
            spoil_for_test(m, s.spool);
            r.compressed = stream_verifies(m, s.spool, r);
            r.failed_check = !r.compressed;
            if (r.compressed) {
                r.spool = s.spool;
                spools[chose_lzma ? 1 : 0] = -1;
            }
        }
    } catch (...) {
        for (int spool : spools)
            if (spool >= 0)
                close(spool);
        throw;
    }
    for (int spool : spools)
        if (spool >= 0)
            close(spool);
    return r;
}

// ---------------------------------------------------------------- workers
// What a worker sends back for one member; the spool's handle rides along
// as ancillary data when the member compressed.
struct reply {
    uint32_t index;
    bool ok;
    bool compressed;
    uint8_t method;
    bool failed_check;
    int32_t stored_size;
    uint16_t crc;
    content_hash::value fingerprint;
    char failure[failure_text_size];   // when !ok: the message, NUL-terminated
};

void send_reply(int socket, const reply &r, int spool)
{
    iovec v{(void *)&r, sizeof r};
    msghdr h{};
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (spool >= 0) {
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &spool, sizeof(int));
    }
    while (sendmsg(socket, &h, MSG_NOSIGNAL) < 0)
        if (errno != EINTR)
            _exit(1);   // the parent is gone
}

[[noreturn]] void worker_main(int socket, const std::vector<pipeline_member> &members, const std::string &folder,
                              const std::string &target)
{
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        signal(s, SIG_DFL);
    for (;;) {
        uint32_t index;
        ssize_t k = recv(socket, &index, sizeof index, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k != (ssize_t)sizeof index || index >= members.size())
            _exit(0);   // the parent closed its end: all done
        reply r{};
        r.index = index;
        int spool = -1;
        try {
            prepared_member p = prepare(members[index], index, folder, target);
            r.ok = true;
            r.compressed = p.compressed;
            r.method = p.method;
            r.failed_check = p.failed_check;
            r.stored_size = p.stored_size;
            r.crc = p.crc;
            r.fingerprint = p.fingerprint;
            spool = p.spool;
        } catch (const std::exception &e) {
            r.ok = false;
            snprintf(r.failure, sizeof r.failure, "%s", e.what());
        }
        send_reply(socket, r, spool);
        if (spool >= 0)
            close(spool);
    }
}

}  // namespace

// An unnamed file in folder, gone when its last handle closes (also when
// the run is killed). O_TMPFILE where the file system has it, else a name
// that is removed at once. A spool is part of the archive being written:
// its failures are the archive's (target names it).
int create_spool(const std::string &folder, const std::string &target)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = folder + "/.vrk-spool-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(target, "cannot create a temporary file: " + system_reason(errno));
    unlink(name.c_str());
    return fd;
}

unsigned available_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned default_jobs()
{
    return std::min(available_processors(), max_default_jobs);
}

unsigned jobs_for_lzma(unsigned jobs, uint64_t largest)
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return jobs;
    const uint64_t budget = (uint64_t)pages * (uint64_t)page / 4;
    const uint64_t each = std::max<uint64_t>(lzma_encoder_memory(largest, lzma_settings{}), 1);
    return (unsigned)std::clamp<uint64_t>(budget / each, 1, jobs);
}

member_pipeline::member_pipeline(const std::vector<pipeline_member> &members, unsigned jobs,
                                 const std::string &spool_folder, const std::string &target)
    : members_(members), spool_folder_(spool_folder), target_(target), slots_(members.size())
{
    const unsigned count = (unsigned)std::min<size_t>(jobs, members.size());
    if (count > 1) {
        void *shared = mmap(nullptr, members.size() * sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // Without it the line only moves between members.
        if (shared != MAP_FAILED) {
            read_counts = new (shared) std::atomic<uint64_t>[members.size()]();
            read_counts_size = members.size();
        }
        start_workers(count);
    }
}

member_pipeline::~member_pipeline()
{
    stop_workers();
    if (read_counts) {
        munmap(read_counts, read_counts_size * sizeof(std::atomic<uint64_t>));
        read_counts = nullptr;
        read_counts_size = 0;
    }
    for (auto &s : slots_)
        if (s.done && s.result.spool >= 0)
            close(s.result.spool);
}

void member_pipeline::start_workers(unsigned count)
{
    // Nothing buffered may be written twice, once by a worker.
    std::cout.flush();
    std::cerr.flush();
    for (unsigned i = 0; i < count; i++) {
        // Fewer workers than asked for (none: all in this process) is
        // slower, not wrong.
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            break;
        pid_t pid = fork();
        if (pid < 0) {
            close(pair[0]);
            close(pair[1]);
            break;
        }
        if (pid == 0) {
            close(pair[0]);
            for (auto &w : workers_)
                close(w.socket);
            try {
                worker_main(pair[1], members_, spool_folder_, target_);
            } catch (...) {
            }
            _exit(1);
        }
        close(pair[1]);
        workers_.push_back({pid, pair[0], -1});
    }
}

void member_pipeline::stop_workers()
{
    for (auto &w : workers_)
        close(w.socket);   // a worker ends when it reads the end of its socket
    for (auto &w : workers_) {
        if (w.busy_with >= 0)
            kill(w.pid, SIGKILL);   // a failure elsewhere: its work is not wanted
        while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    workers_.clear();
}

// Give idle workers the next members, as far as up_to (exclusive).
void member_pipeline::dispatch(size_t up_to)
{
    for (auto &w : workers_) {
        if (next_dispatch_ >= up_to)
            return;
        if (w.busy_with >= 0)
            continue;
        uint32_t index = (uint32_t)next_dispatch_;
        while (send(w.socket, &index, sizeof index, MSG_NOSIGNAL) < 0)
            if (errno != EINTR)
                fail(members_[next_dispatch_].path, "the process compressing it ended unexpectedly");
        w.busy_with = (long)next_dispatch_++;
    }
}

void member_pipeline::receive(worker &w)
{
    reply r;
    iovec v{&r, sizeof r};
    msghdr h{};
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    ssize_t k;
    while ((k = recvmsg(w.socket, &h, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int spool = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&spool, CMSG_DATA(c), sizeof(int));
    if (k != (ssize_t)sizeof r || (long)r.index != w.busy_with || (r.compressed && spool < 0)) {
        if (spool >= 0)
            close(spool);
        fail(members_[(size_t)w.busy_with].path, "the process compressing it ended unexpectedly");
    }
    slot &s = slots_[r.index];
    s.done = true;
    if (r.ok) {
        s.result.compressed = r.compressed;
        s.result.method = r.method;
        s.result.failed_check = r.failed_check;
        s.result.stored_size = r.stored_size;
        s.result.crc = r.crc;
        s.result.fingerprint = r.fingerprint;
        s.result.spool = r.compressed ? spool : -1;
    } else {
        r.failure[sizeof r.failure - 1] = 0;
        s.failure = r.failure;
    }
    if (spool >= 0 && !r.compressed)
        close(spool);
    w.busy_with = -1;
}

prepared_member member_pipeline::take(size_t i)
{
    if (workers_.empty())
        return prepare(members_[i], i, spool_folder_, target_);
    // Workers run ahead of the writer by a few members at most: each
    // finished one holds a spool (disk, not memory) until it is taken.
    const size_t ahead = std::min(members_.size(), i + 1 + 2 * workers_.size());
    dispatch(ahead);
    while (!slots_[i].done) {
        std::vector<pollfd> fds;
        std::vector<worker *> busy;
        for (auto &w : workers_)
            if (w.busy_with >= 0) {
                fds.push_back({w.socket, POLLIN, 0});
                busy.push_back(&w);
            }
        if (fds.empty())
            fail(members_[i].path, "was never compressed");   // cannot happen: i was dispatched
        // Awake a few times a second, to move the progress line.
        int ready = poll(fds.data(), fds.size(), (int)progress_display::redraw_interval_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail(target_, "cannot wait for the processes that compress: " + system_reason(errno));
        }
        if (i < read_counts_size)
            progress_within(read_counts[i].load(std::memory_order_relaxed));
        for (size_t k = 0; k < fds.size(); k++)
            if (fds[k].revents != 0)
                receive(*busy[k]);
        dispatch(ahead);
    }
    slot &s = slots_[i];
    if (!s.failure.empty())
        throw tool_failure(s.failure);
    prepared_member r = s.result;
    s.result.spool = -1;   // the caller's now
    return r;
}
