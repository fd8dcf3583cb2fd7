// test_tool_tree.cpp - vrk create/sfx --tree end to end: round trips through the stub, vrk extract and GNU tar, and what is refused
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "driver.h"
#include "files.h"
#include "tool_run.h"
#include "vrk_format.h"

namespace {

// What a folder holds, entry by entry, as the round trips must give it
// back: type, mode less the umask, size, content, time (to the
// nanosecond, but for links), link target, and which names share a file.
struct seen_entry {
    char type;
    unsigned mode;
    bytes content;
    int64_t mtime_ns;
    std::string link;
    std::string same_file_as;   // a hard link: the first path with its inode
    bool operator==(const seen_entry &) const = default;
};
using seen_tree = std::map<std::string, seen_entry>;

unsigned current_umask()
{
    mode_t m = umask(022);
    umask(m);
    return m;
}

void walk(const std::string &root, const std::string &rel, seen_tree &out,
          std::map<std::pair<dev_t, ino_t>, std::string> &inodes, bool as_made)
{
    DIR *d = opendir((root + "/" + rel).c_str());
    ASSERT_NE(d, nullptr) << rel;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        const std::string path = rel.empty() ? n : rel + "/" + n;
        const std::string full = root + "/" + path;
        struct stat st;
        ASSERT_EQ(lstat(full.c_str(), &st), 0) << path;
        seen_entry s{};
        // The unpacking keeps the permission bits less the umask.
        s.mode = (st.st_mode & 0777) & (as_made ? ~current_umask() : 0777u);
        s.mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t k = readlink(full.c_str(), target, sizeof target);
            s.type = 'l';
            s.link.assign(target, (size_t)std::max<ssize_t>(k, 0));
            s.mtime_ns = 0;
            s.mode = 0;
        } else if (S_ISDIR(st.st_mode)) {
            s.type = 'd';
        } else {
            s.type = 'f';
            auto key = std::make_pair(st.st_dev, st.st_ino);
            if (auto it = inodes.find(key); it != inodes.end())
                s.same_file_as = it->second;
            else
                inodes[key] = path;
            s.content = read_file(full);
        }
        out[path] = s;
        if (s.type == 'd')
            walk(root, path, out, inodes, as_made);
    }
}

seen_tree seen(const std::string &root, bool as_made)
{
    seen_tree t;
    std::map<std::pair<dev_t, ino_t>, std::string> inodes;
    walk(root, "", t, inodes, as_made);
    return t;
}

// Read-only folders of a tree are made writable again, so that the
// scratch folder can go.
void make_writable(const std::string &root)
{
    run_options o;
    o.args = {"-R", "u+w", root};
    run_program("/bin/chmod", o);
}

void set_time(const std::string &path, int64_t sec, long nsec)
{
    struct timespec t[2] = {{(time_t)sec, nsec}, {(time_t)sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A release tree with every kind of entry a tree member keeps.
void make_release(const std::string &top)
{
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    std::string deep = top;
    for (int i = 0; i < 34; i++) {
        deep += "/d" + std::to_string(i);
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    write_file(deep + "/bottom.txt", std::string("at depth 35\n"));
    std::string long_name = top + "/" + std::string(200, 'n');
    ASSERT_EQ(mkdir(long_name.c_str(), 0755), 0);
    write_file(long_name + "/" + std::string(200, 'm') + ".txt", std::string("long path\n"));
    write_file(top + "/READ ME FIRST.txt", std::string("hello\n"));
    write_file(top + "/gr\xc3\xbc\xc3\x9f" "e.txt", std::string("utf-8\n"));
    write_file(top + "/latin\xe9.txt", std::string("not utf-8\n"));
    bytes big(300000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (uint8_t)(i * 7 + i / 1000);
    write_file(top + "/data.bin", big);
    ASSERT_EQ(mkdir((top + "/bin").c_str(), 0755), 0);
    write_file(top + "/bin/run.sh", std::string("#!/bin/sh\necho run\n"), 0755);
    ASSERT_EQ(symlink("../READ ME FIRST.txt", (top + "/bin/readme").c_str()), 0);
    ASSERT_EQ(link((top + "/data.bin").c_str(), (top + "/bin/data-again.bin").c_str()), 0);
    ASSERT_EQ(mkdir((top + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/locked").c_str(), 0755), 0);
    write_file(top + "/locked/fixed.txt", std::string("read only\n"), 0444);
    for (const auto &p : {top + "/READ ME FIRST.txt", top + "/data.bin", top + "/bin/run.sh", deep + "/bottom.txt"})
        set_time(p, 1700000000, 123456789);
    ASSERT_EQ(chmod((top + "/locked").c_str(), 0555), 0);
    set_time(top + "/locked", 1600000000, 5);
}

}  // namespace

// The same tree comes back through the stub and through vrk extract, with
// both methods; and an extractor that knows only the format writes the
// member as its .TAR, which GNU tar unpacks to the same tree.
TEST(tool_tree, a_release_tree_comes_back_whole_every_way)
{
    scratch_dir src;
    make_release(src.at("myapp-2.4.1"));
    const seen_tree original = seen(src.path, true);
    for (const char *method : {"lzw", "lzma"}) {
        SCOPED_TRACE(method);
        scratch_dir out, by_stub, by_extract, by_tar;
        run_result made = run_vrk(src.path, {"sfx", "--tree", "--method", method, out.at("rel.sfx"), "myapp-2.4.1"});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "");

        run_options o;
        o.cwd = by_stub.path;
        o.args = {"!"};
        run_result s = run_program(out.at("rel.sfx"), o);
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(seen(by_stub.path, false), original);

        run_result x = run_vrk(src.path, {"extract", out.at("rel.sfx"), "-C", by_extract.path, "-y", "-q"});
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_EQ(seen(by_extract.path, false), original);

        // Without the block's signature the archive reads as the plain
        // format: the member comes out as a file, and tar takes it from there.
        bytes b = read_file(out.at("rel.sfx"));
        const size_t t = b.size() - trailer_record_size;
        const uint32_t n = get_le32(&b[t + trailer_count_offset]);
        for (uint32_t i = 0; i < n; i++)
            memset(&b[t - (n - i) * entry_extended_size + extension_offset], 0, extension_signature_size);
        write_file(out.at("plain.sfx"), b, 0755);
        o.cwd = by_tar.path;
        s = run_program(out.at("plain.sfx"), o);
        if (std::string(method) == "lzw") {
            EXPECT_EQ(s.status, 0) << s.err;
            ASSERT_TRUE(file_exists(by_tar.at("MYAPP-2.TAR")));
            run_options tar;
            tar.cwd = by_tar.path;
            tar.args = {"-xf", "MYAPP-2.TAR"};
            run_result r = run_program("/bin/tar", tar);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            unlink(by_tar.at("MYAPP-2.TAR").c_str());
            EXPECT_EQ(seen(by_tar.path, false), original);
        } else {
            EXPECT_EQ(s.status, 66) << "an LZMA member is an unknown method there";
            EXPECT_EQ(by_tar.names(), std::vector<std::string>{});
        }
        for (const scratch_dir *d : {&by_stub, &by_extract, &by_tar})
            make_writable(d->path);
    }
    make_writable(src.path);
}

// Extracting over an older copy replaces every file with a verified one
// and follows no link that stands in the way.
TEST(tool_tree, an_older_copy_is_replaced_and_a_link_on_disk_is_not_followed)
{
    scratch_dir src, into, outside;
    ASSERT_EQ(mkdir(src.at("app").c_str(), 0755), 0);
    write_file(src.at("app/config.txt"), std::string("new config\n"));
    write_file(src.at("app/notes.txt"), std::string("new notes\n"));
    ASSERT_EQ(run_vrk(src.path, {"create", "--tree", src.at("rel.vrk"), "app"}).status, 0);

    ASSERT_EQ(mkdir(into.at("app").c_str(), 0755), 0);
    write_file(into.at("app/notes.txt"), std::string("old notes\n"));
    write_file(outside.at("victim.txt"), std::string("must stay\n"));
    ASSERT_EQ(symlink(outside.at("victim.txt").c_str(), into.at("app/config.txt").c_str()), 0);

    run_result x = run_vrk(src.path, {"extract", src.at("rel.vrk"), "-C", into.path, "-y", "-q"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(text_of(read_file(into.at("app/notes.txt"))), "new notes\n");
    struct stat st;
    ASSERT_EQ(lstat(into.at("app/config.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(text_of(read_file(into.at("app/config.txt"))), "new config\n");
    EXPECT_EQ(text_of(read_file(outside.at("victim.txt"))), "must stay\n");
    for (const auto &n : names_in(into.at("app")))
        EXPECT_FALSE(is_temp_name(n)) << n;
}

// vrk list and vrk test see inside the tree; patterns reach paths in it.
TEST(tool_tree, list_test_and_patterns_see_the_paths)
{
    scratch_dir src, into;
    ASSERT_EQ(mkdir(src.at("app").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(src.at("app/docs").c_str(), 0755), 0);
    write_file(src.at("app/docs/guide.txt"), std::string("guide\n"));
    write_file(src.at("app/run.sh"), std::string("#!/bin/sh\n"), 0755);
    set_time(src.at("app/run.sh"), 1700000000, 0);
    ASSERT_EQ(run_vrk(src.path, {"create", "--tree", "rel.vrk", "app"}).status, 0);

    run_result names = run_vrk(src.path, {"list", "--names", "rel.vrk"});
    EXPECT_EQ(names.out, "app\napp/docs\napp/docs/guide.txt\napp/run.sh\n");
    run_result table = run_vrk(src.path, {"list", "rel.vrk"});
    EXPECT_NE(table.out.find("  -rwxr-xr-x         10  2023-11-14 22:13:20  app/run.sh\n"), std::string::npos)
        << table.out;
    run_result json = run_vrk(src.path, {"list", "--json", "rel.vrk"});
    EXPECT_NE(json.out.find("{\"path\": \"app/run.sh\", \"type\": \"file\", \"mode\": \"0755\", \"size\": 10"),
              std::string::npos)
        << json.out;
    run_result t = run_vrk(src.path, {"test", "rel.vrk"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, "APP.TAR       OK (a tree of 4 entries)\nAll 1 member verified.\n");

    run_result x = run_vrk(src.path, {"extract", "rel.vrk", "app/docs", "-C", into.path, "-y", "-q"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(file_exists(into.at("app/docs/guide.txt")));
    EXPECT_FALSE(file_exists(into.at("app/run.sh")));
    run_result none = run_vrk(src.path, {"extract", "rel.vrk", "nothing/here", "-C", into.path, "-y"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "vrk: rel.vrk: no member matches 'nothing/here'\n");
}

// What a tree member cannot hold is named and refused before anything is
// written, or left out with a warning under --skip-others.
TEST(tool_tree, what_cannot_go_in_is_refused_or_left_out)
{
    scratch_dir src;
    ASSERT_EQ(mkdir(src.at("app").c_str(), 0755), 0);
    write_file(src.at("app/ok.txt"), std::string("ok\n"));
    ASSERT_EQ(mkfifo(src.at("app/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/etc/passwd", src.at("app/abs").c_str()), 0);
    // The head of a Windows x86-64 program, as far as vrk reads it.
    bytes pe(512, 0);
    pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x80, pe[0x80] = 'P', pe[0x81] = 'E', pe[0x84] = 0x64, pe[0x85] = 0x86;
    memcpy(&pe[256], VRK_EXTRACTOR_MARK, sizeof VRK_EXTRACTOR_MARK - 1);  // what vrk sfx --stub looks for
    write_file(src.at("win.exe"), pe);
    // Names a Windows extractor refuses: a device (a folder, with a file
    // below it) and a trailing dot.
    ASSERT_EQ(mkdir(src.at("win").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(src.at("win/con").c_str(), 0755), 0);
    write_file(src.at("win/con/x.txt"), std::string("x\n"));
    write_file(src.at("win/b."), std::string("b\n"));
    write_file(src.at("win/ok.txt"), std::string("ok\n"));
    struct row {
        std::vector<std::string> args;
        int status;
        bool written;
        std::vector<std::string> said;   // in standard error, each
    } rows[] = {
        {{"create", "--tree", "out.vrk", "app"}, 1, false, {"vrk: app/abs: ", "vrk: app/pipe: "}},
        {{"create", "--tree", "--skip-others", "out.vrk", "app"}, 0, true,
         {"vrk: app/abs: warning: ", "vrk: app/pipe: warning: "}},
        {{"sfx", "--tree", "--dos", "OUT.EXE", "app"}, 1, false,
         {"vrk: OUT.EXE: --tree: the MS-DOS extractor keeps no folders\n"}},
        // A Windows extractor takes trees: its tree is looked at like any other.
        {{"sfx", "--tree", "--stub", "win.exe", "OUT.EXE", "app"}, 1, false, {"vrk: app/abs: ", "vrk: app/pipe: "}},
        // ... and every part of its paths by the Windows name rules, each refused part once.
        {{"sfx", "--tree", "--stub", "win.exe", "OUT.EXE", "win"}, 1, false,
         {"vrk: win/b.: cannot be a Windows file name: it ends in a dot or a blank, which Windows drops\n"
          "vrk: win/con: cannot be a Windows file name: the name of the Windows device CON\n"}},
        {{"create", "--tree", "out.vrk", "win"}, 0, true, {}},
        {{"create", "out.vrk", "."}, 1, false,
         {"vrk: ./app: a folder; an archive holds files only (--tree keeps folders, --skip-others leaves out what "
          "is no file)\n"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1] + " " + r.args[2]);
        unlink(src.at("out.vrk").c_str());
        run_result x = run_vrk(src.path, r.args);
        EXPECT_EQ(x.status, r.status) << x.err;
        EXPECT_EQ(file_exists(src.at("out.vrk")), r.written);
        EXPECT_FALSE(file_exists(src.at("OUT.EXE")));
        for (const auto &words : r.said)
            EXPECT_NE(x.err.find(words), std::string::npos) << x.err;
    }
    unlink(src.at("out.vrk").c_str());
    ASSERT_EQ(run_vrk(src.path, {"create", "--tree", "--skip-others", "out.vrk", "app"}).status, 0);
    run_result names = run_vrk(src.path, {"list", "--names", "out.vrk"});
    EXPECT_EQ(names.out, "app\napp/ok.txt\n");
}
