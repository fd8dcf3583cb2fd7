// inputs.cpp - the files a create or sfx run takes in: operands, folders, lists and renames
//
// An archive is flat, so a folder stands for the regular files directly
// inside it; whatever else is there is named, never silently dropped.
// Everything is looked at before anything is written, and the order of the
// members depends on nothing but the names (reproducible archives).
#include "inputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "device_names.h"
#include "input_files.h"
#include "targets.h"
#include "extract.h"
#include "tool.h"
#include "vrk_format.h"

namespace {

std::string base_name(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string folder_path(const std::string &folder, const std::string &name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The regular files directly inside folder (links to regular files
// count), in byte order of their names.
void add_folder(const std::string &folder, const input_request &r, std::vector<input_file> &out,
                std::vector<std::string> &problems)
{
    DIR *d = opendir(folder.c_str());
    if (!d) {
        problems.push_back(message_about(folder, system_reason(errno)));
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
        errno = 0;
    }
    int e = errno;
    closedir(d);
    if (e != 0) {
        problems.push_back(message_about(folder, system_reason(e)));
        return;
    }
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        std::string path = folder_path(folder, n);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out.push_back({path, n});
            continue;
        }
        std::string what = folder_entry_kind(path);
        if (r.skip_others)
            warn(path, what + ", skipped");
        else
            problems.push_back(message_about(
                path, what + "; an archive holds files only (" +
                          (what == "a folder" || what == "a link to a folder" ? "--tree keeps folders, " : "") +
                          "--skip-others leaves out what is no file)"));
    }
}

void add_operand(const std::string &path, const input_request &r, std::vector<input_file> &out,
                 std::vector<std::string> &problems)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        add_folder(path, r, out, problems);
    else
        out.push_back({path, base_name(path)});  // its problems are told when it is read
}


struct file_id {
    dev_t dev;
    ino_t ino;
    bool operator<(const file_id &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Shell-safe spelling of word: as it is when it needs no quotes, in single
// quotes, or as $'...' (bash, zsh, ksh) when it holds control characters,
// which must not reach the terminal raw.
std::string shell_word(const std::string &word)
{
    bool plain = !word.empty(), control = false;
    for (char c : word) {
        plain = plain && (isalnum((unsigned char)c) || strchr("_./=+,:@%-", c));
        control = control || (unsigned char)c < 0x20 || (unsigned char)c == 0x7F;
    }
    if (plain)
        return word;
    std::string out = control ? "$'" : "'";
    for (char c : word) {
        if (control && ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F || c == '\\' || c == '\'')) {
            char buf[8];
            snprintf(buf, sizeof buf, c == '\\' || c == '\'' ? "\\%c" : "\\x%02X", c);
            out += buf;
        } else {
            out += !control && c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
    }
    return out + "'";
}

}  // namespace

std::vector<std::string> read_list(const std::string &list, bool null_separated)
{
    int fd = list == "-" ? 0 : open(list.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string subject = list == "-" ? "standard input" : list;
    if (fd < 0)
        fail(subject, system_reason(errno));
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            if (fd != 0)
                close(fd);
            fail(subject, system_reason(e));
        }
        if (n == 0)
            break;
        text.append(block, (size_t)n);
    }
    if (fd != 0)
        close(fd);
    const char end = null_separated ? '\0' : '\n';
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos)
            stop = text.size();
        if (stop > start)
            paths.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    if (!null_separated && text.find('\0') != std::string::npos)
        fail(subject, "holds a NUL byte; a list of paths ended by NUL needs --null");
    return paths;
}

std::vector<input_file> gather_inputs(const input_request &r, std::vector<std::string> &problems)
{
    std::vector<input_file> out;
    for (const auto &path : r.operands)
        add_operand(path, r, out, problems);
    for (const auto &list : r.lists)
        for (const auto &path : read_list(list, r.null_separated))
            add_operand(path, r, out, problems);

    for (const auto &rename : r.renames) {
        size_t eq = rename.find('=');
        if (eq == 0 || eq == std::string::npos || eq + 1 == rename.size()) {
            problems.push_back(message_about("--name " + rename, "give it as NAME=PATH"));
            continue;
        }
        std::string name = rename.substr(0, eq), path = rename.substr(eq + 1);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            problems.push_back(message_about(path, system_reason(errno)));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            problems.push_back(message_about(path, "is a folder; --name names one file"));
            continue;
        }
        // The same file, however its path was spelt, takes the name.
        file_id want{st.st_dev, st.st_ino};
        bool found = false;
        for (auto &in : out) {
            struct stat s;
            if (stat(in.path.c_str(), &s) == 0 && !(file_id{s.st_dev, s.st_ino} < want) &&
                !(want < file_id{s.st_dev, s.st_ino})) {
                in.name = name;
                found = true;
            }
        }
        if (!found)
            out.push_back({path, name});
    }
    // The same file under the same name, given twice (as "f f", or "d/"
    // and "d/f"): one member, as zip keeps one; never a clash with itself.
    std::set<std::pair<std::pair<dev_t, ino_t>, std::string>> seen;
    std::vector<input_file> once;
    for (auto &in : out) {
        struct stat st;
        if (stat(in.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            !seen.insert({{st.st_dev, st.st_ino}, in.name}).second) {
            warn(in.path, "given twice; stored once");
            continue;
        }
        once.push_back(std::move(in));
    }
    out = std::move(once);
    // Empty folders or lists are most likely a mistake, and an archive of
    // nothing helps no one.
    if (out.empty() && problems.empty())
        problems.push_back(message_about(!r.operands.empty()       ? r.operands.front()
                                         : r.lists.front() == "-" ? "standard input"
                                                                  : r.lists.front(),
                                         "no files to put in"));
    return out;
}

void warn_if_executable(const std::vector<input_file> &inputs)
{
    for (const auto &in : inputs) {
        struct stat st;
        if (stat(in.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) {
            warn(in.path, "executable, but the mode is not kept (an archive keeps no file modes)");
            return;
        }
    }
}

// The MS-DOS extractor writes to FAT file systems: a base name of 1 to 8
// characters, at most one dot and then 1 to 3 more, none of the characters
// FAT refuses, and no device's name (a member "CON.TXT" would go to the
// console). Letters of either case are fine: MS-DOS makes them capitals.
name_suggester::name_suggester(const std::vector<std::string> &taken)
{
    for (const auto &n : taken)
        taken_.insert(lower_ascii(n));
}

// s cut to at most room bytes, never inside a UTF-8 character (a byte that
// is no UTF-8 counts as one): half a character would show as garbage, and
// the Windows extractor would create it so.
static std::string cut_to(const std::string &s, size_t room)
{
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        uint32_t code = 0;
        size_t n = utf8_sequence(s, i, &code);
        i += n == 0 ? 1 : n;
        if (i > room)
            break;
        end = i;
    }
    return s.substr(0, end);
}

// A versioned library's name ("libperl.so.5.36.0"): the name cut after a
// whole version number that fits ("libperl.so.5"), or "" when it is no such
// name or no cut leaves ".so" and a number. Shortened as other names are,
// its last number would pass for the version ("libperl.so.0").
static std::string versioned_library_cut(const std::string &name)
{
    size_t so = name.find(".so.");
    if (so == 0 || so == std::string::npos || name.size() <= entry_name_max)
        return "";
    for (size_t i = so + 4; i < name.size(); i++)
        if (!(name[i] >= '0' && name[i] <= '9') && name[i] != '.')
            return "";
    size_t cut = name.find_last_of('.', entry_name_max);
    return cut != std::string::npos && cut > so + 4 ? name.substr(0, cut) : "";
}

// The name's extension (after its last dot, when something comes before
// it) is kept, shortened to what fits; the base is cut to the room left,
// so the name still starts as it did. A blank, or a character the format
// or MS-DOS refuses, becomes '_'. When the cut name is taken, its end
// gives way to "~N", the way long names are shortened on FAT file
// systems, so the name says it was cut. Every cut falls between UTF-8
// characters.
std::string name_suggester::suggest(const std::string &name, bool dos)
{
    const std::string library = dos ? "" : versioned_library_cut(name);
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos || !library.empty())
        dot = name.size();
    std::string base = library.empty() ? name.substr(0, dot) : library;
    std::string extension = dot < name.size() ? name.substr(dot + 1) : "";
    auto clean = [dos](std::string s, bool in_base) {
        static const char refused_dos[] = " \"*+,/:;<=>?[\\]|.";
        std::string out;
        for (char c : s) {
            // A blank too: a name without one is easier on shells and MS-DOS.
            bool bad = (uint8_t)c <= 32 || (uint8_t)c == 127 || strchr(":\\/*?", c) || (dos && strchr(refused_dos, c));
            if (!in_base && c == '.')
                bad = true;
            out += bad ? '_' : c;
        }
        return out;
    };
    base = clean(base, true);
    extension = clean(extension, false);
    const size_t extension_room = dos ? 3 : 4;
    extension = cut_to(extension, extension_room);
    // Nothing but dots ("..") is no name to start from.
    if (base.empty() || base.find_first_not_of('.') == std::string::npos)
        base = "FILE";
    std::string tail = extension.empty() ? "" : "." + extension;
    const size_t base_room = dos ? 8 : entry_name_max - tail.size();
    base = cut_to(base, base_room);
    // A cut that ends in a filler or a dot reads better without it.
    while (base.size() > 1 && (base.back() == '_' || base.back() == '.'))
        base.pop_back();
    if (dos && dos_name_problem(base + tail).find("device") != std::string::npos)
        base = base.substr(0, base_room - 1) + "_";
    auto free = [&](const std::string &n) {
        return taken_.count(lower_ascii(n)) == 0 && (!dos || dos_name_problem(n).empty()) &&
               member_name_is_safe(n.c_str());
    };
    std::string candidate = base + tail;
    for (int i = 1; !free(candidate) && i < 100000; i++) {
        std::string number = "~" + std::to_string(i);
        candidate = cut_to(base, base_room - std::min(base_room - 1, number.size())) + number + tail;
    }
    taken_.insert(lower_ascii(candidate));
    return candidate;
}

std::string name_suggester::hint(const std::string &path, const std::string &name, bool dos)
{
    std::string s = suggest(name, dos);
    std::string option = "--name " + shell_word(s + "=" + path);
    options_.push_back(option);
    return "; to store it as \"" + s + "\", add " + option;
}

std::string name_suggester::summary() const
{
    if (options_.size() < 2)
        return "";
    std::string all = "vrk: to store them all under the names suggested, add:";
    for (const auto &o : options_)
        all += " " + o;
    return all;
}
