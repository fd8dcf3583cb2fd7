// test_folder.cpp - members land in the folder the extractor runs in, whatever happens to that folder's path
//
// Each member's steps (the existence test, the temporary file, the rename,
// the time stamp) are looked up in a handle on the folder taken at start,
// not in a path built from the folder's name: a folder renamed during the
// run keeps getting the members, a folder or link that takes the old name
// gets nothing, and a folder whose path is near the system's limit loses
// nothing. Both the glibc build and the shipped static stub.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "driver_harness.h"
#include "layout.h"

namespace {

const uint32_t member_time = 1600000000;  // even: kept exactly at two-second resolution
const bytes a_content = to_bytes("first member\n");
const bytes b_content = to_bytes("second member, over an old file\n");
const bytes old_content = to_bytes("the old file\n");

// A corrupted member over an existing file first: its question is asked
// during the extraction pass, and the test moves the folder meanwhile.
std::vector<member_data> members()
{
    member_data bad = stored_member("BAD.TXT", to_bytes("damaged\n"), member_time);
    bad.entry.crc ^= 1;
    return {bad, stored_member("A.TXT", a_content, member_time), compressed_member("B.TXT", b_content, member_time)};
}

const std::string question = "Should corrupted file overwrite existing file (y/N) ? ";

std::string write_program(const image_kind &image, const std::string &path)
{
    write_file(path, build_archive(image.image, "VRKSFX", 1700000000, members(), 1700000000), 0755);
    return path;
}

long member_mtime(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (long)st.st_mtime : -1;
}

// Run program in dir and answer "y"; once it asks the corrupted-file
// question, call meanwhile, then answer "n".
run_result run_with_action_at_the_question(const std::string &program, const std::string &dir,
                                           const std::function<void()> &meanwhile)
{
    run_options o;
    o.cwd = dir;
    child_process child = spawn_program(program, o);
    EXPECT_EQ(write(child.in_fd, "y", 1), 1);
    fcntl(child.err_fd, F_SETFL, fcntl(child.err_fd, F_GETFL) | O_NONBLOCK);
    std::string err;
    for (int waited = 0; waited < 20000 && err.find(question) == std::string::npos; waited++) {
        char buf[4096];
        ssize_t n = read(child.err_fd, buf, sizeof buf);
        if (n > 0)
            err.append(buf, (size_t)n);
        else
            usleep(1000);
    }
    meanwhile();
    fcntl(child.err_fd, F_SETFL, fcntl(child.err_fd, F_GETFL) & ~O_NONBLOCK);
    run_result r = finish_program(child, "n");
    r.err = err + r.err;
    return r;
}

}  // namespace

// The folder is renamed while the program waits at the first member's
// corrupted-file question, and its old name is taken or left free. Before,
// the members' final names were built from the folder's name at the start
// of the pass: the later members went into whatever stood at the old name
// (a write outside the folder through a planted link), or, with nothing
// there, were lost (status 2).
TEST(folder, members_follow_the_folder_when_it_is_renamed)
{
    struct row {
        const char *what;
        std::function<void(const scratch_dir &)> take_old_name;
    };
    const row rows[] = {
        {"a link to another folder takes the old name",
         [](const scratch_dir &p) { ASSERT_EQ(symlink("other", p.at("here").c_str()), 0); }},
        {"another folder takes the old name", [](const scratch_dir &p) { ASSERT_EQ(mkdir(p.at("here").c_str(), 0755), 0); }},
        {"nothing takes the old name", [](const scratch_dir &) {}},
    };
    for (const image_kind &image : extractor_images()) {
        for (const row &c : rows) {
            SCOPED_TRACE(std::string(image.what) + ", " + c.what);
            scratch_dir parent;
            mkdir(parent.at("here").c_str(), 0755);
            mkdir(parent.at("other").c_str(), 0755);
            mkdir(parent.at("prog").c_str(), 0755);
            write_file(parent.at("here/B.TXT"), old_content);
            write_file(parent.at("here/BAD.TXT"), old_content);
            std::string program = write_program(image, parent.at("prog/sfx"));
            run_result r = run_with_action_at_the_question(program, parent.at("here"), [&] {
                ASSERT_EQ(rename(parent.at("here").c_str(), parent.at("moved").c_str()), 0);
                c.take_old_name(parent);
            });
            EXPECT_EQ(r.status, 43) << r.out << r.err;
            EXPECT_EQ(r.out, said_yes + extracting("BAD.TXT") + verified("A.TXT") + verified("B.TXT"));
            EXPECT_EQ(r.err, banner_text + corrupted("BAD.TXT", "CRC error") + question + "n\n");
            EXPECT_EQ(names_in(parent.at("moved")), (std::vector<std::string>{"A.TXT", "B.TXT", "BAD.TXT"}));
            EXPECT_EQ(read_file(parent.at("moved/BAD.TXT")), old_content);
            EXPECT_EQ(read_file(parent.at("moved/A.TXT")), a_content);
            EXPECT_EQ(read_file(parent.at("moved/B.TXT")), b_content);
            EXPECT_EQ(member_mtime(parent.at("moved/A.TXT")), (long)member_time);
            EXPECT_EQ(member_mtime(parent.at("moved/B.TXT")), (long)member_time);
            EXPECT_TRUE(names_in(parent.at("other")).empty());
            struct stat st;
            if (lstat(parent.at("here").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                EXPECT_TRUE(names_in(parent.at("here")).empty());
            }
        }
    }
}

// A folder whose path is a few bytes under PATH_MAX: the folder's path
// and a member's name together do not fit a path. Before, every member
// was lost there (error 41 each, status 2).
TEST(folder, a_folder_path_near_the_system_limit_loses_no_member)
{
    for (const image_kind &image : extractor_images()) {
        SCOPED_TRACE(image.what);
        scratch_dir top;
        std::string program = write_program(image, top.at("sfx"));
        // Folders of up to 200 characters until the path is PATH_MAX - 6 long.
        std::string deep = top.path;
        const size_t want = PATH_MAX - 6;
        while (deep.size() < want) {
            size_t room = want - deep.size() - 1;
            std::string name(room > 200 ? 200 : room, 'd');
            if (room > 200 && room - 200 < 3)
                name.resize(150);  // leave room for one more folder of a few characters
            deep += "/" + name;
            ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
        }
        ASSERT_EQ(deep.size(), want);
        run_options o;
        o.cwd = deep;
        o.input = "y";
        run_result r = run_program(program, o);
        // BAD.TXT has no file to spare: it takes its name, corrupted (43).
        EXPECT_EQ(r.status, 43) << r.out << r.err;
        EXPECT_EQ(r.out, said_yes + extracting("BAD.TXT") + verified("A.TXT") + verified("B.TXT"));
        int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        std::vector<std::string> found;
        int dup_fd = dup(fd);
        if (DIR *d = fdopendir(dup_fd)) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    found.push_back(e->d_name);
            closedir(d);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"A.TXT", "B.TXT", "BAD.TXT"}));
        struct stat st;
        EXPECT_EQ(fstatat(fd, "A.TXT", &st, 0), 0);
        EXPECT_EQ((long)st.st_mtime, (long)member_time);
        // The paths of these files do not fit PATH_MAX: remove them here,
        // so that the scratch folder can go.
        for (const std::string &n : found)
            unlinkat(fd, n.c_str(), 0);
        close(fd);
    }
}
