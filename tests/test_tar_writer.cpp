// test_tar_writer.cpp - the tree's tar stream: GNU tar and libarchive read it back as the tree, the same bytes every run, refusals
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "libarchive_reader.h"
#include "process.h"
#include "sha256.h"
#include "tar_writer.h"

namespace {

// 64 bytes, so the folder's name fits the 100-byte name field of a tar header, while the 125-byte
// file name under it does not and needs a longer form.
const std::string long_folder = "top/" + std::string(60, 'd');
const std::string long_name = long_folder + "/" + std::string(58, 'f') + "\xff\xfe";   // 125 bytes, not UTF-8
const std::string long_target = long_name.substr(4);                                     // 121 bytes, from top
const std::string non_utf8 = "top/bad\xff\xfe name";
const std::string utf8 = "top/caf\xc3\xa9";

// A fixed-seed generator, so each call gives the same bytes and two trees built from it can be
// compared. The length is not a multiple of 512: 300001 = 585 * 512 + 481, so the last block of
// the file needs 31 bytes of padding.
std::string big_content()
{
    std::string s(300001, '\0');
    uint32_t x = 12345;
    for (char &c : s) {
        // Unsigned arithmetic wraps at 2^32 by definition. The byte is taken from bits 23 to 30,
        // as the low bits of such a generator repeat after a short period.
        x = x * 1103515245 + 12345;
        c = (char)(x >> 23);
    }
    return s;
}

// Sets access and modification time alike, and a symbolic link's own time rather than its
// target's. A failed assertion here leaves just this helper, not the test that called it.
void set_time(const std::string &path, int64_t sec, long nsec)
{
    const struct timespec t[2] = {{(time_t)sec, nsec}, {(time_t)sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The tree every test starts from, under root/: nested folders, an empty
// one, an executable, a read-only file, links inside, a hard link, blanks,
// a long path, names that are UTF-8 and names that are not. Created in the
// order given (reversed makes the same tree in another directory order),
// each with its own time, some with a fraction of a second.
void make_tree(const std::string &root, bool reversed = false)
{
    struct item {
        std::string name;
        char type;   // f file, d folder, l symlink, h hard link to target
        std::string content_or_target;
        unsigned mode;
    };
    // Each folder stands before its contents, and the hard link comes last, after the file it
    // names. The reversal below relies on both.
    std::vector<item> items = {
        {"top", 'd', "", 0755},
        {"top/a.txt", 'f', "hello\n", 0644},
        {"top/run.sh", 'f', "#!/bin/sh\necho hi\n", 0755},
        {"top/read-only", 'f', "do not touch\n", 0444},
        {"top/empty", 'd', "", 0700},
        {"top/sub", 'd', "", 0755},
        {"top/sub/deep", 'd', "", 0750},
        {"top/sub/deep/x.bin", 'f', std::string("\0\1\2\3\377", 5) + std::string(3000, 'x'), 0600},
        {"top/with blanks.txt", 'f', "spaced out\n", 0644},
        {"top/sub/big", 'f', big_content(), 0644},   // many blocks of reading and writing
        {long_folder, 'd', "", 0755},
        {long_name, 'f', "long\n", 0644},
        {non_utf8, 'f', "latin-1\n", 0644},
        {utf8, 'f', "utf-8\n", 0644},
        {"top/link", 'l', "sub/deep/x.bin", 0},
        {"top/sub/up", 'l', "../a.txt", 0},
        {"top/long link", 'l', long_target, 0},
        {"top/before 1970", 'f', "old\n", 0644},
        {"top/hard", 'h', "top/a.txt", 0},
    };
    if (reversed) {
        // Folders must exist before their contents: reverse within each
        // kind, files and links after all folders.
        std::stable_partition(items.begin(), items.end(), [](const item &i) { return i.type == 'd'; });
        // The partition is stable, so parents still come before their subfolders. The range to
        // reverse ends at the hard link, which therefore stays last and finds top/a.txt already
        // made.
        auto folders_end = std::find_if(items.begin(), items.end(), [](const item &i) { return i.type != 'd'; });
        auto hard = std::find_if(items.begin(), items.end(), [](const item &i) { return i.type == 'h'; });
        std::reverse(folders_end, hard);
    }
    int64_t t = 1600000000;
    for (const item &i : items) {
        const std::string p = root + "/" + i.name;
        // Folders start as 0700 and files as 0600, whatever their final mode, so that nothing
        // stands in the way of filling them. The final modes follow in the second loop.
        switch (i.type) {
        case 'd': ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p; break;
        case 'f': write_file(p, i.content_or_target, 0600); break;
        case 'l': ASSERT_EQ(symlink(i.content_or_target.c_str(), p.c_str()), 0) << p; break;
        case 'h': ASSERT_EQ(link((root + "/" + i.content_or_target).c_str(), p.c_str()), 0) << p; break;
        }
    }
    // Modes and times once everything is in place (adding an entry to a
    // folder changes its time).
    std::sort(items.begin(), items.end(), [](const item &a, const item &b) { return a.name > b.name; });
    // The sort makes each name's time depend on its place among the names and not on the order of
    // creation, so a reversed tree gets the very same times as a plain one.
    for (const item &i : items) {
        const std::string p = root + "/" + i.name;
        if (i.type == 'd' || i.type == 'f') {
            ASSERT_EQ(chmod(p.c_str(), i.mode), 0) << p;
        }
        // The fraction comes from the length of the name: top/a.txt has 9 bytes, a multiple of 3,
        // and gets none; top/run.sh has 10, and 10 % 7 = 3 gives 370370367 ns. The largest, 6 *
        // 123456789 = 740740734, stays below a second. The hard link is passed over because it
        // shares its inode with top/a.txt, which has its own turn.
        if (i.name == "top/before 1970")
            set_time(p, -2, 500000000);   // 1.5 s before 1970: stored as -2
        else if (i.type != 'h')
            set_time(p, t, i.name.size() % 3 == 0 ? 0 : 123456789L * (long)(i.name.size() % 7));
        t += 1000;
    }
}

// One run of planning and writing. If the plan is refused, nothing is written: the stream stays
// empty and the result keeps its defaults, so tests check plan.ok or result.ok before they trust
// the bytes.
struct written {
    tree_plan plan;
    tar_write_result result;
    bytes stream;
};

written write_tree(const std::vector<std::string> &inputs, const tree_options &o)
{
    written w;
    w.plan = plan_tree(inputs, o);
    if (!w.plan.ok)
        return w;
    FILE *f = tmpfile();
    // The writer works on the bare descriptor, beneath stdio. Nothing has been buffered in f, so
    // rewinding it is enough to read the stream from its start.
    w.result = write_tree_tar(w.plan, fileno(f));
    rewind(f);
    // An int, not a char: the stream holds 0xff bytes, which must stay distinct from EOF.
    int c;
    while ((c = fgetc(f)) != EOF)
        w.stream.push_back((uint8_t)c);
    fclose(f);
    return w;
}

// Gives the SHA-256 as lower-case hex, two digits a byte. The libarchive test compares this text
// directly with the stored attribute, so the case and the leading zeros matter.
std::string digest_of(const std::string &path)
{
    const bytes b = read_file(path);
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, b.data(), b.size());
    uint8_t d[sha256_digest_size];
    sha256_final(&s, d);
    std::string hex;
    for (uint8_t x : d) {
        char two[3];
        snprintf(two, sizeof two, "%02x", x);
        hex += two;
    }
    return hex;
}

// What a tree holds, by name: type, permission bits, times, content or
// target, and which names share a file.
std::map<std::string, std::string> describe(const std::string &root, const std::string &name = "")
{
    std::map<std::string, std::string> out;
    // Keyed by inode number alone, which is enough while the whole tree lies on one file system.
    std::map<ino_t, std::string> first_of;
    // Held in a std::function so that the lambda can call itself by name. Names are kept relative
    // to root, which lets the maps of two trees in different places compare equal.
    std::function<void(const std::string &)> walk = [&](const std::string &n) {
        const std::string p = root + "/" + n;
        struct stat st;
        lstat(p.c_str(), &st);
        std::string d;
        if (S_ISLNK(st.st_mode)) {
            // readlink does not end the string with a NUL; the zeroed buffer and the byte held
            // back do.
            char target[256] = {};
            readlink(p.c_str(), target, sizeof target - 1);
            d = std::string("link ") + target;   // symlinks' own times are not compared
        } else {
            d = (S_ISDIR(st.st_mode) ? "folder " : "file ") + std::to_string(st.st_mode & 07777) + " " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISREG(st.st_mode)) {
                d += " " + digest_of(p);
                // The first name met for an inode is kept, and later names refer to it. A hard
                // link unpacked as a separate copy would lack the "same as" part and so show up as
                // a difference.
                auto [it, fresh] = first_of.try_emplace(st.st_ino, n);
                if (!fresh)
                    d += " same as " + it->second;
            }
        }
        // The root itself is walked but not recorded, as its own mode and time are no part of the
        // tree.
        if (!n.empty())
            out[n] = d;
        // The mode is from lstat, so a symbolic link to a folder is not entered and cannot lead
        // the walk in a circle.
        if (S_ISDIR(st.st_mode))
            for (const std::string &c : names_in(p))
                walk(n.empty() ? c : n + "/" + c);
    };
    walk(name);
    return out;
}

// The C locale keeps the messages in English and makes the listing print bytes outside ASCII as
// octal escapes, which the check for \377\376 relies on.
run_result gnu_tar(const std::vector<std::string> &args)
{
    run_options o;
    o.args = args;
    o.env = {"LC_ALL=C"};
    return run_program("/usr/bin/tar", o);
}

// ---------------------------------------------------------------- the tree comes back
TEST(tar_writer, gnu_tar_unpacks_the_same_tree_silently)
{
    scratch_dir source, out;
    make_tree(source.path);
    // GNU tar warns of every time before 1970 ("implausibly old").
    ASSERT_EQ(unlink(source.at("top/before 1970").c_str()), 0);
    // Removing the file gave top a new time. That does no harm: the plan and the later description
    // of the source are both made after it.
    tree_options o;
    o.base_folder = source.path;
    const written w = write_tree({"top"}, o);
    ASSERT_TRUE(w.plan.ok);
    ASSERT_TRUE(w.result.ok) << (w.result.problems.empty() ? "" : w.result.problems[0].reason);
    EXPECT_EQ(w.result.size, w.stream.size());
    EXPECT_EQ(w.plan.archive_size, w.stream.size()) << "the planned size is exact";
    EXPECT_EQ(w.stream.size() % 512, 0u);

    const std::string file = out.at("tree.tar");
    write_file(file, w.stream);
    ASSERT_EQ(mkdir(out.at("x").c_str(), 0755), 0);
    const run_result x = gnu_tar({"-xf", file, "-C", out.at("x")});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.err, "") << "GNU tar takes every record silently";
    // Covers names, modes, times to the nanosecond, contents, link targets and shared inodes in
    // one comparison.
    EXPECT_EQ(describe(out.at("x")), describe(source.path));

    const run_result t = gnu_tar({"-tvf", file});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.err, "");
    // With no owner names stored, tar lists the numeric ids, both zero.
    EXPECT_NE(t.out.find("0/0"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("top/hard link to top/a.txt"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("top/link -> sub/deep/x.bin"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("drwx------ 0/0               0 "), std::string::npos) << "the empty folder\n" << t.out;
    EXPECT_NE(t.out.find(long_folder + "/" + std::string(58, 'f') + "\\377\\376"), std::string::npos) << t.out;
    // Matches just the first 60 bytes of the target, which need no escaping.
    EXPECT_NE(t.out.find("top/long link -> " + std::string(60, 'd')), std::string::npos) << t.out;
}

TEST(tar_writer, libarchive_reads_entries_modes_owners_and_digests)
{
    scratch_dir source;
    make_tree(source.path);
    tree_options o;
    o.base_folder = source.path;
    // Spelled with "./" and a trailing slash on purpose: the names expected below have neither the
    // prefix nor a doubled slash.
    const written w = write_tree({"./top/"}, o);
    ASSERT_TRUE(w.result.ok);

    const libarchive_listing listing = read_with_libarchive(w.stream);
    EXPECT_TRUE(listing.ended_cleanly) << listing.error;
    std::vector<std::string> names;
    for (const libarchive_entry &e : listing.entries) {
        const std::string &name = e.name;
        names.push_back(name);
        // A path or linkpath record that is not UTF-8 is read with a
        // warning (the bytes are right); GNU tar reads it silently, and
        // would warn of hdrcharset=BINARY on each instead.
        EXPECT_EQ(e.warned, name == long_name || name == "top/long link") << name;
        // Folder entries end in a slash in the archive. It is cut off to get the path on disk,
        // while the messages and the list of names keep the archive's spelling.
        std::string clean = name;
        if (!clean.empty() && clean.back() == '/')
            clean.pop_back();
        const std::string p = source.at(clean);
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << name;
        EXPECT_EQ(e.uid, 0) << name;
        EXPECT_EQ(e.gid, 0) << name;
        EXPECT_EQ(e.uname, "") << name;
        EXPECT_EQ(e.gname, "") << name;
        EXPECT_FALSE(e.atime_set) << name;
        EXPECT_FALSE(e.ctime_set) << name;
        // The file's time is -2 s plus half a second, that is 1.5 s before 1970. It comes back as
        // -2 with no fraction: rounded down to the whole second, not towards zero.
        if (name == "top/before 1970") {
            EXPECT_EQ(std::make_pair(e.mtime, e.mtime_nsec), std::make_pair((int64_t)-2, 0L));
        } else if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(e.perm, st.st_mode & 0777) << name;
            EXPECT_EQ(e.mtime, st.st_mtim.tv_sec) << name;
            EXPECT_EQ(e.mtime_nsec, st.st_mtim.tv_nsec) << name;
        } else {
            char target[256] = {};
            ASSERT_GT(readlink(p.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(e.symlink, target) << name;
        }
        // The digest record, on regular files only (a hard link's entry
        // is not one).
        if (name == "top/hard") {
            EXPECT_EQ(e.hardlink, "top/a.txt");
            EXPECT_TRUE(e.xattrs.empty());
        } else if (S_ISREG(st.st_mode)) {
            // Compares the whole map, so any further attribute on the entry would fail as well as
            // a wrong digest.
            EXPECT_EQ(e.xattrs, (std::map<std::string, std::string>{{"user.vrk.sha256", digest_of(p)}})) << name;
            EXPECT_EQ(e.size, st.st_size) << name;
        } else {
            EXPECT_TRUE(e.xattrs.empty()) << name;
        }
    }

    // One entry for each of the 19 items in make_tree. As top/a.txt sorts before top/hard, it
    // carries the content and the later name becomes the link.
    const std::vector<std::string> want = {
        "top/", "top/a.txt", "top/bad\xff\xfe name", "top/before 1970", "top/caf\xc3\xa9", long_folder + "/",
        long_name, "top/empty/", "top/hard", "top/link", "top/long link", "top/read-only", "top/run.sh",
        "top/sub/", "top/sub/big", "top/sub/deep/", "top/sub/deep/x.bin", "top/sub/up", "top/with blanks.txt"};
    EXPECT_EQ(names, want) << "byte-wise order, each folder before its contents";
}

// ---------------------------------------------------------------- the same bytes every time
TEST(tar_writer, the_same_tree_gives_the_same_bytes)
{
    scratch_dir one, two;
    make_tree(one.path);
    make_tree(two.path, true);   // other directory order, other inodes, other ctimes
    tree_options o;
    o.base_folder = one.path;
    const written first = write_tree({"top"}, o);
    const written again = write_tree({"top"}, o);
    o.base_folder = two.path;
    const written elsewhere = write_tree({"top"}, o);
    ASSERT_TRUE(first.result.ok && again.result.ok && elsewhere.result.ok);
    EXPECT_EQ(first.stream, again.stream);
    EXPECT_EQ(first.stream, elsewhere.stream);

    // The same tree named in other ways.
    const std::vector<std::vector<std::string>> spellings = {
        {"./top/"}, {"top//", "top/sub"}, {"top", "top"}, {".//top/./"}};
    // An input given twice, or one lying inside another, must add no second entry: {"top//",
    // "top/sub"} gives the same stream as top alone. The base folder is still the second tree's.
    for (const auto &inputs : spellings)
        EXPECT_EQ(write_tree(inputs, o).stream, first.stream) << inputs[0];

    // "." is the base folder's contents: the same entries here.
    EXPECT_EQ(write_tree({"."}, o).stream, first.stream);
}

TEST(tar_writer, source_date_epoch_clamps_times)
{
    scratch_dir source;
    make_tree(source.path);
    set_time(source.at("top/a.txt"), 1500000000, 250000000);     // older: kept
    set_time(source.at("top/run.sh"), 1700000000, 999999999);    // newer: clamped, no fraction
    tree_options o;
    o.base_folder = source.path;

    // Without the variable the call succeeds and leaves clamping off; with a bad value it fails
    // and names the variable as the path of the problem.
    ASSERT_EQ(unsetenv("SOURCE_DATE_EPOCH"), 0);
    tree_problem p;
    EXPECT_TRUE(source_date_epoch(o, &p));
    EXPECT_FALSE(o.clamp_mtime);
    // "-5" and " 7" are forms that strtoll would accept, so plain digits are all that may pass.
    for (const char *bad : {"soon", "-5", "12x", " 7"}) {
        setenv("SOURCE_DATE_EPOCH", bad, 1);
        EXPECT_FALSE(source_date_epoch(o, &p)) << bad;
        EXPECT_EQ(p.path, "SOURCE_DATE_EPOCH");
    }
    setenv("SOURCE_DATE_EPOCH", "1650000000", 1);
    ASSERT_TRUE(source_date_epoch(o, &p));
    // The environment belongs to the whole process, so the value is removed before anything else
    // runs. The options already hold the parsed number.
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_TRUE(o.clamp_mtime);
    EXPECT_EQ(o.mtime_clamp, 1650000000);

    const tree_plan plan = plan_tree({"top"}, o);
    ASSERT_TRUE(plan.ok);
    for (const planned_entry &e : plan.entries) {
        EXPECT_LE(e.mtime, 1650000000) << e.name;
        if (e.name == "top/a.txt") {
            // A time at or below the limit passes through whole, with its fraction of 250000000
            // ns.
            EXPECT_EQ(std::make_pair(e.mtime, e.mtime_nsec), std::make_pair((int64_t)1500000000, 250000000u));
        }
        if (e.name == "top/run.sh") {
            // 1700000000.999999999 becomes exactly 1650000000. Keeping the fraction would put the
            // entry after the limit.
            EXPECT_EQ(std::make_pair(e.mtime, e.mtime_nsec), std::make_pair((int64_t)1650000000, 0u));
        }
    }
    // Clamping all of them makes the stream independent of the times.
    o.mtime_clamp = 1000;
    const written one = write_tree({"top"}, o);
    // The new time differs from the old one but is still above 1000, so both are stored as 1000.
    set_time(source.at("top/a.txt"), 1234567890, 0);
    EXPECT_EQ(write_tree({"top"}, o).stream, one.stream);
}

// ---------------------------------------------------------------- what a tree cannot hold
TEST(tar_writer, inputs_outside_the_base_are_refused)
{
    scratch_dir source;
    make_tree(source.path);
    tree_options o;
    o.base_folder = source.path;
    o.skip_others = true;   // never a reason to take these
    // Each is planned next to a good input, so the single problem expected must be the bad one,
    // reported just as it was typed. "top/../top" is refused although it leads back into the base
    // folder.
    for (const std::string input : {"/etc", "../x", "top/../top", "top/sub/..", ""}) {
        const tree_plan plan = plan_tree({"top/a.txt", input}, o);
        EXPECT_FALSE(plan.ok) << input;
        ASSERT_EQ(plan.problems.size(), 1u) << input;
        EXPECT_EQ(plan.problems[0].path, input);
        EXPECT_FALSE(plan.problems[0].left_out);
    }
    // skip_others is still on here: an input that does not exist fails the plan all the same.
    const tree_plan missing = plan_tree({"top/nothing"}, o);
    EXPECT_FALSE(missing.ok);
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_EQ(missing.problems[0].path, "top/nothing");
    EXPECT_EQ(missing.problems[0].reason, "No such file or directory");
}

TEST(tar_writer, special_files_and_links_leaving_the_tree_are_refused_or_left_out)
{
    scratch_dir source;
    make_tree(source.path);
    ASSERT_EQ(mkfifo(source.at("top/fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = source.at("top/sub/sock");
    // The path must leave room for the terminating NUL that strcpy adds, hence strictly less.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock_path.c_str());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof addr), 0);
    // Targets count from the folder that holds the link. From top/sub, "../../../outside" climbs
    // to top, to the root and then out of it, while "../../beside" stops at the root and stays
    // inside. "sub/../../x" would also end at the root when read as text, but if sub were itself a
    // link, the ".." after it would lead elsewhere.
    struct {
        std::string target, name;
    } links[] = {
        {"/etc/passwd", "top/absolute"},
        {"../../../outside", "top/sub/escape"},
        {"../../../../outside", "top/sub/deep/escape"},
        {"../../beside", "top/sub/beside"},   // beside top, still under the archive's root: taken
        {"sub/../../x", "top/through"},
        {"a\nb", "top/control"},
    };
    for (const auto &l : links)
        ASSERT_EQ(symlink(l.target.c_str(), source.at(l.name).c_str()), 0);
    write_file(source.at("top/sub/line\nbreak"), std::string("x"));
    // Eight refusals; top/sub/beside is missing from the list because it is accepted.
    const std::map<std::string, std::string> want = {
        {"top/fifo", "a FIFO cannot be stored in a tree"},
        {"top/sub/sock", "a socket cannot be stored in a tree"},
        {"top/absolute", "the symbolic link points to an absolute path"},
        {"top/sub/escape", "the symbolic link points outside the tree"},
        {"top/sub/deep/escape", "the symbolic link points outside the tree"},
        {"top/through", "the symbolic link's target has \"..\" after a name"},
        {"top/control", "the symbolic link's target has a control character in it"},
        {"top/sub/line\nbreak", "the name has a control character in it"},
    };

    tree_options o;
    o.base_folder = source.path;
    // Planning does not stop at the first problem: all eight are expected from this one call.
    tree_plan refused = plan_tree({"top"}, o);
    EXPECT_FALSE(refused.ok);
    std::map<std::string, std::string> got;
    for (const tree_problem &p : refused.problems) {
        got[p.path] = p.reason;
        EXPECT_FALSE(p.left_out);
    }
    EXPECT_EQ(got, want);

    // The same problems are reported again, now marked as left out, and they no longer make the
    // plan fail.
    o.skip_others = true;
    const written skipped = write_tree({"top"}, o);
    EXPECT_TRUE(skipped.plan.ok);
    EXPECT_EQ(skipped.plan.problems.size(), want.size());
    for (const tree_problem &p : skipped.plan.problems)
        EXPECT_TRUE(p.left_out) << p.path;
    ASSERT_TRUE(skipped.result.ok);
    // What is left is the tree without them: the same stream as a fresh
    // copy of it with the one link that was taken. The folders that held
    // them changed times when they were added: the same in both.
    scratch_dir clean;
    make_tree(clean.path);
    ASSERT_EQ(symlink("../../beside", clean.at("top/sub/beside").c_str()), 0);
    // Both trees get equal times for the three folders that gained entries and for the accepted
    // link, which otherwise carries the moment it was made.
    for (const std::string &root : {source.path, clean.path}) {
        for (const char *folder : {"top", "top/sub", "top/sub/deep"})
            set_time(root + "/" + folder, 0, 0);
        set_time(root + "/top/sub/beside", 5, 0);
    }
    // Written anew, since the earlier stream holds the folder times from before they were set.
    const written skipped_again = write_tree({"top"}, o);
    o.base_folder = clean.path;
    // The clean tree has to pass without leaving anything out, so the comparison cannot hide a
    // skipped entry.
    o.skip_others = false;
    EXPECT_EQ(skipped_again.stream, write_tree({"top"}, o).stream);
    close(sock);

    // A device, named directly.
    tree_options dev;
    dev.base_folder = "/dev";
    const tree_plan null_device = plan_tree({"null"}, dev);
    EXPECT_FALSE(null_device.ok);
    ASSERT_EQ(null_device.problems.size(), 1u);
    EXPECT_EQ(null_device.problems[0].path, "null");
    EXPECT_EQ(null_device.problems[0].reason, "a character device cannot be stored in a tree");
}

// Names longer than the extractor holds (a link target cannot be: Linux
// keeps them below 4096 bytes). The folders are made and removed through
// handles, as their paths are longer than the system takes.
TEST(tar_writer, names_longer_than_4096_bytes_are_refused)
{
    scratch_dir source;
    const std::string part(100, 'd');
    ASSERT_EQ(mkdir(source.at("top").c_str(), 0755), 0);
    // folders[0] is top, and each later handle is the child of the one before. Every call then
    // passes a name of 100 bytes, however deep the folder lies.
    std::vector<int> folders = {open(source.at("top").c_str(), O_RDONLY | O_DIRECTORY)};
    std::string name = "top";
    // Each level adds a slash and 100 bytes to the 3 of "top". Level 40 reaches 3 + 40 * 101 =
    // 4043 bytes and still fits; level 41 reaches 4144 and does not.
    for (int i = 0; i < 41; i++) {
        ASSERT_EQ(mkdirat(folders.back(), part.c_str(), 0755), 0);
        folders.push_back(openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
        name += "/" + part;
    }
    tree_options o;
    o.base_folder = source.path;
    const tree_plan plan = plan_tree({"top"}, o);
    EXPECT_FALSE(plan.ok);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].path, name) << "the first one too long, 4144 bytes";
    EXPECT_EQ(plan.problems[0].reason, "the name is longer than 4096 bytes");
    // Top and the 40 levels that fit stay in the plan even though it is refused, and the last of
    // them is one level, 101 bytes, shorter than the refused name.
    EXPECT_EQ(plan.entries.size(), 41u);
    EXPECT_EQ(plan.entries.back().name.size(), name.size() - 101);
    // Deepest first, as a folder must be empty to be removed, and each through its parent's
    // handle. Top stays behind, its path short enough for ordinary calls.
    for (size_t i = folders.size() - 1; i > 0; i--) {
        close(folders[i]);
        ASSERT_EQ(unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR), 0);
    }
    close(folders[0]);
}

TEST(tar_writer, the_archive_being_written_is_left_out)
{
    scratch_dir source;
    make_tree(source.path);
    struct stat st;
    ASSERT_EQ(stat(source.at("top/run.sh").c_str(), &st), 0);
    tree_options o;
    o.base_folder = source.path;
    // The file is known by device and inode, not by name, so it is recognised under whatever path
    // the walk meets it.
    o.excluded_files = {{st.st_dev, st.st_ino}};
    const tree_plan plan = plan_tree({"top"}, o);
    // Leaving out an excluded file is reported but is no failure, even without skip_others.
    EXPECT_TRUE(plan.ok);
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].path, "top/run.sh");
    EXPECT_TRUE(plan.problems[0].left_out);
    for (const planned_entry &e : plan.entries)
        EXPECT_NE(e.name, "top/run.sh");
}

TEST(tar_writer, a_file_that_changed_after_planning_fails_naming_it)
{
    scratch_dir source;
    make_tree(source.path);
    tree_options o;
    o.base_folder = source.path;
    struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"grown", [&] { write_file(source.at("top/run.sh"), std::string("#!/bin/sh\necho hi there\n")); }},
        {"shrunk", [&] { write_file(source.at("top/run.sh"), std::string("#")); }},
        {"replaced", [&] {
             // The new content has the same 18 bytes in length as the old, so the size cannot give
             // the change away. The file is prepared outside top and moved over the planned one,
             // which also gives the name another inode.
             write_file(source.at("other"), std::string("#!/bin/sh\necho ho\n"));
             ASSERT_EQ(rename(source.at("other").c_str(), source.at("top/run.sh").c_str()), 0);
         }},
        {"gone", [&] { ASSERT_EQ(unlink(source.at("top/run.sh").c_str()), 0); }},
    };
    for (const auto &c : cases) {
        // Puts the file back for each round, since the round before left it altered, replaced or
        // gone. The plan is then made afresh, and the change falls between planning and writing.
        write_file(source.at("top/run.sh"), std::string("#!/bin/sh\necho hi\n"), 0755);
        const tree_plan plan = plan_tree({"top"}, o);
        ASSERT_TRUE(plan.ok);
        c.change();
        FILE *f = tmpfile();
        const tar_write_result r = write_tree_tar(plan, fileno(f));
        fclose(f);
        EXPECT_FALSE(r.ok) << c.what;
        // Exactly one problem, for the changed file: the other entries are not blamed.
        ASSERT_EQ(r.problems.size(), 1u) << c.what;
        EXPECT_EQ(r.problems[0].path, "top/run.sh") << c.what;
        EXPECT_FALSE(r.problems[0].reason.empty()) << c.what;
    }
}

TEST(tar_writer, a_write_error_is_the_output_s)
{
    scratch_dir source;
    make_tree(source.path);
    tree_options o;
    o.base_folder = source.path;
    const tree_plan plan = plan_tree({"top"}, o);
    // Opening /dev/full succeeds, but each write to it fails with ENOSPC, so the error arises in
    // the writer and not before it.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const tar_write_result r = write_tree_tar(plan, fd);
    close(fd);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.problems.size(), 1u);
    // An empty path tells a failure of the output apart from one of an entry, which carries the
    // entry's name.
    EXPECT_EQ(r.problems[0].path, "");
    EXPECT_EQ(r.problems[0].reason, "cannot write: No space left on device");
}

}  // namespace
