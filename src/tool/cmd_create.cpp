// cmd_create.cpp - `vrk create` and `vrk sfx`: checking the members, then writing the archive
//
// Every refusal is found before the first byte is written, and the archive
// is built in a temporary file that only a complete run renames into place.
// Nothing here reads the clock: member times come from the files and the
// archive's time is the newest of them, so the same files give the same bytes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>

#include "archive_output.h"
#include "archive_reader.h"
#include "crc16.h"
#include "extract.h"
#include "extractor_image.h"
#include "inputs.h"
#include "layout.h"
#include "lzw_compress.h"
#include "member_check.h"
#include "member_pipeline.h"
#include "progress.h"
#include "targets.h"
#include "tool.h"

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

// One member to be written, from a file or from another archive.
struct planned_member {
    std::string subject;       // what messages name: the file, or "ARCHIVE: member NAME"
    std::string name;          // the name in the directory
    int64_t size = 0;          // expanded size
    uint32_t time = 0;
    // From another archive: its entry, copied with its stored bytes as they are.
    bool copied = false;
    archive_entry entry;
};

// Seconds since 1970, as the directory's 32-bit field can hold them; the
// extractor reads the field signed.
uint32_t storable_time(const std::string &subject, int64_t t)
{
    if (t > INT32_MAX) {
        warn(subject, "modification time after " + utc_time_text(INT32_MAX) +
                          " UTC, the latest an archive can hold; stored as that time");
        t = INT32_MAX;
    } else if (t < INT32_MIN) {
        warn(subject, "modification time before " + utc_time_text(INT32_MIN) +
                          " UTC, the earliest an archive can hold; stored as that time");
        t = INT32_MIN;
    }
    return (uint32_t)(int32_t)t;
}

// The checks that every member passes, wherever it comes from; problems
// are added to the list, one line each.
// A member from a file that is refused for its name is offered a name
// that fits, with the --name option that gives it.
void check_names(const std::vector<planned_member> &members, std::vector<std::string> &problems,
                 name_suggester &names, bool dos)
{
    std::map<std::string, const planned_member *> exact, folded;
    auto hint = [&](const planned_member &m) { return m.copied ? "" : names.hint(m.subject, m.name, dos); };
    for (const auto &m : members) {
        std::string shown = printable_name(m.name);
        if (m.name.size() > entry_name_max) {
            problems.push_back(message_about(m.subject, "name \"" + shown + "\" is longer than " +
                                                            std::to_string(entry_name_max) + " characters" +
                                                            hint(m)));
            continue;
        }
        if (!member_name_is_safe(m.name.c_str())) {
            problems.push_back(message_about(m.subject, "name \"" + shown +
                                                            "\" would not be extracted (no ':', '\\', '*', '?' or "
                                                            "control characters)" + hint(m)));
            continue;
        }
        if (auto it = exact.find(m.name); it != exact.end()) {
            problems.push_back(message_about(m.subject, "another member is already named \"" + shown + "\" (" +
                                                            it->second->subject + ")" +
                                                            (m.subject == it->second->subject ? "" : hint(m))));
            continue;
        }
        if (auto it = folded.find(lower_ascii(m.name)); it != folded.end()) {
            problems.push_back(message_about(
                m.subject, "name \"" + shown + "\" differs from \"" + printable_name(it->second->name) + "\" (" +
                               it->second->subject + ") only in case; MS-DOS would take them for one file" +
                               hint(m)));
            continue;
        }
        exact[m.name] = &m;
        folded[lower_ascii(m.name)] = &m;
    }
}

// With --dos, every member's name must be an MS-DOS name.
void check_dos_names(const std::vector<planned_member> &members, std::vector<std::string> &problems,
                     name_suggester &names)
{
    for (const auto &m : members) {
        if (m.name.size() > entry_name_max || !member_name_is_safe(m.name.c_str()))
            continue;  // refused already, for every system
        std::string why = dos_name_problem(m.name);
        if (!why.empty())
            problems.push_back(message_about(m.subject, "name \"" + printable_name(m.name) +
                                                            "\" is not an MS-DOS name (8 characters, a dot and 3 "
                                                            "more at most): " + why +
                                                            (m.copied ? "" : names.hint(m.subject, m.name, true))));
    }
}

// For Windows, no member may carry a device's name or end in a dot or a blank.
void check_windows_names(const std::string &target, const std::vector<planned_member> &members,
                         std::vector<std::string> &problems)
{
    if (target == "dos" || !target_has_name_rules(target))
        return;  // MS-DOS names are check_dos_names' business
    for (const auto &m : members) {
        if (m.name.size() > entry_name_max || !member_name_is_safe(m.name.c_str()))
            continue;  // refused already, for every system
        std::string why = target_name_problem(target, m.name);
        if (!why.empty())
            problems.push_back(message_about(m.subject, "name \"" + printable_name(m.name) + "\" " + why));
    }
}

std::vector<planned_member> plan_files(const std::vector<input_file> &files, std::vector<std::string> &problems)
{
    std::vector<planned_member> members;
    for (const auto &[path, name] : files) {
        // "-" never names a file: a member cannot be streamed in, since its
        // size goes into the directory and its bytes are read twice.
        if (path == "-") {
            problems.push_back(message_about(path, "standard input is not read as a member; name the file (./- "
                                                   "for a file named -)"));
            continue;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            problems.push_back(message_about(path, system_reason(errno)));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            problems.push_back(message_about(path, "is " + file_kind(st.st_mode) + "; only a regular file is read"));
            continue;
        }
        if (access(path.c_str(), R_OK) != 0) {
            problems.push_back(message_about(path, system_reason(errno)));
            continue;
        }
        if (st.st_size >= (off_t)1 << 31) {
            problems.push_back(message_about(path, std::to_string((long long)st.st_size) +
                                                       " bytes; a member must be smaller than 2 GiB"));
            continue;
        }
        planned_member m;
        m.subject = path;
        m.name = name;
        m.size = st.st_size;
        m.time = storable_time(path, st.st_mtim.tv_sec);
        members.push_back(m);
    }
    return members;
}

// The members of another archive, each verified by the extractor's own
// steps first: a self-extracting file made from a damaged archive would
// lose what the damage hides.
std::vector<planned_member> plan_from_archive(pl_handle h, const std::string &path, std::vector<std::string> &problems)
{
    archive_directory d = read_directory(h);
    if (d.fatal_status != 0)
        fail(path, fatal_reason(d));
    if (d.short_directory)
        problems.push_back(message_about(path, "only " + std::to_string(d.entries.size()) + " of its " +
                                                   std::to_string(d.announced_count) + " directory entries are there"));
    check_engine_start();
    std::vector<planned_member> members;
    for (const auto &e : d.entries) {
        std::string subject = path + ": member " + std::to_string(e.number) + " \"" + printable_name(e.name) + "\"";
        if (!e.accepted) {
            problems.push_back(message_about(subject, "lies outside the archive; the extractor would ignore it"));
            continue;
        }
        if (e.is_image())
            continue;  // the old program image: the new file brings its own
        planned_member m;
        m.subject = subject;
        m.name = e.name;
        m.size = e.expanded_size;
        m.time = e.time;
        m.copied = true;
        m.entry = e;
        // Names are judged with the others below; the extractor's verdict here.
        if (member_name_is_safe(e.name.c_str())) {
            check_result r = check_member(h, e);
            const std::string words = outcome_words(r, e);
            if (r.outcome == check_outcome::corrupted)
                problems.push_back(message_about(subject, "fails verification (" + words + ")"));
            else if (r.outcome == check_outcome::unknown_method)
                problems.push_back(message_about(subject, words + "; the extractor would skip it"));
            else if (r.outcome == check_outcome::unreachable)
                problems.push_back(message_about(subject, words));
            else if (r.outcome == check_outcome::out_of_memory || r.outcome == check_outcome::cannot_write)
                fail(subject, "cannot be verified: " + words);
            // The copy takes exactly the bytes the extractor read: for a
            // stored member that is its expanded_size, whatever its
            // stored_size says, so the new file verifies as this one did.
            if (r.outcome == check_outcome::verified)
                m.entry.stored_size = (int32_t)r.consumed;
        }
        members.push_back(m);
    }
    return members;
}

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
    int fd = open_input_file(m.subject);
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

// The program in front of a self-extracting file.
struct front_image {
    const uint8_t *start = nullptr;
    const uint8_t *end = nullptr;
    uint32_t time = 0;
    const char *name = "";
};

struct write_plan {
    std::string target;
    output_target output;
    mode_t mode = 0644;
    bool with_image = false;
    front_image image;
    bool store_only = false;
    pl_handle source = -1;  // the archive members are copied from
};

int write_archive(const tool_options &o, const write_plan &plan, std::vector<planned_member> &members)
{
    uint64_t total = 0;
    for (const auto &m : members)
        total += (uint64_t)(m.copied ? m.entry.stored_size : m.size);
    progress_display progress("adding", total, o.quiet);

    // The files to compress go to the pipeline, whose workers start before
    // the archive's temporary file exists.
    std::vector<pipeline_member> to_compress;
    for (const auto &m : members)
        if (!m.copied && !plan.store_only && m.size > 0)
            to_compress.push_back({m.subject, m.name, m.size});
    // Their streams wait beside the archive, on the disk it goes to.
    const char *tmpdir = getenv("TMPDIR");
    const std::string spool_folder = !plan.output.to_stdout ? folder_of(plan.output.path)
                                     : tmpdir && *tmpdir     ? tmpdir
                                                             : "/tmp";
    member_pipeline pipeline(to_compress, o.jobs ? o.jobs : default_jobs(), spool_folder, plan.target);
    size_t next_compressed = 0;

    archive_output out(plan.output, plan.mode);
    // With the archive on standard output, the lines about it go to standard error.
    std::ostream &say = plan.output.to_stdout ? std::cerr : std::cout;
    std::vector<entry_fields> entries;
    if (plan.with_image) {
        std::vector<uint8_t> image(plan.image.start, plan.image.end);
        entry_fields self;
        self.name = plan.image.name;
        self.expanded_size = (int32_t)image.size();
        self.stored_size = (int32_t)image.size();
        self.position = 0;
        self.method = method_stored;
        self.time = plan.image.time;
        self.crc = crc16_of_bytes(image);
        entries.push_back(self);
        out.write(image.data(), image.size());
    } else {
        out.write(plain_archive_lead, sizeof plain_archive_lead - 1);
    }

    const uint64_t directory_size = (uint64_t)(members.size() + entries.size()) * entry_record_size + trailer_record_size;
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
        if (m.copied) {
            e.method = m.entry.method_number();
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
                e.method = method_compressed;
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
                << (e.method == method_compressed ? " (compressed, " + ratio_text(e.expanded_size, e.stored_size) +
                                                        " saved)"
                                                  : std::string(" (stored)"))
                << '\n';
        }
        if (!any_time || (int32_t)m.time > newest)
            newest = (int32_t)m.time;
        any_time = true;
        entries.push_back(e);
    }
    pipeline.finish();
    progress.finish();
    for (const auto &e : entries) {
        auto b = encode_entry(e);
        out.write(b.data(), b.size());
    }
    trailer_fields t;
    t.archive_time = any_time ? (uint32_t)newest : 0;
    t.entry_count = (int32_t)entries.size();
    auto b = encode_trailer(t);
    out.write(b.data(), b.size());
    std::cout.flush();
    out.commit();
    return 0;
}

// Where the archive may go, checked against every file it is made from;
// a refusal joins the other problems.
output_target checked_output(const std::string &target, const std::vector<planned_member> &members,
                             const std::string &from, bool force, std::vector<std::string> &problems)
{
    std::vector<std::string> inputs;
    for (const auto &m : members)
        if (!m.copied)
            inputs.push_back(m.subject);
    if (!from.empty())
        inputs.push_back(from);
    try {
        return check_output(target, inputs, force);
    } catch (const tool_failure &e) {
        problems.push_back(e.what());
        return output_target();
    }
}

void check_count(const std::string &target, size_t members, bool with_image, std::vector<std::string> &problems)
{
    size_t limit = (size_t)max_entries - (with_image ? 1 : 0);
    if (members <= limit)
        return;
    if (with_image)
        problems.push_back(message_about(target, std::to_string(members) + " members; a self-extracting file holds at "
                                                 "most " + std::to_string(limit) +
                                                 " (its directory's 300 entries include the extractor image)"));
    else
        problems.push_back(message_about(target, std::to_string(members) + " members; an archive holds at most " +
                                                     std::to_string(limit)));
}

// Every name check, with one set of suggested names for the whole archive.
void check_all_names(const std::vector<planned_member> &members, std::vector<std::string> &problems, bool dos)
{
    std::vector<std::string> taken;
    for (const auto &m : members)
        taken.push_back(m.name);
    name_suggester names(taken);
    check_names(members, problems, names, dos);
    if (dos)
        check_dos_names(members, problems, names);
    if (std::string all = names.summary(); !all.empty())
        problems.push_back(all);
}

}  // namespace

int run_create(const tool_options &o, const std::string &archive, const input_request &request, bool store_only)
{
    std::vector<std::string> problems;
    std::vector<input_file> files = gather_inputs(request, problems);
    std::vector<planned_member> members = plan_files(files, problems);
    check_all_names(members, problems, false);
    check_count(archive, files.size(), false, problems);
    write_plan plan;
    plan.output = checked_output(archive, members, "", o.force, problems);
    refuse_if(problems);
    warn_if_executable(files);
    plan.target = archive;
    plan.mode = 0666;
    plan.store_only = store_only;
    return write_archive(o, plan, members);
}

int run_sfx(const tool_options &o, const std::string &output, const input_request &request,
            const std::string &from, bool store_only, const std::string &target, const std::string &stub)
{
    std::vector<std::string> problems;
    std::vector<planned_member> members;
    std::vector<input_file> files;
    write_plan plan;
    plan.target = output;
    // A program either way: the MS-DOS one too can be run from here (by an
    // emulator), and the kinds of file look alike to a shell.
    plan.mode = 0755;
    plan.with_image = true;
    plan.store_only = store_only;
    const target_image image = stub.empty() ? image_for_target(target.empty() ? default_target() : target, output)
                                            : image_from_file(stub);
    plan.image = {image.bytes.data(), image.bytes.data() + image.bytes.size(), image.time, image.entry_name.c_str()};
    const bool dos = image.target == "dos";
    if (!from.empty()) {
        plan.source = open_archive(from);
        members = plan_from_archive(plan.source, from, problems);
    } else {
        files = gather_inputs(request, problems);
        members = plan_files(files, problems);
    }
    check_all_names(members, problems, dos);
    check_windows_names(image.target, members, problems);
    check_count(output, from.empty() ? files.size() : members.size(), true, problems);
    plan.output = checked_output(output, members, from, o.force, problems);
    refuse_if(problems);
    warn_if_executable(files);
    // MS-DOS and Windows run a program only by a name ending in .EXE (or
    // .COM, which this one is not); standard output has no name to judge.
    const bool windows = image.target.rfind("windows", 0) == 0;
    if ((dos || windows) && output != "-" &&
        (output.size() < 4 || lower_ascii(output.substr(output.size() - 4)) != ".exe"))
        warn(output, std::string(dos ? "MS-DOS" : "Windows") + " runs it only under a name that ends in .EXE");
    int status = write_archive(o, plan, members);
    if (plan.source >= 0)
        close(plan.source);
    return status;
}
