// files.cpp - file helpers and self-extracting files built from the test extractor
#include "files.h"

#include "bit_writer.h"
#include "lzw_compress.h"

#include <ctype.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

// Gives tests self-deleting scratch folders, whole-file reads and writes, and archives built in
// memory. Content becomes a member_data through stored_member or, once compressed, through
// stream_member; make_sfx joins such members to the extractor image, and write_sfx puts the result
// on disk. A failed mkdtemp, read or write throws std::runtime_error, while removal ignores errors
// and so can leave files behind.
static void remove_tree(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is unlinked below and its
    // target's contents stay untouched.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may leave a folder without read, write or search permission; its entries could
        // then be neither listed nor removed by an ordinary user.
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

scratch_dir::scratch_dir()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land in the root.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vrk-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so templ holds the real name afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path = templ;
}

scratch_dir::~scratch_dir() { remove_tree(path); }

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list, just like an empty one.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> scratch_dir::names() const { return names_in(path); }

void write_file(const std::string &path, const bytes &data, unsigned mode)
{
    // Removing the old name first makes a new file, so a link at path is replaced and not written
    // through, and a program still running from it does not block the write.
    unlink(path.c_str());
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)data.data(), (std::streamsize)data.size());
    // Closing flushes the buffer, so the check below also catches errors that show only then.
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + path);
    // Sets the exact mode, whatever the umask took away at creation.
    chmod(path.c_str(), mode);
}

void write_file(const std::string &path, const std::string &text, unsigned mode)
{
    write_file(path, to_bytes(text), mode);
}

bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // A dangling symbolic link counts as existing, since lstat looks at the link itself.
    return lstat(path.c_str(), &st) == 0;
}

bytes to_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

std::string extractor_path() { return VRK_TEST_EXTRACTOR; }
std::string static_stub_path() { return VRK_TEST_STATIC_STUB; }

bytes extractor_image()
{
    // Read from disk on the first call only; each caller gets its own copy.
    static bytes image = read_file(extractor_path());
    return image;
}

const std::vector<image_kind> &extractor_images()
{
    static const std::vector<image_kind> list = {{"glibc build", extractor_image()},
                                                 {"static stub", read_file(static_stub_path())}};
    return list;
}

member_data stored_member(const std::string &name, const bytes &content, uint32_t time)
{
    member_data m;
    m.entry.name = name;
    m.entry.expanded_size = (int32_t)content.size();
    m.entry.stored_size = (int32_t)content.size();
    m.entry.method = method_stored;
    m.entry.time = time;
    m.entry.crc = crc16_of_bytes(content);
    m.stored = content;
    return m;
}

bytes codes9(std::initializer_list<unsigned> codes)
{
    bit_writer w;
    // The width never grows, so codes must stay within 0 to 511.
    for (unsigned c : codes)
        w.put(c, 9);   // code
    return w.finish();
}

member_data stream_member(const std::string &name, const bytes &stream, int32_t expanded_size, uint32_t time)
{
    member_data m;
    m.entry.name = name;
    // Taken as given and not checked against the stream, so a test can list a size that does not
    // match.
    m.entry.expanded_size = expanded_size;
    m.entry.stored_size = (int32_t)stream.size();
    m.entry.method = method_compressed;
    m.entry.time = time;
    m.entry.crc = crc16_of_bytes(stream);
    m.stored = stream;
    return m;
}

member_data compressed_member(const std::string &name, const bytes &content, uint32_t time)
{
    return stream_member(name, lzw_compress(content.data(), content.size()), (int32_t)content.size(), time);
}

bytes make_sfx(const std::vector<member_data> &members)
{
    return build_archive(extractor_image(), "VRKSFX", 1700000000, members, 1700000000);
}

std::string write_sfx(const scratch_dir &dir, const std::vector<member_data> &members, const std::string &name)
{
    std::string p = dir.at(name);
    write_file(p, make_sfx(members), 0755);
    return p;
}

bool is_temp_name(const std::string &name, char letter)
{
    // The length test comes first and makes the fixed positions valid: 2 + 6 + 4 = 12, as in
    // "$Xab12CD.VRK".
    if (name.size() != 12 || name[0] != '$' || name[1] != letter || name.compare(8, 4, ".VRK") != 0)
        return false;
    for (size_t i = 2; i < 8; i++)
        if (!isalnum((unsigned char)name[i]))
            return false;
    return true;
}
