// test_expand_e2e.cpp - compressed members crafted with the bit writer, extracted by the built extractor
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "files.h"
#include "lzw_stream_builder.h"
#include "process.h"

namespace {

run_result extract(const scratch_dir &dir, const std::vector<member_data> &members)
{
    std::string sfx = write_sfx(dir, members);
    run_options o;
    o.cwd = dir.path;
    o.input = "y";
    return run_program(sfx, o);
}

// A stream that passes through every width, a forced restart, ordered
// restarts and raw runs, with long strings: several MB of output.
struct big_stream_counts {
    unsigned max_width = 0, forced_restarts = 0, ordered_restarts = 0, raw_runs = 0;
};

lzw_stream_builder big_stream(big_stream_counts &counts)
{
    std::mt19937 rng(5);
    lzw_stream_builder b;
    unsigned generation = 0;
    while (b.expected().size() < 4000000) {
        if (b.first_pending()) {
            b.code('a' + rng() % 4);
            continue;
        }
        if (b.control_due()) {
            unsigned choice = rng() % 8;
            if (choice == 0 && generation % 3 == 1) {
                std::vector<uint8_t> run(rng() % 3000);
                for (auto &x : run)
                    x = (uint8_t)rng();
                b.raw_runs({run, {}});
                counts.raw_runs += 2;
                generation++;
            } else if (choice == 1 && generation % 3 == 2) {
                b.restart(1 + rng() % 3);
                counts.ordered_restarts++;
                generation++;
            } else {
                if (b.next_code() == 22527) {
                    counts.forced_restarts++;
                    generation++;
                }
                b.go_on();
                if (b.width() > counts.max_width)
                    counts.max_width = b.width();
            }
            continue;
        }
        // Mostly known codes of recent entries, some literals, some special codes.
        unsigned r = rng() % 16;
        unsigned next = b.next_code();
        if (r == 0 || next == 256)
            b.code('a' + rng() % 4);
        else if (r == 1)
            b.code(next);
        else
            b.code(next - 1 - rng() % (next - 256 < 64 ? next - 256 : 64));
    }
    while (b.control_due() || b.first_pending()) {
        if (b.control_due())
            b.go_on();
        else
            b.code('z');
    }
    return b;
}

}  // namespace

TEST(expand_e2e, crafted_compressed_member_extracts_verified)
{
    big_stream_counts counts;
    lzw_stream_builder b = big_stream(counts);
    EXPECT_EQ(counts.max_width, 15u);
    EXPECT_GE(counts.forced_restarts, 1u);
    EXPECT_GE(counts.ordered_restarts, 1u);
    EXPECT_GE(counts.raw_runs, 2u);
    bytes stream = b.finish();
    bytes content = b.expected();
    ASSERT_EQ(b.expected_result(), 0);
    ASSERT_GE(content.size(), 4000000u);

    scratch_dir dir;
    run_result r = extract(dir, {stream_member("big.dat", stream, (int32_t)content.size()),
                                 stream_member("abab.txt", codes9({65, 66, 256, 258}), 7),
                                 stored_member("after.txt", to_bytes("stored after\n"))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.at("big.dat")) == content);
    EXPECT_EQ(read_file(dir.at("abab.txt")), to_bytes("ABABABA"));
    EXPECT_EQ(read_file(dir.at("after.txt")), to_bytes("stored after\n"));
    EXPECT_NE(r.out.find("Extracting: abab.txt      -      \b\b\b\bVerified.\n"), std::string::npos) << r.out;
    // The big member shows its progress and ends verified.
    const std::string start = "Extracting: big.dat       -      ";
    size_t at = r.out.find(start);
    ASSERT_NE(at, std::string::npos) << r.out;
    size_t end = r.out.find("\b\b\b\bVerified.\n", at);
    ASSERT_NE(end, std::string::npos) << r.out;
    std::string progress = r.out.substr(at + start.size(), end - at - start.size());
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(progress.size() % 8, 0u) << progress;
    EXPECT_EQ(progress.find_first_not_of("\b 0123456789%"), std::string::npos) << progress;
}

TEST(expand_e2e, stack_overflow_is_reported_with_a_right_crc)
{
    // 65, 257, 66, 257: A A A B, then a cycle: result -1, CRC right.
    const bytes stream = codes9({65, 257, 66, 257});
    scratch_dir dir;
    run_result r = extract(dir, {stream_member("cycle.txt", stream, 4),
                                 stored_member("next.txt", to_bytes("the next member\n"))});
    EXPECT_EQ(r.status, 43) << r.out << r.err;
    EXPECT_NE(r.err.find("\b\b\b\bERROR: File cycle.txt corrupted, Stack Overflow\n"), std::string::npos)
        << r.err;
    // The input block was dropped: the next member still extracts.
    EXPECT_EQ(read_file(dir.at("next.txt")), to_bytes("the next member\n"));
    EXPECT_NE(r.out.find("Extracting: next.txt      -      \b\b\b\bVerified.\n"), std::string::npos) << r.out;
}

TEST(expand_e2e, link_outside_the_tables_is_reported_as_stack_overflow)
{
    lzw_stream_builder b;
    unsigned i = 0;
    while (b.width() < 15) {
        while (!b.control_due())
            b.code('a' + i++ % 26);
        b.go_on();
    }
    b.code(30000);
    b.code(30001);
    ASSERT_EQ(b.expected_result(), -1);
    bytes stream = b.finish();
    scratch_dir dir;
    run_result r = extract(dir, {stream_member("wide.txt", stream, (int32_t)b.expected().size())});
    EXPECT_EQ(r.status, 43) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: File wide.txt corrupted, Stack Overflow\n"), std::string::npos) << r.err;
}

TEST(expand_e2e, cut_stream_is_a_size_mismatch)
{
    // ABABABA's stream without its last byte: the end comes early (ABAB),
    // result 0, the CRC of what is stored right, the size short.
    bytes stream = codes9({65, 66, 256, 258});
    ASSERT_EQ(stream.size(), 5u);
    stream.pop_back();
    scratch_dir dir;
    run_result r = extract(dir, {stream_member("cut.txt", stream, 7)});
    EXPECT_EQ(r.status, 43) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: File cut.txt corrupted, Size Mismatch\n"), std::string::npos) << r.err;
}

// Pins the verdict of a member that expands past its recorded size and
// would later overflow the decode stack: the expansion stops once the size
// is passed and reads the rest of the stored bytes for the CRC, so the
// member fails on its size with a right CRC ("Size Mismatch"), where the
// full expansion ended in "Stack Overflow".
TEST(expand_e2e, expansion_past_the_size_is_a_size_mismatch)
{
    lzw_stream_builder b;
    b.code('A');
    for (unsigned k = 0; k < 3000; k++) {
        if (b.control_due())
            b.go_on();
        b.code(b.next_code());
    }
    const unsigned above = b.next_code() + 1;
    b.code(above);
    b.code('B');
    b.code(above);
    ASSERT_EQ(b.expected_result(), -1);
    const bytes stream = b.finish();
    scratch_dir dir;
    run_result r = extract(dir, {stream_member("grow.txt", stream, 5000),
                                 stored_member("next.txt", to_bytes("the next member\n"))});
    EXPECT_EQ(r.status, 43) << r.out << r.err;
    EXPECT_NE(r.err.find("\b\b\b\bERROR: File grow.txt corrupted, Size Mismatch\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.at("next.txt")), to_bytes("the next member\n"));
}
