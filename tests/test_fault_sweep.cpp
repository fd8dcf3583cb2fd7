// test_fault_sweep.cpp - the built extractor on every truncation and every single-byte change of a file
//
// The first file: the extractor's image, then a stored, a compressed and an
// empty member, the directory and the trailer. The folder it runs in already
// holds a file of the stored member's name. Two more files come from vrk
// itself, with the extension block in every entry: one with two LZMA
// members, run where older versions of both files exist, and one with a tree
// member (a small folder with a link in it; once by the default method, once
// as one LZMA stream), run where an older copy of the tree exists. The sweep
// runs the program on
//   (a) every truncation behind the image's loaded part (the bytes the
//       system maps to run it; a cut there stops the program from starting
//       at all, which says nothing about the extractor);
//   (b) every single-byte change (x ^ 0xFF) at every offset of the archive
//       behind the image, 0x00, 0x01, 0x7F, 0x80 and 0xFF besides at every
//       offset of the directory and the trailer, and x ^ 0xFF at a sample of
//       64 offsets of the image outside its loaded part;
//   (c) every field of the trailer, and the sizes and position of every
//       entry, set to extreme values (in an extended archive also the
//       methods and the flags each entry may name).
// Every run must: end with a documented status (never 1: nothing interrupts
// it), without a signal or a sanitizer report; leave no "$X*.VRK" anywhere
// in its folder, and nothing but plain files there (and the tree's folder,
// holding folders, files and links that stay inside); create nothing beside
// its folder; leave every existing file untouched or holding exactly its new
// content, the member's or the tree's; let no file the tree does not hold
// appear in the tree's folder; and give every member reported "Verified."
// exactly its content.
//
// VRK_FAULT_SWEEP=full also tries every byte value at every offset of the
// directory and the trailer (about 40000 more runs for the first file).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bit_writer.h"
#include "files.h"
#include "process.h"
#include "tool_run.h"
#include "vrk_format.h"


namespace {

const std::string existing_name = "STORED.TXT";
const bytes existing_content = to_bytes("the file that was there before the run\n");
const std::set<int> documented = {0, 2, 3, 20, 23, 25, 40, 41, 42, 43, 44, 45, 47, 66, 70, 71, 72};

// A method 1 stream that touches most of the decoder: literals, a known
// code and a special code ("ABABABA"), literals up to the first control
// point, two raw runs (one empty), then a new generation with a known code.
bytes packed_stream(bytes *content)
{
    bit_writer w;
    auto code = [&](unsigned c) { w.put(c, 9); };
    for (unsigned c : {(unsigned)'A', (unsigned)'B', 256u, 258u})
        code(c);                                      // A, B, AB, ABA: next_code 259
    *content = to_bytes("ABABABA");
    for (unsigned next = 259; next < 511; next++) {   // one entry per code up to 511
        uint8_t b = (uint8_t)('a' + next % 26);
        code(b);
        content->push_back(b);
    }
    w.put(1, 1);                                      // control point: raw runs
    w.align();
    const bytes run = to_bytes("RAW!!");
    w.raw_byte(0);                                    // length, high byte
    w.raw_byte((uint8_t)run.size());                  // length, low byte
    w.raw(run.data(), run.size());
    content->insert(content->end(), run.begin(), run.end());
    w.put(1, 1);                                      // another raw run
    w.align();
    w.raw_byte(0);                                    // of length 0
    w.raw_byte(0);
    w.put(0, 1);                                      // then a new generation
    for (unsigned c : {(unsigned)'C', (unsigned)'D', 256u, (unsigned)'E'})
        code(c);                                      // C, D, CD, E
    bytes tail = to_bytes("CDCDE");
    content->insert(content->end(), tail.begin(), tail.end());
    return w.finish();
}

// A file to sweep, what its folder holds before each run, and what each
// run may leave there.
struct sweep_file {
    std::string what;
    bytes file;
    size_t image_size = 0;
    size_t loaded_end = 0;       // end of the image's loaded segments
    size_t directory = 0;        // offset of the directory
    size_t entry_size = entry_record_size;
    size_t entries = 0;          // in the directory, the image's included
    // Every member but the image, with the content it verifies with (a
    // compressed one's is its expansion, a tree member's its tar stream).
    std::vector<member_data> members;
    // The files in the folder before each run, by path in it: each must end
    // up as it was or exactly as the archive has it.
    std::map<std::string, bytes> before;
    // A tree: the member that holds it, its folder, and the content of every
    // file in it by path (from the run's folder). Its links are checked to
    // stay inside, its files against these.
    std::string tree_member;
    std::string tree_folder;
    std::map<std::string, bytes> tree_files;
    std::map<std::string, std::string> tree_links;  // path: target
};

// End of the bytes an ELF program's segments map: past it the file is data
// to the system.
size_t elf_loaded_end(const bytes &image)
{
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | image.at(at + (size_t)i);
        return v;
    };
    uint64_t phoff = le(0x20, 8), phentsize = le(0x36, 2), phnum = le(0x38, 2);
    uint64_t end = 0;
    for (uint64_t i = 0; i < phnum; i++) {
        size_t ph = (size_t)(phoff + i * phentsize);
        end = std::max(end, le(ph + 8, 8) + le(ph + 32, 8));  // p_offset + p_filesz
    }
    return (size_t)end;
}

const sweep_file &the_file()
{
    static sweep_file s = [] {
        sweep_file f;
        bytes packed_content;
        bytes stream = packed_stream(&packed_content);
        member_data packed;
        packed.entry.name = "PACKED.TXT";
        packed.entry.method = method_compressed;
        packed.entry.expanded_size = (int32_t)packed_content.size();
        packed.entry.stored_size = (int32_t)stream.size();
        packed.entry.time = 1700000000;
        packed.entry.crc = crc16_of_bytes(stream);
        packed.stored = stream;
        f.members = {stored_member(existing_name, to_bytes("stored member, the new content\n")), packed,
                     stored_member("EMPTY.TXT", {})};
        // The content each member verifies with (the compressed one's is its expansion).
        f.members[1].stored = packed_content;
        std::vector<member_data> laid = {f.members[0], packed, f.members[2]};
        f.what = "stored and compressed members";
        f.file = make_sfx(laid);
        f.image_size = extractor_image().size();
        f.loaded_end = elf_loaded_end(extractor_image());
        f.entries = 4;
        f.directory = f.file.size() - trailer_record_size - 4 * entry_record_size;
        f.before = {{existing_name, existing_content}};
        return f;
    }();
    return s;
}

// The path of p, a link's target t resolved from the folder of p (both
// relative to the run's folder), or "" when it leads out of that folder.
std::string link_destination(const std::string &p, const std::string &t)
{
    if (t.empty() || t[0] == '/')
        return "";
    std::vector<std::string> parts;
    std::string path = p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/')) + "/" + t;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (parts.empty())
                return "";
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out.empty() ? "." : out;
}

// Every path under dir (relative to it, folders before what they hold).
void list_paths(const std::string &dir, const std::string &rel, std::vector<std::string> &out)
{
    for (const std::string &n : names_in(rel.empty() ? dir : dir + "/" + rel)) {
        std::string path = rel.empty() ? n : rel + "/" + n;
        out.push_back(path);
        struct stat st;
        if (lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            list_paths(dir, path, out);
    }
}

void remove_all(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0755);
        for (const std::string &n : names_in(path))
            remove_all(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The entries of f's file, from its trailer.
void read_directory(sweep_file &f)
{
    const uint8_t *trailer = &f.file[f.file.size() - trailer_record_size];
    f.entry_size = trailer[trailer_entry_size_offset];
    f.entries = get_le32(trailer + trailer_count_offset);
    f.directory = f.file.size() - trailer_record_size - f.entries * f.entry_size;
}

struct folder_spec {
    std::map<std::string, bytes> files;        // path: content
    std::map<std::string, std::string> links;  // path: target
};

void make_folder(const std::string &root, const folder_spec &spec)
{
    auto parents = [&](const std::string &path) {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
    };
    for (const auto &[path, content] : spec.files) {
        parents(path);
        write_file(root + "/" + path, content);
    }
    for (const auto &[path, target] : spec.links) {
        parents(path);
        if (symlink(target.c_str(), (root + "/" + path).c_str()) != 0)
            ADD_FAILURE() << "symlink " << path;
    }
    // One time for everything, folders last: the same folder gives the same
    // archive, and a breach the same file to look at.
    std::vector<std::string> paths;
    list_paths(root, "", paths);
    std::reverse(paths.begin(), paths.end());
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const std::string &p : paths)
        utimensat(AT_FDCWD, (root + "/" + p).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file made by the built vrk from the folder spec: vrk sfx with options,
// the file, then operands, with the extractor the tests run in front (the
// sanitized one in a sanitized build). Each member verifies with the content
// of the source file of its name; a tree member with its tar stream, which
// the same file with the tree flag cleared writes out as a plain file.
sweep_file made_by_vrk(const std::string &what, const folder_spec &spec, const std::vector<std::string> &options,
                       const std::vector<std::string> &operands)
{
    sweep_file f;
    f.what = what;
    scratch_dir src, plain;
    make_folder(src.path, spec);
    std::vector<std::string> command = {"sfx", "--stub", extractor_path()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(src.at("made.sfx"));
    command.insert(command.end(), operands.begin(), operands.end());
    run_result made = run_vrk(src.path, command);
    if (made.status != 0) {
        ADD_FAILURE() << what << ": vrk " << made.status << ": " << made.err;
        return f;
    }
    f.file = read_file(src.at("made.sfx"));
    const bytes &image = extractor_image();
    if (f.file.size() < image.size() + trailer_record_size || !std::equal(image.begin(), image.end(), f.file.begin())) {
        ADD_FAILURE() << what << ": the file does not start with the extractor";
        return f;
    }
    f.image_size = image.size();
    f.loaded_end = elf_loaded_end(image);
    read_directory(f);

    bytes flat = f.file;
    for (size_t e = 0; e < f.entries; e++) {
        size_t at = f.directory + e * f.entry_size;
        member_data m;
        char name[entry_name_size + 1] = {};
        memcpy(name, &f.file[at + entry_name_offset], entry_name_size);
        m.entry.name = name;
        if (get_le32s(&f.file[at + entry_position_offset]) == 0)
            continue;
        if (f.entry_size >= entry_extended_size &&
            (f.file[at + extension_offset + extension_flags_offset] & extension_flag_tree)) {
            f.tree_member = m.entry.name;
            flat[at + extension_offset + extension_flags_offset] &= (uint8_t)~extension_flag_tree;
        } else {
            m.stored = spec.files.at(m.entry.name);
        }
        f.members.push_back(m);
    }
    if (!f.tree_member.empty()) {
        write_file(src.at("flat.sfx"), flat, 0755);
        run_options o;
        o.cwd = plain.path;
        o.args = {"!"};
        run_result r = run_program(src.at("flat.sfx"), o);
        if (r.status != 0) {
            ADD_FAILURE() << what << ": with the tree flag cleared: " << r.status << ": " << r.err;
            f.image_size = 0;
            return f;
        }
        for (member_data &m : f.members)
            if (m.entry.name == f.tree_member)
                m.stored = read_file(plain.at(m.entry.name));
        f.tree_folder = operands.back();
        for (const auto &[path, content] : spec.files)
            if (path.rfind(f.tree_folder + "/", 0) == 0)
                f.tree_files[path] = content;
        for (const auto &[path, target] : spec.links)
            if (path.rfind(f.tree_folder + "/", 0) == 0)
                f.tree_links[path] = target;
    }
    return f;
}

struct fault {
    std::string what;
    long truncate = -1;                            // new length, or -1
    std::vector<std::pair<size_t, uint8_t>> bytes; // offset, new value
};

struct outcome {
    int status = -1;
    int signal = 0;
    std::string breach;  // empty when every check passed
    bool all_new = false;  // every file of the archive there with its new content
};

std::mutex spawn_lock;

void write_program(const std::string &path, const bytes &data)
{
    // O_CLOEXEC: a child forked meanwhile must not keep the file open for
    // writing, or the exec of it fails with ETXTBSY.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    close(fd);
}

std::string verified_line(const std::string &name)
{
    char line[64];
    snprintf(line, sizeof line, "Extracting: %-12s  -      \b\b\b\bVerified.\n", name.c_str());
    return line;
}

// Whether an entry that prints like name, at its place in s's directory,
// reads as a tree member in data.
bool unpacked_as_tree(const sweep_file &s, const bytes &data, const std::string &name)
{
    if (data.size() != s.file.size() || data[data.size() - trailer_record_size + trailer_entry_size_offset] <
                                            entry_extended_size)
        return false;
    for (size_t e = 0; e < s.entries; e++) {
        const uint8_t *entry = &data[s.directory + e * s.entry_size];
        const uint8_t *block = entry + extension_offset;
        char entry_name[entry_name_size + 1] = {};
        memcpy(entry_name, entry + entry_name_offset, entry_name_size);
        if (verified_line(entry_name) == verified_line(name) &&
            memcmp(block + extension_signature_offset, extension_signature, extension_signature_size) == 0 &&
            block[extension_version_offset] == extension_version &&
            (block[extension_flags_offset] & extension_flag_tree))
            return true;
    }
    return false;
}

outcome run_fault(const sweep_file &s, const fault &f, const std::string &base, int index)
{
    bytes data = s.file;
    if (f.truncate >= 0)
        data.resize((size_t)f.truncate);
    for (auto [at, value] : f.bytes)
        data.at(at) = value;

    std::string program = base + "/programs/p" + std::to_string(index);
    std::string parent = base + "/runs/" + std::to_string(index);
    std::string folder = parent + "/here";
    mkdir(parent.c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    make_folder(folder, {s.before, {}});

    run_options o;
    o.cwd = folder;
    o.input = "ynnnnnnn";   // yes to the prompt, no to every corrupted-file question
    // Sanitizer reports get statuses of their own, outside the documented set.
    o.env = {"ASAN_OPTIONS=detect_leaks=1:exitcode=86", "UBSAN_OPTIONS=halt_on_error=1:exitcode=87"};
    child_process child;
    {
        std::lock_guard<std::mutex> hold(spawn_lock);
        write_program(program, data);
        child = spawn_program(program, o);
    }
    run_result r = finish_program(child, o.input);
    unlink(program.c_str());

    outcome out;
    out.status = r.status;
    out.signal = r.signal;
    auto breach = [&](const std::string &why) {
        if (out.breach.empty())
            out.breach = why;
    };
    if (r.signal != 0)
        breach("killed by signal " + std::to_string(r.signal));
    else if (!documented.count(r.status))
        breach("undocumented status " + std::to_string(r.status));
    if (r.err.find("runtime error") != std::string::npos || r.err.find("Sanitizer") != std::string::npos)
        breach("sanitizer report: " + r.err.substr(0, 400));

    std::vector<std::string> beside = names_in(parent);
    if (beside != std::vector<std::string>{"here"})
        breach("a file appeared beside the run's folder");

    // The new content of a path: the tree's file, or the member's of that name.
    auto new_content = [&](const std::string &path) -> const bytes * {
        if (auto it = s.tree_files.find(path); it != s.tree_files.end())
            return &it->second;
        for (const member_data &m : s.members)
            if (m.entry.name == path && m.entry.name != s.tree_member)
                return &m.stored;
        return nullptr;
    };
    std::vector<std::string> names = names_in(folder);
    std::vector<std::string> paths;
    list_paths(folder, "", paths);
    const std::string in_tree = s.tree_folder + "/";
    for (const std::string &n : paths) {
        std::string path = folder + "/" + n;
        struct stat st;
        bool top = n.find('/') == std::string::npos;
        bool under_tree = !s.tree_folder.empty() && n.rfind(in_tree, 0) == 0;
        if (lstat(path.c_str(), &st) != 0) {
            breach("gone while looked at: " + n);
        } else if (under_tree && S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t k = readlink(path.c_str(), target, sizeof target);
            if (k < 0 || link_destination(n, std::string(target, (size_t)k)).empty())
                breach("a link that leads out of the folder: " + n);
        } else if (under_tree && S_ISREG(st.st_mode)) {
            const bytes *fresh = new_content(n);
            auto old = s.before.find(n);
            bytes now = read_file(path);
            if (!fresh && old == s.before.end())
                breach("a file the tree does not hold: " + n);
            else if (!(fresh && now == *fresh) && !(old != s.before.end() && now == old->second))
                breach("a file of the tree holds neither its old content nor the tree's: " + n);
        } else if (!(S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (under_tree || (top && n == s.tree_folder))))) {
            breach("not a plain file: " + n);
        }
        if (is_temp_name(n.substr(n.rfind('/') + 1)))
            breach("temporary file left: " + n);
    }
    out.all_new = true;
    for (const auto &[n, content] : s.before) {
        struct stat st;
        if (lstat((folder + "/" + n).c_str(), &st) != 0) {
            breach(s.before.size() == 1 ? "the existing file is gone" : "an existing file is gone: " + n);
            continue;
        }
        bytes now = S_ISREG(st.st_mode) ? read_file(folder + "/" + n) : bytes{};
        const bytes *fresh = new_content(n);
        if (now != content && !(fresh && now == *fresh))
            breach(s.before.size() == 1 ? "the existing file holds neither its old content nor the member's"
                                        : "an existing file holds neither its old content nor its new one: " + n);
    }
    for (const auto &[n, content] : s.tree_files)
        if (!file_exists(folder + "/" + n) || read_file(folder + "/" + n) != content)
            out.all_new = false;
    for (const auto &[n, target] : s.tree_links) {
        char now[4096];
        ssize_t k = readlink((folder + "/" + n).c_str(), now, sizeof now);
        if (k < 0 || std::string(now, (size_t)k) != target)
            out.all_new = false;
    }
    for (const member_data &m : s.members) {
        if (m.entry.name != s.tree_member && !(file_exists(folder + "/" + m.entry.name) &&
                                               read_file(folder + "/" + m.entry.name) == m.stored))
            out.all_new = false;
        if (r.out.find(verified_line(m.entry.name)) == std::string::npos)
            continue;
        // The file the line speaks of: a changed name can print like the
        // member's ("PACKED.TXT " with a blank for its NUL). When two files
        // print alike the line does not say which one it was.
        std::vector<std::string> alike;
        for (const std::string &n : names)
            if (verified_line(n) == verified_line(m.entry.name))
                alike.push_back(n);
        if (alike.size() > 1)
            continue;
        // A tree member that verified was unpacked, not written (a file of
        // its name is not its own): the files of the tree speak for it. So
        // for a member a changed flag made one.
        if (unpacked_as_tree(s, data, m.entry.name))
            continue;
        if (alike.empty() || read_file(folder + "/" + alike[0]) != m.stored)
            breach(m.entry.name + " reported verified but its content differs");
    }
    remove_all(parent);
    return out;
}

std::vector<fault> make_faults(const sweep_file &s, bool full)
{
    std::vector<fault> faults;
    size_t size = s.file.size();

    for (size_t n = s.loaded_end; n < size; n++)                   // (a)
        if (n >= s.image_size || (n - s.loaded_end) % 1024 == 0)
            faults.push_back({"truncated to " + std::to_string(n), (long)n, {}});

    for (size_t at = s.image_size; at < size; at++) {              // (b)
        uint8_t x = s.file[at];
        std::set<uint8_t> values = {(uint8_t)(x ^ 0xFF)};
        if (at >= s.directory) {
            if (full)
                for (int v = 0; v < 256; v++)
                    values.insert((uint8_t)v);
            else
                values.insert({0x00, 0x01, 0x7F, 0x80, 0xFF});
        }
        values.erase(x);
        for (uint8_t v : values)
            faults.push_back({"byte " + std::to_string(at) + " = " + std::to_string(v), -1, {{at, v}}});
    }
    for (int i = 0; i < 64; i++) {
        size_t at = s.loaded_end + (s.image_size - s.loaded_end) * (size_t)i / 64;
        faults.push_back({"image byte " + std::to_string(at), -1, {{at, (uint8_t)(s.file[at] ^ 0xFF)}}});
    }

    auto set_le = [&](const std::string &what, size_t at, int width, int64_t v) {   // (c)
        fault f{what + " = " + std::to_string(v), -1, {}};
        for (int i = 0; i < width; i++)
            f.bytes.push_back({at + (size_t)i, (uint8_t)((uint64_t)v >> (8 * i))});
        faults.push_back(f);
    };
    const bool extended = s.entry_size >= entry_extended_size;
    size_t trailer = size - trailer_record_size;
    int64_t dir = (int64_t)s.directory;
    for (int64_t v : {0, 1, 26, 28, 34, 0x7FFF, 0x8000, 0xFFFF})
        set_le("trailer_size", trailer + trailer_size_offset, 2, v);
    for (int64_t v : {0, 1, 17, 33, 35, 40, 68, 0x7F, 0x80, 0xFF})
        set_le("entry_size", trailer + trailer_entry_size_offset, 1, v);
    if (extended)  // the plain entries' size, and one either side of the block's
        for (int64_t v : {34, 41, 43, 84})
            set_le("entry_size", trailer + trailer_entry_size_offset, 1, v);
    for (int64_t v : {0LL, 1LL, 2LL, 3LL, 5LL, 6LL, 299LL, 300LL, 301LL, -1LL, 0x7FFFFFFFLL, -0x80000000LL, 0x10000LL})
        set_le("entry_count", trailer + trailer_count_offset, 4, v);
    for (int64_t v : {0LL, -1LL, 0x7FFFFFFFLL})
        set_le("archive_time", trailer + trailer_time_offset, 4, v);
    for (size_t e = 0; e < s.entries; e++) {
        size_t at = s.directory + e * s.entry_size;
        std::string name = "entry " + std::to_string(e) + " ";
        for (int64_t v : std::initializer_list<int64_t>{0, 1, -1, 0x7FFFFFFF, -0x80000000LL, dir, dir + 1, dir + 2, (int64_t)size})
            for (uint16_t field : {entry_expanded_offset, entry_stored_offset, entry_position_offset})
                set_le(name + std::to_string(field), at + field, 4, v);
        for (int64_t v : {-1LL, 0x7FFFFFFFLL})
            set_le(name + "time", at + entry_time_offset, 4, v);
        if (!extended)
            continue;
        // Every method on every member's data, the tree flag given and
        // taken away with the unknown flags, an older and a later version.
        for (int64_t v : std::initializer_list<int64_t>{method_compressed, method_stored, method_lzma, 0x13})
            set_le(name + "method", at + entry_method_offset, 1, v);
        for (int64_t v : {0x00, 0x01, 0xFE, 0xFF})
            set_le(name + "flags", at + extension_offset + extension_flags_offset, 1, v);
        for (int64_t v : {0, 2})
            set_le(name + "version", at + extension_offset + extension_version_offset, 1, v);
    }
    return faults;
}

// The sweep of s; the unchanged file must give every file its new content
// when must_be_all_new.
void sweep(const sweep_file &s, bool must_be_all_new)
{
    ASSERT_GT(s.image_size, s.loaded_end) << "the sweep expects an image with unmapped bytes at its end";
    const char *mode = getenv("VRK_FAULT_SWEEP");
    std::vector<fault> faults = make_faults(s, mode && strcmp(mode, "full") == 0);

    scratch_dir base;
    mkdir((base.path + "/programs").c_str(), 0755);
    mkdir((base.path + "/runs").c_str(), 0755);

    // The unchanged file first: everything verifies and the status is 0.
    outcome clean = run_fault(s, {"unchanged", -1, {}}, base.path, -1);
    ASSERT_EQ(clean.status, 0) << clean.breach;
    ASSERT_EQ(clean.breach, "");
    if (must_be_all_new) {
        ASSERT_TRUE(clean.all_new) << "the unchanged file leaves a file without its new content";
    }

    std::vector<outcome> outcomes(faults.size());
    std::atomic<size_t> next{0};
    unsigned workers = std::max(2u, std::min(16u, std::thread::hardware_concurrency() * 2));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < faults.size();)
                outcomes[i] = run_fault(s, faults[i], base.path, (int)i);
        });
    for (std::thread &t : pool)
        t.join();

    std::map<int, int> statuses;
    size_t breaches = 0;
    for (size_t i = 0; i < faults.size(); i++) {
        statuses[outcomes[i].signal ? -outcomes[i].signal : outcomes[i].status]++;
        if (!outcomes[i].breach.empty() && ++breaches <= 20)
            ADD_FAILURE() << faults[i].what << ": " << outcomes[i].breach;
    }
    std::string counts;
    for (auto [status, n] : statuses)
        counts += " " + std::to_string(status) + ":" + std::to_string(n);
    printf("fault sweep (%s): %zu runs (archive behind the image: %zu bytes), %zu breaches; statuses%s\n",
           s.what.c_str(), faults.size(), s.file.size() - s.image_size, breaches, counts.c_str());
    EXPECT_EQ(breaches, 0u);
}

// A few KB of text that compresses, and of bytes that hardly do.
bytes text_of_lines(const char *word, int lines)
{
    std::string t;
    for (int i = 0; i < lines; i++)
        t += std::string(word) + " line " + std::to_string(i * 7919 % 1000) + ": the same words again\n";
    return to_bytes(t);
}

// Short runs of noise between repeats: LZMA keeps it (it beats storing),
// with literals, matches and repeated distances all in the stream.
bytes beta_content()
{
    bytes b;
    uint32_t seed = 7;
    for (int run = 0; run < 24; run++) {
        for (int i = 0; i < 12; i++) {
            seed = seed * 1103515245 + 12345;
            b.push_back((uint8_t)(seed >> 23));
        }
        bytes again(b.end() - 40 < b.begin() ? b.begin() : b.end() - 40, b.end());
        b.insert(b.end(), again.begin(), again.end());
    }
    return b;
}

}  // namespace

TEST(fault_sweep, every_truncation_and_byte_change_keeps_the_promises)
{
    sweep(the_file(), false);
}

// Two LZMA members in an archive with the extension block, run where older
// versions of both files exist.
TEST(fault_sweep, lzma_members_keep_the_promises)
{
    folder_spec spec;
    spec.files = {{"ALPHA.TXT", text_of_lines("alpha", 60)}, {"BETA.DAT", beta_content()}};
    sweep_file s = made_by_vrk("LZMA members", spec, {"--method", "lzma"}, {"ALPHA.TXT", "BETA.DAT"});
    ASSERT_GT(s.image_size, 0u) << "no file to sweep";
    ASSERT_EQ(s.entry_size, entry_extended_size);
    for (size_t e = 1; e < s.entries; e++)
        ASSERT_EQ(s.file[s.directory + e * s.entry_size + entry_method_offset] & method_mask, method_lzma);
    s.before = {{"ALPHA.TXT", text_of_lines("old alpha", 20)}, {"BETA.DAT", to_bytes("old beta\n")}};
    sweep(s, true);
}

// A tree member (two files in two folders and a link), run where an older
// copy of the tree exists; by the default method and as one LZMA stream.
TEST(fault_sweep, a_tree_member_keeps_the_promises)
{
    folder_spec spec;
    spec.files = {{"app/config.txt", text_of_lines("config", 8)}, {"app/docs/readme.txt", text_of_lines("readme", 12)}};
    spec.links = {{"app/current", "docs/readme.txt"}};
    for (bool lzma : {false, true}) {
        SCOPED_TRACE(lzma ? "lzma" : "default method");
        std::vector<std::string> options = {"--tree"};
        if (lzma)
            options.insert(options.end(), {"--method", "lzma"});
        sweep_file s = made_by_vrk(lzma ? "an LZMA tree" : "a tree", spec, options, {"app"});
        ASSERT_GT(s.image_size, 0u) << "no file to sweep";
        ASSERT_EQ(s.entry_size, entry_extended_size);
        ASSERT_EQ(s.tree_folder, "app");
        ASSERT_FALSE(s.tree_member.empty());
        if (lzma) {
            ASSERT_EQ(s.file[s.directory + s.entry_size + entry_method_offset] & method_mask, method_lzma);
        }
        s.before = {{"app/config.txt", to_bytes("old config\n")}, {"app/docs/readme.txt", text_of_lines("old", 3)}};
        sweep(s, true);
    }
}
