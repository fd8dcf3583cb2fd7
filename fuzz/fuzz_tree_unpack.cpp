// fuzz_tree_unpack.cpp - a tree member's unpacking on arbitrary streams: nothing outside its folder changes
//
// Each input is a tar stream, unpacked in process (quietly: the corrupted-
// file question answers "no") into a fresh folder beside a sentinel folder.
// Afterwards the sentinel and the scratch folder must be exactly as before,
// whatever links the stream made or asked for, and no temporary file of the
// unpacking may be left anywhere in the tree.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base.h"
#include "fuzz_support.h"
#include "tree_reader.h"
#include "tree_unpack.h"

const char fuzz_target_name[] = "fuzz_tree_unpack";

static std::string scratch;

// Removes everything under path (opening up folders the tree locked first).
static void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Every name under path, with types, one a line, in the order the folder
// gives them; temporary names abort at once.
static std::string listing(const std::string &path, const std::string &rel, bool check_temporaries)
{
    std::string out;
    DIR *d = opendir(path.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (check_temporaries)
            FUZZ_ASSERT(!(e->d_name[0] == '$' && e->d_name[1] == 'T' && strlen(e->d_name) == 12),
                        "a temporary file was left behind");
        std::string full = path + "/" + e->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        out += rel + "/" + e->d_name + (S_ISDIR(st.st_mode) ? "/\n" : "\n");
        if (check_temporaries && S_ISLNK(st.st_mode)) {
            // A link the tree made points inside the tree, counted from its folder.
            char target[4097];
            ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
            FUZZ_ASSERT(n > 0, "an unreadable link");
            target[n] = 0;
            std::string inside = (rel + "/" + e->d_name).substr(5);  // without "/out/"
            FUZZ_ASSERT(tree_link_target_is_safe(inside.c_str(), target), "a link pointing out of the tree");
        }
        if (S_ISDIR(st.st_mode)) {
            chmod(full.c_str(), st.st_mode | 0700);
            out += listing(full, rel + "/" + e->d_name, check_temporaries);
        }
    }
    closedir(d);
    return out;
}

// The lines of a listing in sorted order (a folder made anew may come
// elsewhere in its parent's order).
static std::string sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto &l : lines)
        out += l;
    return out;
}

static std::string outside_state;

static pl_stream *quiet_stream;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    scratch = std::string(base) + "/vrk-fuzz-tree-unpack-" + std::to_string(getpid());
    remove_tree(scratch);
    mkdir(scratch.c_str(), 0755);
    mkdir((scratch + "/sentinel").c_str(), 0755);
    FILE *f = fopen((scratch + "/sentinel/passwd").c_str(), "wb");
    fputs("root", f);
    fclose(f);
    FUZZ_ASSERT(chdir(scratch.c_str()) == 0, "cannot enter the scratch folder");
    snprintf(fuzz_file_path, sizeof fuzz_file_path, "%s/input.tar", scratch.c_str());
    pl_init();
    pl_set_exit_hook([](int status) {
        fuzz_run_status = status;
        longjmp(fuzz_run_end, 1);
    });
    atexit([] { remove_tree(scratch); });
    // One null device for every input: pl_test_reset would close it, but
    // would also put SIGALRM back to its default, and the engine's timer
    // would then end the run.
    quiet_stream = pl_open_null();
    FUZZ_ASSERT(quiet_stream, "no null device");
    mkdir((scratch + "/out").c_str(), 0755);
    FILE *input = fopen(fuzz_file_path, "wb");
    fclose(input);
    outside_state = sorted_lines(listing(scratch, "", false));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string out = scratch + "/out";
    remove_tree(out);
    mkdir(out.c_str(), 0755);
    FILE *f = fopen(fuzz_file_path, "wb");
    FUZZ_ASSERT(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "cannot write the input file");
    base_reset();
    null_stream = quiet_stream;
    info_stream = error_stream = progress_stream = null_stream;
    pl_handle tar = pl_open_read("input.tar");
    int root = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_ASSERT(tar >= 0 && root >= 0, "cannot open the input or the folder");
    fuzz_run_status = 0;
    if (setjmp(fuzz_run_end) == 0)
        tree_unpack(tar, (uint32_t)size, root, "FUZZ.TAR");
    pl_close(tar);
    close(root);
    listing(out, "/out", true);
    std::string now = listing(scratch, "", false);
    // The scratch folder's own view without what lies under out/.
    std::string outside;
    size_t at = 0;
    while (at < now.size()) {
        size_t end = now.find('\n', at);
        std::string line = now.substr(at, end - at + 1);
        if (line.rfind("/out/", 0) != 0 || line == "/out/\n")
            outside += line;
        at = end + 1;
    }
    FUZZ_ASSERT(sorted_lines(outside) == outside_state, "something outside the tree's folder changed");
    char text[8] = {};
    FILE *s = fopen((scratch + "/sentinel/passwd").c_str(), "rb");
    FUZZ_ASSERT(s && fread(text, 1, sizeof text, s) == 4 && memcmp(text, "root", 4) == 0, "the sentinel file changed");
    fclose(s);
    return 0;
}
