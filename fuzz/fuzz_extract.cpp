// fuzz_extract.cpp - the whole extraction of an arbitrary archive, with the run's promises checked
//
// The input is the archive file. extractor_run reads it and extracts into a
// scratch folder, in-process: pl_exit longjmps back here. After every run:
// the status is a documented one; nothing but the input and the scratch
// folder exists beside it; no temporary file is left; the scratch folder
// holds plain files only; and OLD.TXT, planted before the run, is either
// untouched or replaced by the content of an entry of that name that fits
// the entry (its size; for a stored member also its CRC), unless the
// corrupted-file question was answered "y". The input's size picks the
// answer key and quiet mode, so that every path of the dialogue is reached.
//
// Files are capped at 4 MiB by RLIMIT_FSIZE (a write beyond fails, which the
// extractor reports as a full disk, status 25): archives can expand a lot.
// Run with -close_fd_mask=3; the extractor prints on standard output and error.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "archive.h"
#include "crc16.h"
#include "driver.h"
#include "extract.h"
#include "platform_test.h"
#include "fuzz_support.h"

const char fuzz_target_name[] = "fuzz_extract";

static std::string work_dir;      // holds "archive" and "out"
static std::string archive_file;  // the input
static std::string out_dir;       // the current directory during the run
static int home_dir = -1;         // the current directory between runs
static jmp_buf run_end;
static int run_status;

static const char old_name[] = "OLD.TXT";
static const char old_content[] = "the file that was there before\n";
static const long file_cap = 4 << 20;

static void exit_to_loop(int status)
{
    // Only a signal from outside interrupts a run here: stop, as the
    // fuzzer itself would.
    if (status == status_interrupted)
        _exit(1);
    run_status = status;
    longjmp(run_end, 1);
}

static bool documented_status(int s)
{
    static const int statuses[] = {0, 1, 2, 3, 20, 23, 25, 40, 41, 42, 43, 44, 45, 47, 66, 70, 71, 72};
    for (int d : statuses)
        if (s == d)
            return true;
    return false;
}

static std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

static std::vector<uint8_t> read_all(const std::string &path)
{
    std::vector<uint8_t> out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    close(fd);
    return out;
}

static void write_all(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FUZZ_ASSERT(fd >= 0 && write(fd, data, size) == (ssize_t)size && close(fd) == 0, "cannot write a file");
}

// The accepted entries, copied out of entry_table when the run ends: the
// layer's reset after the run takes entry_table back.
static std::vector<std::array<uint8_t, entry_record_size>> entries_of_the_run;

static bool an_entry_named(const std::string &n)
{
    for (const auto &kept : entries_of_the_run) {
        const uint8_t *entry = kept.data();
        char name[entry_name_size + 1];
        entry_name(entry, name);
        if (n == name)
            return true;
    }
    return false;
}

// Does an accepted entry named OLD.TXT explain new content of that file?
static bool fits_an_entry(const std::vector<uint8_t> &content, const uint8_t *data, size_t size)
{
    for (const auto &kept : entries_of_the_run) {
        const uint8_t *entry = kept.data();
        char name[entry_name_size + 1];
        entry_name(entry, name);
        if (strcmp(name, old_name) != 0 || get_le32s(entry + entry_position_offset) <= 0)
            continue;
        if ((uint32_t)get_le32s(entry + entry_expanded_offset) != content.size())
            continue;
        uint8_t method = entry[entry_method_offset] & method_mask;
        if (method == method_compressed)
            return true;
        // A stored member's content is its stored bytes, read from position on.
        uint32_t position = (uint32_t)get_le32s(entry + entry_position_offset);
        if (method == method_stored && position <= size && content.size() <= size - position &&
            (content.empty() || memcmp(content.data(), data + position, content.size()) == 0) &&
            crc16_update(0, content.data(), (uint32_t)content.size()) == get_le16(entry + entry_crc_offset))
            return true;
    }
    return false;
}

// Each run works in the scratch folder, so a relative path on the command
// line (a corpus folder, a file to replay, an artifact prefix, where a crash
// inside a run writes its input) would name something else there: every one
// becomes absolute first. libFuzzer reads its flags after this hook, from
// the argv it leaves; argv[0] it forbids changing, and the process is back in
// its own folder between runs, where -fork and -jobs start it again.
static void make_paths_absolute(int argc, char ***argv)
{
    static std::vector<std::string> kept;
    static std::vector<char *> args;
    static const char *const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                             "-merge_control_file=", "-features_dir=", "-seed_inputs="};
    char cwd[4096];
    FUZZ_ASSERT(getcwd(cwd, sizeof cwd), "cannot find the current folder");
    auto absolute = [&](const std::string &p) { return p.empty() || p[0] == '/' ? p : std::string(cwd) + "/" + p; };
    kept.reserve((size_t)argc);
    for (int i = 0; i < argc; i++) {
        std::string a = (*argv)[i];
        bool flag_done = false;
        for (const char *f : path_flags) {
            size_t n = strlen(f);
            if (a.compare(0, n, f) == 0) {
                a = f + absolute(a.substr(n));
                flag_done = true;
            }
        }
        if (!flag_done && i > 0 && a[0] != '-')
            a = absolute(a);
        kept.push_back(a);
    }
    for (std::string &a : kept)
        args.push_back(a.data());
    args.push_back(nullptr);
    *argv = args.data();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    make_paths_absolute(*argc, argv);
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char templ[256];
    snprintf(templ, sizeof templ, "%s/vrk-fuzz-extract-XXXXXX", base);
    FUZZ_ASSERT(mkdtemp(templ), "cannot make the work folder");
    work_dir = templ;
    archive_file = work_dir + "/archive";
    out_dir = work_dir + "/out";
    FUZZ_ASSERT(mkdir(out_dir.c_str(), 0755) == 0, "cannot make the scratch folder");
    home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_ASSERT(home_dir >= 0, "cannot hold the current folder");
    struct rlimit cap = {(rlim_t)file_cap, (rlim_t)file_cap};
    setrlimit(RLIMIT_FSIZE, &cap);
    pl_init();
    pl_set_exit_hook(exit_to_loop);
    atexit([] {
        for (const std::string &n : names_in(out_dir))
            unlink((out_dir + "/" + n).c_str());
        rmdir(out_dir.c_str());
        unlink(archive_file.c_str());
        rmdir(work_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_all(archive_file, data, size);
    write_all(out_dir + "/" + old_name, old_content, sizeof old_content - 1);

    // The keys the run may read, then the end of input.
    bool quiet = (size & 2) != 0;
    char key = (size & 1) ? 'y' : 'n';
    int keys[2];
    FUZZ_ASSERT(pipe(keys) == 0, "no pipe");
    FUZZ_ASSERT(write(keys[1], &key, 1) == 1, "cannot write the key");
    close(keys[1]);
    dup2(keys[0], 0);
    close(keys[0]);

    extractor_reset();
    pl_test_reset();
    run_status = -1;
    FUZZ_ASSERT(chdir(out_dir.c_str()) == 0, "cannot enter the scratch folder");
    if (setjmp(run_end) == 0)
        extractor_run(archive_file.c_str(), quiet, answer_yes);
    FUZZ_ASSERT(fchdir(home_dir) == 0, "cannot go back to the starting folder");
    entries_of_the_run.clear();
    for (int16_t i = 0; i < entry_table_count; i++) {
        entries_of_the_run.emplace_back();
        entry_get(i, entries_of_the_run.back().data());
    }

    // The break signals back to their defaults until the next run.
    pl_test_reset();
    FUZZ_ASSERT(documented_status(run_status), "undocumented exit status");

    std::vector<std::string> beside = names_in(work_dir);
    FUZZ_ASSERT(beside.size() == 2, "a file appeared outside the scratch folder");

    bool said_yes = key == 'y' && !quiet;
    bool old_seen = false;
    for (const std::string &n : names_in(out_dir)) {
        std::string path = out_dir + "/" + n;
        // The run's own temporary name, or any of its form that no entry names.
        FUZZ_ASSERT(n != temp_path, "the temporary file was left behind");
        FUZZ_ASSERT(!(n.size() == 12 && n.compare(0, 2, "$X") == 0 && n.compare(8, 4, ".VRK") == 0) ||
                        an_entry_named(n),
                    "a temporary file was left behind");
        struct stat st;
        FUZZ_ASSERT(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "something other than a plain file");
        if (n == old_name) {
            old_seen = true;
            std::vector<uint8_t> now = read_all(path);
            bool untouched = now.size() == sizeof old_content - 1 &&
                             memcmp(now.data(), old_content, sizeof old_content - 1) == 0;
            FUZZ_ASSERT(untouched || said_yes || fits_an_entry(now, data, size),
                        "the existing file was replaced by content that no entry accounts for");
        }
        unlink(path.c_str());
    }
    // Only a rename over it may take the old file away, never a bare delete.
    FUZZ_ASSERT(old_seen, "the existing file disappeared");
    return 0;
}
