// cmd_extract.cpp - `vrk extract`: the self-extracting file's own run, on any archive
//
// The archive goes through the extractor's engine itself (extractor_run),
// as the last act of this process: the same question, messages,
// verification, replacement rules and exit status as running a
// self-extracting file. The tool checks everything it can first, each in
// one line: the folder, the archive, and whether the question can be
// answered at all, since the engine, finding no file under the name it is
// given, would look for its distribution name in the current folder, and,
// with no terminal to read, would take the missing key for a no and end
// with status 0 having extracted nothing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "archive_reader.h"
#include "driver.h"
#include "platform.h"
#include "tool.h"

// The folder to extract into: there, a folder, and one we may write in.
static void check_folder(const std::string &directory)
{
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        fail(directory, system_reason(errno));
    if (!S_ISDIR(st.st_mode))
        fail(directory, "is " + file_kind(st.st_mode) + ", not a folder to extract into");
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        fail(directory, "cannot extract into it: " + system_reason(errno));
}

int run_extract(const tool_options &o, const std::string &archive, const std::string &directory, bool assume_yes)
{
    if (!directory.empty())
        check_folder(directory);
    close(open_input_file(archive));
    if (!assume_yes && !isatty(0))
        fail(archive, "no terminal to ask; use -y");

    std::string path = archive;
    if (!directory.empty()) {
        // The engine extracts into the current folder; the archive's name
        // must still lead to it from there.
        if (path[0] != '/') {
            char here[pl_path_max];
            if (!getcwd(here, sizeof here))
                fail(archive, "cannot tell the current folder: " + system_reason(errno));
            path = std::string(here) + "/" + path;
        }
        if (chdir(directory.c_str()) != 0)
            fail(directory, system_reason(errno));
    }
    if (path.size() >= pl_path_max)
        fail(archive, "path too long");

    std::cout.flush();
    std::cerr.flush();
    run_terse = o.quiet;
    // A counter rewritten with backspaces is for a terminal, not a log.
    run_progress = isatty(1);
    pl_init();
    extractor_run(path.c_str(), false, assume_yes ? answer_yes : answer_ask);
}
