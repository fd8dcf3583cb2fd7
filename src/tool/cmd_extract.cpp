// cmd_extract.cpp - `vrk extract`: the self-extracting file's own run, on any archive
//
// The archive goes through the extractor's engine itself (extractor_run),
// as the last act of this process: the same banner, question, messages,
// verification, replacement rules and exit status as running a
// self-extracting file. The tool only checks its arguments first, since the
// engine, finding no file under the name it is given, would look for its
// distribution name in the current folder instead.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "driver.h"
#include "platform.h"
#include "tool.h"

int run_extract(const tool_options &o, const std::string &archive, const std::string &directory, bool assume_yes)
{
    int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(archive, system_reason(errno));
    struct stat st;
    bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    if (folder)
        fail(archive, "is a directory");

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
    pl_init();
    extractor_run(path.c_str(), o.quiet, assume_yes ? answer_yes : answer_ask);
}
