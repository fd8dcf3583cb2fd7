// create_plan.h - what `vrk create` and `vrk sfx` will write, every refusal found before a byte is written
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "archive_output.h"
#include "archive_reader.h"
#include "inputs.h"
#include "platform.h"
#include "tar_writer.h"
#include "tool.h"

// One member to be written, from a file or from another archive.
struct planned_member {
    std::string subject;       // what messages name: the file, or "ARCHIVE: member NAME"
    std::string name;          // the name in the directory
    int64_t size = 0;          // expanded size
    uint32_t time = 0;
    // From another archive: its entry, copied with its stored bytes as they are.
    bool copied = false;
    archive_entry entry;
    // A tree member: its bytes are the pax tar stream of write_plan's tree,
    // which the writing makes first and reads from source.
    bool tree = false;
    std::string source;        // where its bytes are read, when not from subject
};

// The program in front of a self-extracting file.
struct front_image {
    std::vector<uint8_t> bytes;
    uint32_t time = 0;
    std::string name;          // its directory entry's name
};

// Everything the writing needs, all of it checked.
struct write_plan {
    std::string target;        // the output as the user named it
    output_target output;
    mode_t mode = 0644;
    bool with_image = false;
    front_image image;
    bool store_only = false;
    member_method method = member_method::lzw;
    pl_handle source = -1;     // the archive members are copied from (sfx --from)
    std::vector<planned_member> members;
    std::optional<tree_plan> tree;   // --tree: the one member's entries (tar_writer.h)
};

// The plan of `vrk create ARCHIVE ...` and of `vrk sfx OUTPUT ...`: the
// inputs gathered and typed, their names, count and times, the output's
// checks. Every problem found is refused at once (refuse_if), before
// anything is written; warnings (an executable input, a name without .EXE
// for MS-DOS or Windows) are said here.
write_plan plan_create(const tool_options &o, const std::string &archive, const input_request &request,
                       const pack_options &pack);
write_plan plan_sfx(const tool_options &o, const std::string &output, const input_request &request,
                    const std::string &from, const pack_options &pack, const std::string &target, const std::string &stub);
