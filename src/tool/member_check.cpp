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
// the fast decoder and the result compared with the original bytes.
#include "member_check.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "archive.h"
#include "crc16.h"
#include "driver.h"
#include "expand.h"
#include "extract.h"
#include "feed.h"
#include "memory.h"
#include "platform_test.h"
#include "sink.h"
#include "verify.h"
#include "tool.h"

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
    pl_test_set_exit_hook(on_core_exit);
    int status = setjmp(here);
    if (status == 0)
        steps(arg);
    pl_test_set_exit_hook(nullptr);
    core_exit_target = nullptr;
    return status;
}

static void take_memory(void *)
{
    memory_take_entry_table();
    memory_take_pool();
}

void check_engine_start(pl_handle h)
{
    if (!engine_started) {
        null_stream = pl_open_null();
        null_sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (!null_stream || null_sink < 0)
            fail("/dev/null", "cannot be opened");
        // The core's messages (its progress counter, the stored copy's
        // warning) are the extractor's to print; the tool reports in its
        // own words.
        info_stream = null_stream;
        error_stream = null_stream;
        progress_stream = null_stream;
        if (core_guarded(take_memory, nullptr) != 0)
            throw tool_failure("vrk: out of memory");
        engine_started = true;
    }
    archive_handle = h;
    output_handle = null_sink;
}

struct member_steps {
    const archive_entry *e;
    check_result r;
};

static void run_member_steps(void *arg);

check_result check_member(const archive_entry &e)
{
    member_steps m{&e, {}};
    int fatal = core_guarded(run_member_steps, &m);
    if (fatal == 0)
        return m.r;
    check_result f;
    f.outcome = fatal == status_out_of_memory ? check_outcome::out_of_memory : check_outcome::cannot_write;
    f.write_error = core_exit_errno;
    return f;
}

static void run_member_steps(void *arg)
{
    member_steps &m = *(member_steps *)arg;
    const archive_entry &e = *m.e;
    check_result &r = m.r;
    if (!member_name_is_safe(e.name.c_str())) {
        r.outcome = check_outcome::unsafe_name;
        error_tally += error_create_failed;
        return;
    }
    if (pl_seek(archive_handle, e.position, PL_SEEK_SET) < 0) {
        r.outcome = check_outcome::unreachable;
        error_tally += error_seek_failed;
        return;
    }
    int16_t warnings_before = warning_tally;
    int16_t expander_status = member_run(e.raw.data());
    r.early_end = warning_tally != warnings_before;
    r.consumed = input_total;
    if (expander_status == -2) {
        r.outcome = check_outcome::out_of_memory;
        return;
    }
    if (expander_status == member_unknown_method) {
        r.outcome = check_outcome::unknown_method;
        warning_tally += warning_unknown_method;
        return;
    }
    if (const char *reason = member_fault(e.raw.data(), expander_status)) {
        r.outcome = check_outcome::corrupted;
        r.reason = reason;
        error_tally += error_corrupted;
    }
    return;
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
