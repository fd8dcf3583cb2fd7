// replay_driver.cpp - runs a fuzz target over committed inputs without a fuzz engine
//
//   replay_<target> FOLDER_OR_FILE...
//
// Linked with one fuzz_*.cpp in place of libFuzzer (as zstd's
// regression_driver.c), so that a plain test build replays every seed
// folder under fuzz/seeds/ with the target's own checks: a failed
// FUZZ_ASSERT aborts, and the test fails. A folder with no inputs fails too,
// so that a renamed or emptied seed folder cannot pass for a replayed one.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// The files of path: itself when it is a file, else its entries in name order.
static std::vector<std::string> inputs_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode))
        return {path};
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const std::string &path : paths) {
        std::vector<std::string> files = inputs_of(path);
        if (files.empty()) {
            fprintf(stderr, "replay: no inputs in %s\n", path.c_str());
            return 1;
        }
        for (const std::string &file : files) {
            std::ifstream f(file, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (!f.eof() && f.fail()) {
                fprintf(stderr, "replay: cannot read %s\n", file.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(data.data(), data.size());
        }
        printf("replay: %zu inputs of %s\n", files.size(), path.c_str());
    }
    return 0;
}
