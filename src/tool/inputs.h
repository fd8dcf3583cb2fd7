// inputs.h - the files a create or sfx run takes in, and the names they get in the archive
#pragma once

#include <set>
#include <string>
#include <vector>

// What the command line asks to put in, as given.
struct input_request {
    std::vector<std::string> operands;  // files and folders, in order
    std::vector<std::string> renames;   // --name NAME=PATH
    std::vector<std::string> lists;     // --files-from FILE ("-": standard input)
    bool null_separated = false;        // --null: the lists end each path with NUL, not a newline
    bool skip_others = false;           // --skip-others: leave out what in a folder is no regular file
};

// One file to become a member.
struct input_file {
    std::string path;  // as given, or FOLDER/NAME for a file found in a folder
    std::string name;  // the member's name: the base name, or the one --name gave
};

// Turn the request into the list of files, in this order: the operands
// (a folder gives the regular files directly inside it, in byte order of
// their names), then the paths of the lists, then the --name paths that
// none of those is. --name NAME=PATH names PATH (the same file, however it
// was reached) NAME. Problems are added one line each; what is skipped is
// warned about.
std::vector<input_file> gather_inputs(const input_request &request, std::vector<std::string> &problems);

// The paths of one --files-from list: lines, or NUL-ended with
// null_separated; empty ones are no paths. "-" is standard input.
std::vector<std::string> read_list(const std::string &list, bool null_separated);

// Print one warning when an input is executable: an archive keeps no file
// modes, so that bit is lost.
void warn_if_executable(const std::vector<input_file> &inputs);

// Names for members whose own name does not fit, each unique among the
// archive's names (in any case) and among the names suggested before.
class name_suggester {
public:
    // taken: every member name of the archive, as it stands.
    explicit name_suggester(const std::vector<std::string> &taken);
    // A name like name that fits the format (and MS-DOS with dos).
    std::string suggest(const std::string &name, bool dos);
    // "; to store it as "S", add --name 'S=PATH'", with the option's word
    // quoted for a shell where needed. Every hint given is remembered.
    std::string hint(const std::string &path, const std::string &name, bool dos);
    // "vrk: add ... --name S=PATH ..." for all hints given, when more than
    // one was; else "".
    std::string summary() const;

private:
    std::set<std::string> taken_;  // in lower case
    std::vector<std::string> options_;
};
