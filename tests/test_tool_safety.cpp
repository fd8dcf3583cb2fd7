// test_tool_safety.cpp - the built vrk never harms a file it did not create, and behaves in scripts
//
// Every case runs the real vrk in a scratch folder and keeps its exact
// message and status beside it; after a refusal the folder holds exactly
// what it held before, byte for byte and type for type. Devices are
// mknod copies in the scratch folder, never the machine's own nodes; where
// mknod is not allowed those rows say so and are left out.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "layout.h"
#include "process.h"
#include "tool_run.h"

namespace {

const std::string vrk_tool = VRK_TEST_TOOL;

// What a folder holds: for each name its type, then its bytes or its
// link's target.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> s;
    for (const auto &n : names_in(dir)) {
        std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        std::string v = std::to_string(st.st_mode) + ":";
        if (S_ISREG(st.st_mode)) {
            bytes b = read_file(p);
            v.append(b.begin(), b.end());
        } else if (S_ISLNK(st.st_mode)) {
            char t[4096];
            ssize_t k = readlink(p.c_str(), t, sizeof t);
            v.append(t, k > 0 ? (size_t)k : 0);
        } else if (S_ISDIR(st.st_mode)) {
            for (auto &[name, inner] : snapshot(p))
                v += name + "=" + inner + ";";
        }
        s[n] = v;
    }
    return s;
}

bool make_device(const std::string &path, mode_t type, int major_number, int minor_number)
{
    return mknod(path.c_str(), type | 0666, makedev(major_number, minor_number)) == 0;
}

bool make_socket(const std::string &path)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (s < 0 || path.size() >= sizeof a.sun_path)
        return false;
    strcpy(a.sun_path, path.c_str());
    bool ok = bind(s, (struct sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

bytes an_archive(const char *name, const char *text)
{
    member_data m = stored_member(name, to_bytes(text));
    m.entry.position = 16;
    bytes b = to_bytes(std::string("vrk archive 1\r\n\x1a", 16));
    b.insert(b.end(), m.stored.begin(), m.stored.end());
    bytes e = encode_entry(m.entry);
    b.insert(b.end(), e.begin(), e.end());
    trailer_fields t;
    t.entry_count = 1;
    bytes tr = encode_trailer(t);
    b.insert(b.end(), tr.begin(), tr.end());
    return b;
}

// How a handle of the child is set up.
enum class handle { captured, closed, full, broken_pipe };

struct handles_result {
    int status = -1;
    int signal = 0;
    std::string out, err;
};

// Run vrk with standard output and error each captured (in files of their
// own folder), closed, on a full device or on a pipe nobody reads;
// standard input closed unless in is captured (then it reads nothing).
handles_result vrk_with(const std::string &cwd, const std::vector<std::string> &args, handle out, handle err,
                        const std::string &full_device = "", long file_size_limit = -1,
                        handle in = handle::closed)
{
    scratch_dir capture;
    std::string out_path = capture.at("out"), err_path = capture.at("err");
    int unread[2];
    if (pipe(unread) != 0)
        abort();
    close(unread[0]);
    pid_t pid = fork();
    if (pid == 0) {
        auto place = [&](int fd, handle h, const std::string &file) {
            int n = -1;
            switch (h) {
            case handle::captured:
                n = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case handle::closed:
                close(fd);
                return;
            case handle::full:
                n = open(full_device.c_str(), O_WRONLY);
                break;
            case handle::broken_pipe:
                n = dup(unread[1]);
                break;
            }
            if (n < 0 || dup2(n, fd) != fd)
                _exit(126);
            close(n);
        };
        close(0);
        if (in == handle::captured && open("/dev/null", O_RDONLY) != 0)
            _exit(126);
        place(1, out, out_path);
        place(2, err, err_path);
        close(unread[1]);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        if (file_size_limit >= 0) {
            struct rlimit r = {(rlim_t)file_size_limit, (rlim_t)file_size_limit};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv = {(char *)"vrk"};
        for (const auto &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(vrk_tool.c_str(), argv.data());
        _exit(127);
    }
    close(unread[1]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    handles_result r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    if (file_exists(out_path)) {
        bytes b = read_file(out_path);
        r.out.assign(b.begin(), b.end());
    }
    if (file_exists(err_path)) {
        bytes b = read_file(err_path);
        r.err.assign(b.begin(), b.end());
    }
    return r;
}

// Run vrk on a terminal: what it showed there, with keys typed once it waits.
std::string vrk_on_terminal(const std::string &cwd, const std::vector<std::string> &args, const std::string &keys,
                            int *status)
{
    std::vector<std::string> argv = {"vrk"};
    argv.insert(argv.end(), args.begin(), args.end());
    terminal_child t = start_on_terminal(vrk_tool, argv, cwd);
    if (t.pid < 0) {
        ADD_FAILURE() << "no pty";
        return "";
    }
    close(t.slave);
    const int master = t.master;
    const pid_t pid = t.pid;
    bool typed = keys.empty();
    return read_terminal_until_exit(master, pid, status, [&](const std::string &shown) {
        // The question shows before the terminal is switched to one key
        // without echo; a key typed earlier would be echoed.
        if (!typed && shown.find("? ") != std::string::npos) {
            if (!wait_for_key_mode(master) ||
                write(master, keys.data(), keys.size()) != (ssize_t)keys.size())
                return false;
            typed = true;
        }
        return true;
    });
}

const std::string only_regular = "; an archive replaces only a regular file\n";
const std::string only_read = "; only a regular file is read\n";
const std::string never_replaces = "; an archive never replaces what it reads\n";

}  // namespace

// Pins: create replaced a device, a FIFO or /dev/stdout with a regular
// file and exited 0; `vrk create *.txt` turned a.txt into an archive of the
// others; `vrk create x.txt x.txt` replaced its own input.
TEST(tool_safety, outputs_are_refused_where_no_archive_may_stand)
{
    struct row {
        const char *what;
        std::function<bool(const scratch_dir &)> setup;  // false: cannot be built here
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {"a character device", [](const scratch_dir &d) { return make_device(d.at("mynull"), S_IFCHR, 1, 3); },
         {"create", "mynull", "A.TXT"}, "vrk: mynull: is a character device" + only_regular},
        {"a block device", [](const scratch_dir &d) { return make_device(d.at("disk"), S_IFBLK, 7, 0); },
         {"create", "disk", "A.TXT"}, "vrk: disk: is a block device" + only_regular},
        {"--force and a device", [](const scratch_dir &d) { return make_device(d.at("mynull"), S_IFCHR, 1, 3); },
         {"create", "--force", "mynull", "A.TXT"}, "vrk: mynull: is a character device" + only_regular},
        {"a FIFO", [](const scratch_dir &d) { return mkfifo(d.at("ff").c_str(), 0644) == 0; },
         {"sfx", "ff", "A.TXT"}, "vrk: ff: is a FIFO" + only_regular},
        {"a socket", [](const scratch_dir &d) { return make_socket(d.at("so")); }, {"create", "so", "A.TXT"},
         "vrk: so: is a socket" + only_regular},
        {"a folder", [](const scratch_dir &d) { return mkdir(d.at("sub").c_str(), 0755) == 0; },
         {"create", "sub", "A.TXT"}, "vrk: sub: is a directory" + only_regular},
        {"a dangling link", [](const scratch_dir &d) { return symlink("nowhere", d.at("dang").c_str()) == 0; },
         {"create", "dang", "A.TXT"}, "vrk: dang: is a symbolic link to nothing" + only_regular},
        {"a link to a folder",
         [](const scratch_dir &d) {
             return mkdir(d.at("sub").c_str(), 0755) == 0 && symlink("sub", d.at("ln").c_str()) == 0;
         },
         {"create", "ln", "A.TXT"}, "vrk: ln: is a symbolic link to a directory" + only_regular},
        {"a link to a FIFO",
         [](const scratch_dir &d) {
             return mkfifo(d.at("ff").c_str(), 0644) == 0 && symlink("ff", d.at("ln").c_str()) == 0;
         },
         {"create", "ln", "A.TXT"}, "vrk: ln: is a symbolic link to a FIFO" + only_regular},
        {"standard output by its link in /dev (a pipe here)",
         [](const scratch_dir &) {
             struct stat st;
             return lstat("/dev/stdout", &st) == 0 && S_ISLNK(st.st_mode);
         },
         {"create", "/dev/stdout", "A.TXT"}, "vrk: /dev/stdout: is a symbolic link to a FIFO" + only_regular},
        {"a text file", [](const scratch_dir &) { return true; }, {"create", "B.TXT", "A.TXT", "C.TXT"},
         "vrk: B.TXT: exists and is not a VRK archive; use --force to replace it\n"},
        {"its own input", [](const scratch_dir &) { return true; }, {"create", "A.TXT", "A.TXT"},
         "vrk: A.TXT: is also an input" + never_replaces},
        {"its own input, with --force", [](const scratch_dir &) { return true; },
         {"create", "--force", "A.TXT", "A.TXT"}, "vrk: A.TXT: is also an input" + never_replaces},
        {"an archive as its own input", [](const scratch_dir &) { return true; }, {"create", "OLD.VRK", "OLD.VRK"},
         "vrk: OLD.VRK: is also an input" + never_replaces},
        {"a hard link to an input", [](const scratch_dir &d) { return link(d.at("OLD.VRK").c_str(), d.at("H.VRK").c_str()) == 0; },
         {"create", "H.VRK", "OLD.VRK"}, "vrk: H.VRK: is the same file as the input OLD.VRK" + never_replaces},
        {"a link to an input", [](const scratch_dir &d) { return symlink("A.TXT", d.at("L.VRK").c_str()) == 0; },
         {"create", "--force", "L.VRK", "A.TXT"}, "vrk: L.VRK: is the same file as the input A.TXT" + never_replaces},
        {"the archive it converts", [](const scratch_dir &) { return true; }, {"sfx", "OLD.VRK", "--from", "OLD.VRK"},
         "vrk: OLD.VRK: is also an input" + never_replaces},
        {"standard input as a member", [](const scratch_dir &) { return true; }, {"create", "NEW.VRK", "-"},
         "vrk: -: standard input is not read as a member; name the file (./- for a file named -)\n"},
    };
    int left_out = 0;
    for (const auto &r : rows) {
        scratch_dir dir;
        write_file(dir.at("A.TXT"), std::string("alpha\n"));
        write_file(dir.at("B.TXT"), std::string("bravo\n"));
        write_file(dir.at("C.TXT"), std::string("charlie\n"));
        write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
        if (!r.setup(dir)) {
            left_out++;
            std::cout << "[ SKIPPED  ] " << r.what << ": cannot be made here (" << strerror(errno) << ")\n";
            continue;
        }
        auto before = snapshot(dir.path);
        run_result got = run_vrk_without_input(dir.path, r.args);
        EXPECT_EQ(got.status, 1) << r.what;
        EXPECT_EQ(got.out, "") << r.what;
        EXPECT_EQ(got.err, r.err) << r.what;
        EXPECT_EQ(snapshot(dir.path), before) << r.what << ": the folder changed";
    }
    EXPECT_LE(left_out, 4);
}

TEST(tool_safety, what_may_be_replaced_is_replaced_whole)
{
    scratch_dir dir;
    write_file(dir.at("A.TXT"), std::string("alpha\n"));
    write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
    ASSERT_EQ(chmod(dir.at("OLD.VRK").c_str(), 0640), 0);
    ASSERT_EQ(symlink("OLD.VRK", dir.at("link.vrk").c_str()), 0);

    // A link to an archive: the link stays, the file it leads to is
    // replaced and keeps its mode.
    run_result r = run_vrk_without_input(dir.path, {"create", "link.vrk", "A.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.at("link.vrk").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.at("OLD.VRK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "OLD.VRK"}).out, "A.TXT         OK\nAll 1 member verified.\n");

    // And its owner, where the user may give it (root here, else skipped).
    if (chown(dir.at("OLD.VRK").c_str(), 4321, 4322) == 0) {
        ASSERT_EQ(run_vrk_without_input(dir.path, {"create", "OLD.VRK", "A.TXT"}).status, 0);
        ASSERT_EQ(stat(dir.at("OLD.VRK").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
        std::cout << "[ SKIPPED  ] the owner kept: this user may not give files away\n";
    }

    // A file that is no archive goes only with --force, and keeps its mode.
    write_file(dir.at("notes"), std::string("keep me"), 0600);
    EXPECT_EQ(run_vrk_without_input(dir.path, {"create", "notes", "A.TXT"}).status, 1);
    EXPECT_EQ(read_file(dir.at("notes")), to_bytes("keep me"));
    r = run_vrk_without_input(dir.path, {"create", "--force", "notes", "A.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat(dir.at("notes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "-q", "notes"}).status, 0);

    // An empty file holds nothing to lose (what mktemp leaves).
    write_file(dir.at("empty"), std::string(""));
    EXPECT_EQ(run_vrk_without_input(dir.path, {"sfx", "empty", "A.TXT"}).status, 0);

    // "-" is standard output: the same bytes as the file, and the -v lines
    // go to standard error.
    ASSERT_EQ(run_vrk_without_input(dir.path, {"create", "file.vrk", "A.TXT"}).status, 0);
    handles_result p = vrk_with(dir.path, {"create", "-v", "-", "A.TXT"}, handle::captured, handle::captured);
    EXPECT_EQ(p.status, 0);
    bytes file = read_file(dir.at("file.vrk"));
    EXPECT_EQ(p.out, std::string(file.begin(), file.end()));
    EXPECT_EQ(p.err, "  adding: A.TXT        (stored)\n");
    std::vector<std::string> expected = {"A.TXT", "OLD.VRK", "empty", "file.vrk", "link.vrk", "notes"};
    EXPECT_EQ(dir.names(), expected) << "no temporary file, no file named -";

    // ... but never onto a terminal.
    int status = -1;
    std::string shown = vrk_on_terminal(dir.path, {"create", "-", "A.TXT"}, "", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shown, "vrk: -: standard output is a terminal; send it to a file or a pipe\r\n");
}

// Pins: list, test and extract hung forever on a FIFO.
TEST(tool_safety, inputs_are_regular_files_checked_before_any_read)
{
    scratch_dir dir;
    write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
    ASSERT_EQ(mkfifo(dir.at("ff").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
    bool have_device = make_device(dir.at("tty"), S_IFCHR, 5, 0);
    bool have_socket = make_socket(dir.at("so"));
    struct row {
        std::vector<std::string> args;
        std::string err;
        bool needs_device = false, needs_socket = false;
    } rows[] = {
        {{"list", "ff"}, "vrk: ff: is a FIFO" + only_read},
        {{"test", "ff"}, "vrk: ff: is a FIFO" + only_read},
        {{"extract", "-y", "ff"}, "vrk: ff: is a FIFO" + only_read},
        {{"sfx", "out.sfx", "--from", "ff"}, "vrk: ff: is a FIFO" + only_read},
        {{"create", "out.vrk", "ff"}, "vrk: ff: is a FIFO" + only_read},
        {{"list", "tty"}, "vrk: tty: is a character device" + only_read, true},
        {{"test", "so"}, "vrk: so: is a socket" + only_read, false, true},
        {{"list", "sub"}, "vrk: sub: is a directory" + only_read},
        {{"test", "-"}, "vrk: -: standard input is not read; name the file (./- for a file named -)\n"},
        {{"extract", "-y", "-"}, "vrk: -: standard input is not read; name the file (./- for a file named -)\n"},
    };
    auto before = snapshot(dir.path);
    for (const auto &r : rows) {
        if ((r.needs_device && !have_device) || (r.needs_socket && !have_socket)) {
            std::cout << "[ SKIPPED  ] " << r.args[1] << ": the node cannot be made here\n";
            continue;
        }
        run_result got = run_vrk_without_input(dir.path, r.args);
        EXPECT_EQ(got.status, 1) << r.args[0] << " " << r.args[1];
        EXPECT_EQ(got.err, r.err) << r.args[0];
        EXPECT_EQ(snapshot(dir.path), before) << r.args[0];
    }
}

// Pins: with standard output closed, create -v wrote its lines into the
// archive (it took handle 1) and the archive failed `vrk test`; `vrk list
// > /dev/full` exited 0; `vrk create -v ... | head` left a temporary archive.
TEST(tool_safety, standard_streams)
{
    scratch_dir dir;
    write_file(dir.at("A.TXT"), std::string("alpha\n"));
    write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
    const bytes old = read_file(dir.at("OLD.VRK"));

    for (handle closed_one : {handle::captured, handle::closed}) {
        handles_result r = vrk_with(dir.path, {"create", "-v", "NEW.VRK", "A.TXT"}, closed_one, handle::closed);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "-q", "NEW.VRK"}).status, 0) << "the -v lines went into the archive";
        ASSERT_EQ(unlink(dir.at("NEW.VRK").c_str()), 0);
    }

    handles_result r = vrk_with(dir.path, {"list", "OLD.VRK"}, handle::broken_pipe, handle::captured);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "vrk: standard output: Broken pipe\n");

    // The members' bytes to a reader that stopped (`| head`): the run ends
    // by the signal, quietly, as cat and tar -xOf do.
    r = vrk_with(dir.path, {"extract", "--stdout", "OLD.VRK"}, handle::broken_pipe, handle::captured);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");

    // The run whose output was lost does not commit: the old archive stays.
    r = vrk_with(dir.path, {"create", "-v", "OLD.VRK", "A.TXT"}, handle::broken_pipe, handle::captured);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vrk: standard output: Broken pipe\n");
    EXPECT_EQ(read_file(dir.at("OLD.VRK")), old);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TXT", "OLD.VRK"}));

    scratch_dir devices;
    if (!make_device(devices.at("full"), S_IFCHR, 1, 7)) {
        std::cout << "[ SKIPPED  ] a full device: mknod is not allowed here\n";
        return;
    }
    r = vrk_with(dir.path, {"list", "OLD.VRK"}, handle::full, handle::captured, devices.at("full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vrk: standard output: No space left on device\n");
    r = vrk_with(dir.path, {"extract", "--stdout", "OLD.VRK"}, handle::full, handle::captured, devices.at("full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vrk: standard output: No space left on device\n");
    // Standard error full too: nowhere to say it, but the status tells.
    r = vrk_with(dir.path, {"list", "OLD.VRK"}, handle::full, handle::full, devices.at("full"));
    EXPECT_EQ(r.status, 1);
    r = vrk_with(dir.path, {"list", "NOPE"}, handle::captured, handle::full, devices.at("full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TXT", "OLD.VRK"}));
}

// Pins: under a file-size limit the self-check ran into the core's
// disk-full exit, which ended the tool with 25, no message, and a leftover
// temporary archive. The self-check now expands into a fingerprint and
// writes no file: a limit above the archive and below the expanded text
// lets the run succeed, with nothing left beside the archive.
TEST(tool_safety, the_self_check_writes_no_file_under_a_size_limit)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; text.size() < 300000; i++)
        text += "line " + std::to_string(i % 97) + " of the text\n";
    write_file(dir.at("T.TXT"), text);
    write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
    handles_result r = vrk_with(dir.path, {"create", "-q", "OLD.VRK", "T.TXT"}, handle::captured, handle::captured, "",
                                200000);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"OLD.VRK", "T.TXT"}));
    r = vrk_with(dir.path, {"test", "OLD.VRK"}, handle::captured, handle::captured);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("T.TXT"), std::string::npos);
}

// Pins: `vrk extract` with no terminal and no -y extracted nothing and
// exited 0 (the rows with pipes are in tool_extract); here the terminal.
TEST(tool_safety, extract_on_a_terminal)
{
    scratch_dir dir;
    write_file(dir.at("a.vrk"), an_archive("A.TXT", "alpha\n"));
    const std::string question =
        "\r\nWARNING:  vrk extracts into the folder dest.\r\n"
        "          Existing files with the names of those extracted will be overwritten\r\n\r\nContinue (y,N) ? ";
    const std::string banner = "VRK archive a.vrk\r\nUnpacks the files it carries into the folder dest.\r\n\r\n";
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string keys, shown;
        bool extracted;
    } rows[] = {
        {"a key answers", {"extract", "a.vrk", "-C", "dest"}, "y",
         banner + question + "\r\n\r\nExtracting: A.TXT         -      \b\b\b\bVerified.\r\n", true},
        {"no", {"extract", "a.vrk", "-C", "dest"}, "n", banner + question + "\r\n", false},
        {"quiet still asks", {"extract", "-q", "a.vrk", "-C", "dest"}, "y", question + "\r\n\r\n", true},
        {"quiet and -y: silence", {"extract", "-q", "-y", "a.vrk", "-C", "dest"}, "", "", true},
        {"a folder that cannot be written", {"extract", "-y", "a.vrk", "-C", "locked"}, "",
         "vrk: locked: cannot extract into it: Permission denied\r\n", false},
    };
    for (const auto &r : rows) {
        mkdir(dir.at("dest").c_str(), 0755);
        mkdir(dir.at("locked").c_str(), 0555);
        if (r.args.back() == "locked" && access(dir.at("locked").c_str(), W_OK) == 0) {
            std::cout << "[ SKIPPED  ] " << r.what << ": permissions do not bind this user\n";
            continue;
        }
        int status = -1;
        std::string shown = vrk_on_terminal(dir.path, r.args, r.keys, &status);
        EXPECT_EQ(status, r.extracted || r.keys == "n" ? 0 : 1) << r.what;
        EXPECT_EQ(shown, r.shown) << r.what;
        EXPECT_EQ(file_exists(dir.at("dest/A.TXT")), r.extracted) << r.what;
        unlink(dir.at("dest/A.TXT").c_str());
    }
}

// No percentage counter when standard output is no terminal.
TEST(tool_safety, no_counter_in_a_log)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; text.size() < 400000; i++)
        text += "word" + std::to_string(i * 7919 % 10007) + " ";
    write_file(dir.at("T.TXT"), text);
    ASSERT_EQ(run_vrk_without_input(dir.path, {"create", "t.vrk", "T.TXT"}).status, 0);
    mkdir(dir.at("dest").c_str(), 0755);
    run_result r = run_vrk_without_input(dir.path, {"extract", "-y", "t.vrk", "-C", "dest"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extracting: T.TXT         -      \b\b\b\bVerified.\n"), std::string::npos) << r.out;
}

TEST(tool_safety, option_messages_name_the_option_and_the_commands_help)
{
    scratch_dir dir;
    write_file(dir.at("a.vrk"), an_archive("A.TXT", "alpha\n"));
    struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"create", "-V", "x.vrk", "a"}, "vrk: create: unknown option '-V'\nTry 'vrk create --help' for more information.\n"},
        {{"list", "a.vrk", "--bogus=3"}, "vrk: list: unknown option '--bogus=3'\n"
                                         "Try 'vrk list --help' for more information.\n"},
        {{"create", "x.vrk", "-notes.txt"}, "vrk: create: unknown option '-notes.txt'\n"
                                            "Try 'vrk create --help' for more information.\n"},
        // -v only where it does something.
        {{"extract", "-v", "a.vrk"}, "vrk: extract: unknown option '-v'\nTry 'vrk extract --help' for more information.\n"},
        {{"-V"}, "vrk: unknown option '-V'\nTry 'vrk --help' for more information.\n"},
        {{"list"}, "vrk: list: name the ARCHIVE\nTry 'vrk list --help' for more information.\n"},
    };
    auto before = snapshot(dir.path);
    for (const auto &r : rows) {
        run_result got = run_vrk_without_input(dir.path, r.args);
        EXPECT_EQ(got.status, 1) << r.args[0];
        EXPECT_EQ(got.err, r.err) << r.args[0];
        EXPECT_EQ(snapshot(dir.path), before);
    }
    // After -- a dash name is a file name; the message says so when there
    // is such a file.
    write_file(dir.at("-notes.txt"), std::string("notes\n"));
    EXPECT_EQ(run_vrk_without_input(dir.path, {"create", "x.vrk", "-notes.txt"}).err,
              "vrk: create: unknown option '-notes.txt'\n"
              "vrk: -notes.txt is a file: give -- before file names that begin with -\n"
              "Try 'vrk create --help' for more information.\n");
    run_result ok = run_vrk_without_input(dir.path, {"create", "x.vrk", "--", "-notes.txt"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

// ---------------------------------------------------------------- the fault sweep
//
// A large create run again and again with a fault at another point each
// time: closed standard handles, a file-size limit, a terminating signal,
// a full file system. Whatever happens, the old archive is either whole
// or replaced by a complete one that verifies, nothing else appears, and
// a failure says one line in the tool's own form.

namespace {

struct sweep_folder {
    scratch_dir dir;
    bytes old;
    std::vector<std::string> names;
    sweep_folder()
    {
        std::string text;
        for (int i = 0; text.size() < 1200000; i++)
            text += "record " + std::to_string(i * 7919 % 100003) + " of the sweep\n";
        write_file(dir.at("T.TXT"), text);
        bytes noise(300000);
        uint32_t x = 12345;
        for (auto &b : noise) {
            x = x * 1103515245 + 12345;
            b = (uint8_t)(x >> 16);
        }
        write_file(dir.at("R.BIN"), noise);
        write_file(dir.at("E.TXT"), std::string(""));
        old = an_archive("OLD.TXT", "old\n");
        write_file(dir.at("OLD.VRK"), old);
        names = dir.names();
    }
    const std::vector<std::string> create_args = {"create", "OLD.VRK", "T.TXT", "R.BIN", "E.TXT"};

    // The promises after one faulty run; what names it in messages.
    // replaced: the run finished, so the archive is the new one.
    void expect_whole(const std::string &what, bool replaced)
    {
        EXPECT_EQ(dir.names(), names) << what << ": something was left behind";
        if (replaced) {
            EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "-q", "OLD.VRK"}).status, 0) << what << ": the new archive";
            write_file(dir.at("OLD.VRK"), old);
        } else {
            EXPECT_EQ(read_file(dir.at("OLD.VRK")), old) << what << ": the old archive changed";
        }
    }
    // After a signal: the old archive, or (when the signal came after the
    // rename, as the run ended) a complete new one; never anything between.
    void expect_old_or_new(const std::string &what)
    {
        EXPECT_EQ(dir.names(), names) << what << ": something was left behind";
        if (read_file(dir.at("OLD.VRK")) == old)
            return;
        EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "-q", "OLD.VRK"}).status, 0) << what << ": a broken archive";
        write_file(dir.at("OLD.VRK"), old);
    }
};

bool one_tool_line(const std::string &err)
{
    return err.rfind("vrk: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

}  // namespace

TEST(tool_fault_sweep, closed_standard_handles)
{
    sweep_folder f;
    int runs = 0;
    for (int closed = 0; closed < 8; closed++) {
        handle in = closed & 1 ? handle::closed : handle::captured;
        handle out = closed & 2 ? handle::closed : handle::captured;
        handle err = closed & 4 ? handle::closed : handle::captured;
        std::string what = "handles closed: " + std::to_string(closed);
        handles_result r = vrk_with(f.dir.path, {"create", "-v", "OLD.VRK", "E.TXT", "R.BIN"}, out, err, "", -1, in);
        EXPECT_EQ(r.status, 0) << what << r.err;
        f.expect_whole(what, true);
        // A listing is data: with nowhere to go, the run fails.
        r = vrk_with(f.dir.path, {"list", "-v", "OLD.VRK"}, out, err, "", -1, in);
        EXPECT_EQ(r.status, out == handle::closed ? 1 : 0) << what;
        r = vrk_with(f.dir.path, {"test", "OLD.VRK"}, out, err, "", -1, in);
        EXPECT_EQ(r.status, 0) << what;
        f.expect_whole(what, false);
        runs += 3;
    }
    std::cout << "[ SWEEP    ] closed standard handles: " << runs << " runs\n";
}

TEST(tool_fault_sweep, file_size_limits_at_many_points)
{
    sweep_folder f;
    // From nothing at all to past the largest file the run writes (the
    // archive; the self-check writes none).
    ASSERT_EQ(run_vrk_without_input(f.dir.path, f.create_args).status, 0);
    const long top = (long)read_file(f.dir.at("OLD.VRK")).size() + 4096;
    write_file(f.dir.at("OLD.VRK"), f.old);
    std::vector<long> limits = {0, 1, 15, 16, 17, 100, 4096};
    for (int k = 1; k <= 24; k++)
        limits.push_back(top * k / 24);
    int runs = 0, failed = 0;
    std::map<std::string, int> said;
    for (long limit : limits) {
        std::string what = "limit " + std::to_string(limit);
        // Pipes, which no file-size limit reaches, take what it says.
        run_options o;
        o.args = f.create_args;
        o.cwd = f.dir.path;
        o.stdin_closed = true;
        o.file_size_limit = limit;
        run_result r = run_program(vrk_tool, o);
        runs++;
        if (r.status != 0) {
            failed++;
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_TRUE(one_tool_line(r.err)) << what << ": " << r.err;
            said[r.err]++;
        }
        f.expect_whole(what, r.status == 0);
    }
    run_options o;
    o.args = f.create_args;
    o.cwd = f.dir.path;
    o.file_size_limit = top * 2;
    run_result r = run_program(vrk_tool, o);
    EXPECT_EQ(r.status, 0) << r.err;
    f.expect_whole("a limit above everything", true);
    std::cout << "[ SWEEP    ] file-size limits: " << runs << " runs, " << failed << " refused by the limit\n";
    for (const auto &[line, times] : said)
        std::cout << "[ SWEEP    ]   " << times << " x " << line;
    EXPECT_GT(failed, runs / 2);
}

TEST(tool_fault_sweep, each_signal_at_many_instants)
{
    sweep_folder f;
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default would leave a core file
    auto spawn = [&]() {
        run_options o;
        o.args = f.create_args;
        o.cwd = f.dir.path;
        o.stdin_closed = true;
        return spawn_program(vrk_tool, o);
    };
    // How long an undisturbed run takes, to spread the instants over it:
    // the shortest of three, since a busy machine only ever lengthens a
    // run, and instants spread over a run slowed by chance would mostly
    // come after the end of the runs that follow.
    long span = 0;
    child_process c;
    run_result r;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        c = spawn();
        r = finish_program(c);
        long took =
            (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(r.status, 0) << r.err;
        f.expect_whole("undisturbed", true);
        span = i == 0 || took < span ? took : span;
    }

    const int instants = 10;
    int runs = 0, ended = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        for (int k = 0; k < instants; k++) {
            std::string what = std::string(strsignal(sig)) + " at instant " + std::to_string(k);
            c = spawn();
            usleep((useconds_t)(span * k / instants));
            kill(c.pid, sig);
            r = finish_program(c);
            runs++;
            if (r.signal != 0) {
                ended++;
                EXPECT_EQ(r.signal, sig) << what << ": ends as the signal would have ended it";
            } else {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;  // finished before the signal came
            }
            if (r.signal != 0)
                f.expect_old_or_new(what);
            else
                f.expect_whole(what, true);
        }
    }
    std::cout << "[ SWEEP    ] signals: " << runs << " runs over " << span << " us, " << ended
              << " ended by the signal\n";
    EXPECT_GT(ended, runs / 3);
}

// A full file system, made as a small tmpfs in a mount namespace of a
// child of its own, where the machine allows that.
TEST(tool_fault_sweep, full_disk_on_a_small_tmpfs)
{
    sweep_folder f;
    scratch_dir mount_point;
    // The archive's size, so that every tmpfs is too small for it.
    ASSERT_EQ(run_vrk_without_input(f.dir.path, {"create", mount_point.at("size.vrk"), "T.TXT", "R.BIN", "E.TXT"}).status, 0);
    const long size = (long)read_file(mount_point.at("size.vrk")).size();
    ASSERT_EQ(unlink(mount_point.at("size.vrk").c_str()), 0);
    run_options o;
    child_process c = fork_child(o, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        int runs = 0, bad = 0;
        for (int part = 1; part <= 8; part++) {
            long kib = size * part / 9 / 1024;
            std::string options = "size=" + std::to_string(kib) + "k";
            if (mount("vrk-sweep", mount_point.path.c_str(), "tmpfs", 0, options.c_str()) != 0)
                _exit(77);
            std::string target = mount_point.at("OLD.VRK");
            write_file(target, f.old);
            run_options v;
            v.args = {"create", target, f.dir.at("T.TXT"), f.dir.at("R.BIN"), f.dir.at("E.TXT")};
            v.stdin_closed = true;
            run_result r = run_program(vrk_tool, v);
            runs++;
            bool whole = read_file(target) == f.old && names_in(mount_point.path) == std::vector<std::string>{"OLD.VRK"};
            bool said = r.status == 1 && r.err == "vrk: " + target + ": cannot write: No space left on device\n";
            if (!whole || !said) {
                bad++;
                printf("%ld KiB: status %d, %s%s\n", kib, r.status, r.err.c_str(), whole ? "" : " (left something)");
            }
            umount(mount_point.path.c_str());
        }
        printf("%d runs\n", runs);
        fflush(stdout);
        _exit(bad == 0 ? 0 : 1);
    });
    run_result r = finish_program(c);
    if (r.status == 77)
        GTEST_SKIP() << "no mount namespace with a tmpfs here (needs the right to mount)";
    EXPECT_EQ(r.status, 0) << r.out;
    std::cout << "[ SWEEP    ] full tmpfs: " << r.out;
    f.expect_whole("full tmpfs", false);
}


// ---------------------------------------------------------------- faults on demand
//
// Faults that a file system gives only by bad luck (a read error, a file
// put at the output at the worst moment, no unnamed files, a folder made
// read-only during the run) come from the fault shim preloaded into vrk
// (tests/support/fault_shim.c), each asked for by name.

namespace {

// vrk with the shim's faults, with no standard input, under a watchdog: a
// run that hangs is killed (status 137) instead of holding up the suite.
run_result vrk_with_faults(const std::string &cwd, const std::vector<std::string> &args,
                           const std::vector<std::string> &faults)
{
    run_options o;
    o.args = {"-s", "KILL", "120", vrk_tool};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = cwd;
    o.env = fault_env(faults);
    o.env.push_back("TZ=UTC0");
    o.stdin_closed = true;
    return run_program("/usr/bin/timeout", o);
}

// A text that LZW compresses, so that the self-check runs on it.
std::string some_text()
{
    std::string text;
    for (int i = 0; text.size() < 200000; i++)
        text += "entry " + std::to_string(i * 7919 % 1009) + " of the text\n";
    return text;
}

const std::string changed = ": changed while the archive was being written; left as it is, nothing written\n";

}  // namespace

// Pins: `vrk create - f >&-`, `vrk sfx - f >&-`, `vrk extract --stdout
// a.vrk >&-` and `vrk list a.vrk >&-` exited 0 with their data sent to the
// /dev/null that stands in for the closed handle.
TEST(tool_faults, data_for_a_closed_standard_output_is_an_error)
{
    scratch_dir dir;
    write_file(dir.at("A.TXT"), std::string("alpha\n"));
    write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
    const std::vector<std::vector<std::string>> rows = {
        {"create", "-", "A.TXT"},
        {"sfx", "-", "A.TXT"},
        {"extract", "--stdout", "OLD.VRK"},
        {"list", "OLD.VRK"},
        {"list", "--json", "OLD.VRK"},
    };
    auto before = snapshot(dir.path);
    for (const auto &args : rows) {
        handles_result r = vrk_with(dir.path, args, handle::closed, handle::captured);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, "vrk: standard output: is closed\n") << args[0] << " " << args[1];
        EXPECT_EQ(snapshot(dir.path), before) << args[0];
    }
    // Where standard output only reports, a closed one loses nothing.
    handles_result r = vrk_with(dir.path, {"test", "OLD.VRK"}, handle::closed, handle::captured);
    EXPECT_EQ(r.status, 0) << r.err;
    r = vrk_with(dir.path, {"extract", "-y", "OLD.VRK", "-C", "."}, handle::closed, handle::captured);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.at("OLD.TXT")), to_bytes("old\n"));
}

// Pins: an EIO reading the existing output read as "exists and is not a
// VRK archive; use --force to replace it"; the self-check hung for ever
// when its pipe read failed; a non-archive put at the output between the
// last check and the rename was replaced (at a new output too).
TEST(tool_faults, each_fault_is_said_and_the_output_left_as_it_was)
{
    struct row {
        const char *what;
        std::vector<std::string> args, faults;
        int status;
        std::string err;
        const char *planted;  // the file at this name holds the shim's text afterwards
    } rows[] = {
        {"a read error on the existing output", {"create", "OLD.VRK", "A.TXT"}, {"VRK_FAULT_EIO_READ=OLD.VRK"}, 1,
         "vrk: OLD.VRK: cannot be read: Input/output error; left as it is\n", nullptr},
        {"the self-check's pipe fails, in this process", {"create", "-j", "1", "OLD.VRK", "T.TXT"},
         {"VRK_FAULT_EIO_PIPE_READ=1"}, 1, "vrk: T.TXT: cannot be verified after compressing: Input/output error\n",
         nullptr},
        {"the self-check's pipe fails, in a worker", {"create", "-j", "2", "OLD.VRK", "T.TXT", "A.TXT"},
         {"VRK_FAULT_EIO_PIPE_READ=1"}, 1, "vrk: T.TXT: cannot be verified after compressing: Input/output error\n",
         nullptr},
        {"a text file swapped in at an existing archive", {"create", "OLD.VRK", "A.TXT"},
         {"VRK_FAULT_PLANT=OLD.VRK", "VRK_FAULT_PLANT_TEXT=planted\n"}, 1, "vrk: OLD.VRK" + changed, "OLD.VRK"},
        {"a text file put where a new archive goes", {"sfx", "NEW.SFX", "A.TXT"},
         {"VRK_FAULT_PLANT=NEW.SFX", "VRK_FAULT_PLANT_TEXT=planted\n"}, 1, "vrk: NEW.SFX" + changed, "NEW.SFX"},
        {"the same without unnamed files", {"create", "OLD.VRK", "A.TXT"},
         {"VRK_FAULT_PLANT=OLD.VRK", "VRK_FAULT_PLANT_TEXT=planted\n", "VRK_FAULT_NO_TMPFILE=1"}, 1,
         "vrk: OLD.VRK" + changed, "OLD.VRK"},
        {"no unnamed files, no exchange: the plain way", {"create", "OLD.VRK", "A.TXT"},
         {"VRK_FAULT_NO_TMPFILE=1", "VRK_FAULT_NO_RENAMEAT2=1"}, 0, "", nullptr},
        {"no exchange, a new archive", {"create", "NEW.VRK", "A.TXT"}, {"VRK_FAULT_NO_RENAMEAT2=1"}, 0, "", nullptr},
    };
    for (const auto &r : rows) {
        scratch_dir dir;
        write_file(dir.at("A.TXT"), std::string("alpha\n"));
        write_file(dir.at("T.TXT"), some_text());
        write_file(dir.at("OLD.VRK"), an_archive("OLD.TXT", "old\n"));
        auto before = snapshot(dir.path);
        run_result got = vrk_with_faults(dir.path, r.args, r.faults);
        EXPECT_EQ(got.status, r.status) << r.what;
        EXPECT_EQ(got.err, r.err) << r.what;
        auto after = snapshot(dir.path);
        if (r.planted) {
            EXPECT_EQ(read_file(dir.at(r.planted)), to_bytes("planted\n")) << r.what;
            after.erase(r.planted);
            before.erase(r.planted);
        }
        if (r.status == 0) {
            const std::string made = r.args[1];
            EXPECT_EQ(run_vrk_without_input(dir.path, {"test", "-q", made}).status, 0) << r.what;
            after.erase(made);
            before.erase(made);
        }
        EXPECT_EQ(after, before) << r.what << ": the folder changed";
    }
}

// Pins: the tool left its temporary archive on SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF and SIGXCPU (what `ulimit -t` sends). A named
// temporary file (the shim takes unnamed ones away) goes on every signal
// that can be caught; an unnamed one is never seen, not even after SIGKILL.
TEST(tool_fault_sweep, every_terminating_signal_and_sigkill)
{
    sweep_folder f;
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGXCPU's default would leave a core file
    auto spawn = [&](bool named) {
        run_options o;
        o.args = f.create_args;
        o.cwd = f.dir.path;
        o.stdin_closed = true;
        if (named)
            o.env = fault_env({"VRK_FAULT_NO_TMPFILE=1"});
        return spawn_program(vrk_tool, o);
    };
    long span = 0;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        child_process c = spawn(true);
        run_result r = finish_program(c);
        long took =
            (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(r.status, 0) << r.err;
        f.expect_whole("undisturbed", true);
        span = i == 0 || took < span ? took : span;
    }
    const int instants = 4;
    int runs = 0, ended = 0;
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGRTMIN + 2, SIGKILL}) {
        for (int k = 0; k < instants; k++) {
            std::string what = std::string(strsignal(sig)) + " at instant " + std::to_string(k);
            child_process c = spawn(sig != SIGKILL);
            usleep((useconds_t)(span * (2 * k + 1) / (2 * instants)));
            kill(c.pid, sig);
            run_result r = finish_program(c);
            runs++;
            if (r.signal != 0) {
                ended++;
                EXPECT_EQ(r.signal, sig) << what << ": ends as the signal would have ended it";
                f.expect_old_or_new(what);
            } else {
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                f.expect_whole(what, true);
            }
        }
    }
    std::cout << "[ SWEEP    ] more signals: " << runs << " runs over " << span << " us, " << ended
              << " ended by the signal\n";
    EXPECT_GT(ended, runs / 3);
}

// Pins: `printf y | vrk extract -y` replaced a good file with a damaged
// one (and ate a byte of a loop's input); a member whose folder turned
// read-only was left under its temporary name without a word; `vrk
// extract` in an unwritable folder said "Can't create temporary file"
// three times on one line; `vrk sfx --store OUT --from ARCHIVE` ignored
// --store.
TEST(tool_faults, extract_answers_no_without_a_terminal_and_names_what_it_keeps)
{
    scratch_dir dir;
    const std::string text = some_text();
    write_file(dir.at("T.TXT"), text);
    write_file(dir.at("A.TXT"), std::string("alpha\n"));
    ASSERT_EQ(run_vrk_without_input(dir.path, {"create", "-q", "TWO.VRK", "T.TXT", "A.TXT"}).status, 0);
    bytes damaged = read_file(dir.at("TWO.VRK"));
    damaged[100] ^= 0x55;  // inside T.TXT's stream
    write_file(dir.at("BAD.VRK"), damaged);

    // The question is answered no, and the input stays for what follows.
    mkdir(dir.at("fl").c_str(), 0755);
    write_file(dir.at("fl/T.TXT"), std::string("the good copy\n"));
    run_options o;
    o.args = {"-c", "\"$0\" extract -q -y BAD.VRK -C fl; echo \"status $?\"; cat", vrk_tool};
    o.cwd = dir.path;
    o.input = "yes\n";
    run_result r = run_program("/bin/sh", o);
    EXPECT_EQ(r.out, "status 43\nyes\n");
    EXPECT_EQ(r.err, "Extracting: T.TXT         -      \b\b\b\bERROR: File T.TXT corrupted, CRC error\n"
                     "Should corrupted file overwrite existing file (y/N) ? \n");
    EXPECT_EQ(read_file(dir.at("fl/T.TXT")), to_bytes("the good copy\n"));
    EXPECT_EQ(read_file(dir.at("fl/A.TXT")), to_bytes("alpha\n"));
    EXPECT_EQ(names_in(dir.at("fl")), (std::vector<std::string>{"A.TXT", "T.TXT"}));

    // The folder turns read-only as the first member takes its name: the
    // verified bytes stay under the temporary name, which the tool names.
    mkdir(dir.at("ro").c_str(), 0755);
    r = vrk_with_faults(dir.path, {"extract", "-q", "-y", "TWO.VRK", "-C", "ro"}, {"VRK_FAULT_READ_ONLY_FOLDER=1"});
    std::vector<std::string> left = names_in(dir.at("ro"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(is_temp_name(left[0])) << left[0];
    EXPECT_EQ(read_file(dir.at("ro/" + left[0])), to_bytes(text));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Can't give the extracted file the name T.TXT ... Skipping\n"
                     "vrk: ro/T.TXT: its extracted bytes are kept as ro/" + left[0] + "\n"
                     "ERROR: Can't create temporary file ... Skipping ");

    // An --from archive's members go in as they are stored.
    auto before = snapshot(dir.path);
    run_result refused = run_vrk_without_input(dir.path, {"sfx", "--store", "OUT.SFX", "--from", "TWO.VRK"});
    EXPECT_EQ(refused.status, run_vrk_without_input(dir.path, {"sfx", "OUT.SFX"}).status) << "a usage error";
    EXPECT_EQ(refused.err, "vrk: sfx: --store does not go with --from, whose members are copied as they are stored\n"
                           "Try 'vrk sfx --help' for more information.\n");
    EXPECT_EQ(snapshot(dir.path), before);

    // The current folder is checked as -C's is, in one line: a folder of
    // mode 0555 for a user that permissions bind, a read-only tmpfs (in a
    // mount namespace of a child of its own) for root.
    mkdir(dir.at("locked").c_str(), 0555);
    if (access(dir.at("locked").c_str(), W_OK) != 0) {
        r = run_vrk_without_input(dir.at("locked"), {"extract", "-y", "../TWO.VRK"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vrk: the current folder: cannot extract into it: Permission denied\n");
        EXPECT_EQ(names_in(dir.at("locked")), std::vector<std::string>{});
        return;
    }
    const std::string archive = dir.at("TWO.VRK"), folder = dir.at("locked");
    run_options none;
    child_process c = fork_child(none, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("vrk-ro", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            _exit(77);
        run_result got = run_vrk_without_input(folder, {"extract", "-y", archive});
        printf("%d|%s|%s", got.status, got.out.c_str(), got.err.c_str());
        fflush(stdout);
        _exit(0);
    });
    run_result ro = finish_program(c);
    if (ro.status == 77)
        GTEST_SKIP() << "an unwritable current folder: permissions do not bind this user, and no mount namespace";
    EXPECT_EQ(ro.out, "1||vrk: the current folder: cannot extract into it: Read-only file system\n");
}
