// files.h - scratch folders, whole-file reads and writes, and self-extracting files for tests
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "layout.h"

using bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    std::string path;
    std::string at(const std::string &name) const { return path + "/" + name; }
    // Names in the folder, sorted (without "." and "..").
    std::vector<std::string> names() const;
};

// Names in a folder, sorted (without "." and "..").
std::vector<std::string> names_in(const std::string &dir);

void write_file(const std::string &path, const bytes &data, unsigned mode = 0644);
void write_file(const std::string &path, const std::string &text, unsigned mode = 0644);
bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
// A name the extraction pass gives its temporary file (make_temp_name):
// '$', letter, six letters or digits, ".VRK". The one test of it that every
// suite uses, whether it looks for one or makes sure none is left.
bool is_temp_name(const std::string &name, char letter = 'X');
// The byte helpers every suite uses: a string's bytes, and bytes as a string.
bytes to_bytes(const std::string &s);
inline std::string text_of(const bytes &b) { return std::string(b.begin(), b.end()); }

// The extractor that end-to-end tests run (the glibc build, sanitized in
// sanitizer builds) and the shipped static stub.
std::string extractor_path();
std::string static_stub_path();
bytes extractor_image();
// Both images, for the tests that hold each of them to one behaviour.
struct image_kind {
    const char *what;  // "glibc build", "static stub"
    bytes image;
};
const std::vector<image_kind> &extractor_images();

// A stored member of the given name and content.
member_data stored_member(const std::string &name, const bytes &content, uint32_t time = 1700000000);
// 9-bit codes, then the end of the data: a method 1 stream written by hand.
bytes codes9(std::initializer_list<unsigned> codes);
// A method 1 member whose stored bytes are stream, listed with expanded_size
// and the stream's CRC (the CRC covers the stored bytes).
member_data stream_member(const std::string &name, const bytes &stream, int32_t expanded_size,
                          uint32_t time = 1700000000);
// A method 1 member: content compressed by the archive writer.
member_data compressed_member(const std::string &name, const bytes &content, uint32_t time = 1700000000);
// The extractor image followed by an archive of members, with the image
// listed first at position 0.
bytes make_sfx(const std::vector<member_data> &members);
// Write make_sfx(members) as dir/name, executable; returns its path.
std::string write_sfx(const scratch_dir &dir, const std::vector<member_data> &members,
                      const std::string &name = "test.sfx");
