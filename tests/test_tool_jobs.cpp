// test_tool_jobs.cpp - vrk create and sfx on several cores: the same bytes and messages as on one
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

run_result vrk(const std::string &cwd, const std::vector<std::string> &args, std::vector<std::string> env = {})
{
    run_options o;
    o.args = args;
    o.cwd = cwd;
    env.push_back("TZ=UTC0");
    o.env = env;
    return run_program(VRK_TEST_TOOL, o);
}

bytes seeded(size_t n, uint64_t seed, unsigned alphabet)
{
    bytes b(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (auto &c : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = (uint8_t)(x % alphabet + (alphabet < 256 ? 'a' : 0));
    }
    return b;
}

std::string lines(size_t n, unsigned seed)
{
    std::string s;
    for (unsigned i = 0; s.size() < n; i++)
        s += "entry " + std::to_string((i * 7919 + seed) % 5003) + " of the list\n";
    s.resize(n);
    return s;
}

}  // namespace

// The archive is written in member order by one process whatever the
// number of workers, so every byte, every warning and every -v line must be
// those of a run on one core: incompressible (stored), compressible,
// empty, long runs of zeros, a member whose stream fails the self-check
// (spoiled by the test hook: stored, with the warning), and many small
// members, more than the workers, finishing out of order.
TEST(tool_jobs, the_archive_and_the_messages_do_not_depend_on_the_number_of_jobs)
{
    scratch_dir dir;
    std::vector<std::string> names;
    auto put = [&](const std::string &name, const bytes &content) {
        write_file(dir.at(name), content);
        names.push_back(name);
    };
    put("BIG.TXT", to_bytes(lines(400000, 1)));
    put("NOISE.BIN", seeded(300000, 2, 256));
    put("EMPTY", bytes());
    put("ZERO.BIN", bytes(700000, 0));
    put("SPOIL.TXT", to_bytes(lines(50000, 3)));
    put("LETTERS", seeded(60000, 4, 16));
    for (int i = 0; i < 16; i++)
        put("S" + std::to_string(i) + ".TXT", to_bytes(lines(1000 + (size_t)i * 1500, (unsigned)i)));
    const std::vector<std::string> spoil = {"VRK_TEST_SPOIL_STREAM=SPOIL.TXT"};

    for (const char *command : {"create", "sfx"}) {
        bytes first;
        std::string first_out, first_err;
        for (const char *jobs : {"1", "3", "8"}) {
            std::vector<std::string> args = {command, "-v", "-j", jobs, "out"};
            args.insert(args.end(), names.begin(), names.end());
            run_result r = vrk(dir.path, args, spoil);
            ASSERT_EQ(r.status, 0) << command << " -j " << jobs << ": " << r.err;
            bytes archive = read_file(dir.at("out"));
            if (first.empty()) {
                first = archive;
                first_out = r.out;
                first_err = r.err;
                EXPECT_EQ(r.err, "vrk: SPOIL.TXT: warning: compressed form did not verify; stored instead\n");
                EXPECT_NE(r.out.find("SPOIL.TXT    (stored)"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("BIG.TXT      (compressed"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("NOISE.BIN    (stored)"), std::string::npos) << r.out;
                EXPECT_EQ(vrk(dir.path, {"test", "-q", "out"}).status, 0) << command;
                continue;
            }
            EXPECT_TRUE(archive == first) << command << " -j " << jobs;
            EXPECT_EQ(r.out, first_out) << command << " -j " << jobs;
            EXPECT_EQ(r.err, first_err) << command << " -j " << jobs;
        }
        // Without the hook the member compresses, and the default (one job
        // per processor) gives what one job gives.
        std::vector<std::string> args = {command, "-q", "out"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(vrk(dir.path, args).status, 0);
        bytes by_default = read_file(dir.at("out"));
        args.insert(args.begin() + 1, {"-j", "1"});
        ASSERT_EQ(vrk(dir.path, args).status, 0);
        EXPECT_TRUE(read_file(dir.at("out")) == by_default) << command;
        EXPECT_FALSE(by_default == first) << command << ": the spoiled member compresses without the hook";
    }
}

TEST(tool_jobs, the_number_of_jobs_is_checked)
{
    scratch_dir dir;
    write_file(dir.at("A.TXT"), to_bytes(lines(5000, 1)));
    for (const char *bad : {"0", "-3", "many"}) {
        run_result r = vrk(dir.path, {"create", "-j", bad, "out", "A.TXT"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err.rfind("vrk: ", 0), 0u) << bad << ": " << r.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TXT"})) << bad;
    }
}

// A worker killed in the middle: the run ends with one line naming a member
// and leaves the old archive as it was, or (when the worker had already
// done its part) finishes with an archive that verifies. Pins the writer
// waiting for ever, or writing a member it never got, when a worker dies.
TEST(tool_jobs, a_worker_that_dies_fails_the_run_cleanly)
{
    scratch_dir dir;
    write_file(dir.at("A.TXT"), to_bytes(lines(12000000, 1)));
    write_file(dir.at("B.TXT"), to_bytes(lines(12000000, 2)));
    write_file(dir.at("OLD.VRK"), bytes());
    run_options o;
    o.args = {"create", "-q", "-j", "2", "OLD.VRK", "A.TXT", "B.TXT"};
    o.cwd = dir.path;
    child_process c = spawn_program(VRK_TEST_TOOL, o);
    // The workers are the run's children.
    std::vector<pid_t> workers;
    for (int i = 0; i < 5000 && workers.size() < 2; i++) {
        workers.clear();
        std::ifstream children("/proc/" + std::to_string(c.pid) + "/task/" + std::to_string(c.pid) + "/children");
        for (pid_t pid; children >> pid;)
            workers.push_back(pid);
        if (workers.size() < 2)
            usleep(1000);
    }
    ASSERT_EQ(workers.size(), 2u);
    kill(workers[1], SIGKILL);
    run_result r = finish_program(c);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TXT", "B.TXT", "OLD.VRK"}));
    if (r.status == 0) {
        EXPECT_EQ(vrk(dir.path, {"test", "-q", "OLD.VRK"}).status, 0);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err == "vrk: A.TXT: the process compressing it ended unexpectedly\n" ||
                    r.err == "vrk: B.TXT: the process compressing it ended unexpectedly\n")
            << r.err;
        EXPECT_EQ(read_file(dir.at("OLD.VRK")).size(), 0u);
    }
}
