// test_tool_method.cpp - vrk create/sfx --method: LZMA members end to end, and what a reader without vrk's extension block makes of them
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "files.h"
#include "tool_run.h"
#include "status.h"
#include "vrk_format.h"

namespace {

bytes text_of_size(size_t n)
{
    std::string s;
    for (unsigned i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i * 7919 % 1000) + " of the release notes, with some words again\n";
    s.resize(n);
    return to_bytes(s);
}

bytes noise(size_t n)
{
    std::mt19937 gen(7);
    bytes b(n);
    for (auto &c : b)
        c = (uint8_t)gen();
    return b;
}

void put_files(const scratch_dir &dir)
{
    write_file(dir.at("TEXT.TXT"), text_of_size(200000));
    write_file(dir.at("NOISE.BIN"), noise(5000));
    write_file(dir.at("EMPTY"), bytes());
}

// The trailer's entry_size and each entry's method byte, in directory order.
struct layout_seen {
    uint8_t entry_size = 0;
    std::vector<uint8_t> methods;
};

layout_seen layout_of(const bytes &b)
{
    layout_seen l;
    const size_t t = b.size() - trailer_record_size;
    l.entry_size = b[t + trailer_entry_size_offset];
    const uint32_t n = get_le32(&b[t + trailer_count_offset]);
    const size_t d = t - n * l.entry_size;
    for (uint32_t i = 0; i < n; i++)
        l.methods.push_back(b[d + i * l.entry_size + entry_method_offset]);
    return l;
}

}  // namespace

// Every method round-trips through the stub, vrk extract and vrk test;
// the extension block is there exactly when a member needs it.
TEST(tool_method, each_method_through_the_stub_extract_and_test)
{
    struct row {
        std::string method;
        uint8_t entry_size;
        std::vector<uint8_t> methods;   // the image, TEXT.TXT, NOISE.BIN, EMPTY
        std::string text_label;         // TEXT.TXT's method in vrk test -v
    } rows[] = {
        {"lzw", entry_record_size, {method_stored, method_compressed, method_stored, method_stored}, "compressed"},
        {"lzma", entry_extended_size, {method_stored, method_lzma, method_stored, method_stored}, "lzma 256K"},
        {"best", entry_extended_size, {method_stored, method_lzma, method_stored, method_stored}, "lzma 256K"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.method);
        scratch_dir dir, into, elsewhere;
        put_files(dir);
        run_result made = run_vrk(dir.path, {"sfx", "--method", r.method, "out.sfx", "TEXT.TXT", "NOISE.BIN", "EMPTY"});
        ASSERT_EQ(made.status, 0) << made.err;
        layout_seen l = layout_of(read_file(dir.at("out.sfx")));
        EXPECT_EQ(l.entry_size, r.entry_size);
        EXPECT_EQ(l.methods, r.methods);

        run_result t = run_vrk(dir.path, {"test", "-v", "out.sfx"});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("TEXT.TXT      " + r.text_label), std::string::npos) << t.out;

        run_result x = run_vrk(dir.path, {"extract", "out.sfx", "-C", into.path, "-y"});
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        run_options o;
        o.cwd = elsewhere.path;
        o.args = {"!"};
        run_result s = run_program(dir.at("out.sfx"), o);
        EXPECT_EQ(s.status, 0) << s.err;
        for (const char *name : {"TEXT.TXT", "NOISE.BIN", "EMPTY"}) {
            EXPECT_EQ(read_file(into.at(name)), read_file(dir.at(name))) << name;
            EXPECT_EQ(read_file(elsewhere.at(name)), read_file(dir.at(name))) << name;
        }
    }
}

// Asking for method 1 by name writes what vrk always wrote: the plain format.
TEST(tool_method, lzw_by_name_gives_the_same_bytes_as_no_option)
{
    scratch_dir dir;
    put_files(dir);
    ASSERT_EQ(run_vrk(dir.path, {"create", "plain.vrk", "TEXT.TXT", "NOISE.BIN"}).status, 0);
    ASSERT_EQ(run_vrk(dir.path, {"create", "--method", "lzw", "named.vrk", "TEXT.TXT", "NOISE.BIN"}).status, 0);
    EXPECT_EQ(read_file(dir.at("plain.vrk")), read_file(dir.at("named.vrk")));
    EXPECT_EQ(layout_of(read_file(dir.at("plain.vrk"))).entry_size, entry_record_size);
}

// A reader that knows only the format skips the block, and method 3 is
// then an unknown method: warned about, never written. Our extractor reads
// an archive whose blocks lost their signature that way.
TEST(tool_method, without_the_block_an_lzma_member_is_an_unknown_method)
{
    scratch_dir dir, elsewhere;
    put_files(dir);
    ASSERT_EQ(run_vrk(dir.path, {"sfx", "--method", "lzma", "out.sfx", "TEXT.TXT", "NOISE.BIN"}).status, 0);
    bytes b = read_file(dir.at("out.sfx"));
    const size_t t = b.size() - trailer_record_size;
    const uint32_t n = get_le32(&b[t + trailer_count_offset]);
    const size_t d = t - n * entry_extended_size;
    for (uint32_t i = 0; i < n; i++)
        memset(&b[d + i * entry_extended_size + extension_offset], 0, extension_signature_size);
    write_file(dir.at("plain.sfx"), b, 0755);

    run_options o;
    o.cwd = elsewhere.path;
    o.args = {"!"};
    run_result s = run_program(dir.at("plain.sfx"), o);
    EXPECT_EQ(s.status, warning_unknown_method);
    EXPECT_EQ(elsewhere.names(), (std::vector<std::string>{"NOISE.BIN"}));

    o.args = {};
    o.input = "y";
    s = run_program(dir.at("plain.sfx"), o);
    EXPECT_NE(s.out.find("Extracting: TEXT.TXT      -      \b\b\b\bUNKNOWN compression method ... Skipping\n"),
              std::string::npos)
        << s.out;
    run_result l = run_vrk(dir.path, {"list", "plain.sfx"});
    EXPECT_NE(l.out.find("method 3"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("skipped: unknown method"), std::string::npos) << l.out;
}

// The MS-DOS extractor has no LZMA decoder: refused before anything is written.
TEST(tool_method, lzma_for_ms_dos_is_refused)
{
    scratch_dir dir;
    put_files(dir);
    for (const char *method : {"lzma", "best"}) {
        run_result r = run_vrk(dir.path, {"sfx", "--dos", "--method", method, "SETUP.EXE", "TEXT.TXT"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vrk: SETUP.EXE: --method ") + method +
                             ": the MS-DOS extractor has no LZMA decoder; use --method lzw\n");
        EXPECT_FALSE(file_exists(dir.at("SETUP.EXE")));
    }
}
