// test_signed.cpp - signed Windows self-extracting files: the trailer search, the image's CRC, and how vrk names images
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "archive.h"
#include "driver.h"
#include "files.h"
#include "layout.h"
#include "process.h"
#include "signing.h"
#include "tool_run.h"

namespace {

// find_trailer over file, as the extractor runs it on its own file.
int32_t trailer_search(const bytes &file)
{
    scratch_dir d;
    write_file(d.at("f"), file);
    int fd = open(d.at("f").c_str(), O_RDONLY);
    uint8_t trailer[trailer_record_size];
    int32_t found = find_trailer(fd, trailer);
    close(fd);
    return found;
}

// Where the member's data begins in a file of the image and an archive:
// the directory position find_trailer must give.
struct signed_file {
    bytes file;
    int32_t directory = 0;  // where find_trailer must find the directory
    size_t entry_at = 0;    // the certificate entry's position
};

// image, then an archive of one member, gap bytes, and a certificate table
// of table_size bytes (its 8-byte header, then noise with "VRK" in it)
// recorded in the image's certificate entry, as signing leaves a file.
signed_file make_signed(const bytes &image, size_t entry_at, size_t gap, size_t table_size)
{
    signed_file s;
    s.entry_at = entry_at;
    s.file = build_archive(image, "VRKSFX.EXE", 1700000000, {stored_member("a.txt", to_bytes("a\n"))}, 1700000000);
    s.directory = (int32_t)(s.file.size() - trailer_record_size - 2 * entry_record_size);
    s.file.resize(s.file.size() + gap, 0);
    const size_t table = s.file.size();
    s.file.resize(table + table_size, 0);
    if (table_size >= 8) {
        put_le32(&s.file[table], (uint32_t)table_size);  // dwLength
        put_le16(&s.file[table + 4], 0x0200);             // wRevision
        put_le16(&s.file[table + 6], 0x0002);             // wCertificateType: PKCS#7
    }
    for (size_t i = table + 8; i + 3 <= s.file.size(); i += 97)
        memcpy(&s.file[i], "VRK", 3);
    put_le32(&s.file[entry_at], (uint32_t)table);
    put_le32(&s.file[entry_at + 4], (uint32_t)table_size);
    return s;
}

}  // namespace

// A table that ends the file moves the search's end to its start; any
// header or entry that is not exactly that leaves the search as it is,
// which then misses the archive 4000 bytes before the end.
TEST(signed_search, a_certificate_table_that_ends_the_file_and_hostile_headers)
{
    struct row {
        const char *what;
        bool plus;
        std::function<void(signed_file &)> change;
        bool found;
    };
    const size_t pe = 0x40;
    const row rows[] = {
        {"PE32+", true, [](signed_file &) {}, true},
        {"PE32", false, [](signed_file &) {}, true},
        {"length one short of the end", true, [](signed_file &s) { s.file[s.entry_at + 4]--; }, false},
        {"length one past the end", true, [](signed_file &s) { s.file[s.entry_at + 4]++; }, false},
        {"position past the end, length wrapping to it", true,
         [](signed_file &s) {
             put_le32(&s.file[s.entry_at], 0xFFFFFF00u);
             put_le32(&s.file[s.entry_at + 4], (uint32_t)(s.file.size() + 0x100));
         },
         false},
        {"position inside the headers", true,
         [](signed_file &s) {
             put_le32(&s.file[s.entry_at], 16);
             put_le32(&s.file[s.entry_at + 4], (uint32_t)(s.file.size() - 16));
         },
         false},
        {"four data directories", true, [=](signed_file &s) { put_le32(&s.file[pe + 24 + 108], 4); }, false},
        {"optional header too short for the entry", true,
         [=](signed_file &s) { put_le16(&s.file[pe + 20], 112 + 32 + 7); }, false},
        {"unknown optional header magic", true, [=](signed_file &s) { put_le16(&s.file[pe + 24], 0x0107); }, false},
        {"no PE signature", true, [=](signed_file &s) { s.file[pe + 1] = 'X'; }, false},
        {"no MS-DOS header", true, [](signed_file &s) { s.file[0] = 'X'; }, false},
        {"PE header beyond the file", true, [](signed_file &s) { put_le32(&s.file[0x3C], 0xFFFFFFF0u); }, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        signed_file s = make_signed(tiny_pe(0x8664, r.plus), tiny_pe_certificate_at(r.plus), 3, 4000);
        r.change(s);
        // Searched from the file's end, the search meets a "VRK" inside the
        // table first and takes it, or finds none: never the archive.
        if (r.found)
            EXPECT_EQ(trailer_search(s.file), s.directory);
        else
            EXPECT_NE(trailer_search(s.file), s.directory);
    }
}

// Measured from the table's start, the search keeps its rules: up to 2512
// bytes between the trailer and the table, never 2513.
TEST(signed_search, the_same_windows_from_the_table)
{
    for (size_t gap : {0u, 7u, 250u, 251u, 2512u, 2513u, 2600u}) {
        SCOPED_TRACE(gap);
        signed_file s = make_signed(tiny_pe(), tiny_pe_certificate_at(true), gap, 5000);
        EXPECT_EQ(trailer_search(s.file), gap <= 2512 ? s.directory : trailer_not_found);
    }
}

// A file that ends within the first window of the table's start: the
// search stops at the table, so a magic inside the table is never taken
// (read from the file's start, the window would reach into it).
TEST(signed_search, a_magic_inside_the_table_is_never_taken)
{
    bytes file = tiny_pe();
    file.resize(240);  // the headers the search reads, and no archive
    const size_t table = file.size();
    file.resize(table + 40, 0);
    put_le32(&file[table], 40);
    memcpy(&file[table + 10], "VRK", 3);
    put_le32(&file[tiny_pe_certificate_at(true)], (uint32_t)table);
    put_le32(&file[tiny_pe_certificate_at(true) + 4], 40);
    EXPECT_EQ(trailer_search(file), trailer_not_found);
    put_le32(&file[tiny_pe_certificate_at(true) + 4], 39);  // no table: the file's end, as before
    EXPECT_EQ(trailer_search(file), (int32_t)(table + 13));
}

namespace {

run_result vrk_in(const scratch_dir &dir, const std::vector<std::string> &args) { return run_vrk(dir.path, args); }

std::string without(std::string text, const std::string &part)
{
    for (size_t at; (at = text.find(part)) != std::string::npos;)
        text.erase(at, part.size());
    return text;
}

}  // namespace

// Signed by osslsigncode with one self-signed certificate and with a chain
// of three (which appends more than the 2515 bytes the search covers from
// the end): the file lists, tests and extracts; one byte of a member
// flipped fails exactly as in the same file unsigned.
TEST(signed_files, list_test_and_extract_after_signing)
{
    if (std::string missing = signing_tools_missing(); !missing.empty())
        SKIP_OR_FAIL_IN_CI(missing);
    for (int chain : {1, 3}) {
        SCOPED_TRACE(std::to_string(chain) + " certificates");
        scratch_dir dir, keys, out;
        test_signer signer = make_test_signer(keys, chain);
        ASSERT_EQ(signer.error, "");
        // The PE checksum, as mingw's linker writes it: signing rewrites it.
        bytes stub = tiny_pe(0x8664, true);
        put_le32(&stub[tiny_pe_checksum_at], linker_checksum(stub));
        write_file(dir.at("stub.exe"), stub);
        const bytes noise = [] {
            bytes b(5000);
            for (size_t i = 0; i < b.size(); i++)
                b[i] = (uint8_t)(i * 7 + i / 251);
            return b;
        }();
        write_file(dir.at("A.TXT"), to_bytes("signed hello\n"));
        write_file(dir.at("B.BIN"), noise);
        ASSERT_EQ(vrk_in(dir, {"sfx", "--stub", "stub.exe", "setup.exe", "A.TXT", "B.BIN"}).status, 0);
        ASSERT_EQ(sign_file(signer, dir.at("setup.exe"), dir.at("signed.exe")), "");
        const size_t appended = read_file(dir.at("signed.exe")).size() - read_file(dir.at("setup.exe")).size();
        if (chain == 3) {
            EXPECT_GT(appended, (size_t)search_span);
        }

        run_result listed = vrk_in(dir, {"list", "signed.exe"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("image for windows-x86_64, signed (not extracted)"), std::string::npos)
            << listed.out;
        nlohmann::json doc = nlohmann::json::parse(vrk_in(dir, {"list", "--json", "signed.exe"}).out);
        EXPECT_EQ(doc["image_signed"], true);
        EXPECT_EQ(vrk_in(dir, {"list", "setup.exe"}).out.find(", signed"), std::string::npos);
        run_result tested = vrk_in(dir, {"test", "signed.exe"});
        EXPECT_EQ(tested.status, 0) << tested.err;
        EXPECT_EQ(tested.out, "VRKSFX.EXE    OK (image for windows-x86_64, signed, not extracted)\n"
                              "A.TXT         OK\nB.BIN         OK\nAll 2 members verified.\n");
        run_result extracted = vrk_in(dir, {"extract", "signed.exe", "-C", out.path, "-y"});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(read_file(out.at("A.TXT")), to_bytes("signed hello\n"));
        EXPECT_EQ(read_file(out.at("B.BIN")), noise);

        // One byte in the middle of B.BIN's stored data, in each file
        // under one name, so that the messages can be compared whole.
        nlohmann::json members = doc["members"];
        ASSERT_EQ(members.size(), 3u);
        const size_t flip_at = members[2]["position"].get<size_t>() + members[2]["stored_size"].get<size_t>() / 2;
        scratch_dir plain_run, signed_run;
        for (const auto &[from, to] : {std::pair{"setup.exe", &plain_run}, std::pair{"signed.exe", &signed_run}}) {
            bytes b = read_file(dir.at(from));
            b[flip_at] ^= 0x20;
            write_file(to->at("flipped.exe"), b);
        }
        run_result want = run_vrk(plain_run.path, {"test", "flipped.exe"});
        run_result got = run_vrk(signed_run.path, {"test", "flipped.exe"});
        EXPECT_NE(want.status, 0);
        EXPECT_NE(want.out.find("B.BIN         FAILED: CRC error"), std::string::npos) << want.out;
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(without(got.out, ", signed"), want.out);
        EXPECT_EQ(got.err, want.err);
    }
}

// The image's entry records the plain CRC of its bytes, as vrk always
// wrote it: an unsigned file verifies, and a damaged image fails.
TEST(signed_files, the_plain_image_crc_verifies_an_unsigned_file)
{
    const bytes image = tiny_pe(0x8664, true, 0x0001F00D);
    std::vector<entry_fields> entries = {image_entry(image, "VRKSFX.EXE", 1700000000)};
    ASSERT_EQ(entries[0].crc, crc16_of_bytes(image));
    bytes file = image;
    bytes directory = encode_directory(entries, 1700000000);
    file.insert(file.end(), directory.begin(), directory.end());
    scratch_dir dir;
    write_file(dir.at("old.exe"), file);
    run_result r = vrk_in(dir, {"test", "old.exe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VRKSFX.EXE    OK (image for windows-x86_64, not extracted)\nAll 0 members verified.\n");
    file[300] ^= 1;
    write_file(dir.at("old.exe"), file);
    r = vrk_in(dir, {"test", "old.exe"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("FAILED: CRC error (image for windows-x86_64, not extracted)"), std::string::npos) << r.out;
}

// A file whose image records its plain CRC, signed since: the checksum and
// the certificate entry are no longer what the CRC covered, and put back as
// the linker left them they are, whether the linker wrote the PE checksum
// (mingw does) or left it zero; one other byte of the image changed fails.
TEST(signed_files, a_file_signed_after_it_was_made_verifies)
{
    if (std::string missing = signing_tools_missing(); !missing.empty())
        SKIP_OR_FAIL_IN_CI(missing);
    scratch_dir keys;
    test_signer signer = make_test_signer(keys, 1);
    ASSERT_EQ(signer.error, "");
    for (bool checksum : {true, false})
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(checksum ? "linker checksum" : "zero checksum") +
                         (damaged ? ", image damaged" : ", image whole"));
            scratch_dir dir;
            bytes image = tiny_pe(0x8664, true);
            if (checksum)
                put_le32(&image[tiny_pe_checksum_at], linker_checksum(image));
            std::vector<member_data> members = {stored_member("A.TXT", to_bytes("old\n"))};
            bytes file = build_archive(image, "VRKSFX.EXE", 1700000000, members, 1700000000);
            if (damaged)
                file[300] ^= 1;
            write_file(dir.at("made.exe"), file);
            ASSERT_EQ(sign_file(signer, dir.at("made.exe"), dir.at("signed.exe")), "");
            run_result r = vrk_in(dir, {"test", "signed.exe"});
            if (damaged) {
                EXPECT_NE(r.status, 0);
                EXPECT_NE(r.out.find("FAILED: CRC error (image for windows-x86_64, signed"), std::string::npos)
                    << r.out;
            } else {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
            }
        }
}

namespace {

bytes tiny_elf(uint16_t machine, uint8_t osabi, bool wide = true, bool big = false)
{
    bytes b(64 + sizeof VRK_EXTRACTOR_MARK - 1, 0);
    memcpy(b.data(), "\x7F" "ELF", 4);
    b[4] = wide ? 2 : 1;  // EI_CLASS
    b[5] = big ? 2 : 1;   // EI_DATA
    b[6] = 1;             // EI_VERSION
    b[7] = osabi;         // EI_OSABI
    b[big ? 19 : 18] = (uint8_t)machine;
    b[big ? 18 : 19] = (uint8_t)(machine >> 8);
    memcpy(&b[64], VRK_EXTRACTOR_MARK, sizeof VRK_EXTRACTOR_MARK - 1);  // what vrk sfx --stub looks for
    return b;
}

bytes dos_only()
{
    bytes b = tiny_pe();
    b[0x41] = 'X';  // no PE header where e_lfanew points
    return b;
}

}  // namespace

// `vrk sfx --stub` with tiny hand-made headers: the platform that list
// gives the image and the name the image's entry takes.
TEST(image_names, elf_by_machine_and_os_abi_pe_by_machine)
{
    struct row {
        const char *what;
        bytes image;
        std::string platform, entry;
    };
    const row rows[] = {
        {"ELF x86-64, System V", tiny_elf(62, 0), "linux-x86_64", "VRKSFX"},
        {"ELF x86-64, GNU/Linux", tiny_elf(62, 3), "linux-x86_64", "VRKSFX"},
        {"ELF x86-64, FreeBSD", tiny_elf(62, 9), "freebsd-x86_64", "VRKSFX"},
        {"ELF aarch64, OpenBSD", tiny_elf(183, 12), "openbsd-aarch64", "VRKSFX"},
        {"ELF x86-64, unnamed OS/ABI", tiny_elf(62, 97), "ELF x86_64 (OS/ABI 97)", "VRKSFX"},
        {"ELF unknown machine", tiny_elf(999, 0), "ELF machine 999", "VRKSFX"},
        {"ELF unknown machine, FreeBSD", tiny_elf(999, 9), "ELF machine 999 (OS/ABI 9)", "VRKSFX"},
        {"ELF big-endian ppc64", tiny_elf(21, 0, true, true), "linux-ppc64", "VRKSFX"},
        {"PE x86-64", tiny_pe(0x8664), "windows-x86_64", "VRKSFX.EXE"},
        {"PE i386", tiny_pe(0x014C, false), "windows-i686", "VRKSFX.EXE"},
        {"PE ARMv7", tiny_pe(0x01C4, false), "windows-armv7", "VRKSFX.EXE"},
        {"PE ARM64", tiny_pe(0xAA64), "windows-aarch64", "VRKSFX.EXE"},
        {"PE unnamed machine", tiny_pe(0x01C2, false), "windows (PE machine 0x01C2)", "VRKSFX.EXE"},
        {"MS-DOS", dos_only(), "dos", "VRKSFX.EXE"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir.at("stub"), r.image);
        write_file(dir.at("A.TXT"), to_bytes("a"));
        run_result made = vrk_in(dir, {"sfx", "--stub", "stub", "OUT.EXE", "A.TXT"});
        ASSERT_EQ(made.status, 0) << made.err;
        nlohmann::json doc = nlohmann::json::parse(vrk_in(dir, {"list", "--json", "OUT.EXE"}).out);
        EXPECT_EQ(doc["image_platform"], r.platform);
        EXPECT_EQ(doc["members"][0]["name"], r.entry);
    }
}
