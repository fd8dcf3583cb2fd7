// input_files.cpp - opening and typing the files the tool reads: archives, members, stubs
#include "input_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

// The answers are worded to follow "is " in the callers' messages. The type bits of a mode hold
// one type, so the order of the tests does not matter. Modes from stat or fstat never give "a
// symbolic link", since stat follows links.
std::string file_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

int open_input_file(const std::string &path, const std::string &subject)
{
    const std::string &who = subject.empty() ? path : subject;
    if (path == "-")
        fail(who, "standard input is not read; name the file (./- for a file named -)");
    // The type first, by name: opening some devices does something (a tape
    // rewinds) and a socket does not open at all.
    struct stat named;
    // A stat that fails is passed over here: the open below then fails too, as for a missing path,
    // and its errno gives the reason.
    if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
        fail(who, "is " + file_kind(named.st_mode) + "; only a regular file is read");
    // Then again on the handle, which is what gets read: O_NONBLOCK, as a
    // FIFO put there in between would make the open wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        fail(who, system_reason(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it, and the handle is closed first
        // because fail does not come back.
        int e = errno;
        close(fd);
        fail(who, system_reason(e));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(who, "is " + file_kind(st.st_mode) + "; only a regular file is read");
    }
    // Reads of a regular file never wait anyway; blocking mode is the plain one.
    int flags = fcntl(fd, F_GETFL);
    // F_SETFL replaces all the status flags at once, so the ones just read are written back with a
    // single bit cleared.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int e = errno;
        close(fd);
        fail(who, system_reason(e));
    }
    // From here the caller owns the handle and has to close it.
    return fd;
}

std::vector<member_file> member_files(const std::vector<input_file> &files, std::vector<std::string> &problems)
{
    std::vector<member_file> out;
    // The first check a file fails ends its turn, so it adds one problem at most, and the loop
    // goes on so that a single run names every bad file.
    for (const auto &f : files) {
        const std::string &path = f.path;
        if (path == "-") {
            problems.push_back(message_about(path, "standard input is not read as a member; name the file (./- "
                                                   "for a file named -)"));
            continue;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            problems.push_back(message_about(path, system_reason(errno)));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            problems.push_back(message_about(path, "is " + file_kind(st.st_mode) + "; only a regular file is read"));
            continue;
        }
        if (access(path.c_str(), R_OK) != 0) {
            problems.push_back(message_about(path, system_reason(errno)));
            continue;
        }
        // The cast comes before the shift, which would overflow a 32-bit int. 2147483647 bytes
        // pass, 2147483648 are refused.
        if (st.st_size >= (off_t)1 << 31) {
            problems.push_back(message_about(path, std::to_string((long long)st.st_size) +
                                                       " bytes; a member must be smaller than 2 GiB"));
            continue;
        }
        out.push_back({f, (int64_t)st.st_size, (int64_t)st.st_mtim.tv_sec});
    }
    return out;
}

std::string folder_entry_kind(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself; stat would report its target and the link answers below
    // could not be given.
    if (lstat(path.c_str(), &st) != 0)
        return system_reason(errno);
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) != 0)
            return "a link that leads nowhere";
        // add_folder in inputs.cpp compares this text and "a folder" word for word to decide
        // whether to mention --tree, so change them together.
        if (S_ISDIR(target.st_mode))
            return "a link to a folder";
        return "a link to something that is no regular file";
    }
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "not a regular file";
}

