// tar_writer.h - a file tree as a deterministic pax tar stream: what a tree member holds
//
// Two steps. plan_tree walks the inputs (as `tar cf` takes them) and
// decides every entry: its name, type, mode, time, and the archive's exact
// size, before anything is written, so that a caller can refuse a tree that
// is too large. write_tree_tar then writes the stream to a file descriptor,
// reading each file twice in blocks (once for its SHA-256, which its header
// carries, once for its bytes), so memory stays bounded whatever the sizes.
//
// The bytes depend on the tree alone: entries in byte-wise order of their
// names, no owners (uid and gid 0, empty user and group names), no atime or
// ctime, no locale or time of the run in them. Each regular file's header
// carries the pax record SCHILY.xattr.user.vrk.sha256 (64 lowercase hex
// digits of the SHA-256 of its content), which GNU tar takes silently.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Something in the tree that was refused or left out: the caller prints
// `vrk: PATH: reason`. path is the input's path as the user would name it
// (the base folder is not in it); an empty path is the output.
struct tree_problem {
    std::string path;
    std::string reason;
    bool left_out = false;   // skipped under skip_others (a warning); otherwise the tree is refused
};

struct tree_options {
    std::string base_folder;   // -C DIR: the inputs are relative to it; empty: the current folder
    // Leave out what a tree member cannot hold (devices, FIFOs, sockets,
    // symbolic links that leave the tree) with a warning, instead of
    // refusing the tree.
    bool skip_others = false;
    // Modification times later than this are written as this
    // (SOURCE_DATE_EPOCH, see source_date_epoch).
    bool clamp_mtime = false;
    int64_t mtime_clamp = 0;
    // Files never taken, by device and inode: the archive being written
    // (a tool must not archive its own output). Each one met is left out
    // with a warning.
    std::vector<std::pair<uint64_t, uint64_t>> excluded_files;
};

// The longest name and link target a tree may hold, in bytes: what the
// extractor's tree walker keeps (tree_path_max). Longer ones, and ones with
// a byte below 32 (which it refuses too), are refused here, or left out
// under skip_others.
inline constexpr size_t tree_name_max = 4096;

// (Named apart from the extractor's tree_entry, which the tool sees too.)
enum class planned_type { file, folder, symlink, hardlink };

// One entry of the stream.
struct planned_entry {
    planned_type type = planned_type::file;
    std::string name;     // in the archive: relative, '/'-separated, no "." or ".." parts, no '/' at the end
    std::string source;   // the path to read it from (under the base folder)
    std::string link;     // symlink: its target; hardlink: the name of the first entry of the file
    uint32_t mode = 0;    // permission bits, 0777 at most
    int64_t mtime = 0;    // seconds since 1970 (clamped when the options say so)
    uint32_t mtime_nsec = 0;
    uint64_t size = 0;    // file: its size when planned
    uint64_t device = 0, inode = 0;   // file: which file it is, to see that the same one is read
    bool several_names = false;       // file: its link count is above 1 (it may be a hard link)
};

struct tree_plan {
    bool ok = false;                      // false: the tree is refused (problems say why)
    std::vector<planned_entry> entries;   // in the stream's order
    std::vector<tree_problem> problems;   // why it is refused, or (with skip_others) what was left out
    uint64_t archive_size = 0;            // the exact length write_tree_tar writes when it succeeds
};

// Walks inputs (paths as given on the command line, relative to
// options.base_folder): folders recursively, each path stored as given with
// leading "./", "." parts, doubled and trailing '/' taken away; an absolute
// input or one with a ".." part is refused. An input "." stands for the
// base folder's contents. Symbolic links are not followed; one whose
// target is absolute, empty or climbs above the archive's root from the
// link's folder is refused (left out under skip_others), as is anything
// that is not a file, a folder or a link. Files with the same device and
// inode become hard links to the first of their names.
tree_plan plan_tree(const std::vector<std::string> &inputs, const tree_options &options);

struct tar_write_result {
    bool ok = false;
    uint64_t size = 0;                    // bytes written to the descriptor
    std::vector<tree_problem> problems;   // on a failure: the one that stopped it
};

// Writes the planned tree's stream to fd from its current position. A file
// that cannot be read, or differs from the plan or between its two reads
// (size, identity or content), fails naming it; so does a write error
// (with an empty path). On a failure part of a stream may have been
// written, which the caller throws away.
tar_write_result write_tree_tar(const tree_plan &plan, int fd);

// SOURCE_DATE_EPOCH from the environment into options: true when it is
// not set or is a valid number of seconds (then clamp_mtime is set);
// false with *problem naming it when it is not a number.
bool source_date_epoch(tree_options &options, tree_problem *problem);
