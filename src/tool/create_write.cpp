// create_write.cpp - writing a planned archive or self-extracting file: image, members, directory, trailer
//
// The archive is built in a temporary file that only a complete run
// renames into place (archive_output). Nothing here reads the clock: the
// archive's time is the newest of its members', so the same files give the
// same bytes.
#include "create_write.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "crc16.h"
#include "input_files.h"
#include "layout.h"
#include "member_check.h"
#include "member_pipeline.h"
#include "progress.h"

// What a plain archive begins with. The extractor passes over every member
// whose data begins at position 0 (that place belongs to a program image),
// so a plain archive must not start with a member. These 16 bytes take the
// place of the image: they are listed nowhere, the extractor never reads
// them, and a person looking at the file sees what it is.
static const char plain_archive_lead[] = "vrk archive 1\r\n\x1a";
static_assert(sizeof plain_archive_lead - 1 == 16);

// Members are smaller than 2 GiB (their sizes are signed 32-bit), and so
// is the whole archive (positions are signed 32-bit, counted from its start).
static const int64_t size_limit = INT32_MAX;

namespace {

constexpr size_t copy_block_size = 64 * 1024;

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Copy count bytes at position from h into out, in blocks, with their
// CRC-16; subject names h in messages.
uint16_t copy_range(archive_output &out, int h, const std::string &subject, int64_t position, int64_t count)
{
    std::vector<uint8_t> block(copy_block_size);
    uint16_t crc = 0;
    while (count > 0) {
        ssize_t n = pread(h, block.data(), (size_t)std::min<int64_t>(count, (int64_t)block.size()), (off_t)position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(subject, "its data cannot be read");
        crc = crc16_update(crc, block.data(), (uint32_t)n);
        out.write(block.data(), (size_t)n);
        position += n;
        count -= n;
    }
    return crc;
}

// Copy file member m into out as it is and give its CRC-16. The file must
// still hold m.size bytes, and when fingerprint is given, the very bytes
// the compressor saw.
uint16_t copy_file(archive_output &out, const planned_member &m, const content_hash::value *fingerprint)
{
    int fd = open_input_file(m.source.empty() ? m.subject : m.source, m.subject);
    std::vector<uint8_t> block(copy_block_size);
    content_hash seen;
    uint16_t crc = 0;
    int64_t got = 0;
    bool grew = false;
    for (;;) {
        // At the expected end one more byte is asked for: a file that grew is noticed.
        const size_t want = (size_t)std::min<int64_t>(std::max<int64_t>(m.size - got, 1), (int64_t)block.size());
        ssize_t n = read(fd, block.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            fail(m.subject, system_reason(e));
        }
        if (n == 0)
            break;
        if (got == m.size) {
            grew = true;
            break;
        }
        crc = crc16_update(crc, block.data(), (uint32_t)n);
        if (fingerprint)
            seen.update(block.data(), (size_t)n);
        out.write(block.data(), (size_t)n);
        got += n;
        progress_within((uint64_t)got);
    }
    close(fd);
    if (got != m.size || grew || (fingerprint && !(seen.result() == *fingerprint)))
        fail(m.subject, "changed while it was being read; nothing written");
    return crc;
}

// The tree's pax tar stream, written into an unnamed file in folder before
// the pipeline starts; the member then reads it through /proc, as any file.
// The stream must have the size the plan gave it.
int write_tree_stream(const write_plan &plan, planned_member &m, const std::string &folder)
{
    int fd = create_spool(folder, plan.target);
    tar_write_result r = write_tree_tar(*plan.tree, fd);
    if (!r.ok) {
        close(fd);
        const tree_problem p = r.problems.empty() ? tree_problem{"", "the tree cannot be written"} : r.problems[0];
        fail(p.path.empty() ? plan.target : p.path, p.reason);
    }
    if (r.size != (uint64_t)m.size) {
        close(fd);
        fail(m.subject, "changed while it was being read; nothing written");
    }
    // The extractor's own reader must take every entry as it was written
    // and find every file's hash right, or nothing is written.
    tree_verdict v = check_tree_stream(fd, (uint32_t)r.size);
    if (!v.whole || v.bad_files != 0 || v.errors != 0 || v.warnings != 0 || v.entries != plan.tree->entries.size()) {
        close(fd);
        fail(m.subject, "the tree's tar stream does not read back as it was written; nothing written");
    }
    m.source = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

}  // namespace

int write_archive(const tool_options &o, write_plan &plan)
{
    std::vector<planned_member> &members = plan.members;
    uint64_t total = 0;
    for (const auto &m : members)
        total += (uint64_t)(m.copied ? m.entry.stored_size : m.size);
    progress_display progress("adding", total, o.quiet);

    // Streams wait beside the archive, on the disk it goes to.
    const char *tmpdir = getenv("TMPDIR");
    const std::string spool_folder = !plan.output.to_stdout ? folder_of(plan.output.path)
                                     : tmpdir && *tmpdir     ? tmpdir
                                                             : "/tmp";
    int tree_fd = -1;
    for (auto &m : members)
        if (m.tree)
            tree_fd = write_tree_stream(plan, m, spool_folder);
    struct closer {
        int fd;
        ~closer()
        {
            if (fd >= 0)
                close(fd);
        }
    } tree_closer{tree_fd};

    // The files to compress go to the pipeline, whose workers start before
    // the archive's temporary file exists.
    std::vector<pipeline_member> to_compress;
    for (const auto &m : members)
        if (!m.copied && !plan.store_only && m.size > 0)
            to_compress.push_back({m.subject, m.name, m.size, plan.method, m.source});
    unsigned jobs = o.jobs ? o.jobs : default_jobs();
    if (plan.method != member_method::lzw) {
        int64_t largest = 0;
        for (const auto &m : to_compress)
            largest = std::max(largest, m.size);
        jobs = jobs_for_lzma(jobs, (uint64_t)largest);
    }
    member_pipeline pipeline(to_compress, jobs, spool_folder, plan.target);
    size_t next_compressed = 0;

    archive_output out(plan.output, plan.mode);
    // With the archive on standard output, the lines about it go to standard error.
    std::ostream &say = plan.output.to_stdout ? std::cerr : std::cout;
    std::vector<entry_fields> entries;
    if (plan.with_image) {
        entries.push_back(image_entry(plan.image.bytes, plan.image.name, plan.image.time));
        out.write(plan.image.bytes.data(), plan.image.bytes.size());
    } else {
        out.write(plain_archive_lead, sizeof plain_archive_lead - 1);
    }

    // The entries take their extended size when any member needs vrk's
    // extension block: where one may, the bound counts that size from the start.
    bool may_extend = plan.method != member_method::lzw || plan.tree.has_value();
    for (const auto &m : members)
        may_extend |= m.copied && m.entry.extension != 0;
    const uint64_t directory_size =
        (uint64_t)(members.size() + entries.size()) * (may_extend ? entry_extended_size : entry_record_size) +
        trailer_record_size;
    uint64_t done = 0;
    bool any_time = false;
    int32_t newest = 0;
    for (size_t i = 0; i < members.size(); i++) {
        planned_member &m = members[i];
        progress.update(m.name, (int)i + 1, (int)members.size(), done);
        entry_fields e;
        e.name = m.name;
        e.time = m.time;
        e.position = (int32_t)std::min<uint64_t>(out.size(), INT32_MAX);
        // The stored bytes' length is known before they are written.
        auto check_room = [&](int64_t stored_size) {
            if (out.size() + (uint64_t)stored_size + directory_size > (uint64_t)size_limit)
                fail(plan.target, "the archive would reach 2 GiB, beyond what its positions can address; nothing "
                                  "written");
        };
        e.expanded_size = (int32_t)m.size;
        if (m.tree) {
            e.extended = true;
            e.extension_flags = extension_flag_tree;
        }
        if (m.copied) {
            e.method = m.entry.method_number();
            // What the block says of the member goes with it.
            e.extension_flags = m.entry.extension & extension_known_flags;
            e.extended = m.entry.extension != 0 && (e.method == method_lzma || e.extension_flags != 0);
            e.expanded_size = m.entry.expanded_size;
            e.stored_size = m.entry.stored_size;
            check_room(e.stored_size);
            copy_range(out, plan.source, m.subject, m.entry.position, m.entry.stored_size);
            e.crc = m.entry.crc;
        } else if (plan.store_only || m.size == 0) {
            e.method = method_stored;
            e.stored_size = (int32_t)m.size;
            check_room(e.stored_size);
            e.crc = copy_file(out, m, nullptr);
        } else {
            // Compressed unless that does not make the member smaller (not
            // worth the expander's time) or the stream did not come back as
            // the file's bytes through the extractor's own decoder: a fault
            // of the compressor costs space, never a member.
            prepared_member r = pipeline.take(next_compressed++);
            if (r.compressed) {
                e.method = r.method;
                e.extended |= r.method == method_lzma;
                e.stored_size = r.stored_size;
                e.crc = r.crc;
                check_room(e.stored_size);
                uint16_t crc = copy_range(out, r.spool, "temporary file", 0, r.stored_size);
                close(r.spool);
                if (crc != r.crc)
                    fail(m.subject, "its compressed form changed in the temporary file; nothing written");
            } else {
                if (r.failed_check) {
                    progress.finish();
                    warn(m.subject, "compressed form did not verify; stored instead");
                }
                e.method = method_stored;
                e.stored_size = (int32_t)m.size;
                check_room(e.stored_size);
                e.crc = copy_file(out, m, &r.fingerprint);
            }
        }
        done += m.copied ? (uint64_t)m.entry.stored_size : (uint64_t)m.size;
        if (o.verbose && !o.quiet) {
            progress.finish();
            // Padded by display width, as the listings are.
            say << "  adding: " << pad_right(printable_name(m.name), 12)
                << (e.method == method_stored ? std::string(" (stored)")
                                              : (e.method == method_lzma ? " (lzma, " : " (compressed, ") +
                                                    ratio_text(e.expanded_size, e.stored_size) + " saved)")
                << '\n';
        }
        if (!any_time || (int32_t)m.time > newest)
            newest = (int32_t)m.time;
        any_time = true;
        entries.push_back(e);
    }
    pipeline.finish();
    progress.finish();
    const std::vector<uint8_t> directory = encode_directory(std::move(entries), any_time ? (uint32_t)newest : 0);
    out.write(directory.data(), directory.size());
    std::cout.flush();
    out.commit();
    return 0;
}

