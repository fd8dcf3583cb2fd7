// targets.h - the platforms a self-extracting file can be made for: their extractor images and name rules
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The program that goes in front of a self-extracting file.
struct target_image {
    std::string target;           // "linux-s390x", "windows-x86_64", "dos", ...
    std::vector<uint8_t> bytes;
    uint32_t time = 0;            // recorded in its directory entry
    std::string entry_name;       // its name in the directory ("VRKSFX", "VRKSFX.EXE")
};

// Every target name `vrk sfx --target` knows, in the order help shows them.
const std::vector<std::string> &known_targets();
// The least CPU (and system) a target's extractor runs on ("i686 or
// later"), for the help; "" for a name it does not know.
std::string target_baseline(const std::string &target);
// The machine's own: the default when no target is named.
std::string default_target();

// The image for a target: embedded in vrk, or installed beside it
// (DIR/vrksfx-TARGET[.exe] or DIR/../lib/vrk/..., DIR being vrk's folder).
// Fails with one line naming what this vrk has when there is none.
target_image image_for_target(const std::string &target, const std::string &output);
// An image built elsewhere (--stub FILE): a vrk extractor, known by the
// mark every one carries (driver.h), or with force any ELF, PE or MS-DOS
// program; never a whole self-extracting file. Its target is read from its
// header.
target_image image_from_file(const std::string &path, bool force);

// The platform a program image is for, from its header: a target name
// ("linux-aarch64", "windows-x86_64", "dos"), another system's ELF by its
// OS/ABI byte ("freebsd-x86_64", "ELF x86_64 (OS/ABI 97)"), "ELF machine
// N" for another ELF CPU, a Windows program by its machine field
// ("windows-armv7", "windows (PE machine 0x01C2)"), or "" when the bytes
// are no program vrk knows.
std::string image_platform(const uint8_t *image, size_t size);

// Every rule that depends on the target is here.

// A Windows target: "windows-CPU", or "windows" for a Windows program of
// a CPU vrk does not name (a --stub).
bool is_windows_target(const std::string &target);
// Why name is no MS-DOS file name, or "" when it is one.
std::string dos_name_problem(const std::string &name);
// Why name cannot be a file's name on Windows, or "": a device's name
// (CON, NUL, COM1, ... with or without an extension) or a name that ends
// in a dot or a blank, which Windows drops from a name.
std::string windows_name_problem(const std::string &name);
// The name rule of a target, as the refusal says it after the name ("is
// not an MS-DOS name (...): ...", "cannot be a Windows file name: ..."),
// or "" when name passes it or the target has none.
std::string target_name_problem(const std::string &target, const std::string &name);
// MS-DOS and Windows run a program only under a name that ends in .EXE.
bool target_runs_only_exe(const std::string &target);
// Whether the target's extractor reads vrk's extension block (LZMA
// members, tree members): every one but MS-DOS's, which has no room for
// them and extracts such an archive as any reader of the plain format.
bool target_reads_extensions(const std::string &target);
// Why the target's extractor cannot unpack a tree member, or "" when it
// can: MS-DOS keeps no folders, and the Windows layer has no folder
// handles yet (it would report the member as a file it cannot create).
std::string target_tree_problem(const std::string &target);

// The platform of the image at the start of an open archive file that is
// size bytes long (the image entry's stored size), as image_platform says.
std::string image_platform_in_file(int fd, int32_t size);
// "image for linux-s390x" or plain "image" when the platform is unknown,
// and ", signed" behind it in a signed Windows file: how list and test
// name an image entry.
std::string image_label(const std::string &platform, bool signed_image = false);
