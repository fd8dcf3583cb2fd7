// test_tree.cpp - tree members: the pax tar walker and the unpacker, round trips and hostile trees
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base.h"
#include "driver.h"
#include "driver_harness.h"
#include "platform_test.h"
#include "sha256.h"
#include "tree_reader.h"
#include "tree_unpack.h"

namespace {

// ---------------------------------------------------------------- a test-only tar writer

std::string octal(uint64_t v, size_t width)
{
    // Gives width - 1 digits with leading zeros and leaves the last byte of the field to the
    // caller: octal(0644, 8) is "0000644". The digits are filled in from the right, and bits that
    // do not fit are dropped from the top.
    std::string s(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; v >>= 3)
        s[i] = (char)('0' + (v & 7));
    return s;
}

// Makes one pax record, "length key=value" and a newline, where the length covers the whole
// record. The value may hold NUL bytes, since sizes and not terminators are used.
std::string pax_record(const std::string &key, const std::string &value)
{
    // The length counts its own digits.
    size_t body = key.size() + value.size() + 3;
    // body counts the blank, the '=' and the newline as the 3. For mtime and 1700000000.25 it is 5
    // + 13 + 3 = 21: 22 does not fit, as two digits make 23, and 23 does. At a change of digits
    // the search skips more: a body of 98 tries 99 and 100 and ends at 101.
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length)
        length++;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Gives the 64 lowercase digits that the hash record must have. BrokenStreams shows that uppercase
// ones are refused.
std::string sha256_hex(const bytes &b)
{
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, b.data(), b.size());
    uint8_t d[32];
    sha256_final(&s, d);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t x : d) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

// Collects a tar stream in out, in the order of the calls. An extended header must come right
// before the header it speaks of, and content right after its header. entry() keeps that order,
// while tests that need a broken stream call header() and pax() themselves, and end() comes last.
struct tar_builder {
    // Each method leaves the length a multiple of 512, the tar block size, so the next header
    // starts on a block.
    bytes out;

    // One ustar header block; tweak may change it before the checksum
    // (fix_checksum false: after it).
    void header(const std::string &name, char type, uint64_t size, unsigned mode = 0644,
                int64_t mtime = 1700000000, const std::string &link = "",
                const std::function<void(uint8_t *)> &tweak = nullptr, bool fix_checksum = true)
    {
        // Zeroed first, so that fields not filled in below are NUL, and so are the bytes behind
        // the digits, where the copies leave out the last byte of a field.
        uint8_t h[512] = {};
        // A name of 100 bytes or more fills the field without a terminator, and the rest of it is
        // cut off. entry() gives the whole path in a pax record for names past 100 bytes.
        memcpy(h, name.data(), std::min<size_t>(name.size(), 100));                         // name
        memcpy(h + 100, octal(mode, 8).data(), 7);                                          // mode
        memcpy(h + 108, octal(1000, 8).data(), 7);                                          // uid
        memcpy(h + 116, octal(1000, 8).data(), 7);                                          // gid
        memcpy(h + 124, octal(size, 12).data(), 11);                                        // size
        memcpy(h + 136, octal((uint64_t)mtime, 12).data(), 11);                             // mtime
        h[156] = (uint8_t)type;                                                             // typeflag
        memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));                  // linkname
        // The literal is written in two parts because "\0" followed directly by "00" would be read
        // as one octal escape, and the version digits would be lost.
        memcpy(h + 257, "ustar\0" "00", 8);                                                 // magic, version
        // A change made here is covered by the checksum, so the reader gets past that check and
        // meets the field under test.
        if (tweak && fix_checksum)
            tweak(h);
        // The tar checksum is the sum of the header's bytes with its own field counted as eight
        // blanks, so the blanks must be in place before the loop.
        memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h)
            sum += b;
        // Six digits are enough, as 512 * 255 = 130560 is 377000 in octal. A NUL follows them, and
        // the last blank from the memset stays as the eighth byte.
        memcpy(h + 148, octal(sum, 7).data(), 6);                                           // chksum
        h[154] = 0;
        // A change made here leaves the sum of the unchanged header in place, which gives a header
        // with a wrong checksum.
        if (tweak && !fix_checksum)
            tweak(h);
        out.insert(out.end(), h, h + 512);
    }
    void content(const bytes &b)
    {
        out.insert(out.end(), b.begin(), b.end());
        // Fills the last block with zeros: 517 bytes become (517 + 511) / 512 = 2 blocks, so 1024.
        // Empty content adds no block at all.
        out.resize((out.size() + 511) / 512 * 512);
    }
    void pax(const std::string &records)
    {
        // The records are the content of an entry of type x, whose size is their exact length
        // without the padding.
        header("PaxHeaders/x", 'x', records.size());
        content(to_bytes(records));
    }
    // An entry with its extended header: path (when long), mtime with a
    // fraction, the hash of a file's content.
    void entry(const std::string &name, char type, const bytes &data, unsigned mode, const std::string &link = "",
               bool hash = true, const std::string &mtime = "1700000000.25")
    {
        // The header written below has whole seconds, 1700000000, whatever mtime says, so a test
        // that sees the fraction or another time knows that the record was used in place of the
        // header's field.
        std::string records = pax_record("mtime", mtime);
        if (name.size() > 100)
            records += pax_record("path", name);
        if (link.size() > 100)
            records += pax_record("linkpath", link);
        // The hash record goes with regular files alone. Tests that want a wrong hash write the
        // record with pax() instead.
        if (type == '0' && hash)
            records += pax_record(tree_hash_keyword, sha256_hex(data));
        pax(records);
        header(name, type, data.size(), mode, 1700000000, link);
        content(data);
    }
    void file(const std::string &name, const std::string &text, unsigned mode = 0644, bool hash = true)
    {
        entry(name, '0', to_bytes(text), mode, "", hash);
    }
    // Adds the slash that tar puts behind a folder's name. The unpacked and listed paths in the
    // tests are without it.
    void folder(const std::string &name, unsigned mode = 0755) { entry(name + "/", '5', {}, mode); }
    void symlink(const std::string &name, const std::string &target) { entry(name, '2', {}, 0777, target); }
    // The mode 0644 is the link entry's own, whatever the mode of the file it names.
    // HardLinksBecomeCopiesWhereLinksAreRefused depends on the difference.
    void hard_link(const std::string &name, const std::string &target) { entry(name, '1', {}, 0644, target); }
    // Two blocks of zeros mark the end of a tar stream. One of them is not enough, as the case
    // "one end block" shows.
    void end() { out.resize(out.size() + 1024); }
};

// ---------------------------------------------------------------- running the unpacker

// Writes the stream to "tree.tar" in dir's parent-free scratch folder and
// unpacks it in a child into dir/out (made first), answering input to the
// corrupted-file question; the status is the tallies' exit status.
run_result unpack(const scratch_dir &dir, const bytes &tar, const std::string &input = "", bool quiet = false,
                  const std::function<void()> &in_child = nullptr)
{
    write_file(dir.at("tree.tar"), tar);
    // Fails harmlessly when a test has already made the folder to put old files into it.
    mkdir(dir.at("out").c_str(), 0755);
    return run_in_child(
        [&] {
            // Notices go to standard output and errors to standard error, which is why the tests
            // look for refused entries in r.out and for a broken stream or a full disk in r.err.
            error_stream = pl_stderr();
            info_stream = pl_stdout();
            progress_stream = pl_stdout();
            null_stream = pl_open_null();
            if (quiet)
                error_stream = info_stream = progress_stream = null_stream;
            // Runs after the streams are open and before the unpacker starts, and in the child, so
            // that a file-size limit or a system call filter set here does not reach the test
            // program.
            if (in_child)
                in_child();
            pl_handle h = pl_open_read("tree.tar");
            int root = open("out", O_RDONLY | O_DIRECTORY);
            tree_unpack(h, (uint32_t)tar.size(), root, "TREE.TAR");
            // _exit ends the child at once, without the exit handlers and destructors that belong
            // to the test program it was started from.
            _exit(exit_status_from_tallies(error_tally, warning_tally));
        },
        dir.path, input);
}

// What a folder holds, recursively: path -> a description of type, mode,
// content or target. Temporary files would show up here too.
void describe(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out)
{
    // A folder that cannot be opened adds nothing to the map, so it looks like an empty one.
    DIR *d = opendir((root + "/" + rel).c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string p = rel.empty() ? n : rel + "/" + n;
        std::string full = root + "/" + p;
        struct stat st;
        // lstat and not stat, so a symbolic link is described itself. With stat, a link to a
        // folder would be descended, and one like "self" to "." would lead back into its own
        // folder.
        lstat(full.c_str(), &st);
        char mode[8];
        // The mask 07777 takes in the set-id and sticky bits, so a bit that the unpacker should
        // have dropped shows up as a difference.
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            out[p] = std::string("folder ") + mode;
            // A folder that keeps even its owner out is described empty.
            if (st.st_mode & 0100)
                describe(root, p, out);
        } else if (S_ISLNK(st.st_mode)) {
            char t[4096];
            ssize_t k = readlink(full.c_str(), t, sizeof t);
            // readlink writes no terminator, so the length it returns bounds the string. A failure
            // gives an empty target.
            out[p] = "link -> " + std::string(t, k > 0 ? (size_t)k : 0);
        } else {
            // A file that its owner may not read is described with its mode and no content.
            bytes b = (st.st_mode & 0400) ? read_file(full) : bytes();
            out[p] = std::string("file ") + mode + " " + std::string(b.begin(), b.end());
        }
    }
    closedir(d);
}

// The map is sorted by path, so two trees compare equal whatever order readdir gives their names
// in.
std::map<std::string, std::string> tree_of(const std::string &root)
{
    std::map<std::string, std::string> m;
    describe(root, "", m);
    return m;
}

// The process's umask, which the unpacked modes are less of.
unsigned current_umask()
{
    // The umask can be read by setting it alone, so it is 022 for a moment and then put back. No
    // other thread may be creating files in between.
    mode_t m = umask(022);
    umask(m);
    return (unsigned)m;
}

std::string mode_str(unsigned mode)
{
    // Under a umask of 022 this makes 0777 into "0755" and leaves 0644 as it is. The mask 0777
    // drops set-id bits, which the unpacked files are not expected to have.
    char s[8];
    snprintf(s, sizeof s, "%04o", mode & ~current_umask() & 0777);
    return s;
}

const std::string unsafe_prefix = "ERROR: Unsafe file name \"";
std::string unsafe(const std::string &name) { return unsafe_prefix + name + "\" ... Skipping\n"; }
std::string cannot_create(const std::string &name) { return "ERROR: Can't create " + name + " ... Skipping\n"; }
// TREE.TAR is the member name that unpack() hands to tree_unpack, so these messages match runs
// under that name alone.
std::string broken(const std::string &reason) { return "ERROR: File TREE.TAR corrupted, " + reason + "\n"; }

}  // namespace

namespace {

using tree_map = std::map<std::string, std::string>;

// Must keep the form that describe() writes, as the two strings are compared whole.
std::string file_desc(unsigned mode, const std::string &text) { return "file " + mode_str(mode) + " " + text; }
std::string folder_desc(unsigned mode) { return "folder " + mode_str(mode); }

// ---------------------------------------------------------------- round trips

struct round_trip_case {
    // build gets an empty builder and leaves out end(), which the test's loop calls. expected must
    // list the whole tree, with folders made on the way, since the maps are compared as they are.
    const char *what;
    std::function<void(tar_builder &)> build;
    tree_map expected;
};

std::string deep_path(int depth)
{
    // Ends with a slash, so that a file's name can be put straight behind it: deep_path(2) is
    // "level0/level1/".
    std::string p;
    for (int i = 0; i < depth; i++)
        p += "level" + std::to_string(i) + "/";
    return p;
}

TEST(TreeUnpack, RoundTrips)
{
    const std::string deep = deep_path(40);  // 40 levels, a path of about 300 bytes
    const std::string long_name(200, 'n');
    std::string long_path;
    // 15 components of 200 letters and a slash make 3015 bytes. Each component differs in its
    // letter, so one lost or swapped on the way would show.
    for (int i = 0; i < 15; i++)
        long_path += std::string(200, (char)('a' + i)) + "/";
    const std::vector<round_trip_case> cases = {
        {"folders past 30 levels, made on the way and listed",
         [&](tar_builder &t) {
             t.folder("level0");
             t.file(deep + "leaf.txt", "deep\n");
         },
         [&] {
             tree_map m;
             std::string p;
             for (int i = 0; i < 40; i++) {
                 p += (i ? "/" : "") + std::string("level") + std::to_string(i);
                 m[p] = folder_desc(0755);
             }
             m[p + "/leaf.txt"] = file_desc(0644, "deep\n");
             return m;
         }()},
        {"a 200-byte name and a 3000-byte path",
         [&](tar_builder &t) {
             t.file(long_name, "long\n");
             t.file(long_path + "f", "longer\n");
         },
         [&] {
             tree_map m;
             m[long_name] = file_desc(0644, "long\n");
             std::string p;
             // None of these 15 folders has an entry in the stream. They are made for the file's
             // sake and expected with mode 0777 less the umask, so 0755 under 022.
             for (int i = 0; i < 15; i++) {
                 p += (i ? "/" : "") + std::string(200, (char)('a' + i));
                 m[p] = folder_desc(0777);
             }
             m[p + "/f"] = file_desc(0644, "longer\n");
             return m;
         }()},
        {"blanks, UTF-8 and bytes that are not UTF-8",
         [](tar_builder &t) {
             t.file("with blanks .txt", "1");
             t.file("gr\xc3\xbc\xc3\x9f" "e.txt", "2");
             t.file("raw\xff\xfe\x80.bin", "3");
         },
         {{"with blanks .txt", file_desc(0644, "1")},
          {"gr\xc3\xbc\xc3\x9f" "e.txt", file_desc(0644, "2")},
          {"raw\xff\xfe\x80.bin", file_desc(0644, "3")}}},
        {"empty folders, an executable, a read-only file in a read-only folder",
         [](tar_builder &t) {
             t.folder("empty");
             t.folder("empty/inner", 0700);
             t.file("run.sh", "#!/bin/sh\n", 0755);
             // The folder is listed as read-only before the file that goes into it. An unpacker
             // that set the mode at once could not create locked/frozen unless it ran as root, so
             // folder modes have to wait until the content is in place.
             t.folder("locked", 0555);
             t.file("locked/frozen", "ice", 0444);
             t.file("setid", "s", 06755);
         },
         {{"empty", folder_desc(0755)},
          {"empty/inner", folder_desc(0700)},
          {"run.sh", file_desc(0755, "#!/bin/sh\n")},
          {"locked", folder_desc(0555)},
          {"locked/frozen", file_desc(0444, "ice")},
          {"setid", file_desc(0755, "s")}}},
        {"symbolic links inside the tree, one dangling, made after the files",
         [](tar_builder &t) {
             // The link comes before its folder and its target in the stream, and is still
             // expected to be there with its text unchanged. The target is kept as written and
             // need not exist, as "dangling" shows.
             t.symlink("a/up", "../b/file");
             t.folder("a");
             t.folder("b");
             t.file("b/file", "target");
             t.symlink("top", "a");
             t.symlink("dangling", "missing/thing");
             t.symlink("self", ".");
         },
         {{"a", folder_desc(0755)},
          {"a/up", "link -> ../b/file"},
          {"b", folder_desc(0755)},
          {"b/file", file_desc(0644, "target")},
          {"top", "link -> a"},
          {"dangling", "link -> missing/thing"},
          {"self", "link -> ."}}},
        {"folders that keep their owner out get their mode after every other folder",
         [](tar_builder &t) {
             // The file is to be written below a folder whose final mode is 0, so that mode must
             // come last. describe() does not look into shut or half, which lack the owner's
             // execute bit, and so neither one's content is in the expected map.
             t.folder("shut", 0);
             t.folder("shut/inner", 0700);
             t.file("shut/inner/x", "x");
             t.folder("half", 0600);
             t.folder("half/sub", 0500);
         },
         {{"shut", "folder 0000"}, {"half", folder_desc(0600)}}},
        {"a file without a hash record is taken on its size",
         [](tar_builder &t) { t.file("plain", "no hash", 0600, false); },
         {{"plain", file_desc(0600, "no hash")}}},
        {"a hard link given twice, and one to itself: no temporary name left",
         [](tar_builder &t) {
             // rename does nothing when both names already belong to the same file, so a link made
             // under a temporary name and then renamed over h would leave the temporary name
             // behind. The comparison of the whole tree would show it.
             t.file("f", "one");
             t.hard_link("h", "f");
             t.hard_link("h", "f");
             t.hard_link("f", "f");
         },
         {{"f", file_desc(0644, "one")}, {"h", file_desc(0644, "one")}}},
        {"the same path twice: the later one wins",
         [](tar_builder &t) {
             t.file("twice", "one");
             t.file("twice", "two");
         },
         {{"twice", file_desc(0644, "two")}}},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        tar_builder t;
        c.build(t);
        t.end();
        // All three outputs are checked: a sound tree must unpack without a single notice or
        // question.
        run_result r = unpack(dir, t.out);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(tree_of(dir.at("out")), c.expected) << c.what;
    }
}

TEST(TreeUnpack, TimesKeepTheirFractionAndHardLinksShareTheFile)
{
    scratch_dir dir;
    tar_builder t;
    t.folder("d");
    t.file("d/f", "shared");
    t.hard_link("g", "d/f");
    t.symlink("l", "d/f");
    t.end();
    run_result r = unpack(dir, t.out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The fraction .25 must come out as 250000000 nanoseconds. The folder's time shows that it is
    // set after d/f is made, since creating a file in a folder changes the folder's own time.
    // lstat looks at the time of the link l and not that of its target.
    struct stat f, g, l, d;
    ASSERT_EQ(lstat(dir.at("out/d/f").c_str(), &f), 0);
    ASSERT_EQ(lstat(dir.at("out/g").c_str(), &g), 0);
    ASSERT_EQ(lstat(dir.at("out/l").c_str(), &l), 0);
    ASSERT_EQ(lstat(dir.at("out/d").c_str(), &d), 0);
    // One inode with a link count of 2 means that g is a second name of the file and no copy, and
    // that no third name was left over.
    EXPECT_EQ(f.st_ino, g.st_ino);
    EXPECT_EQ(f.st_nlink, 2u);
    for (const struct stat *s : {&f, &l, &d}) {
        EXPECT_EQ(s->st_mtim.tv_sec, 1700000000);
        EXPECT_EQ(s->st_mtim.tv_nsec, 250000000);
    }
}

// GNU tar's own pax streams (with its atime and ctime records and its
// PaxHeaders names) unpack to the tree they were made from.
TEST(TreeUnpack, GnuTarPaxStreamRoundTrip)
{
    scratch_dir src;
    mkdir(src.at("top").c_str(), 0755);
    mkdir(src.at("top/sub").c_str(), 0750);
    mkdir(src.at("top/empty").c_str(), 0700);
    write_file(src.at("top/sub/data.bin"), bytes(100000, 0x5a), 0640);
    write_file(src.at("top/run"), std::string("#!/bin/sh\n"), 0755);
    ASSERT_EQ(symlink("sub/data.bin", src.at("top/link").c_str()), 0);
    ASSERT_EQ(link(src.at("top/run").c_str(), src.at("top/hard").c_str()), 0);
    // The folder's path has 154 bytes and the file's 275, both past the 100 bytes of the name
    // field, so tar must write path records for them.
    std::string long_folder = "top/" + std::string(150, 'q');
    mkdir(src.at(long_folder).c_str(), 0755);
    write_file(src.at(long_folder + "/" + std::string(120, 'r')), std::string("long"), 0644);
    // Names top alone, so the archive does not take itself in although it is written to the same
    // scratch folder.
    std::string cmd = "tar --format=pax -C " + src.path + " -cf " + src.at("t.tar") + " top";
    ASSERT_EQ(system(cmd.c_str()), 0);
    scratch_dir dir;
    run_result r = unpack(dir, read_file(src.at("t.tar")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    tree_map want = tree_of(src.path);
    // The stream lies in the source folder beside top and is no part of the tree packed, so it
    // must go before the comparison.
    want.erase("t.tar");
    EXPECT_EQ(tree_of(dir.at("out")), want);
    struct stat a, b;
    ASSERT_EQ(stat(src.at("top/sub/data.bin").c_str(), &a), 0);
    ASSERT_EQ(stat(dir.at("out/top/sub/data.bin").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- hostile trees

struct hostile_case {
    const char *what;
    std::function<void(tar_builder &)> build;
    std::string out, err;   // the exact notices and errors
    // In these cases one refused entry gives 41 and two give 2, while one entry of an unsupported
    // type gives 66 and eight give 3.
    int status;
    tree_map expected;      // the unpacking folder afterwards
    // Made before the run (paths under the scratch folder); the scratch
    // folder beside "out" must hold exactly these afterwards, unchanged.
    std::function<void(const scratch_dir &)> before = nullptr;
    // Left empty, it demands that nothing at all was made beside the unpacking folder, which is
    // what the climbing paths would do.
    tree_map around = {};
};

// The scratch folder but for the stream and the unpacking folder.
tree_map around_of(const scratch_dir &dir)
{
    tree_map m = tree_of(dir.path);
    // erase returns the next element, so the iterator moves on by itself in one branch alone. The
    // prefix "out/" with its slash keeps "outside" in the map, which is the folder the tests want
    // to watch.
    for (auto it = m.begin(); it != m.end();)
        if (it->first == "tree.tar" || it->first == "out" || it->first.rfind("out/", 0) == 0)
            it = m.erase(it);
        else
            ++it;
    return m;
}

void outside_folder(const scratch_dir &dir)
{
    // A folder beside "out" with a file that holds "root", as the target of links that lead out of
    // the tree. Content written through such a link would replace that text and differ from
    // outside_map.
    mkdir(dir.at("outside").c_str(), 0755);
    write_file(dir.at("outside/passwd"), std::string("root"));
}
// Describes exactly what outside_folder makes, so the two must be changed together.
const tree_map outside_map = {{"outside", folder_desc(0755)}, {"outside/passwd", file_desc(0644, "root")}};

bytes cut(bytes b, size_t n)
{
    // Meant for an n below the present size. A larger one would add zero bytes instead of cutting.
    b.resize(n);
    return b;
}

TEST(TreeUnpack, HostileTrees)
{
    const std::vector<hostile_case> cases = {
        {"a path climbing out", [](tar_builder &t) { t.file("../x", "evil"); }, unsafe("../x"), "", 41, {}},
        {"an absolute path", [](tar_builder &t) { t.file("/abs", "evil"); }, unsafe("/abs"), "", 41, {}},
        {"a path that climbs back out", [](tar_builder &t) { t.file("a/../../x", "evil"); },
         unsafe("a/../../x"), "", 41, {}},
        {"empty and dot components", [](tar_builder &t) {
             t.file("a//b", "1");
             t.file("./c", "2");
         }, unsafe("a//b") + unsafe("./c"), "", 2, {}},  // 41 twice: 82, reported as 2
        {"control bytes in a name (shown as ?)", [](tar_builder &t) { t.file("a\nb", "1"); }, unsafe("a?b"), "", 41, {}},
        {"a link to /etc, then a file through it", [](tar_builder &t) {
             // The link is refused, so no link stands in the way of the second entry: "link"
             // becomes a plain folder made for that file, with mode 0777 less the umask, and the
             // file lands inside the tree.
             t.symlink("link", "/etc");
             t.file("link/passwd", "evil");
         }, unsafe("link"), "", 41,
         {{"link", folder_desc(0777)}, {"link/passwd", file_desc(0644, "evil")}}},
        {"a link to .. at the root, then a file through it", [](tar_builder &t) {
             // At the root ".." already leaves the tree, so the link is refused, while the same
             // target one folder down in sub/up is allowed.
             t.symlink("up", "..");
             t.file("up/passwd", "evil");
         }, unsafe("up"), "", 41,
         {{"up", folder_desc(0777)}, {"up/passwd", file_desc(0644, "evil")}}},
        {"a link whose .. comes after a name", [](tar_builder &t) { t.symlink("a/l", "b/../../x"); },
         unsafe("a/l"), "", 41, {}},
        {"a link inside the tree never carries a later file: the folder stays, the link is refused",
         [](tar_builder &t) {
             // From sub the target ".." is the root of the tree, which the link rule allows. Links
             // are made after the files, though, and by then sub/up is a folder made for sub/up/x,
             // so it is the link that cannot be created.
             t.folder("sub");
             t.symlink("sub/up", "..");
             t.file("sub/up/x", "1");
         }, cannot_create("sub/up"), "", 41,
         {{"sub", folder_desc(0755)}, {"sub/up", folder_desc(0777)}, {"sub/up/x", file_desc(0644, "1")}}},
        {"hard links to a path outside or absolute", [](tar_builder &t) {
             // The first target really exists, so the refusal comes from the path and not from a
             // missing file.
             t.hard_link("h1", "../outside/passwd");
             t.hard_link("h2", "/etc/passwd");
         }, unsafe("h1") + unsafe("h2"), "", 2, {}, outside_folder, outside_map},
        {"a hard link to a file the tree did not make", [](tar_builder &t) { t.hard_link("h", "mine"); },
         cannot_create("h"), "", 41, {{"mine", file_desc(0644, "mine")}},
         [](const scratch_dir &d) { write_file(d.at("out/mine"), std::string("mine")); }},
        {"a file where a folder stands", [](tar_builder &t) {
             t.folder("d");
             t.file("d", "x");
         }, cannot_create("d"), "", 41, {{"d", folder_desc(0755)}}},
        {"a folder where a file stands", [](tar_builder &t) {
             // The second entry cannot turn the file f into a folder, and the third then finds no
             // folder to go into. Two refusals make the status 2, and f keeps its content.
             t.file("f", "x");
             t.folder("f");
             t.file("f/g", "y");
         }, cannot_create("f") + cannot_create("f/g"), "", 2, {{"f", file_desc(0644, "x")}}},
        {"a link on disk on the way is never descended", [](tar_builder &t) { t.file("esc/passwd", "evil"); },
         unsafe("esc/passwd"), "", 41, {{"esc", "link -> ../outside"}},
         [](const scratch_dir &d) {
             // The link was there before the run and leads from out/esc to the folder beside it.
             // Had the unpacker followed it, outside/passwd would hold "evil".
             outside_folder(d);
             symlink("../outside", d.at("out/esc").c_str());
         }, outside_map},
        {"a link on disk at a file's path is replaced, not followed", [](tar_builder &t) { t.file("passwd", "new"); },
         "", "", 0, {{"passwd", file_desc(0644, "new")}},
         [](const scratch_dir &d) {
             // Here the link is the last component of the path. The new file takes the place of
             // the link itself, and the file it pointed to keeps "root".
             outside_folder(d);
             symlink("../outside/passwd", d.at("out/passwd").c_str());
         }, outside_map},
        {"a link on disk at a link's path is replaced", [](tar_builder &t) { t.symlink("l", "inside"); },
         "", "", 0, {{"l", "link -> inside"}},
         [](const scratch_dir &d) {
             outside_folder(d);
             symlink("../outside", d.at("out/l").c_str());
         }, outside_map},
        {"entry types refused: long names, sparse files, devices, FIFOs, global headers", [](tar_builder &t) {
             // Bare headers of size 0 with no extended header and no content. After each warning
             // the walk goes on with the next block, which the file "kept" at the end proves.
             for (char type : {'L', 'K', 'S', '3', '4', '6', 'g', 'Z'}) {
                 t.header(std::string("t") + type, type, 0);
             }
             t.file("kept", "k");
         },
         "WARNING: Unsupported entry \"tL\" (type L) ... Skipping\n"
         "WARNING: Unsupported entry \"tK\" (type K) ... Skipping\n"
         "WARNING: Unsupported entry \"tS\" (type S) ... Skipping\n"
         "WARNING: Unsupported entry \"t3\" (type 3) ... Skipping\n"
         "WARNING: Unsupported entry \"t4\" (type 4) ... Skipping\n"
         "WARNING: Unsupported entry \"t6\" (type 6) ... Skipping\n"
         "WARNING: Unsupported entry \"tg\" (type g) ... Skipping\n"
         "WARNING: Unsupported entry \"tZ\" (type Z) ... Skipping\n", "", 3, {{"kept", file_desc(0644, "k")}}},
        {"a file with GNU sparse records", [](tar_builder &t) {
             // The header has the type of a regular file, so it is the record before it that marks
             // the entry as sparse. Taken as an ordinary file, it would be unpacked with the wrong
             // content.
             t.pax(pax_record("GNU.sparse.size", "100"));
             t.header("sparse", '0', 0);
         }, "WARNING: Unsupported entry \"sparse\" (type 0) ... Skipping\n", "", 66, {}},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        // Made here and not left to unpack(), because before() may put files and links into it.
        mkdir(dir.at("out").c_str(), 0755);
        if (c.before)
            c.before(dir);
        tar_builder t;
        c.build(t);
        t.end();
        run_result r = unpack(dir, t.out);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(tree_of(dir.at("out")), c.expected) << c.what;
        // Checks the surroundings of the unpacking folder as well, so an entry that escaped is
        // found even when the messages and the status look right.
        EXPECT_EQ(around_of(dir), c.around) << c.what;
    }
}

// 1599 refusals of 41 would wrap a 16-bit tally round to 23: the tally
// stops at its largest value and the run still ends with status 2.
TEST(TreeUnpack, ManyRefusalsNeverWrapTheTally)
{
    tar_builder t;
    // A bare header of size 0 is enough to be refused and costs 512 bytes. The sum is 1599 * 41 =
    // 65559, which is 65536 + 23.
    for (int i = 0; i < 1599; i++)
        t.header("../x", '0', 0);
    t.end();
    scratch_dir dir;
    run_result r = unpack(dir, t.out);
    EXPECT_EQ(r.status, 2);
    // The messages are still expected in full: a tally at its limit does not silence the refusals.
    std::string one = unsafe("../x"), all;
    for (int i = 0; i < 1599; i++)
        all += one;
    EXPECT_EQ(r.out, all);
}

// Makes linkat fail with EXDEV from now on in this process, as a file
// system without hard links would.
void refuse_hard_links()
{
    // Loads the number of the system call and compares it with linkat. If equal, the jump of 0
    // goes on to the line that returns EXDEV; if not, the jump of 1 passes over it to the line
    // that allows the call.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EXDEV),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    // Without this flag the kernel lets no unprivileged process install a filter. A filter cannot
    // be taken off again, so this function belongs in the child.
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Without the filter the unpacker would make real links, so the child gives up with a status
    // of its own.
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(98);
}

// Where the file system makes no hard link, the link becomes a copy of
// the file, and replaces an old file of its name whole.
TEST(TreeUnpack, HardLinksBecomeCopiesWhereLinksAreRefused)
{
    scratch_dir dir;
    mkdir(dir.at("out").c_str(), 0755);
    write_file(dir.at("out/old"), std::string("old"));
    tar_builder t;
    t.file("f", std::string(20000, 'c'), 0640);
    t.hard_link("copy", "f");
    t.hard_link("old", "f");
    t.end();
    run_result r = unpack(dir, t.out, "", false, refuse_hard_links);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The file has its entry's mode 0640, and the copies have 0644, the mode of the link entries.
    // A real hard link could not differ from its file in that.
    const std::string whole = file_desc(0640, std::string(20000, 'c'));
    const std::string copy = file_desc(0644, std::string(20000, 'c'));
    EXPECT_EQ(tree_of(dir.at("out")), (tree_map{{"f", whole}, {"copy", copy}, {"old", copy}}));
    struct stat a, b;
    ASSERT_EQ(stat(dir.at("out/f").c_str(), &a), 0);
    ASSERT_EQ(stat(dir.at("out/copy").c_str(), &b), 0);
    // Different inodes prove that the filter worked and the content was copied. The copy still has
    // the time with its fraction.
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_mtim.tv_nsec, 250000000);
}

// A terse run shows the member's line before the first notice of its tree, once.
TEST(TreeUnpack, TerseRunLeadsWithTheMembersLine)
{
    scratch_dir dir;
    mkdir(dir.at("out").c_str(), 0755);
    tar_builder t;
    t.file("../x", "1");
    t.file("ok", "2");
    t.file("/y", "3");
    t.end();
    write_file(dir.at("tree.tar"), t.out);
    run_result r = run_in_child(
        [&] {
            error_stream = pl_stderr();
            // Here the notices are thrown away like the progress lines, so what reaches standard
            // error is what a terse run still has to say.
            null_stream = info_stream = progress_stream = pl_open_null();
            terse_notices = true;
            notice_member = "TREE.TAR";
            pl_handle h = pl_open_read("tree.tar");
            tree_unpack(h, (uint32_t)t.out.size(), open("out", O_RDONLY | O_DIRECTORY), "TREE.TAR");
            _exit(exit_status_from_tallies(error_tally, warning_tally));
        },
        dir.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The member's line comes once, before the first refusal, and not again before the second,
    // though a sound file was unpacked between the two.
    EXPECT_EQ(r.err, extracting("TREE.TAR") + unsafe("../x") + unsafe("/y"));
}

// Where the layer has no folder handles the tree is reported whole.
TEST(TreeUnpack, NoFolderHandleReportsTheMember)
{
    scratch_dir dir;
    tar_builder t;
    t.file("f", "x");
    t.end();
    write_file(dir.at("tree.tar"), t.out);
    run_result r = run_in_child(
        [&] {
            error_stream = info_stream = progress_stream = pl_stdout();
            pl_handle h = pl_open_read("tree.tar");
            // The -1 stands for a folder that could not be opened. The whole member is then
            // refused with one message and status 41, and no entry is unpacked.
            tree_unpack(h, (uint32_t)t.out.size(), -1, "TREE.TAR");
            _exit(exit_status_from_tallies(error_tally, warning_tally));
        },
        dir.path);
    EXPECT_EQ(r.status, 41);
    EXPECT_EQ(r.out, cannot_create("TREE.TAR"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tree.tar"});
}

// Streams broken past any entry: the walk ends with one message, error 43,
// and keeps what came before the break.
TEST(TreeUnpack, BrokenStreams)
{
    // Puts a sound file before the broken part, to show that it is kept. Its extended header,
    // records, header and content take four blocks, 2048 bytes, which is where the cuts below are
    // counted from. With end false the two closing blocks are left out.
    auto good_then = [](const std::function<void(tar_builder &)> &rest, bool end = true) {
        tar_builder t;
        t.file("first", "1");
        rest(t);
        if (end)
            t.end();
        return t.out;
    };
    struct broken_case {
        const char *what;
        bytes tar;
        std::string reason;
    };
    const std::vector<broken_case> cases = {
        {"a size past the member", good_then([](tar_builder &t) {
             // The header promises 1 MiB, and the stream holds one block of it and the end blocks.
             t.header("big", '0', 1 << 20);
             t.content(bytes(512, 'x'));
         }), "tar stream cut short"},
        {"a pax size past the member", good_then([](tar_builder &t) {
             // The header itself says 0, so the stream is cut short only if the size in the pax
             // record is the one that counts.
             t.pax(pax_record("size", "99999999"));
             t.header("big", '0', 0);
         }), "tar stream cut short"},
        {"a bad header checksum", good_then([](tar_builder &t) {
             t.header("bad", '0', 0, 0644, 1700000000, "", [](uint8_t *h) { h[0] ^= 1; }, false);
         }), "bad tar header checksum"},
        {"no ustar magic", good_then([](tar_builder &t) {
             // The magic is cleared before the checksum is made, so the sum is right and the
             // missing magic is the one thing wrong.
             t.header("old", '0', 0, 0644, 1700000000, "", [](uint8_t *h) { memset(h + 257, 0, 8); });
         }), "bad tar header"},
        {"a size that is not octal", good_then([](tar_builder &t) {
             t.header("nine", '0', 0, 0644, 1700000000, "", [](uint8_t *h) { h[124] = '9'; });
         }), "bad tar header"},
        {"a base-256 size", good_then([](tar_builder &t) {
             // A first byte with its top bit set is how GNU tar marks a size written in base 256.
             // It is refused here like any size that is not octal.
             t.header("b256", '0', 0, 0644, 1700000000, "", [](uint8_t *h) { h[124] = 0x80; });
         }), "bad tar header"},
        {"a cut header", cut(good_then([](tar_builder &t) { t.header("cut", '0', 0); }), 2048 + 300),
         "tar stream cut short"},
        {"no end blocks", good_then([](tar_builder &) {}, false), "tar stream cut short"},
        {"one end block", cut(good_then([](tar_builder &) {}), 2048 + 512), "tar stream cut short"},
        {"a record longer than it says", good_then([](tar_builder &t) {
             // The record has 15 bytes and says 12, so its twelfth byte is the 'd' of the value
             // where the newline should be.
             t.pax("12 path=abcdef\n");
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a record shorter than it says", good_then([](tar_builder &t) {
             // The record has 12 bytes and says 40, which is more than the extended header holds.
             t.pax("40 path=abc\n");
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a record length with a leading zero", good_then([](tar_builder &t) {
             // The length is true, 11 bytes with the zero counted, so the leading zero alone is
             // the reason for the refusal.
             t.pax("011 path=a\n");
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a record without '='", good_then([](tar_builder &t) {
             t.pax("10 pathabc\n");
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a NUL inside a path record", good_then([](tar_builder &t) {
             // The length 3 is given because the string would otherwise end at the NUL, and the
             // record would be a sound one for "a".
             t.pax(pax_record("path", std::string("a\0b", 3)));
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a hash that is not 64 lowercase hex digits", good_then([](tar_builder &t) {
             t.pax(pax_record(tree_hash_keyword, std::string(64, 'A')));
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"a record past the most a record may be", good_then([](tar_builder &t) {
             // The value alone has the largest size that a whole record may have, so with the
             // length, the key and the newline the record is past it.
             t.pax(pax_record("comment", std::string(tree_record_max, 'c')));
             t.header("x", '0', 0);
         }), "bad pax record"},
        {"an extended header past the most one may be", good_then([](tar_builder &t) {
             t.header("PaxHeaders/big", 'x', (1u << 20) + 1);
             // The content is really there, so the refusal is for the size of the extended header
             // and not for a stream cut short.
             t.content(bytes((1u << 20) + 1, '\n'));
         }), "bad pax record"},
        {"too many records", good_then([](tar_builder &t) {
             std::string r;
             // The loop runs to tree_records_max itself, so there is one record more than allowed.
             // Each has 13 bytes.
             for (int i = 0; i <= tree_records_max; i++)
                 r += pax_record("comment", "c");
             t.pax(r);
             t.header("x", '0', 0);
         }), "too many pax records"},
        {"two extended headers in a row", good_then([](tar_builder &t) {
             t.pax(pax_record("comment", "1"));
             t.pax(pax_record("comment", "2"));
             t.header("x", '0', 0);
         }), "bad tar header"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        run_result r = unpack(dir, c.tar);
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, broken(c.reason)) << c.what;
        EXPECT_EQ(r.status, 43) << c.what;
        // The sound file before the break stays, and nothing of the broken entry or of what
        // follows it is made.
        EXPECT_EQ(tree_of(dir.at("out")), (tree_map{{"first", file_desc(0644, "1")}})) << c.what;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- hashes, the disk, interrupts

std::vector<std::string> temporaries_under(const std::string &root)
{
    std::vector<std::string> out;
    for (const auto &[path, what] : tree_of(root)) {
        // Takes the last component of the path: "d/$T1" gives "$T1", and a path without a slash is
        // taken whole. A name that starts with $T counts as a temporary file left behind.
        std::string leaf = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        if (leaf.rfind("$T", 0) == 0)
            out.push_back(path);
    }
    return out;
}

// A stream whose file "f" claims another content's hash.
bytes bad_hash_tree()
{
    tar_builder t;
    // The stream itself is sound, so the walk does not stop with an error in the stream: the hash
    // is the one thing that does not agree. There is no mtime record, so the file's time is the
    // header's whole second.
    t.pax(pax_record(tree_hash_keyword, sha256_hex(to_bytes("what was packed"))));
    t.header("f", '0', 8);
    t.content(to_bytes("damaged!"));
    t.end();
    return t.out;
}

TEST(TreeUnpack, CorruptedFileIsWrittenWhereNoneStoodAndAskedAboutOtherwise)
{
    const std::string error = "ERROR: File f corrupted, SHA-256 error\n";
    const std::string question = "Should corrupted file overwrite existing file (y/N) ? ";
    struct corrupted_case {
        const char *what;
        bool existing;
        std::string input;
        bool quiet;
        std::string err;
        std::string content;
    };
    // The status is 43 whatever the answer, as the file is corrupted either way. The question
    // depends on an old file being there, and the quiet run takes the side of the old file without
    // asking.
    const std::vector<corrupted_case> cases = {
        {"no file of its name: written", false, "", false, error, "damaged!"},
        {"an old file, answer y: replaced", true, "y", false, error + question + "y\n", "damaged!"},
        {"an old file, answer n: kept", true, "n", false, error + question + "n\n", "old"},
        {"an old file in a quiet run: kept, nothing asked", true, "", true, "", "old"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        mkdir(dir.at("out").c_str(), 0755);
        if (c.existing)
            write_file(dir.at("out/f"), std::string("old"));
        run_result r = unpack(dir, bad_hash_tree(), c.input, c.quiet);
        EXPECT_EQ(r.status, 43) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(read_file(dir.at("out/f")), to_bytes(c.content)) << c.what;
        EXPECT_EQ(temporaries_under(dir.at("out")), std::vector<std::string>{}) << c.what;
    }
}

// File i's content: size bytes of one letter, twice as many for file big.
bytes content_of(size_t i, size_t size, size_t big)
{
    // The letters repeat after 26 files, so file 26 has an 'a' again. The default of big
    // elsewhere, SIZE_MAX, matches no file.
    return bytes(i == big ? 2 * size : size, (uint8_t)('a' + i % 26));
}

// Many old files to replace (more than one batch) and new ones beside them.
bytes replacing_tree(size_t files, size_t size, size_t big = SIZE_MAX)
{
    tar_builder t;
    t.folder("d");
    for (size_t i = 0; i < files; i++) {
        // The names d/f0, d/f1 and so on meet the old files from put_old_files, and the names
        // d/new0 and so on meet nothing, so replacing and creating alternate in one stream.
        t.entry("d/f" + std::to_string(i), '0', content_of(i, size, big), 0644);
        t.entry("d/new" + std::to_string(i), '0', content_of(i, size, big), 0644);
    }
    t.end();
    return t.out;
}

void put_old_files(const scratch_dir &dir, size_t files)
{
    mkdir(dir.at("out").c_str(), 0755);
    mkdir(dir.at("out/d").c_str(), 0755);
    for (size_t i = 0; i < files; i++)
        write_file(dir.at("out/d/f" + std::to_string(i)), std::string("old"));
}

// Each old file either old or wholly new, each new one absent or whole, no
// temporary file; the count of old files replaced.
size_t expect_old_or_new(const scratch_dir &dir, size_t files, size_t size, const char *what,
                         size_t big = SIZE_MAX)
{
    EXPECT_EQ(temporaries_under(dir.at("out")), std::vector<std::string>{}) << what;
    size_t replaced = 0;
    for (size_t i = 0; i < files; i++) {
        bytes whole = content_of(i, size, big);
        // Must be readable at any moment the run stopped: an old file that vanished before its
        // replacement was in place would fail the comparison.
        bytes old = read_file(dir.at("out/d/f" + std::to_string(i)));
        EXPECT_TRUE(old == to_bytes("old") || old == whole) << what << ": f" << i;
        // Adds 1 for a replaced file and 0 for an old one. The two cannot be mixed up, as the new
        // content is one letter repeated and never the text "old".
        replaced += old == whole;
        std::string n = dir.at("out/d/new" + std::to_string(i));
        if (file_exists(n)) {
            EXPECT_TRUE(read_file(n) == whole) << what << ": new" << i;
        }
    }
    return replaced;
}

TEST(TreeUnpack, ReplacementsInBatchesAndTheDiskFullEnd)
{
    const size_t files = 80, size = 3000;
    {
        scratch_dir dir;
        put_old_files(dir, files);
        run_result r = unpack(dir, replacing_tree(files, size));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(expect_old_or_new(dir, files, size, "whole run"), files);
    }
    // A file-size limit that only file big passes makes its write fail as
    // a full disk would: the run ends with status 25, files waiting for
    // their batch's sync stay old, none is partial, no temporary file
    // stays, and nothing from big on is replaced.
    for (size_t big : {(size_t)0, (size_t)50, files - 1}) {
        scratch_dir dir;
        put_old_files(dir, files);
        run_result r = unpack(dir, replacing_tree(files, size, big), "", false, [] {
            // The limit is 4000 bytes: the files of 3000 pass, and file big with 6000 does not.
            // The stream was written by the test program before the child started, so the limit
            // does not touch it.
            struct rlimit l = {size + 1000, size + 1000};
            setrlimit(RLIMIT_FSIZE, &l);
        });
        EXPECT_EQ(r.status, 25) << big;
        EXPECT_EQ(r.err, "ERROR: Out of disk space on drive .:, giving up.\n") << big;
        // At most big files can have been replaced, those before it. For big = 0 that means none.
        EXPECT_LT(expect_old_or_new(dir, files, size, "disk full", big), big + 1) << big;
        for (size_t i = big; i < files; i++)
            EXPECT_EQ(read_file(dir.at("out/d/f" + std::to_string(i))), to_bytes("old")) << big << ": f" << i;
    }
}

// The cases of the test below for one content: the old file at out/f
// kept (the same inode) or replaced, and out/f the tree's file either way.
void expect_same_file_cases(const bytes &content)
{
    // Equals the 1700000000.25 that entry() writes by default, so a file put down with it agrees
    // with the tree's to the nanosecond.
    const struct timespec tree_time = {1700000000, 250000000};
    auto put = [](const scratch_dir &dir, const bytes &data, unsigned mode, struct timespec t) {
        write_file(dir.at("out/f"), data);
        chmod(dir.at("out/f").c_str(), mode & ~current_umask());
        struct timespec times[2] = {t, t};
        // The time is set last, because writing the content changes it.
        utimensat(AT_FDCWD, dir.at("out/f").c_str(), times, 0);
    };
    bytes last_differs = content, longer = content;
    // Needs content that is not empty. A difference in the very last byte is found only by a
    // comparison that runs to the end.
    last_differs.back() ^= 1;
    longer.push_back(0);
    struct same_case {
        const char *what;
        std::function<void(const scratch_dir &)> prepare;
        bool twice;   // the tree gives f twice: first other bytes, then content
        bool kept;
    };
    const std::vector<same_case> cases = {
        {"the same file", [&](const scratch_dir &d) { put(d, content, 0644, tree_time); }, false, true},
        {"its last byte differs", [&](const scratch_dir &d) { put(d, last_differs, 0644, tree_time); }, false, false},
        {"one byte longer", [&](const scratch_dir &d) { put(d, longer, 0644, tree_time); }, false, false},
        {"another mode", [&](const scratch_dir &d) { put(d, content, 0600, tree_time); }, false, false},
        {"a nanosecond later", [&](const scratch_dir &d) { put(d, content, 0644, {tree_time.tv_sec, 250000001}); },
         false, false},
        {"a second name outside the tree",
         [&](const scratch_dir &d) {
             // Time, mode and content all agree, but a file with a second name elsewhere could be
             // changed through that name later, so it is replaced and "other" keeps the old inode.
             put(d, content, 0644, tree_time);
             link(d.at("out/f").c_str(), d.at("other").c_str());
         },
         false, false},
        {"a link to the same file",
         [&](const scratch_dir &d) {
             // The link leads to a file with the right content, but it is a link itself. The check
             // for a regular file below shows that it was replaced.
             write_file(d.at("target"), content);
             symlink(d.at("target").c_str(), d.at("out/f").c_str());
         },
         false, false},
        {"the same as the later of two entries", [&](const scratch_dir &d) { put(d, content, 0644, tree_time); }, true,
         false},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        mkdir(dir.at("out").c_str(), 0755);
        c.prepare(dir);
        struct stat before;
        lstat(dir.at("out/f").c_str(), &before);
        tar_builder t;
        // The earlier entry has other content, so the file on the disk agrees with the later one
        // alone. Leaving the old file in place is not expected here: the inode must change.
        if (c.twice)
            t.entry("f", '0', to_bytes("other"), 0644);
        t.entry("f", '0', content, 0644);
        t.end();
        run_result r = unpack(dir, t.out);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        struct stat after;
        ASSERT_EQ(lstat(dir.at("out/f").c_str(), &after), 0) << c.what;
        // The inode tells a file left alone from one replaced by an identical copy, which content,
        // mode and time cannot do.
        EXPECT_EQ(after.st_ino == before.st_ino, c.kept) << c.what << " (" << content.size() << " bytes)";
        EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
        EXPECT_EQ(after.st_mode & 07777, 0644 & ~current_umask()) << c.what;
        EXPECT_EQ(after.st_mtim.tv_sec, tree_time.tv_sec) << c.what;
        EXPECT_EQ(after.st_mtim.tv_nsec, tree_time.tv_nsec) << c.what;
        EXPECT_EQ(read_file(dir.at("out/f")), content) << c.what;
        EXPECT_EQ(temporaries_under(dir.at("out")), std::vector<std::string>{}) << c.what;
    }
}

// A file on the disk that already is the tree's (content, mode, time, one
// name, a file and not a link) stays as it is: no rename, no temporary
// file left. Any difference, wherever it is, replaces it as usual; a later
// entry of the same path still wins over an earlier one waiting in the
// batch; a damaged stream is still reported, never taken as "the same".
TEST(TreeUnpack, AFileThatIsAlreadyTheTreesStaysAndAnyDifferenceReplacesIt)
{
    // Held in memory while it matches, and more than memory holds.
    for (size_t size : {(size_t)10000, (size_t)100000})
        expect_same_file_cases(seeded_bytes(size, 7));
    // The disk's file equals the stream's bytes, which fail their hash.
    scratch_dir dir;
    mkdir(dir.at("out").c_str(), 0755);
    write_file(dir.at("out/f"), std::string("damaged!"), 0644 & ~current_umask());
    // Whole seconds, as the stream of bad_hash_tree has no mtime record. Content, mode and time
    // thus all agree with the entry, and the hash alone shows the damage, so the question must
    // still be asked.
    struct timespec t[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, dir.at("out/f").c_str(), t, 0);
    run_result r = unpack(dir, bad_hash_tree(), "n");
    EXPECT_EQ(r.status, 43);
    EXPECT_EQ(r.err, "ERROR: File f corrupted, SHA-256 error\nShould corrupted file overwrite existing file (y/N) ? n\n");
    EXPECT_EQ(temporaries_under(dir.at("out")), std::vector<std::string>{});
}

// A terminating signal at any moment of the run: the break handler's
// clean-up leaves every file old or new and no temporary file. The moments
// vary; the property holds at each.
TEST(TreeUnpack, InterruptedAtAnyMomentLeavesNoTemporaryFile)
{
    // 400 entries of 20000 bytes give about 8 MB to write, so that the later delays can still fall
    // into the run.
    const size_t files = 200, size = 20000;
    bytes tar = replacing_tree(files, size);
    for (int delay_us : {0, 500, 2000, 5000, 10000, 20000}) {
        scratch_dir dir;
        put_old_files(dir, files);
        write_file(dir.at("tree.tar"), tar);
        run_options o;
        o.cwd = dir.path;
        child_process c = fork_child(o, [&] {
            extractor_reset();
            pl_test_reset();
            pl_init();
            error_stream = info_stream = progress_stream = pl_stderr();
            null_stream = pl_open_null();
            // Installed before the unpacking begins, so from the first file on the signal reaches
            // the clean-up. The streams must be in place before it.
            pl_install_break(on_break);
            pl_handle h = pl_open_read("tree.tar");
            int root = open("out", O_RDONLY | O_DIRECTORY);
            tree_unpack(h, (uint32_t)tar.size(), root, "TREE.TAR");
            _exit(0);
        });
        usleep((useconds_t)delay_us);
        // Sent before finish_program, so a child that has already ended still gets its own status
        // reported and not an error here.
        kill(c.pid, SIGTERM);
        run_result r = finish_program(c, "");
        // Killed before the handler was in place (nothing begun), by the
        // handler (1), or after the end (0).
        EXPECT_TRUE(r.signal == SIGTERM || r.status == 1 || r.status == 0) << delay_us << ": " << r.status << " " << r.err;
        expect_old_or_new(dir, files, size, "interrupted");
    }
}

// ---------------------------------------------------------------- the walker alone (list, test)

struct listed {
    std::string line;
};

TEST(TreeWalk, ListsEveryEntryAndTestsEveryHashWithoutWriting)
{
    tar_builder t;
    t.folder("d", 0750);
    // The smallest fraction there is, one nanosecond, shows that all nine digits are read and that
    // leading zeros count.
    t.entry("d/f", '0', to_bytes("content"), 0640, "", true, "1600000000.000000001");
    t.symlink("d/l", "f");
    t.hard_link("h", "d/f");
    t.pax(pax_record(tree_hash_keyword, sha256_hex(to_bytes("other"))));
    t.header("bad", '0', 5);
    t.content(to_bytes("wrong"));
    t.end();
    scratch_dir dir;
    write_file(dir.at("t.tar"), t.out);
    run_result r = run_in_child(
        [&] {
            error_stream = info_stream = progress_stream = pl_stderr();
            pl_handle h = pl_open_read("t.tar");
            // Static, because the callbacks are lambdas without a capture, as plain function
            // pointers need, and can still reach a static variable.
            static std::string text;
            tree_visitor v = {
                [](void *, const tree_entry *e) {
                    char line[2 * tree_path_max + 100];
                    snprintf(line, sizeof line, "%d %s -> %s size %u mode %04o time %lld.%09u\n", (int)e->type,
                             e->shown, e->link, e->size, e->mode, (long long)e->mtime, e->mtime_nsec);
                    text += line;
                    // Asks for the content of files alone. The expected output has a verdict line
                    // right after each file and none after the folder or the links.
                    return e->type == tree_file;
                },
                nullptr,
                [](void *, const tree_entry *e, bool ok) { text += std::string(e->path) + (ok ? " ok\n" : " BAD\n"); },
                false};
            // The result is printed behind the text and expected to be 0: a wrong hash is told to
            // the callback and does not make the walk itself fail.
            int16_t result = tree_walk(h, (uint32_t)t.out.size(), "T", &v, nullptr);
            printf("%s%d", text.c_str(), result);
            // _exit does not write out what stdio still holds, so without this the text would be
            // lost.
            fflush(stdout);
            _exit(0);
        },
        dir.path);
    EXPECT_EQ(r.out,
              "1 d ->  size 0 mode 0750 time 1700000000.250000000\n"
              "0 d/f ->  size 7 mode 0640 time 1600000000.000000001\n"
              "d/f ok\n"
              "2 d/l -> f size 0 mode 0777 time 1700000000.250000000\n"
              "3 h -> d/f size 0 mode 0644 time 1700000000.250000000\n"
              "0 bad ->  size 5 mode 0644 time 1700000000.000000000\n"
              "bad BAD\n"
              "0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"t.tar"});
}

TEST(TreeWalk, PathAndLinkRules)
{
    // Dots count only when they are a whole component, so "..a" and "a.." are ordinary names, and
    // a byte that is not UTF-8 is no reason to refuse one.
    for (const char *p : {"a", "a/b", "a b/c", ".a", "..a", "a..", "\xff"})
        EXPECT_TRUE(tree_path_is_safe(p)) << p;
    // The trailing slash in "a/" is refused here, although folders have it in the stream, so the
    // path must come to this check without it.
    for (const char *p : {"", "/", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "../a", "a\x01", "a/\n"})
        EXPECT_FALSE(tree_path_is_safe(p)) << p;
    struct link_case {
        const char *at, *target;
        bool safe;
    };
    // The target is counted from the folder of the link. At a/b/l two steps up reach the root, so
    // ../../x/y stays inside, while at a/l the target ../.. is one step too many. A ".." after a
    // name is refused even where the count would allow it, as in x/../y, since x could itself be a
    // link to elsewhere.
    for (const link_case &c : std::vector<link_case>{{"l", "x", true},
                                                     {"l", ".", true},
                                                     {"l", "..", false},
                                                     {"a/l", "..", true},
                                                     {"a/l", "../..", false},
                                                     {"a/b/l", "../../x/y", true},
                                                     {"a/l", "x/../y", false},
                                                     {"a/l", "./../x", true},
                                                     {"l", "/etc", false},
                                                     {"l", "", false},
                                                     {"l", "a\x01", false}})
        EXPECT_EQ(tree_link_target_is_safe(c.at, c.target), c.safe) << c.at << " -> " << c.target;
}

}  // namespace
