// archive_output.h - an archive written beside its target and renamed into place
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

// The archive under construction: a temporary file in the target's folder
// (".NAME.XXXXXX", created exclusively). Until commit() the target is
// untouched; the destructor, a failure or SIGINT/SIGTERM/SIGHUP removes the
// temporary file, so no half-written archive ever appears under either name.
class archive_output {
public:
    // mode: the permission bits the finished archive gets (less the umask).
    archive_output(const std::string &target, mode_t mode);
    ~archive_output();
    archive_output(const archive_output &) = delete;
    archive_output &operator=(const archive_output &) = delete;

    void write(const void *data, size_t n);
    uint64_t size() const { return written_; }
    // Flush to disk, set the mode and rename over the target.
    void commit();

private:
    void discard();
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    mode_t mode_;
    uint64_t written_ = 0;
};
