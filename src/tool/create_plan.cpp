// create_plan.cpp - `vrk create` and `vrk sfx` before writing: inputs, names, count, output, times
//
// Every refusal is found before the first byte is written (refuse_if
// gives them all at once). Nothing here reads the clock: member times come
// from the files, so the same files give the same bytes.
#include "create_plan.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <map>
#include <set>

#include "extract.h"
#include "input_files.h"
#include "member_check.h"
#include "targets.h"

namespace {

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

// The rule of the extractor's that an unsafe name breaks, for its refusal.
std::string unsafe_name_rule(const std::string &name)
{
    if (name.empty())
        return "a name cannot be empty";
    if (name == "." || name == "..")
        return "\".\" and \"..\" name folders, not files";
    if (name.find('/') != std::string::npos)
        return "a '/' would make it a path; a member is a file of the one folder";
    for (char c : name)
        if (strchr(":\\*?", c) || (uint8_t)c < 32)
            return "no ':', '\\', '*', '?' or control characters";
    return "the name of a device";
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
                                                            std::to_string(entry_name_max) + " bytes" +
                                                            hint(m)));
            continue;
        }
        if (!member_name_is_safe(m.name.c_str())) {
            problems.push_back(message_about(m.subject, "name \"" + shown + "\" would not be extracted (" +
                                                            unsafe_name_rule(m.name) + ")" + hint(m)));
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

// The members from files: each file typed and measured (member_files),
// its time made storable.
std::vector<planned_member> plan_files(const std::vector<input_file> &files, std::vector<std::string> &problems)
{
    std::vector<planned_member> members;
    for (const member_file &f : member_files(files, problems)) {
        planned_member m;
        m.subject = f.file.path;
        m.name = f.file.name;
        m.size = f.size;
        m.time = storable_time(f.file.path, f.mtime);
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

// The target's own name rule (targets.h) for every member that passed the
// rules of every system; an MS-DOS refusal offers a name that fits.
void check_target_names(const std::string &target, const std::vector<planned_member> &members,
                        std::vector<std::string> &problems, name_suggester &names)
{
    const bool dos = target == "dos";
    for (const auto &m : members) {
        if (m.name.size() > entry_name_max || !member_name_is_safe(m.name.c_str()))
            continue;  // refused already, for every system
        std::string why = target_name_problem(target, m.name);
        if (!why.empty())
            problems.push_back(message_about(m.subject, "name \"" + printable_name(m.name) + "\" " + why +
                                                            (dos && !m.copied ? names.hint(m.subject, m.name, true)
                                                                              : "")));
    }
}

// Every name check, with one set of suggested names for the whole archive
// (target "" for a plain archive). The summary of the suggestions follows
// the refusals that made them; the Windows rule, which suggests none,
// comes after it.
void check_all_names(const std::vector<planned_member> &members, std::vector<std::string> &problems,
                     const std::string &target)
{
    const bool dos = target == "dos";
    std::vector<std::string> taken;
    for (const auto &m : members)
        taken.push_back(m.name);
    name_suggester names(taken);
    check_names(members, problems, names, dos);
    if (dos)
        check_target_names(target, members, problems, names);
    if (std::string all = names.summary(); !all.empty())
        problems.push_back(all);
    if (!dos)
        check_target_names(target, members, problems, names);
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

// The name a tree member gets unless --name gives one: an MS-DOS 8.3 name
// the user knows again, from the first input's last component (or the base
// folder's, for "."): its letters in upper case, digits, '-' and '_', at
// most eight of them, then ".TAR". The only member, so unique.
std::string tree_member_name(const std::vector<std::string> &inputs, const std::string &base_folder)
{
    std::string first = inputs.empty() ? "" : inputs[0];
    while (first.size() > 1 && first.back() == '/')
        first.pop_back();
    if (first == "." || first == "./" || first.empty()) {
        char *real = realpath(base_folder.empty() ? "." : base_folder.c_str(), nullptr);
        first = real ? real : "";
        free(real);
    }
    const size_t slash = first.rfind('/');
    if (slash != std::string::npos)
        first = first.substr(slash + 1);
    std::string stem;
    for (char c : first) {
        if (stem.size() == 8)
            break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            stem += c;
        else if (c == '.')
            break;   // "myapp.d" is MYAPP, as an extension would be
    }
    return upper_ascii(stem.empty() ? "TREE" : stem) + ".TAR";
}

// --tree: every input, as `tar cf` takes them, in one member whose bytes
// are a pax tar stream. What cannot go in is refused (or left out with a
// warning under --skip-others); so is a tree whose stream would take the
// archive past 2 GiB, with the sizes.
void plan_tree_member(write_plan &plan, const input_request &request, const pack_options &pack, size_t image_size,
                      std::vector<std::string> &problems)
{
    std::vector<std::string> inputs = request.operands;
    for (const auto &list : request.lists)
        for (const auto &path : read_list(list, request.null_separated))
            inputs.push_back(path);
    tree_options t;
    t.base_folder = pack.base_folder;
    t.skip_others = request.skip_others;
    tree_problem epoch;
    if (!source_date_epoch(t, &epoch))
        problems.push_back(message_about(epoch.path.empty() ? "SOURCE_DATE_EPOCH" : epoch.path, epoch.reason));
    // The archive being written is never part of its own tree.
    struct stat st;
    if (plan.target != "-" && stat(plan.target.c_str(), &st) == 0)
        t.excluded_files.push_back({(uint64_t)st.st_dev, (uint64_t)st.st_ino});
    tree_plan tree = plan_tree(inputs, t);
    for (const auto &p : tree.problems) {
        const std::string subject = p.path.empty() ? plan.target : p.path;
        if (p.left_out)
            warn(subject, p.reason);
        else
            problems.push_back(message_about(subject, p.reason));
    }
    if (!tree.ok && tree.problems.empty())
        problems.push_back(message_about(plan.target, "the tree cannot be written"));

    planned_member m;
    m.subject = inputs.empty() ? plan.target : inputs[0];
    m.name = tree_member_name(inputs, pack.base_folder);
    for (const auto &r : request.renames) {
        if (r.find('=') != std::string::npos)
            problems.push_back(message_about(r, "with --tree, --name gives the tree member's name alone (--name "
                                                "NAME.TAR)"));
        else
            m.name = r;
    }
    m.size = (int64_t)tree.archive_size;
    int64_t newest = 0;
    for (const auto &e : tree.entries)
        newest = std::max(newest, e.mtime);
    m.time = storable_time(m.subject, newest);
    m.tree = true;
    // The stream may have to be stored whole (where it does not compress),
    // and every position is a signed 32-bit number.
    const uint64_t whole = (uint64_t)image_size + 16 + tree.archive_size + 2 * entry_extended_size + trailer_record_size;
    if (tree.ok && whole > (uint64_t)INT32_MAX)
        problems.push_back(message_about(plan.target, "the tree's tar stream takes " +
                                                          std::to_string(tree.archive_size) +
                                                          " bytes; an archive stays under 2 GiB (" +
                                                          std::to_string(INT32_MAX) + " bytes)"));
    plan.members.push_back(m);
    plan.tree = std::move(tree);
}

// A tree for Windows: every part of every path must be a Windows name, or
// its extractor refuses the entry at the other end; one line for each part
// refused (the entries below it are not named again).
void check_tree_windows_names(const tree_plan &tree, std::vector<std::string> &problems)
{
    std::set<std::string> refused;
    for (const auto &e : tree.entries) {
        for (size_t from = 0; from <= e.name.size();) {
            size_t to = std::min(e.name.find('/', from), e.name.size());
            const std::string path = e.name.substr(0, to);
            std::string why = windows_name_problem(e.name.substr(from, to - from));
            if (!why.empty()) {
                if (refused.insert(path).second)
                    problems.push_back(message_about(path, "cannot be a Windows file name: " + why));
                break;
            }
            from = to + 1;
        }
    }
}

}  // namespace

write_plan plan_create(const tool_options &o, const std::string &archive, const input_request &request,
                       const pack_options &pack)
{
    std::vector<std::string> problems;
    std::vector<input_file> files;
    write_plan plan;
    plan.target = archive;
    if (pack.tree) {
        plan_tree_member(plan, request, pack, 0, problems);
    } else {
        files = gather_inputs(request, problems);
        plan.members = plan_files(files, problems);
    }
    check_all_names(plan.members, problems, "");
    check_count(archive, files.size(), false, problems);
    plan.output = checked_output(archive, plan.members, "", o.force, problems);
    refuse_if(problems);
    warn_if_executable(files);
    plan.target = archive;
    plan.mode = 0666;
    plan.store_only = pack.store_only;
    plan.method = pack.method;
    return plan;
}

write_plan plan_sfx(const tool_options &o, const std::string &output, const input_request &request,
                    const std::string &from, const pack_options &pack, const std::string &target, const std::string &stub)
{
    std::vector<std::string> problems;
    std::vector<input_file> files;
    write_plan plan;
    plan.target = output;
    // A program either way: the MS-DOS one too can be run from here (by an
    // emulator), and the kinds of file look alike to a shell.
    plan.mode = 0755;
    plan.with_image = true;
    plan.store_only = pack.store_only;
    plan.method = pack.method;
    // A tree for an extractor that cannot unpack one: one line, before
    // the image or anything of the tree is looked at (a --stub's system is
    // known once its image is read).
    auto refuse_tree_for = [&](const std::string &system) {
        if (pack.tree && !target_tree_problem(system).empty())
            fail(output, "--tree: " + target_tree_problem(system));
    };
    if (stub.empty())
        refuse_tree_for(target.empty() ? default_target() : target);
    target_image image = stub.empty() ? image_for_target(target.empty() ? default_target() : target, output)
                                      : image_from_file(stub, o.force);
    refuse_tree_for(image.target);
    plan.image = {std::move(image.bytes), image.time, image.entry_name};
    if (!from.empty()) {
        plan.source = open_archive(from);
        plan.members = plan_from_archive(plan.source, from, problems);
    } else if (pack.tree) {
        plan_tree_member(plan, request, pack, plan.image.bytes.size(), problems);
        if (is_windows_target(image.target))
            check_tree_windows_names(*plan.tree, problems);
    } else {
        files = gather_inputs(request, problems);
        plan.members = plan_files(files, problems);
    }
    check_all_names(plan.members, problems, image.target);
    if (pack.method != member_method::lzw && !target_reads_extensions(image.target))
        problems.push_back(message_about(output, std::string("--method ") +
                                                     (pack.method == member_method::lzma ? "lzma" : "best") +
                                                     ": the MS-DOS extractor has no LZMA decoder; use --method lzw"));
    if (!target_reads_extensions(image.target))
        for (const auto &m : plan.members)
            if (m.copied && m.entry.method_number() == method_lzma && m.entry.extension != 0)
                problems.push_back(message_about(m.subject, "compressed with LZMA, which the MS-DOS extractor cannot "
                                                            "expand"));
    check_count(output, from.empty() ? files.size() : plan.members.size(), true, problems);
    plan.output = checked_output(output, plan.members, from, o.force, problems);
    refuse_if(problems);
    warn_if_executable(files);
    // Standard output has no name to judge.
    if (target_runs_only_exe(image.target) && output != "-" &&
        (output.size() < 4 || lower_ascii(output.substr(output.size() - 4)) != ".exe"))
        warn(output, std::string(image.target == "dos" ? "MS-DOS" : "Windows") +
                         " runs it only under a name that ends in .EXE");
    return plan;
}
