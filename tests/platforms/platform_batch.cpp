// platform_batch.cpp - every other platform's extractor against the native stub: one table of cases under qemu-user and wine
//
// Each case is a self-extracting file (good, damaged, odd) with the image
// of the platform under test in front, run in a scratch folder through the
// platform's runner: qemu-<cpu>-static run directly (no binfmt), the ARMv6
// stub on qemu's ARM1176 (the Raspberry Pi 1's CPU, which has no Thumb-2),
// or wine: wine64 for x86-64, the 32-bit wine in a 32-bit prefix of its own
// for i686 (wine64 without the 32-bit wine has been seen to end an i386
// program with status 0 without running it: every test here reads what
// the program did, never its status alone).
// The native static stub runs the same case beside it: status, standard
// output, standard error, the files left and their times must all match,
// and the native run must give the status the table expects, so that a
// fault both builds share still shows. The byte order of s390x is where a
// host-order read or write of a record would show.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "division_digest.h"
#include "files.h"
#include "lzw_compress.h"
#include "process.h"
#include "signing.h"

namespace {

struct platform {
    std::string target;  // linux-s390x, windows-x86_64, ...
    std::string image;   // the built stub
};

// VRK_PLATFORM_IMAGES: "target=file;target=file;..." as the build made them.
std::vector<platform> built_platforms()
{
    std::vector<platform> all;
    std::stringstream list(VRK_PLATFORM_IMAGES);
    std::string item;
    while (std::getline(list, item, ';')) {
        size_t eq = item.find('=');
        if (eq != std::string::npos)
            all.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
    return all;
}

void PrintTo(const platform &p, std::ostream *os) { *os << p.target; }

bool is_windows(const std::string &target) { return target.rfind("windows-", 0) == 0; }

// The qemu-user program for a Linux target, "" for the machine's own CPU.
std::string qemu_for(const std::string &target)
{
    static const std::map<std::string, std::string> qemu = {
        {"linux-i386", "qemu-i386-static"},       {"linux-aarch64", "qemu-aarch64-static"},
        {"linux-armhf", "qemu-arm-static"},       {"linux-armv6", "qemu-arm-static"},
        {"linux-riscv64", "qemu-riscv64-static"},
        {"linux-ppc64el", "qemu-ppc64le-static"}, {"linux-s390x", "qemu-s390x-static"},
        {"linux-x86_64", "qemu-x86_64-static"}};
    auto it = qemu.find(target);
    return it == qemu.end() || target == VRK_HOST_TARGET ? "" : it->second;
}

// The qemu-user options before the program: the CPU to emulate where
// qemu's default (its most capable CPU) would run code the target's
// machines cannot.
std::vector<std::string> qemu_options(const std::string &target)
{
    if (target == "linux-armv6")
        return {"-cpu", "arm1176"};
    return {};
}

std::string find_on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return dir + "/" + program;
    return "";
}

bool is_windows_32(const std::string &target) { return target == "windows-i686"; }

// Debian's wine64 and wine32 packages have their loaders outside PATH (the
// wine package adds the wrapper): wine64 for x86-64, wine for i686.
std::string wine_program(const std::string &target)
{
    std::string loader = is_windows_32(target) ? "wine" : "wine64";
    if (!is_windows_32(target)) {
        std::string on_path = find_on_path(loader);
        if (!on_path.empty())
            return on_path;
    }
    return access(("/usr/lib/wine/" + loader).c_str(), X_OK) == 0 ? "/usr/lib/wine/" + loader : "";
}

// The wine prefixes live in the build folder: made once (the first start
// in a fresh prefix takes seconds), then every case reuses them. The
// i686 one is a 32-bit prefix, as 32-bit Windows is.
std::string wine_prefix(const std::string &target)
{
    return std::string(VRK_BINARY_DIR) + (is_windows_32(target) ? "/wine-prefix-i686" : "/wine-prefix");
}

std::vector<std::string> wine_env(const std::string &target)
{
    return {"WINEPREFIX=" + wine_prefix(target), "WINEARCH=" + std::string(is_windows_32(target) ? "win32" : "win64"),
            "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// A wine program starts the wine server when none runs, and the server
// keeps the program's standard streams open for seconds after it ends,
// which a caller that reads them to their end waits out on every run. So
// the tests start one server of their own, with its streams elsewhere,
// for the whole run; a fresh prefix is made by its first program, which
// says so on its streams: one start that answers no, once.
std::string wineserver_program()
{
    std::string w = wine_program("windows-x86_64");
    if (w.empty())
        w = wine_program("windows-i686");
    std::string server = w.substr(0, w.rfind('/') + 1) + "wineserver";
    if (access((server + "64").c_str(), X_OK) == 0)
        return server + "64";
    return server;
}

// Starts a wine program with its streams on /dev/null.
pid_t start_quietly(const std::string &target, const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (const auto &e : wine_env(target))
            putenv(strdup(e.c_str()));
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(strdup(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void wait_for(pid_t pid)
{
    int st;
    while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

std::string windows_stub_path(const std::string &target)
{
    for (const auto &p : built_platforms())
        if (p.target == target)
            return p.image;
    return "";
}

// The servers started, one a prefix (by target).
std::set<std::string> &wineservers_started()
{
    static std::set<std::string> started;
    return started;
}

// Every Windows target's server and prefix, all at once the first time
// one is needed: making a fresh prefix is mostly waiting, and two made
// side by side take little more than one (on two cores, 10 s against 17 s
// one after the other).
void start_wineservers()
{
    if (!wineservers_started().empty())
        return;
    std::vector<pid_t> making;
    for (const auto &p : built_platforms()) {
        if (!is_windows(p.target) || wine_program(p.target).empty())
            continue;
        wineservers_started().insert(p.target);
        mkdir(wine_prefix(p.target).c_str(), 0755);
        wait_for(start_quietly(p.target, {wineserver_program(), "-p"}));  // forks into the background and returns
        // The bare stub: wine makes the prefix, then "not an archive".
        making.push_back(start_quietly(p.target, {wine_program(p.target), p.image}));
    }
    for (pid_t pid : making)
        wait_for(pid);
}

// Ends the wine servers at the end of the run.
struct wine_environment : ::testing::Environment {
    void TearDown() override
    {
        for (const std::string &target : wineservers_started()) {
            run_options o;
            o.env = wine_env(target);
            o.args = {"-k"};
            run_program(wineserver_program(), o);
        }
    }
};
const auto *wine_cleanup = ::testing::AddGlobalTestEnvironment(new wine_environment);

// Runs the self-extracting file sfx (in dir) as the target would run it.
run_result run_on(const std::string &target, const std::string &sfx, const std::string &dir,
                  const std::vector<std::string> &args, const std::string &input)
{
    run_options o;
    o.cwd = dir;
    o.input = input;
    std::string program = sfx;
    if (is_windows(target)) {
        program = wine_program(target);
        o.args = {sfx};
        o.env = wine_env(target);
        o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        start_wineservers();
    } else if (!qemu_for(target).empty()) {
        program = find_on_path(qemu_for(target));
        o.args = qemu_options(target);
        o.args.push_back(sfx);
    }
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run_program(program, o);
}

bool runner_found(const std::string &target)
{
    if (is_windows(target))
        return !wine_program(target).empty();
    return qemu_for(target).empty() || !find_on_path(qemu_for(target)).empty();
}

// What a run leaves: the folder's files (but the program) with content and time.
struct left_file {
    std::string name;
    bytes content;
    long mtime;
    bool operator==(const left_file &) const = default;
};

std::vector<left_file> files_left(const scratch_dir &dir, const std::string &program)
{
    std::vector<left_file> all;
    for (const auto &n : dir.names()) {
        if (n == program)
            continue;
        struct stat st;
        stat(dir.at(n).c_str(), &st);
        all.push_back({n, read_file(dir.at(n)), (long)st.st_mtime});
    }
    return all;
}

std::string describe(const std::vector<left_file> &files)
{
    std::string s;
    for (const auto &f : files)
        s += f.name + " (" + std::to_string(f.content.size()) + " bytes, " + std::to_string(f.mtime) + ") ";
    return s;
}

// Windows consoles and pipes get CRLF line ends and the program's path in
// the system's form; the comparison takes both back to the Linux form, and
// the run's folder to "DIR".
std::string comparable(std::string text, const std::string &target, const scratch_dir &dir)
{
    std::string folder = dir.path;
    if (is_windows(target)) {
        std::string out;
        for (size_t i = 0; i < text.size(); i++)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out += text[i];
        text = out;
        folder = "Z:" + folder;
        for (char &c : folder)
            if (c == '/')
                c = '\\';
        for (size_t at; (at = text.find(folder + "\\")) != std::string::npos;)
            text.replace(at, folder.size() + 1, "DIR/");
    }
    for (size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "DIR");
    return text;
}

const uint32_t t1 = 1700000000;  // 2023-11-14, even
const uint32_t t2 = 1234567891;  // 2009-02-13, odd: kept to the even second below

bytes pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)("abcdefgh\n "[(seed >> 16) % 10]);
    }
    return b;
}

struct batch_case {
    const char *what;
    std::vector<member_data> members;
    std::vector<std::pair<std::string, std::string>> existing;  // files there before the run
    std::vector<std::string> args;
    std::string input;
    int status;                      // what the native stub must end with
    bool damage_trailer = false;     // cut the file inside the trailer's magic
    bool damage_directory = false;   // a trailer that puts the directory before the file
};

std::vector<batch_case> cases()
{
    member_data stored = stored_member("notes.txt", to_bytes("stored member\n"), t1);
    member_data packed = compressed_member("big.dat", pattern(150000, 7), t2);
    member_data empty = stored_member("empty", {}, t1);
    member_data bad_crc = stored_member("bad.txt", to_bytes("damaged\n"), t1);
    bad_crc.entry.crc ^= 0x0101;
    member_data bad_stream = compressed_member("broken.dat", pattern(5000, 3), t1);
    bad_stream.stored[bad_stream.stored.size() / 2] ^= 0x55;
    bad_stream.entry.crc = crc16_of_bytes(bad_stream.stored);
    member_data odd_method = stored_member("odd.bin", to_bytes("x"), t1);
    odd_method.entry.method = 9;
    member_data unsafe = stored_member("a:b", to_bytes("x"), t1);
    member_data outside = stored_member("far.txt", to_bytes("x"), t1);
    outside.entry.stored_size = 0x7FFFFF00;

    std::vector<batch_case> all;
    all.push_back({"good archive, answer y", {stored, packed, empty}, {}, {}, "y", 0});
    all.push_back({"quiet mode", {stored, packed}, {}, {"!"}, "", 0});
    all.push_back({"answer n", {stored}, {}, {}, "n", 0});
    all.push_back({"no input at all", {stored}, {}, {}, "", 0});
    all.push_back({"an existing file replaced", {stored}, {{"notes.txt", "old\n"}}, {}, "y", 0});
    all.push_back({"bad CRC of a stored member", {stored, bad_crc}, {}, {}, "y", 43});
    all.push_back({"damaged compressed member, file kept (n)", {bad_stream}, {{"broken.dat", "keep\n"}}, {},
                   "yn", 43});
    all.push_back({"damaged compressed member, file replaced (y)", {bad_stream}, {{"broken.dat", "old\n"}}, {},
                   "yy", 43});
    all.push_back({"two errors", {bad_crc, bad_stream, stored}, {}, {}, "y", 2});
    all.push_back({"unknown method", {odd_method, stored}, {}, {}, "y", 66});
    all.push_back({"unsafe name", {unsafe, stored}, {}, {}, "y", 41});
    all.push_back({"entry outside the archive", {outside, stored}, {}, {}, "y", 71});
    batch_case cut{"not an archive", {stored}, {}, {}, "y", 44};
    cut.damage_trailer = true;
    all.push_back(cut);
    batch_case huge{"directory corrupted", {stored}, {}, {}, "y", 45};
    huge.damage_directory = true;
    all.push_back(huge);
    return all;
}

bytes sfx_bytes(const bytes &image, const batch_case &c, const std::string &image_name)
{
    bytes b = build_archive(image, image_name, t1, c.members, t1);
    if (c.damage_trailer)
        b.resize(b.size() - 3);
    if (c.damage_directory) {
        // The trailer's own size at 65535: the directory would begin before
        // the start of the file, which holds a stub within its 64 KiB budget
        // (below) and a few bytes more.
        size_t size_at = b.size() - trailer_record_size + trailer_size_offset;
        b[size_at] = 0xFF;
        b[size_at + 1] = 0xFF;
    }
    return b;
}

class platform_batch : public ::testing::TestWithParam<platform> {};

TEST_P(platform_batch, matches_the_native_stub)
{
    const platform &p = GetParam();
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI(p.target << ": no runner (wine64, wine32, qemu-user-static)");
    const bytes image = read_file(p.image);
    const bytes native = read_file(static_stub_path());
    const std::string image_name = is_windows(p.target) ? "VRKSFX.EXE" : "VRKSFX";
    for (const batch_case &c : cases()) {
        SCOPED_TRACE(c.what);
        scratch_dir ref, dir;
        // One name for both: messages carry the program's path.
        const std::string name = "unpack.exe";
        write_file(ref.at(name), sfx_bytes(native, c, "VRKSFX"), 0755);
        write_file(dir.at(name), sfx_bytes(image, c, image_name), 0755);
        for (const auto &[file, text] : c.existing) {
            write_file(ref.at(file), text);
            write_file(dir.at(file), text);
        }
        run_result want = run_on(VRK_HOST_TARGET, ref.at(name), ref.path, c.args, c.input);
        run_result got = run_on(p.target, dir.at(name), dir.path, c.args, c.input);
        EXPECT_EQ(want.status, c.status) << want.err;
        EXPECT_EQ(got.status, want.status) << got.err;
        // Each run's folder (in its own file's path) differs; the rest must not.
        EXPECT_EQ(comparable(got.out, p.target, dir), comparable(want.out, VRK_HOST_TARGET, ref));
        EXPECT_EQ(comparable(got.err, p.target, dir), comparable(want.err, VRK_HOST_TARGET, ref));
        auto want_files = files_left(ref, name), got_files = files_left(dir, name);
        EXPECT_TRUE(got_files == want_files) << "got " << describe(got_files) << "\nwant " << describe(want_files);
    }
}

// The member's time, to the even second, on the file the run leaves.
TEST_P(platform_batch, files_get_their_members_times)
{
    const platform &p = GetParam();
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI(p.target << ": no runner (wine64, wine32, qemu-user-static)");
    scratch_dir dir;
    const bytes content = pattern(70000, 11);
    batch_case c{"times", {compressed_member("a.dat", content, t2), stored_member("b.txt", to_bytes("b"), t1)},
                 {}, {"!"}, "", 0};
    write_file(dir.at("unpack.exe"), sfx_bytes(read_file(p.image), c, "VRKSFX"), 0755);
    run_result r = run_on(p.target, dir.at("unpack.exe"), dir.path, c.args, "");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.at("a.dat").c_str(), &st), 0);
    EXPECT_EQ((long)st.st_mtime, (long)(t2 - 1));
    ASSERT_EQ(stat(dir.at("b.txt").c_str(), &st), 0);
    EXPECT_EQ((long)st.st_mtime, (long)t1);
    EXPECT_EQ(read_file(dir.at("a.dat")), content);
}

// Each stub within its size budget: 64 KiB with the LZMA decoder and the
// tree reader (the largest, ppc64el, is 62,288 bytes with -flto).
TEST_P(platform_batch, stub_stays_within_its_size_budget)
{
    const platform &p = GetParam();
    const size_t budget = 64 * 1024;
    EXPECT_LE(read_file(p.image).size(), budget) << p.image;
}

run_result vrk(const std::string &dir, const std::vector<std::string> &args)
{
    run_options o;
    o.cwd = dir;
    o.args = args;
    return run_program(VRK_TOOL, o);
}

void set_time(const std::string &path, time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// What a user does: `vrk sfx --target T`, then the file on T extracts
// every member byte for byte with its time.
TEST_P(platform_batch, vrk_sfx_for_the_target_extracts_byte_exact_with_times)
{
    const platform &p = GetParam();
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI(p.target << ": no runner (wine64, wine32, qemu-user-static)");
    scratch_dir src, run;
    const std::vector<std::pair<std::string, bytes>> files = {
        {"text.txt", to_bytes("plain text\n")}, {"noise.bin", pattern(90000, 5)}, {"empty", {}}};
    std::vector<std::string> args = {"sfx", "--target", p.target, run.at("unpack.exe")};
    for (size_t i = 0; i < files.size(); i++) {
        write_file(src.at(files[i].first), files[i].second);
        set_time(src.at(files[i].first), (time_t)(t2 + 2 * i));
        args.push_back(files[i].first);
    }
    run_result made = vrk(src.path, args);
    ASSERT_EQ(made.status, 0) << made.err;
    run_result listed = vrk(run.path, {"list", "unpack.exe"});
    EXPECT_NE(listed.out.find("image for " + p.target + " (not extracted)"), std::string::npos) << listed.out;
    run_result r = run_on(p.target, run.at("unpack.exe"), run.path, {"!"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(read_file(run.at(files[i].first)), files[i].second);
        struct stat st;
        ASSERT_EQ(stat(run.at(files[i].first).c_str(), &st), 0);
        EXPECT_EQ((long)st.st_mtime, (long)((t2 + 2 * i) & ~1u));
    }
}

// Windows takes a device's name for the device and drops a trailing dot
// or blank: such members are refused as unsafe names, the others extracted.
// Under CI=true every platform the build knows is built: a missing cross
// compiler or musl would otherwise shrink the table of cases unnoticed.
TEST(platform_set, every_platform_is_built_under_ci)
{
    if (!running_in_ci())
        GTEST_SKIP() << "checked under CI=true only, where scripts/setup.sh installs every compiler";
    std::set<std::string> built;
    for (const platform &p : built_platforms())
        built.insert(p.target);
    for (const char *target : {"linux-x86_64", "linux-i386", "linux-aarch64", "linux-armhf", "linux-armv6",
                               "linux-riscv64", "linux-ppc64el", "linux-s390x", "windows-x86_64", "windows-i686"})
        if (std::string(target) != VRK_HOST_TARGET) {
            EXPECT_TRUE(built.count(target)) << target << " was not built: its compiler or musl is missing";
        }
}

TEST(platform_windows, refuses_device_names_and_trailing_dots)
{
    for (const char *target : {"windows-x86_64", "windows-i686"}) {
        SCOPED_TRACE(target);
        const platform p{target, windows_stub_path(target)};
        if (p.image.empty())
            SKIP_OR_FAIL_IN_CI("no " << target << " stub in this build");
        if (!runner_found(p.target))
            SKIP_OR_FAIL_IN_CI(target << ": wine is not installed");
        scratch_dir dir;
        batch_case c{"devices",
                     {stored_member("con.txt", to_bytes("x"), t1), stored_member("COM1", to_bytes("x"), t1),
                      stored_member("conout$", to_bytes("x"), t1), stored_member("dot.", to_bytes("x"), t1),
                      stored_member("COM\xC2\xB2", to_bytes("x"), t1),
                      stored_member("lpt\xC2\xB3.txt", to_bytes("x"), t1),
                      stored_member("COM\xC2\xB2X", to_bytes("kept\n"), t1),
                      stored_member("ok.txt", to_bytes("kept\n"), t1)},
                     {}, {"!"}, "", 0};
        write_file(dir.at("unpack.exe"), sfx_bytes(read_file(p.image), c, "VRKSFX.EXE"), 0755);
        run_result r = run_on(p.target, dir.at("unpack.exe"), dir.path, c.args, "");
        EXPECT_EQ(r.status, 2) << r.err;  // two or more member errors
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"COM\xC2\xB2X", "ok.txt", "unpack.exe"}));
        EXPECT_EQ(read_file(dir.at("ok.txt")), to_bytes("kept\n"));
    }
}

// Every path under dir with its kind (f file, d folder, l link; "f-" for a
// file the owner may not write), folder by folder in name order.
std::vector<std::string> tree_of(const std::string &dir, const std::string &prefix = "")
{
    std::vector<std::string> all;
    for (const auto &n : names_in(dir + "/" + prefix)) {
        std::string path = prefix + n;
        struct stat st;
        lstat((dir + "/" + path).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            all.push_back("d " + path);
            for (const auto &below : tree_of(dir, path + "/"))
                all.push_back(below);
        } else {
            all.push_back((S_ISLNK(st.st_mode) ? "l " : (st.st_mode & 0200) ? "f " : "f- ") + path);
        }
    }
    return all;
}

long mtime_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (long)st.st_mtime : -1;
}

// A tree member through the Windows stub, made by `vrk sfx --tree`: its
// folders, files and times, the owner's write bit as the read-only
// attribute, a hard link; a symbolic link skipped with a warning, and a
// device's name and a trailing dot refused as unsafe names. A second run
// over what the first left, with Unix links (which wine shows as reparse
// points) at two of the tree's paths: the file's link is replaced and the
// folder's refused, neither followed, and the read-only file is replaced
// by its verified copy.
TEST(platform_windows, unpacks_a_tree_by_the_windows_rules)
{
    const platform p{"windows-x86_64", windows_stub_path("windows-x86_64")};
    if (p.image.empty())
        SKIP_OR_FAIL_IN_CI("no Windows stub in this build");
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI("wine64 is not installed");
    scratch_dir src, run, outside;
    for (const char *d : {"app", "app/sub", "app/sub/deeper", "app/empty", "app/a"})
        ASSERT_EQ(mkdir(src.at(d).c_str(), 0755), 0);
    const std::vector<std::pair<std::string, unsigned>> files = {
        {"app/readme.txt", 0644}, {"app/run.sh", 0755}, {"app/ro.txt", 0444},
        {"app/sub/deeper/d.txt", 0644}, {"app/a/CON", 0644}, {"app/b.", 0644}};
    for (size_t i = 0; i < files.size(); i++) {
        write_file(src.at(files[i].first), files[i].first + " " + std::string(i * 700, 'x') + "\n",
                   files[i].second);
        set_time(src.at(files[i].first), (time_t)(t2 + 2 * i));
    }
    ASSERT_EQ(link(src.at("app/readme.txt").c_str(), src.at("app/sub/hard.txt").c_str()), 0);
    ASSERT_EQ(symlink("readme.txt", src.at("app/link").c_str()), 0);
    // Deeper than MAX_PATH (260 characters) below the run's folder.
    std::string deep = "app/deep";
    std::vector<std::string> deep_listing = {"d " + deep};
    ASSERT_EQ(mkdir(src.at(deep).c_str(), 0755), 0);
    for (int level = 0; level < 30; level++) {
        deep += "/level_" + std::to_string(10 + level);
        ASSERT_EQ(mkdir(src.at(deep).c_str(), 0755), 0);
        deep_listing.push_back("d " + deep);
    }
    write_file(src.at(deep + "/deep.txt"), std::string("at the bottom\n"));
    deep_listing.push_back("f " + deep + "/deep.txt");
    // What a run leaves: listed, with the deep branch, in sorted order.
    auto with_deep = [&](std::vector<std::string> v) {
        v.insert(v.end(), deep_listing.begin(), deep_listing.end());
        std::sort(v.begin(), v.end());
        return v;
    };
    auto left_in = [](const std::string &dir) {
        std::vector<std::string> v = tree_of(dir);
        std::sort(v.begin(), v.end());
        return v;
    };
    set_time(src.at("app/sub"), (time_t)t1);
    // vrk sfx --tree for Windows refuses the names the extractor must
    // refuse; a plain archive's tree member, put behind the stub as it is
    // stored, brings them to it all the same.
    run_result made = vrk(src.path, {"create", "--tree", "tree.vrk", "app"});
    ASSERT_EQ(made.status, 0) << made.err;
    made = vrk(src.path, {"sfx", "--stub", p.image, "--from", "tree.vrk", run.at("unpack.exe")});
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string refused = "ERROR: Unsafe file name \"app/a/CON\" ... Skipping\n"
                                "ERROR: Unsafe file name \"app/b.\" ... Skipping\n";
    const std::string skipped = "WARNING: Symbolic link \"app/link\" not made on this system ... Skipping\n";
    run_result r = run_on(p.target, run.at("unpack.exe"), run.path, {}, "y");
    std::string said = comparable(r.out + r.err, p.target, run);
    EXPECT_EQ(r.status, 2) << said;  // errors 41 and warning 66
    EXPECT_NE(said.find("Verified.\n" + refused + skipped), std::string::npos) << said;
    EXPECT_EQ(left_in(run.path),
              with_deep({"d app", "d app/a", "d app/empty", "f app/readme.txt", "f- app/ro.txt", "f app/run.sh",
                         "d app/sub", "d app/sub/deeper", "f app/sub/deeper/d.txt", "f app/sub/hard.txt",
                         "f unpack.exe"}));
    for (size_t i = 0; i < files.size(); i++) {
        if (!file_exists(run.at(files[i].first)))
            continue;
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(read_file(run.at(files[i].first)), read_file(src.at(files[i].first)));
        EXPECT_EQ(mtime_of(run.at(files[i].first)), (long)(t2 + 2 * i));
    }
    EXPECT_EQ(mtime_of(run.at("app/sub")), (long)t1);
    EXPECT_EQ(read_file(run.at(deep + "/deep.txt")), to_bytes("at the bottom\n"));
    EXPECT_EQ(read_file(run.at("app/sub/hard.txt")), read_file(src.at("app/readme.txt")));
    struct stat st;
    ASSERT_EQ(stat(run.at("app/sub/hard.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);  // CreateHardLinkW, which wine makes a link(2)

    // The second run: an old read-only file, links to outside the folder,
    // and a file at the skipped link's path, which stays.
    ASSERT_EQ(chmod(run.at("app/ro.txt").c_str(), 0644), 0);
    write_file(run.at("app/ro.txt"), std::string("old\n"), 0444);
    write_file(outside.at("target.txt"), std::string("outside\n"));
    ASSERT_EQ(unlink(run.at("app/run.sh").c_str()), 0);
    ASSERT_EQ(symlink(outside.at("target.txt").c_str(), run.at("app/run.sh").c_str()), 0);
    ASSERT_EQ(system(("rm -r '" + run.at("app/sub") + "'").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), run.at("app/sub").c_str()), 0);
    write_file(run.at("app/link"), std::string("mine\n"));
    r = run_on(p.target, run.at("unpack.exe"), run.path, {}, "y");
    said = comparable(r.out + r.err, p.target, run);
    EXPECT_EQ(r.status, 2) << said;
    for (const char *path : {"app/sub", "app/sub/deeper", "app/sub/deeper/d.txt", "app/sub/hard.txt"})
        EXPECT_NE(said.find("ERROR: Unsafe file name \"" + std::string(path) + "\" ... Skipping\n"),
                  std::string::npos)
            << path << "\n"
            << said;
    EXPECT_EQ(names_in(outside.path), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(read_file(outside.at("target.txt")), to_bytes("outside\n"));
    EXPECT_EQ(left_in(run.path), with_deep({"d app", "d app/a", "d app/empty", "f app/link", "f app/readme.txt",
                                            "f- app/ro.txt", "f app/run.sh", "l app/sub", "f unpack.exe"}));
    EXPECT_EQ(read_file(run.at("app/ro.txt")), read_file(src.at("app/ro.txt")));
    EXPECT_EQ(read_file(run.at("app/run.sh")), read_file(src.at("app/run.sh")));
    EXPECT_EQ(read_file(run.at("app/link")), to_bytes("mine\n"));
}

// Signed by osslsigncode with one certificate and with a chain of three
// (more than the 2515 bytes the search covers from the end): the file
// extracts under wine and `vrk test` passes it; one byte of a member
// flipped ends the run as it ends the same file unsigned.
TEST(platform_windows, a_signed_file_extracts_and_a_damaged_one_fails_as_unsigned)
{
    std::vector<platform> windows;
    for (const platform &p : built_platforms())
        if (is_windows(p.target))
            windows.push_back(p);
    if (windows.empty())
        SKIP_OR_FAIL_IN_CI("no Windows stub in this build");
    if (std::string missing = signing_tools_missing(); !missing.empty())
        SKIP_OR_FAIL_IN_CI(missing);
    for (const platform &p : windows) {
        if (!runner_found(p.target))
            SKIP_OR_FAIL_IN_CI(p.target << ": no runner");
        const bytes image = read_file(p.image);
        const bytes text = to_bytes("signed and sealed\n"), big = pattern(60000, 13);
        const bytes sfx = build_archive(image, "VRKSFX.EXE", t1,
                                        {stored_member("notes.txt", text, t1), compressed_member("big.dat", big, t2)},
                                        t1);
        for (int chain : {1, 3}) {
            SCOPED_TRACE(p.target + ", " + std::to_string(chain) + " certificates");
            scratch_dir keys, made, run;
            test_signer signer = make_test_signer(keys, chain);
            ASSERT_EQ(signer.error, "");
            write_file(made.at("plain.exe"), sfx);
            ASSERT_EQ(sign_file(signer, made.at("plain.exe"), run.at("unpack.exe")), "");
            EXPECT_EQ(vrk(run.path, {"test", "unpack.exe"}).status, 0);
            run_result r = run_on(p.target, run.at("unpack.exe"), run.path, {"!"}, "");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(run.at("notes.txt")), text);
            EXPECT_EQ(read_file(run.at("big.dat")), big);

            // The stored member's third byte, in both files, each run in a
            // folder of its own under the same name.
            scratch_dir plain_run, signed_run;
            for (const auto &[from, to] : {std::pair{made.at("plain.exe"), &plain_run},
                                           std::pair{run.at("unpack.exe"), &signed_run}}) {
                bytes b = read_file(from);
                b[image.size() + 2] ^= 0x01;
                write_file(to->at("unpack.exe"), b, 0755);
            }
            run_result want = run_on(p.target, plain_run.at("unpack.exe"), plain_run.path, {"!"}, "");
            run_result got = run_on(p.target, signed_run.at("unpack.exe"), signed_run.path, {"!"}, "");
            EXPECT_EQ(want.status, 43) << want.err;
            EXPECT_EQ(got.status, want.status) << got.err;
            EXPECT_EQ(comparable(got.out, p.target, signed_run), comparable(want.out, p.target, plain_run));
            EXPECT_EQ(comparable(got.err, p.target, signed_run), comparable(want.err, p.target, plain_run));
            auto want_files = files_left(plain_run, "unpack.exe"), got_files = files_left(signed_run, "unpack.exe");
            EXPECT_TRUE(got_files == want_files) << "got " << describe(got_files) << "\nwant " << describe(want_files);
        }
    }
}

// The ARMv6 stub divides through its own helpers (it links no libgcc):
// they must give what the host's division gives, quotient and remainder,
// signed and unsigned, 32 and 64 bits.
TEST(platform_armv6, division_helpers_agree_with_the_host)
{
#ifdef VRK_ARM_DIVISION_CHECK
    if (!runner_found("linux-armv6"))
        SKIP_OR_FAIL_IN_CI("qemu-arm-static is not installed");
    run_options o;
    o.args = qemu_options("linux-armv6");
    o.args.push_back(VRK_ARM_DIVISION_CHECK);
    run_result r = run_program(find_on_path(qemu_for("linux-armv6")), o);
    ASSERT_EQ(r.status, 0) << r.err;
    char want[32];
    snprintf(want, sizeof want, "%016llx\n", (unsigned long long)division_digest());
    EXPECT_EQ(r.out, want);
#else
    SKIP_OR_FAIL_IN_CI("no ARMv6 stub in this build");
#endif
}

// Output of a started child until text shows (or it ends, or 20 s pass).
std::string read_until(int fd, const std::string &text)
{
    std::string seen;
    for (int waited = 0; seen.find(text) == std::string::npos && waited < 2000;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) == 0) {
            waited++;
            continue;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, (size_t)n);
    }
    return seen;
}

// An interrupt (SIGINT on Linux; under wine, the console's Ctrl-C event
// that wine makes of it) ends the run with status 1 and leaves neither a
// temporary file nor a part of a member behind, at the question and
// while a member is being written.
TEST_P(platform_batch, an_interrupt_ends_the_run_and_leaves_nothing_half_written)
{
    const platform &p = GetParam();
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI(p.target << ": no runner (wine64, wine32, qemu-user-static)");
    const bytes big = pattern(24 << 20, 9);
    for (bool at_question : {true, false}) {
        SCOPED_TRACE(at_question ? "at the question" : "while writing");
        scratch_dir dir;
        batch_case c{"interrupt", {stored_member("big.dat", big, t1)}, {}, {}, "", 1};
        write_file(dir.at("unpack.exe"),
                   sfx_bytes(read_file(p.image), c, is_windows(p.target) ? "VRKSFX.EXE" : "VRKSFX"), 0755);
        run_options o;
        o.cwd = dir.path;
        std::string program = dir.at("unpack.exe");
        o.args = {};
        if (is_windows(p.target)) {
            start_wineservers();
            program = wine_program(p.target);
            o.args = {dir.at("unpack.exe")};
            o.env = wine_env(p.target);
            o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        } else if (!qemu_for(p.target).empty()) {
            program = find_on_path(qemu_for(p.target));
            o.args = qemu_options(p.target);
            o.args.push_back(dir.at("unpack.exe"));
        }
        child_process child = spawn_program(program, o);
        std::string shown = read_until(child.out_fd, "Continue (y,N) ? ");
        ASSERT_NE(shown.find("Continue (y,N) ? "), std::string::npos) << shown;
        if (!at_question) {
            ASSERT_EQ(write(child.in_fd, "y", 1), 1);
            shown += read_until(child.out_fd, "Extracting: big.dat");
            ASSERT_NE(shown.find("Extracting: big.dat"), std::string::npos) << shown;
        }
        kill(child.pid, SIGINT);
        // Wine hands the signal to a thread of its own, later: standard
        // input stays open until the program has ended, or the end of the
        // input would answer the question first.
        read_until(child.out_fd, std::string(1, '\0') + "never shown");
        run_result r = finish_program(child);
        if (!at_question && r.status == 0) {
            // Done before the signal came: then the member is whole.
            EXPECT_EQ(read_file(dir.at("big.dat")), big);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        // A signal that comes after the member's rename, before the end of
        // the run, finds the member whole: that is the one other outcome.
        std::vector<std::string> left = dir.names();
        if (!at_question && left == std::vector<std::string>{"big.dat", "unpack.exe"}) {
            EXPECT_EQ(read_file(dir.at("big.dat")), big);
            continue;
        }
        EXPECT_EQ(left, std::vector<std::string>{"unpack.exe"});
    }
}

// What a terminal shows of the Windows stub run in it (under wine, a
// pseudo-terminal is the console), the question answered with key: the
// text without carriage returns and the terminal's escape sequences.
std::string shown_in_terminal(const std::string &sfx, const std::string &dir, char key)
{
    start_wineservers();
    const std::string wine = wine_program("windows-x86_64");
    std::vector<std::string> env = wine_env("windows-x86_64");
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        for (auto &e : env)
            putenv(e.data());
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(wine.c_str(), wine.c_str(), sfx.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (pid < 0)
        return "";
    std::string seen = read_until(fd, "Continue (y,N) ?");
    if (seen.find("Continue (y,N) ?") != std::string::npos && write(fd, &key, 1) != 1)
        seen += "(the key could not be written)";
    seen += read_until(fd, std::string(1, '\0') + "never shown");  // to the end of the run
    close(fd);
    int status;
    waitpid(pid, &status, 0);
    std::string text;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i] == '\x1b' && i + 1 < seen.size() && seen[i + 1] == '[') {
            i += 2;
            while (i < seen.size() && !isalpha((unsigned char)seen[i]))
                i++;
        } else if (seen[i] != '\r') {
            text += seen[i];
        }
    }
    return text;
}

// A UTF-8 name printed after the answer shows as UTF-8 on the console (the
// code page the stub takes at the start stays until its end), and its
// column is padded by characters: "résumé.txt" is 10 of them in 12 bytes.
TEST(platform_windows, names_after_the_answer_show_as_utf8_in_their_column)
{
    const platform p{"windows-x86_64", windows_stub_path("windows-x86_64")};
    if (p.image.empty())
        SKIP_OR_FAIL_IN_CI("no Windows stub in this build");
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI("wine64 is not installed");
    scratch_dir dir;
    const std::string accented = "r\xC3\xA9sum\xC3\xA9.txt";
    batch_case c{"utf-8", {stored_member(accented, to_bytes("x"), t1), stored_member("b.txt", to_bytes("b"), t1)},
                 {}, {}, "", 0};
    write_file(dir.at("unpack.exe"), sfx_bytes(read_file(p.image), c, "VRKSFX.EXE"), 0755);
    std::string shown = shown_in_terminal(dir.at("unpack.exe"), dir.path, 'y');
    EXPECT_NE(shown.find("Extracting: " + accented + "    -"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Extracting: b.txt         -"), std::string::npos) << shown;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt", accented, "unpack.exe"}));
}

// An interrupt while a tree's file is being written ends the run with
// status 1 and leaves no temporary file (neither the member's tar file nor
// the tree file, which is deleted while still open); the file is absent,
// or whole when the run was done first.
TEST(platform_windows, an_interrupt_while_a_tree_unpacks_leaves_no_temporary_file)
{
    const platform p{"windows-x86_64", windows_stub_path("windows-x86_64")};
    if (p.image.empty())
        SKIP_OR_FAIL_IN_CI("no Windows stub in this build");
    if (!runner_found(p.target))
        SKIP_OR_FAIL_IN_CI("wine64 is not installed");
    scratch_dir src, run;
    ASSERT_EQ(mkdir(src.at("app").c_str(), 0755), 0);
    const bytes big = pattern(48 << 20, 9);
    write_file(src.at("app/big.dat"), big);
    run_result made = vrk(src.path, {"sfx", "--tree", "--store", "--stub", p.image, run.at("unpack.exe"), "app"});
    ASSERT_EQ(made.status, 0) << made.err;
    start_wineservers();
    run_options o;
    o.cwd = run.path;
    o.args = {run.at("unpack.exe")};
    o.env = wine_env("windows-x86_64");
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    child_process child = spawn_program(wine_program("windows-x86_64"), o);
    std::string shown = read_until(child.out_fd, "Continue (y,N) ? ");
    ASSERT_EQ(write(child.in_fd, "y", 1), 1);
    shown += read_until(child.out_fd, "Verified.");
    ASSERT_NE(shown.find("Verified."), std::string::npos) << shown;
    // The signal once the tree's file is being written (or after 10 s).
    bool writing = false;
    for (int waited = 0; !writing && waited < 1000; waited++) {
        for (const auto &n : names_in(run.at("app")))
            writing |= is_temp_name(n, 'T');
        if (!writing)
            usleep(10000);
    }
    kill(child.pid, SIGINT);
    read_until(child.out_fd, std::string(1, '\0') + "never shown");
    run_result r = finish_program(child);
    // Done before the signal came, the file is whole; else it is not there
    // (the folders made stay), or whole if its rename came first.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
    std::vector<std::string> want = {"f unpack.exe"};
    if (r.status == 0 || file_exists(run.at("app")))
        want = {"d app", "f unpack.exe"};
    if (r.status == 0 || file_exists(run.at("app/big.dat"))) {
        EXPECT_EQ(read_file(run.at("app/big.dat")), big);
        want = {"d app", "f app/big.dat", "f unpack.exe"};
    }
    EXPECT_EQ(tree_of(run.path), want);
}

INSTANTIATE_TEST_SUITE_P(all, platform_batch, ::testing::ValuesIn(built_platforms()),
                         [](const ::testing::TestParamInfo<platform> &info) {
                             std::string n = info.param.target;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(platform_batch);

// The head of a Windows x86-64 program, as far as vrk reads it.
bytes fake_pe()
{
    bytes b(256, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 0x80;  // e_lfanew
    b[0x80] = 'P';
    b[0x81] = 'E';
    b[0x84] = 0x64;  // Machine: AMD64
    b[0x85] = 0x86;
    // The mark by which vrk sfx --stub knows an extractor.
    const std::string mark = "\x01vrk extractor\x02";
    std::copy(mark.begin(), mark.end(), b.begin() + 0xA0);
    return b;
}

// Each target's name rules apply when making a file for it; the names
// every system takes pass everywhere.
TEST(platform_tool, name_rules_follow_the_target)
{
    scratch_dir dir;
    write_file(dir.at("stub.exe"), fake_pe());
    struct name_case {
        const char *name;
        bool windows_ok, dos_ok;
    } table[] = {
        {"READ.ME", true, true},     {"con.txt", false, false}, {"COM7", false, false},  {"CONIN$", false, true},
        {"trail.", false, false},    {"blank ", false, false},  {"lo ng.text", true, false},
        {"AUX .TXT", false, false},  {"nul", false, false},     {"COM\xC2\xB9", false, true},
        {"lpt\xC2\xB3.txt", false, true},  {"COM\xC2\xB9X", true, true},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        write_file(dir.at(c.name), std::string("x"));
        run_result w = vrk(dir.path, {"sfx", "--stub", "stub.exe", "out.exe", c.name});
        EXPECT_EQ(w.status, c.windows_ok ? 0 : 1) << w.err;
        if (!c.windows_ok) {
            EXPECT_NE(w.err.find("cannot be a Windows file name"), std::string::npos) << w.err;
        }
        run_result d = vrk(dir.path, {"sfx", "--target", "dos", "out.exe", c.name});
        EXPECT_EQ(d.status, c.dos_ok ? 0 : 1) << d.err;
        run_result l = vrk(dir.path, {"sfx", "--target", "linux-x86_64", "out.exe", c.name});
        EXPECT_EQ(l.status, 0) << l.err;
        unlink(dir.at(c.name).c_str());
    }
}

TEST(platform_tool, targets_stubs_and_their_refusals)
{
    scratch_dir dir;
    write_file(dir.at("a.txt"), std::string("a\n"));
    write_file(dir.at("stub.exe"), fake_pe());
    // --dos is --target dos; the default is the machine's own.
    ASSERT_EQ(vrk(dir.path, {"sfx", "--dos", "one.exe", "a.txt"}).status, 0);
    ASSERT_EQ(vrk(dir.path, {"sfx", "--target", "dos", "two.exe", "a.txt"}).status, 0);
    EXPECT_EQ(read_file(dir.at("one.exe")), read_file(dir.at("two.exe")));
    ASSERT_EQ(vrk(dir.path, {"sfx", "own", "a.txt"}).status, 0);
    ASSERT_EQ(vrk(dir.path, {"sfx", "--target", VRK_HOST_TARGET, "named", "a.txt"}).status, 0);
    EXPECT_EQ(read_file(dir.at("own")), read_file(dir.at("named")));
    // --stub puts that very file in front.
    const bytes stub = read_file(static_stub_path());
    write_file(dir.at("stub"), stub, 0755);
    ASSERT_EQ(vrk(dir.path, {"sfx", "--stub", "stub", "stubbed", "a.txt"}).status, 0);
    bytes made = read_file(dir.at("stubbed"));
    EXPECT_TRUE(made.size() > stub.size() && std::equal(stub.begin(), stub.end(), made.begin()));
    run_result t = vrk(dir.path, {"test", "stubbed"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out.substr(0, t.out.find('\n')), "VRKSFX        OK (image for " VRK_HOST_TARGET ", not extracted)");

    // A Windows program goes by a name that ends in .EXE.
    run_result named = vrk(dir.path, {"sfx", "--stub", "stub.exe", "setup", "a.txt"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "vrk: setup: warning: Windows runs it only under a name that ends in .EXE\n");

    struct refusal {
        std::vector<std::string> args;
        std::string error;
    } refusals[] = {
        {{"sfx", "--target", "beos", "x", "a.txt"}, "vrk: x: unknown target \"beos\" (linux-x86_64, "},
        {{"sfx", "--stub", "a.txt", "x", "a.txt"}, "vrk: a.txt: not a program (no ELF, PE or MS-DOS header)\n"},
        {{"sfx", "--stub", "missing", "x", "a.txt"}, "vrk: missing: No such file or directory\n"},
    };
    for (const auto &r : refusals) {
        run_result got = vrk(dir.path, r.args);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err.substr(0, r.error.size()), r.error);
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
        EXPECT_FALSE(file_exists(dir.at("x")));
    }
}

}  // namespace
