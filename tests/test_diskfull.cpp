// test_diskfull.cpp - a full disk at many points of a member: status 25, the message, nothing half-done
//
// Two ways to fill the disk: a file-size limit (RLIMIT_FSIZE) stepped over
// the member's length, and, where the test may mount one, a small tmpfs as
// the current folder. Either way a run that cannot write all of a member
// ends with status 25 and "ERROR: Out of disk space on drive .:, giving up.",
// leaves no temporary file, and leaves the existing file of the member's
// name as it was; a run with room enough extracts it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "files.h"
#include "process.h"

namespace {

const std::string full_message = "ERROR: Out of disk space on drive .:, giving up.\n";
const bytes old_content = to_bytes("the old file, which a failed run must leave alone\n");

// Text that compresses, but not to nothing: numbered lines of mixed words.
bytes member_content(size_t n)
{
    static const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
    bytes out;
    uint32_t x = 12345;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % 8];
        out.insert(out.end(), w, w + strlen(w));
        if ((x >> 8) % 7 == 0)
            out.push_back('\n');
        if ((x >> 4) % 5 == 0)
            out.push_back((uint8_t)('0' + (x >> 20) % 10));
    }
    out.resize(n);
    return out;
}


struct disk_case {
    const char *what;
    member_data member;
    bytes content;
};

const size_t member_length = 150000;
const size_t copy_chunk = 45056;       // the stored copy writes this much at a time
const size_t sink_block = 63 * 1024;   // the output sink's buffer on Linux

std::vector<long> limits_around(size_t length)
{
    std::set<long> at = {0, 1, 511, 512, 4095, 4096, 4097};
    for (size_t block : {copy_chunk, sink_block})
        for (size_t k = block; k < length + block; k += block)
            for (long d : {-1L, 0L, 1L})
                at.insert((long)k + d);
    for (long d : {-2L, -1L, 0L, 1L, 2L})
        at.insert((long)length + d);
    for (int i = 1; i < 16; i++)
        at.insert((long)(length * (size_t)i / 16));
    return std::vector<long>(at.begin(), at.end());
}

void expect_left_alone(const scratch_dir &dir, const std::string &name)
{
    for (const std::string &n : dir.names())
        EXPECT_FALSE(is_temp_name(n)) << "temporary file left: " << n;
    EXPECT_EQ(read_file(dir.at(name)), old_content);
}

}  // namespace

TEST(diskfull, file_size_limit_stepped_over_the_member)
{
    bytes content = member_content(member_length);
    std::vector<disk_case> members = {{"stored", stored_member("DATA.TXT", content), content},
                                      {"compressed", compressed_member("DATA.TXT", content), content}};
    scratch_dir programs;
    int runs = 0;
    for (const disk_case &c : members) {
        std::string sfx = write_sfx(programs, {c.member}, std::string(c.what) + ".sfx");
        for (bool quiet : {false, true}) {
            for (long limit : limits_around(member_length)) {
                SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : "") + ", limit " + std::to_string(limit));
                scratch_dir dir;
                write_file(dir.at("DATA.TXT"), old_content);
                run_options o;
                o.cwd = dir.path;
                o.input = "y";
                if (quiet)
                    o.args = {"!"};
                o.file_size_limit = limit;
                run_result r = run_program(sfx, o);
                runs++;
                ASSERT_EQ(r.signal, 0);
                if ((size_t)limit >= member_length) {
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(read_file(dir.at("DATA.TXT")), content);
                    EXPECT_EQ(dir.names(), std::vector<std::string>{"DATA.TXT"});
                    continue;
                }
                EXPECT_EQ(r.status, 25) << r.out << r.err;
                bool ends_with_message = r.err.size() >= full_message.size() &&
                                         r.err.compare(r.err.size() - full_message.size(), full_message.size(),
                                                       full_message) == 0;
                EXPECT_EQ(ends_with_message, !quiet) << r.err;
                EXPECT_EQ(r.out.find("Verified."), std::string::npos);
                expect_left_alone(dir, "DATA.TXT");
                EXPECT_EQ(dir.names(), std::vector<std::string>{"DATA.TXT"});
            }
        }
    }
    printf("diskfull: %d runs under a file-size limit\n", runs);
}

// Members extracted before the disk filled stay; the one that did not fit
// leaves nothing.
TEST(diskfull, earlier_members_stay)
{
    bytes small = to_bytes("small member\n"), big = member_content(member_length);
    scratch_dir dir;
    std::string sfx = write_sfx(dir, {stored_member("SMALL.TXT", small), compressed_member("BIG.TXT", big)}, "t.sfx");
    write_file(dir.at("BIG.TXT"), old_content);
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    o.file_size_limit = 100000;   // room for the program itself (it is already written) and the small member
    run_result r = run_program(sfx, o);
    EXPECT_EQ(r.status, 25) << r.err;
    EXPECT_EQ(read_file(dir.at("SMALL.TXT")), small);
    expect_left_alone(dir, "BIG.TXT");
}

// A real full file system: a tmpfs of a few sizes mounted in a private
// mount namespace (needs root; skipped otherwise). The child that owns the
// namespace runs the extractor and reports "status existing-ok temp-left".
TEST(diskfull, small_tmpfs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    bytes content = member_content(member_length);
    scratch_dir programs;
    std::string stored_sfx = write_sfx(programs, {stored_member("DATA.TXT", content)}, "s.sfx");
    std::string packed_sfx = write_sfx(programs, {compressed_member("DATA.TXT", content)}, "p.sfx");
    std::string mount_point = programs.at("disk");
    mkdir(mount_point.c_str(), 0755);

    int runs = 0;
    for (const std::string &sfx : {stored_sfx, packed_sfx}) {
        for (long kib : {8L, 16L, 64L, 100L, 140L, 148L, 200L, 400L}) {
            SCOPED_TRACE(sfx + ", tmpfs of " + std::to_string(kib) + " KiB");
            int report[2];
            ASSERT_EQ(pipe(report), 0);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(report[0]);
                std::string opts = "size=" + std::to_string(kib) + "k";
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", mount_point.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
                    std::string why = "cannot mount: " + std::string(strerror(errno));
                    (void)!write(report[1], why.data(), why.size());
                    _exit(3);
                }
                std::string old_path = mount_point + "/DATA.TXT";
                write_file(old_path, old_content);
                run_options o;
                o.cwd = mount_point;
                o.input = "y";
                run_result r = run_program(sfx, o);
                bool temp_left = false;
                if (DIR *d = opendir(mount_point.c_str())) {
                    while (dirent *e = readdir(d))
                        temp_left |= is_temp_name(e->d_name);
                    closedir(d);
                }
                bytes now = read_file(old_path);
                std::string state = now == old_content ? "old" : now == content ? "new" : "other";
                bool message = r.err.find(full_message) != std::string::npos;
                std::string line = std::to_string(r.status) + " " + state + " " + (temp_left ? "temp" : "clean") +
                                   " " + (message ? "message" : "silent");
                (void)!write(report[1], line.data(), line.size());
                umount(mount_point.c_str());
                _exit(0);
            }
            close(report[1]);
            char buf[512];
            ssize_t n = read(report[0], buf, sizeof buf);
            close(report[0]);
            int st = 0;
            waitpid(pid, &st, 0);
            std::string line(buf, n > 0 ? (size_t)n : 0);
            if (WIFEXITED(st) && WEXITSTATUS(st) == 3)
                GTEST_SKIP() << line;
            runs++;
            // Too small for the member: 25. Room for the member beside the
            // old file: extracted. In between either may happen (tmpfs
            // counts whole pages), but never anything else.
            size_t room = (size_t)kib * 1024;
            if (room < member_length)
                EXPECT_EQ(line, "25 old clean message");
            else if (room >= member_length + 2 * 4096 + old_content.size())
                EXPECT_EQ(line, "0 new clean silent");
            else
                EXPECT_TRUE(line == "25 old clean message" || line == "0 new clean silent") << line;
        }
    }
    printf("diskfull: %d runs on a small tmpfs\n", runs);
}
