// input_files.h - opening and typing the files the tool reads: archives, members, stubs
//
// Every file the tool reads as input is opened or typed here, so that the
// rule (a regular file only, its type checked before any read) is one.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "inputs.h"

// Open path for reading, but only a regular file: the type is checked on
// a non-blocking open before any read, so a FIFO or a device never makes
// the tool wait. "-" is refused (there is no file of that name to read).
// A tool_failure naming subject (the path when empty) otherwise.
int open_input_file(const std::string &path, const std::string &subject = "");
// "a directory", "a FIFO", "a character device", ... for a file type.
std::string file_kind(mode_t mode);

// A file that can become a member, with what its directory entry takes.
struct member_file {
    input_file file;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970
};
// The files that can be members: each a readable regular file smaller than
// 2 GiB, never "-" (a member cannot be streamed in, since its size goes
// into the directory and its bytes are read twice). Problems are added one
// line each, and that file left out.
std::vector<member_file> member_files(const std::vector<input_file> &files, std::vector<std::string> &problems);

// What a folder entry that is no regular file is, for its one line ("a
// link to a folder", "a device", ...), or why it cannot be looked at.
std::string folder_entry_kind(const std::string &path);

