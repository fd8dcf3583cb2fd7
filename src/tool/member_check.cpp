// member_check.cpp - the extraction pass's verification steps, aimed at the null device
//
// `vrk test` must say what the extractor would say, so it does not decode
// members with code of its own: it calls the core's member_run and
// member_fault exactly as extract_member does, only with the null device in
// place of the temporary file. Nothing is written, nothing is renamed, and
// the verdict and its reason come from the same routine.
//
// The same steps check the archiver's own work (member_pipeline.cpp):
// before a compressed member goes into an archive, its stream is expanded by
// the extraction pass's decoder (expand_member) and the result compared
// with the original bytes.
//
// Only verify_start and verify_member_from (verify.h) are called here: the
// core sets up and puts back its own streams, handles and tallies.
#include "member_check.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "archive.h"
#include "crc16.h"
#include "pe_image.h"
#include "status.h"
#include "verify.h"
#include "member_pipeline.h"
#include "tool.h"
#include "tree_reader.h"

static bool engine_started = false;
static pl_handle null_sink = -1;

// The core ends the process on a fatal condition (out of memory, a failed
// write). Inside the tool that end must not bypass the tool's clean-up, so
// while the core runs its exit comes back here and becomes an outcome the
// caller reports: the core's frames hold nothing to unwind, and the
// process ends soon after through the tool's own failure.
static jmp_buf *core_exit_target;
static volatile int core_exit_errno;

[[noreturn]] static void on_core_exit(int status)
{
    core_exit_errno = errno;
    longjmp(*core_exit_target, status != 0 ? status : -1);
}

// Run steps(arg) with the core's exits caught; 0 when it returned, else
// the status the core tried to end with.
static int core_guarded(void (*steps)(void *), void *arg)
{
    jmp_buf here;
    core_exit_target = &here;
    pl_set_exit_hook(on_core_exit);
    int status = setjmp(here);
    if (status == 0)
        steps(arg);
    pl_set_exit_hook(nullptr);
    core_exit_target = nullptr;
    return status;
}

static void start_core(void *arg) { *(int16_t *)arg = verify_start(); }

void check_engine_start(void)
{
    if (engine_started)
        return;
    null_sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int16_t started = status_ok;
    int fatal = null_sink < 0 ? 0 : core_guarded(start_core, &started);
    if (null_sink < 0 || started == status_no_null_device)
        fail("/dev/null", "cannot be opened");
    if (fatal != 0)
        throw tool_failure("vrk: out of memory");
    engine_started = true;
}

struct member_steps {
    pl_handle archive;
    pl_handle sink;
    const archive_entry *e;
    member_verdict v;
};

static void run_member_steps(void *arg)
{
    member_steps &m = *(member_steps *)arg;
    m.v = verify_member_from(m.archive, m.e->raw.data(), m.e->extension, m.sink);
}

check_result check_member(pl_handle archive, const archive_entry &e, pl_handle sink)
{
    check_engine_start();
    member_steps m{archive, sink < 0 ? null_sink : sink, &e, {}};
    int fatal = core_guarded(run_member_steps, &m);
    check_result r;
    if (fatal != 0) {
        r.outcome = fatal == status_out_of_memory ? check_outcome::out_of_memory : check_outcome::cannot_write;
        r.write_error = core_exit_errno;
        return r;
    }
    r.outcome = m.v.outcome;
    r.reason = m.v.reason;
    r.early_end = m.v.early_end;
    r.consumed = m.v.consumed;
    r.errors = m.v.errors;
    r.warnings = m.v.warnings;
    return r;
}

std::string outcome_words(const check_result &r, const archive_entry &e)
{
    switch (r.outcome) {
    case check_outcome::verified:
        break;
    case check_outcome::corrupted:
        return r.reason;
    case check_outcome::unknown_method:
        return "unknown method " + std::to_string(e.method_number());
    case check_outcome::unsafe_name:
        return "unsafe name";
    case check_outcome::unreachable:
        return "its data cannot be reached";
    case check_outcome::out_of_memory:
        return "out of memory";
    case check_outcome::cannot_write:
        return system_reason(r.write_error);
    }
    return "";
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

// The image's bytes [0, size) of h in blocks to each, with the checksum
// field holding checksum and the certificate entry zero.
static bool read_image_as_unsigned(pl_handle h, int32_t size, const pe_signing &s, uint32_t checksum,
                                   const std::function<void(const uint8_t *, size_t)> &each)
{
    std::vector<uint8_t> block(1 << 16);  // even: the checksum's 16-bit words never straddle two blocks
    for (int64_t at = 0; at < size;) {
        size_t want = size - at < (int64_t)block.size() ? (size_t)(size - at) : block.size();
        ssize_t n = pread(h, block.data(), want, at);
        if (n <= 0)
            return false;
        for (int i = 0; i < 4; i++)
            if (s.checksum_at + i >= at && s.checksum_at + i < at + n)
                block[(size_t)(s.checksum_at + i - at)] = (uint8_t)(checksum >> (8 * i));
        for (int i = 0; i < pe_directory_size; i++)
            if (s.certificate_at + i >= at && s.certificate_at + i < at + n)
                block[(size_t)(s.certificate_at + i - at)] = 0;
        each(block.data(), (size_t)n);
        at += n;
    }
    return true;
}

bool image_crcs_before_signing(pl_handle h, int32_t size, image_crc_readings *crcs)
{
    pe_signing s;
    if (!pe_read_signing(h, &s))
        return false;
    // The PE checksum: the file's 16-bit little-endian words (an odd last
    // byte the low half of one) added with the carries folded back, then
    // the file's length; taken with the checksum field zero.
    uint16_t zeroed = 0;
    uint32_t sum = 0;
    bool read = read_image_as_unsigned(h, size, s, 0, [&](const uint8_t *b, size_t n) {
        zeroed = crc16_update(zeroed, b, (uint32_t)n);
        for (size_t i = 0; i < n; i += 2) {
            sum += (uint32_t)b[i] | (i + 1 < n ? (uint32_t)b[i + 1] << 8 : 0);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    });
    uint16_t relinked = 0;
    read = read && read_image_as_unsigned(h, size, s, sum + (uint32_t)size, [&](const uint8_t *b, size_t n) {
        relinked = crc16_update(relinked, b, (uint32_t)n);
    });
    crcs->zeroed = zeroed;
    crcs->relinked = relinked;
    return read;
}

static void collect_tree_item(void *context, const tree_entry *e, bool hash_ok)
{
    tree_item i;
    i.type = e->type == tree_folder ? 'd' : e->type == tree_symlink ? 'l' : e->type == tree_hard_link ? 'h' : 'f';
    i.path = e->path;
    i.link = e->link;
    i.mode = e->mode;
    i.size = e->size;
    i.mtime = e->mtime;
    i.mtime_nsec = e->mtime_nsec;
    i.hash_ok = hash_ok;
    ((std::vector<tree_item> *)context)->push_back(i);
}

tree_walk_result walk_tree_member(pl_handle archive, const archive_entry &e)
{
    tree_walk_result w;
    const char *tmpdir = getenv("TMPDIR");
    int spool = create_spool(tmpdir && *tmpdir ? tmpdir : "/tmp", "temporary file");
    w.member = check_member(archive, e, spool);
    if (w.member.outcome == check_outcome::verified) {
        w.verdict = verify_tree_from(spool, (uint32_t)e.expanded_size, collect_tree_item, &w.items);
        w.walked = true;
    }
    close(spool);
    return w;
}

tree_verdict check_tree_stream(int fd, uint32_t length)
{
    check_engine_start();
    return verify_tree_from(fd, length, nullptr, nullptr);
}
