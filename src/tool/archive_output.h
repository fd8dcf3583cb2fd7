// archive_output.h - where an archive may be written, and writing it beside its target
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Where an archive goes, once check_output has allowed it.
struct output_target {
    std::string given;       // as the user named it, for messages
    std::string path;        // the file to create or replace: a link followed to its file
    bool to_stdout = false;  // "-": standard output
    bool exists = false;     // path holds a regular file, which is replaced
    struct stat old = {};    // that file, as it was when checked
};

// Decide whether an archive may be written at given, and where. A
// tool_failure with the reason when it may not:
// - "-" is standard output, refused when that is a terminal;
// - a folder, device, FIFO or socket is refused, as is a link that leads
//   nowhere or to anything but a regular file; a link to a regular file is
//   followed and that file replaced in its own folder;
// - an existing regular file is replaced only when it is empty or a VRK
//   archive or self-extracting file, or with force;
// - a file that is also one of inputs (same path, or same device and
//   inode) is refused, force or not.
output_target check_output(const std::string &given, const std::vector<std::string> &inputs, bool force);

// The archive under construction. For a file: an unnamed file in the
// target's folder (O_TMPFILE), which nothing can leave behind, or where the
// file system has none a temporary file there (".NAME.XXXXXX", created
// exclusively); until commit() the target is untouched; the destructor, a
// failure or a terminating signal removes the temporary file, so no
// half-written archive ever appears under either name. For standard output
// the bytes go straight out.
class archive_output {
public:
    // mode: the permission bits a new archive gets (less the umask); a
    // replaced file keeps its own mode, and its owner where that can be kept.
    archive_output(const output_target &target, mode_t mode);
    ~archive_output();
    archive_output(const archive_output &) = delete;
    archive_output &operator=(const archive_output &) = delete;

    void write(const void *data, size_t n);
    uint64_t size() const { return written_; }
    // Flush to disk, set mode and owner, and rename over the target, which
    // must still be what check_output saw (or nothing, if it saw nothing).
    void commit();

private:
    enum class placing { done, changed, stuck, failed };
    placing place(int *error);
    void discard();
    output_target target_;
    bool unnamed_ = false;   // fd_ is an unnamed file, linked in by commit()
    std::string temp_;       // the temporary file's name, while it has one
    int fd_ = -1;
    mode_t mode_;
    uint64_t written_ = 0;
};
