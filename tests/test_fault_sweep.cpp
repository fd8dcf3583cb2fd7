// test_fault_sweep.cpp - the built extractor on every truncation and every single-byte change of one file
//
// The file: the extractor's image, then a stored, a compressed and an empty
// member, the directory and the trailer. The folder it runs in already holds
// a file of the stored member's name. The sweep runs the program on
//   (a) every truncation behind the image's loaded part (the bytes the
//       system maps to run it; a cut there stops the program from starting
//       at all, which says nothing about the extractor);
//   (b) every single-byte change (x ^ 0xFF) at every offset of the archive
//       behind the image, 0x00, 0x01, 0x7F, 0x80 and 0xFF besides at every
//       offset of the directory and the trailer, and x ^ 0xFF at a sample of
//       64 offsets of the image outside its loaded part;
//   (c) every field of the trailer, and the sizes and position of every
//       entry, set to extreme values.
// Every run must: end with a documented status (never 1: nothing interrupts
// it), without a signal or a sanitizer report; leave no "$X*.VRK" and
// nothing but plain files in its folder; create nothing beside its folder;
// leave the existing file untouched or holding exactly the stored member's
// content; and give every member reported "Verified." exactly its content.
//
// VRK_FAULT_SWEEP=full also tries every byte value at every offset of the
// directory and the trailer (about 40000 more runs).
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

struct sweep_file {
    bytes file;
    size_t image_size = 0;
    size_t loaded_end = 0;       // end of the image's loaded segments
    size_t directory = 0;        // offset of the directory
    std::vector<member_data> members;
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
        f.file = make_sfx(laid);
        f.image_size = extractor_image().size();
        f.loaded_end = elf_loaded_end(extractor_image());
        f.directory = f.file.size() - trailer_record_size - 4 * entry_record_size;
        return f;
    }();
    return s;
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

outcome run_fault(const fault &f, const std::string &base, int index)
{
    const sweep_file &s = the_file();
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
    write_file(folder + "/" + existing_name, existing_content);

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

    std::vector<std::string> names = names_in(folder);
    bool existing_seen = false;
    for (const std::string &n : names) {
        std::string path = folder + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            breach("not a plain file: " + n);
        if (is_temp_name(n))
            breach("temporary file left: " + n);
        if (n == existing_name) {
            existing_seen = true;
            bytes now = read_file(path);
            if (now != existing_content && now != s.members[0].stored)
                breach("the existing file holds neither its old content nor the member's");
        }
    }
    if (!existing_seen)
        breach("the existing file is gone");
    for (const member_data &m : s.members) {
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
        if (alike.empty() || read_file(folder + "/" + alike[0]) != m.stored)
            breach(m.entry.name + " reported verified but its content differs");
    }
    for (const std::string &n : names)
        unlink((folder + "/" + n).c_str());
    rmdir(folder.c_str());
    rmdir(parent.c_str());
    return out;
}

std::vector<fault> make_faults(bool full)
{
    const sweep_file &s = the_file();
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
    size_t trailer = size - trailer_record_size;
    int64_t dir = (int64_t)s.directory;
    for (int64_t v : {0, 1, 26, 28, 34, 0x7FFF, 0x8000, 0xFFFF})
        set_le("trailer_size", trailer + trailer_size_offset, 2, v);
    for (int64_t v : {0, 1, 17, 33, 35, 40, 68, 0x7F, 0x80, 0xFF})
        set_le("entry_size", trailer + trailer_entry_size_offset, 1, v);
    for (int64_t v : {0LL, 1LL, 2LL, 3LL, 5LL, 6LL, 299LL, 300LL, 301LL, -1LL, 0x7FFFFFFFLL, -0x80000000LL, 0x10000LL})
        set_le("entry_count", trailer + trailer_count_offset, 4, v);
    for (int64_t v : {0LL, -1LL, 0x7FFFFFFFLL})
        set_le("archive_time", trailer + trailer_time_offset, 4, v);
    for (size_t e = 0; e < 4; e++) {
        size_t at = s.directory + e * entry_record_size;
        std::string name = "entry " + std::to_string(e) + " ";
        for (int64_t v : std::initializer_list<int64_t>{0, 1, -1, 0x7FFFFFFF, -0x80000000LL, dir, dir + 1, dir + 2, (int64_t)size})
            for (uint16_t field : {entry_expanded_offset, entry_stored_offset, entry_position_offset})
                set_le(name + std::to_string(field), at + field, 4, v);
        for (int64_t v : {-1LL, 0x7FFFFFFFLL})
            set_le(name + "time", at + entry_time_offset, 4, v);
    }
    return faults;
}

}  // namespace

TEST(fault_sweep, every_truncation_and_byte_change_keeps_the_promises)
{
    const sweep_file &s = the_file();
    ASSERT_GT(s.image_size, s.loaded_end) << "the sweep expects an image with unmapped bytes at its end";
    const char *mode = getenv("VRK_FAULT_SWEEP");
    std::vector<fault> faults = make_faults(mode && strcmp(mode, "full") == 0);

    scratch_dir base;
    mkdir((base.path + "/programs").c_str(), 0755);
    mkdir((base.path + "/runs").c_str(), 0755);

    // The unchanged file first: everything verifies and the status is 0.
    outcome clean = run_fault({"unchanged", -1, {}}, base.path, -1);
    ASSERT_EQ(clean.status, 0) << clean.breach;
    ASSERT_EQ(clean.breach, "");

    std::vector<outcome> outcomes(faults.size());
    std::atomic<size_t> next{0};
    unsigned workers = std::max(2u, std::min(16u, std::thread::hardware_concurrency() * 2));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < faults.size();)
                outcomes[i] = run_fault(faults[i], base.path, (int)i);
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
    printf("fault sweep: %zu runs (archive behind the image: %zu bytes), %zu breaches; statuses%s\n",
           faults.size(), s.file.size() - s.image_size, breaches, counts.c_str());
    EXPECT_EQ(breaches, 0u);
}
