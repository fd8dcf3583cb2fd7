// test_expand.cpp - the code reader's edge cases and crafted method 1 streams through the three decoders
//
// Every crafted stream runs through the plain, the window and the compact
// decoder with several I/O buffer sizes (2 KiB makes strings and raw runs
// cross both buffers' ends); they must agree on output, result, CRC and
// progress text, and the output must be the one stated (by hand, or by the
// code-level model of lzw_stream_builder.h).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "code_reader.h"
#include "driver.h"
#include "expand.h"
#include "expand_harness.h"
#include "expand_tables.h"
#include "files.h"
#include "decoder_agreement.h"
#include "feed.h"
#include "layout.h"
#include "lzw_compress.h"
#include "lzw_stream_builder.h"
#include "memory.h"
#include "platform_test.h"
#include "sink.h"

namespace {

using byte_vector = std::vector<uint8_t>;


const uint16_t buffer_sizes_kib[] = {2, 3, 63};

// The three decoders on stream with every buffer size
// (decoder_agreement.h); the pass's result with the largest buffers.
expand_result run_all_decoders(const byte_vector &stream)
{
    return expect_decoders_agree(stream, {std::begin(buffer_sizes_kib), std::end(buffer_sizes_kib)}, "crafted stream");
}

uint8_t letter(unsigned i) { return (uint8_t)('a' + i % 26); }

// Literal codes until the next control field is due.
void literals_to_control(lzw_stream_builder &b, unsigned &i)
{
    while (!b.control_due())
        b.code(letter(i++));
}

// A fresh generation of 256 literal codes: the first control field is due.
lzw_stream_builder first_control_due()
{
    lzw_stream_builder b;
    unsigned i = 0;
    literals_to_control(b, i);
    EXPECT_EQ(b.next_code(), 511u);
    return b;
}

// Output of a stream whose model result is 0 and that ends cleanly.
void expect_model(lzw_stream_builder &b)
{
    byte_vector stream = b.finish();
    expand_result r = run_all_decoders(stream);
    EXPECT_EQ(r.result, b.expected_result());
    EXPECT_EQ(r.output, b.expected());
}

// What show_progress prints, captured from the progress stream.
std::string progress_of(uint32_t consumed, uint32_t stored, uint16_t next_code)
{
    // Set up a member so that input_block_start + input_index is consumed.
    expand_harness_load({}, 63);
    input_block_start = consumed;
    input_index = 0;
    member_stored_size = stored;
    int fd = memfd_create("progress", MFD_CLOEXEC);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    progress_stream = pl_stdout();
    show_progress(next_code);
    dup2(saved, 1);
    close(saved);
    std::string text(4096, '\0');
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    close(fd);
    text.resize(n > 0 ? (size_t)n : 0);
    input_block_start = 0;
    return text;
}

// Runs body in a child process (whose memory may be reshaped at will) and
// returns its exit status.
template <class F>
int in_child(F body)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// ---------------------------------------------------------------- code reader

// One get_code call of a case: the width set before it, the code it must
// give, and the reader's state after it where a row names it.
struct code_step {
    uint8_t width;
    int16_t code;
    std::optional<int> bits_used = std::nullopt;
    std::optional<int> bit_buffer = std::nullopt;
    std::optional<int> input_index = std::nullopt;
    std::optional<int> last_fetched = std::nullopt;
};

struct code_case {
    const char *what;
    byte_vector stream;
    std::vector<code_step> steps;
};

// The code reader's rules, one hand-worked stream each.
TEST(code_reader, hand_worked_streams)
{
    const code_case cases[] = {
        {"worked example 12 34 56", {0x12, 0x34, 0x56},
         {{9, 36, 9, 0x1234},                       // 1234h >> 7
          {9, 209, 2, 0x5600, {}, -1},              // D0h | top 2 bits of 56h; second byte missing, 9 + 9 <= 24
          {9, code_end_of_data}}},                  // 14 bits seem left, but the data has ended
        {"FF 80 gives 511", {0xFF, 0x80}, {{9, 511, 9, 0xFF80}}},
        {"width 1 fetches a whole pair", {0xA5, 0x3C}, {{1, 1, 1, 0xA53C, 2}, {1, 0, 2}}},
        {"a code ending at a pair's end leaves 16 and the next call refills", {0xAB, 0xCD, 0xEF, 0x01},
         {{9, 0xABCD >> 7}, {7, 0xABCD & 0x7F, 16, {}, 2}, {9, 0xEF01 >> 7, 9, 0xEF01}}},
        {"odd end: a code when u + w is 24", {0xFF, 0xFE, 0xB7},
         {{9, 0x1FF},
          {15, (0x7E << 8) | 0xB7, 8, {}, {}, -1},  // 7 bits left + 8 of the first byte: u + w = 24
          {1, code_end_of_data}}},                  // 8 bits seem left
        {"odd end: no partial code when u + w is 25", {0xFF, 0xFE, 0xB7},
         {{10, 0x3FF},
          {15, code_end_of_data}}},                 // u + w = 25: needs a bit of the missing byte
        {"a missing first byte of a refill ends at once", {0x12, 0x34},
         {{9, 36}, {9, code_end_of_data, {}, {}, {}, -1}}},
        {"an empty member ends at the first call", {}, {{9, code_end_of_data}}},
    };
    for (const code_case &c : cases) {
        SCOPED_TRACE(c.what);
        expand_harness_load(c.stream);
        code_reader_start();
        for (size_t i = 0; i < c.steps.size(); i++) {
            const code_step &s = c.steps[i];
            SCOPED_TRACE("call " + std::to_string(i + 1));
            code_width = s.width;
            EXPECT_EQ(get_code(), s.code);
            if (s.bits_used) {
                EXPECT_EQ(bits_used, *s.bits_used);
            }
            if (s.bit_buffer) {
                EXPECT_EQ(bit_buffer, *s.bit_buffer);
            }
            if (s.input_index) {
                EXPECT_EQ(input_index, *s.input_index);
            }
            if (s.last_fetched) {
                EXPECT_EQ(last_fetched, *s.last_fetched);
            }
        }
    }
}

TEST(code_reader, every_width_reads_msb_first)
{
    std::mt19937 rng(7);
    bit_writer w;
    std::vector<std::pair<unsigned, unsigned>> fields;
    for (int i = 0; i < 2000; i++) {
        unsigned width = 1 + rng() % 15;
        unsigned value = rng() & ((1u << width) - 1);
        fields.push_back({width, value});
        w.put(value, width);
    }
    w.put(0, 16);   // a whole spare group, so that the last field is read before the end
    expand_harness_load(w.finish(), 2);
    code_reader_start();
    for (auto [width, value] : fields) {
        code_width = (uint8_t)width;
        ASSERT_EQ(get_code(), (int16_t)value);
    }
}

// ---------------------------------------------------------------- progress arithmetic

TEST(expand_progress, percent_matches_64_bit_arithmetic)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> sizes = {1, 2, 3, 99, 100, 101, 600, 42949672, 42949673, 0x7FFFFFFF,
                                   0x80000000u, 0x80000001u, 0xFFFFFFFFu};
    for (int i = 0; i < 2000; i++)
        sizes.push_back((uint32_t)rng() >> (rng() % 32));
    for (uint32_t stored : sizes) {
        if (stored == 0)
            continue;
        std::vector<uint32_t> consumed = {0, 1, stored / 2, stored - 1, stored};
        for (int k = 0; k < 20; k++)
            consumed.push_back((uint32_t)(((uint64_t)rng() << 32 | rng()) % ((uint64_t)stored + 1)));
        for (uint32_t c : consumed)
            ASSERT_EQ(progress_percent(c, stored), (uint16_t)((uint64_t)c * 100 / stored))
                << c << " of " << stored;
    }
    EXPECT_EQ(progress_percent(5, 0), 0);
}

TEST(expand_progress, print_format)
{
    EXPECT_EQ(progress_of(300, 600, 2047), "\b\b\b\b 50%");
    EXPECT_EQ(progress_of(0, 0, 2047), "\b\b\b\b  0%");
    EXPECT_EQ(progress_of(600, 600, 4095), "\b\b\b\b100%");
    EXPECT_EQ(progress_of(7, 100, 22527), "\b\b\b\b  7%");
    EXPECT_EQ(progress_of(300, 600, 1535), "");   // not 2047 modulo 2048
    EXPECT_EQ(progress_of(0x40000000u, 0x80000000u, 2047), "\b\b\b\b 50%");
}

// ---------------------------------------------------------------- crafted streams

TEST(expand_stream, empty_stream)
{
    expand_result r = run_all_decoders({});
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.crc, 0);
    EXPECT_EQ(r.progress, "");
}

struct crafted_case {
    const char *name;
    byte_vector stream;
    byte_vector output;
    int16_t result;
};

TEST(expand_stream, table_of_9_bit_streams)
{
    const crafted_case cases[] = {
        // 256 = AB, 257 = BA; 258 is the special code: ABA.
        {"ABABABA", codes9({65, 66, 256, 258}), to_bytes("ABABABA"), 0},
        // 257 above next_code makes prev_code 257; 66 then creates 257 with
        // itself as prefix; the known code 257 runs into that cycle.
        {"cycle in a known code", codes9({65, 257, 66, 257}), to_bytes("AAAB"), -1},
        // The special code 258 walks prev_code 257, whose entry is its own prefix.
        {"cycle in prev_code", codes9({65, 257, 258}), to_bytes("AAA"), -1},
        // A code above next_code is decoded as the special code, no error.
        {"code above next_code", codes9({65, 300, 66}), to_bytes("AAAB"), 0},
        // A first code of 256 or more outputs its low 8 bits (400 -> 144);
        // the special code then walks entry 400, never written: zeroed
        // tables make it the string 0, 0 every time.
        {"first code above 255", codes9({400, 256}), byte_vector{144, 0, 0, 144}, 0},
        // One code whose last group is a single byte: 9 bits of 16 in the
        // first byte pair, then the end.
        {"one code", codes9({65}), to_bytes("A"), 0},
        // The padding bits of the last group are never a code, even when
        // there are 9 or more of them (2 codes = 18 bits in 2 pairs: 14 left).
        {"padding of 14 bits", codes9({65, 66}), to_bytes("AB"), 0},
    };
    for (const crafted_case &c : cases) {
        SCOPED_TRACE(c.name);
        expand_result r = run_all_decoders(c.stream);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.progress, "");
    }
}

TEST(expand_stream, first_control_point_after_the_256th_code_then_10_bits)
{
    lzw_stream_builder b = first_control_due();
    b.go_on();
    EXPECT_EQ(b.width(), 10u);
    b.code(256);   // 10 bits: entry 256 = "ab"
    b.code(510);   // entry 510 = the 254th and 255th letters
    byte_vector expected;
    for (unsigned i = 0; i < 256; i++)
        expected.push_back(letter(i));
    expected.insert(expected.end(), {'a', 'b', letter(254), letter(255)});
    EXPECT_EQ(b.expected(), expected);
    expect_model(b);
}

TEST(expand_stream, widths_11_to_15_then_the_forced_restart_at_22527)
{
    lzw_stream_builder b;
    unsigned i = 0;
    std::vector<unsigned> widths;
    while (true) {
        literals_to_control(b, i);
        if (b.next_code() == 22527) {
            b.go_on();        // field 0, and still a restart
            break;
        }
        b.go_on();
        widths.push_back(b.width());
        // A known code at the full width right after the change: the entry
        // made two codes back.
        b.code(b.next_code() - 2);
    }
    EXPECT_EQ(b.width(), 9u);
    EXPECT_TRUE(b.first_pending());
    // In between the width stays; it grows at 1023, 2047, 4095, 8191, 16383.
    ASSERT_EQ(widths.size(), 43u);
    EXPECT_EQ(widths[0], 10u);        // at 511
    EXPECT_EQ(widths[1], 11u);        // at 1023
    EXPECT_EQ(widths[2], 11u);
    EXPECT_EQ(widths[3], 12u);        // at 2047
    EXPECT_EQ(widths[7], 13u);        // at 4095
    EXPECT_EQ(widths[15], 14u);       // at 8191
    EXPECT_EQ(widths[31], 15u);       // at 16383
    EXPECT_EQ(widths[42], 15u);       // at 22015
    // The new generation: 9-bit codes from 256 again.
    b.code('Z');
    b.code('Y');
    b.code(256);                      // "ZY" of the new generation
    byte_vector stream = b.finish();
    expand_result r = run_all_decoders(stream);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, b.expected());
    ASSERT_GE(r.output.size(), 4u);
    EXPECT_EQ(byte_vector(r.output.end() - 4, r.output.end()), to_bytes("ZYZY"));
    // Progress at 2047, 4095, ... 22527: eleven prints.
    size_t prints = 0;
    for (size_t at = r.progress.find('%'); at != std::string::npos; at = r.progress.find('%', at + 1))
        prints++;
    EXPECT_EQ(prints, 11u);
    EXPECT_EQ(r.progress.size(), 11u * 8);
    EXPECT_EQ(r.progress.substr(r.progress.size() - 8), "\b\b\b\b 99%");
}

TEST(expand_stream, fields_1_2_3_restart)
{
    for (unsigned field = 1; field <= 3; field++) {
        SCOPED_TRACE(field);
        lzw_stream_builder b = first_control_due();
        b.restart(field);
        b.code('X');                  // the new generation's first code, output at once
        b.code('Y');
        b.code(256);                  // "XY"
        b.code(258);                  // the special code: "XYX"
        expect_model(b);
        EXPECT_EQ(byte_vector(b.expected().end() - 7, b.expected().end()), to_bytes("XYXYXYX"));
    }
}

TEST(expand_stream, first_code_of_a_restart_then_the_end)
{
    lzw_stream_builder b = first_control_due();
    b.restart(2);
    b.code('Q');
    expect_model(b);
}

TEST(expand_stream, raw_run_of_length_0)
{
    lzw_stream_builder b = first_control_due();
    b.raw_runs({{}});
    // The flag bit after it was the first bit of a fresh group.
    EXPECT_EQ(b.writer().group_bits(), 1u);
    b.code('Q');
    b.code('R');
    b.code(256);
    expect_model(b);
    EXPECT_EQ(byte_vector(b.expected().end() - 4, b.expected().end()), to_bytes("QRQR"));
}

TEST(expand_stream, alignment_skips_15_bits)
{
    lzw_stream_builder b = first_control_due();
    // 256 codes of 9 bits fill 144 groups: the mode flag opens a group.
    EXPECT_EQ(b.writer().group_bits(), 0u);
    b.raw_runs({to_bytes("raw bytes")});
    b.code('k');
    expect_model(b);
}

TEST(expand_stream, mode_flag_as_the_last_bit_of_a_group)
{
    lzw_stream_builder b;
    unsigned i = 0;
    // Each generation of 256 codes and a 3-bit control field moves the
    // groups by 3 bits; after five of them the sixth's mode flag is bit 15.
    for (int g = 0; g < 5; g++) {
        literals_to_control(b, i);
        b.restart(1);
    }
    literals_to_control(b, i);
    EXPECT_EQ(b.writer().group_bits(), 15u);
    b.raw_runs({to_bytes("no bits skipped")});
    b.code('z');
    b.code('y');
    expect_model(b);
}

TEST(expand_stream, two_raw_runs_then_flag_0)
{
    lzw_stream_builder b = first_control_due();
    b.raw_runs({to_bytes("abc"), to_bytes("defg")});
    // The new generation's first code follows the 0 flag in the same group.
    EXPECT_EQ(b.writer().group_bits(), 1u);
    b.code('P');
    b.code('Q');
    b.code(256);
    expect_model(b);
    EXPECT_EQ(byte_vector(b.expected().end() - 11, b.expected().end()), to_bytes("abcdefgPQPQ"));
}

TEST(expand_stream, raw_run_whose_length_bytes_are_missing_gives_65535_bytes_of_ff)
{
    for (int length_bytes = 0; length_bytes <= 1; length_bytes++) {
        SCOPED_TRACE(length_bytes);
        lzw_stream_builder b = first_control_due();
        byte_vector expected = b.expected();
        b.writer().put(1, 1);           // mode flag 1
        b.writer().align();             // the rest of the group
        if (length_bytes == 1)
            b.writer().raw_byte(0x00);  // length, high byte; the low byte is missing
        byte_vector stream = b.finish();
        expected.insert(expected.end(), 65535, 0xFF);
        expand_result r = run_all_decoders(stream);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.output, expected);
    }
}

TEST(expand_stream, raw_run_cut_short_fills_with_ff)
{
    lzw_stream_builder b = first_control_due();
    byte_vector expected = b.expected();
    b.writer().put(1, 1);               // mode flag 1
    b.writer().align();
    b.writer().raw_byte(0);             // length 10, high byte
    b.writer().raw_byte(10);            // length 10, low byte
    b.writer().raw(to_bytes("four").data(), 4);   // 4 of the 10 bytes
    byte_vector stream = b.finish();
    expected.insert(expected.end(), {'f', 'o', 'u', 'r', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    expand_result r = run_all_decoders(stream);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, expected);
}

TEST(expand_stream, end_inside_a_control_field)
{
    // The data ends right after the mode flag 0, in its group's first byte:
    // the 2-bit field still comes from that byte (u + w <= 24) but the end
    // was seen, so nothing more is read.
    lzw_stream_builder b = first_control_due();
    b.writer().put(0, 1);               // mode flag 0
    b.writer().put(1, 2);               // field 1
    expect_model(b);
}

TEST(expand_stream, progress_50_percent_at_2047)
{
    lzw_stream_builder b;
    unsigned i = 0;
    for (;;) {
        literals_to_control(b, i);
        if (b.next_code() == 2047)
            break;
        b.go_on();
    }
    // 18697 bits so far: 1169 pairs, 2338 bytes consumed at the print.
    // A raw run fills the stream up to twice that: 2338 + 2 length bytes +
    // 2334 + 2 bytes for the flag and the first code = 4676.
    b.raw_runs({byte_vector(2334, 0x5A)});
    b.code('e');
    byte_vector stream = b.finish();
    ASSERT_EQ(stream.size(), 4676u);
    for (uint16_t kib : buffer_sizes_kib) {
        expand_result r = expand_bytes(stream, expand_kind::plain, kib);
        EXPECT_EQ(r.progress, "\b\b\b\b 50%");
        EXPECT_EQ(expand_bytes(stream, expand_kind::pass, kib).progress, r.progress);
    }
    expand_result r = run_all_decoders(stream);
    EXPECT_EQ(r.output, b.expected());
}

TEST(expand_stream, link_outside_the_tables_is_corrupt)
{
    // At width 15 a code up to 32767 can be read: 30000 is a special code
    // (prev_code's string + first_char) and becomes prev_code.
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        lzw_stream_builder b;
        unsigned i = 0;
        while (b.width() < 15) {
            literals_to_control(b, i);
            b.go_on();
        }
        b.code(30000);
        byte_vector before = b.expected();
        if (variant == 0) {
            b.code(30001);                  // special again: the walk of prev_code 30000
        } else if (variant == 1) {
            b.code('x');                    // entry next_code - 1 = 30000 + "x"
            before = b.expected();
            b.code(b.next_code() - 1);      // known: its chain meets 30000
        } else {
            b.code(22528);                  // the lowest code outside the tables
            b.code(22529);
        }
        EXPECT_EQ(b.expected_result(), -1);
        byte_vector stream = b.finish();
        expand_result r = run_all_decoders(stream);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.output, b.expected());
        if (variant != 2) {
            EXPECT_EQ(r.output, before);    // nothing of the string that failed
        }
    }
}

TEST(expand_stream, entry_22527_is_in_the_tables)
{
    // prev_code 22527 (a special code at width 15) then its walk: entry
    // 22527 is never written, zero, so the string is "\0\0" and the stream
    // goes on.
    lzw_stream_builder b;
    unsigned i = 0;
    while (b.width() < 15) {
        literals_to_control(b, i);
        b.go_on();
    }
    b.code(22527);
    b.code(22527);
    b.code('q');
    EXPECT_EQ(b.expected_result(), 0);
    expect_model(b);
}

TEST(expand_stream, long_strings_cross_the_output_buffer)
{
    // 'a', then always the special code: strings of 2, 3, ... 2601 bytes,
    // then known codes of long strings.
    lzw_stream_builder b;
    b.code('a');
    while (b.next_code() < 2857) {
        if (b.control_due()) {
            b.go_on();
            continue;
        }
        b.code(b.next_code());
    }
    for (unsigned k = 0; k < 40 && !b.control_due(); k++)
        b.code(2000 + 13 * k);
    EXPECT_GT(b.expected().size(), 3000000u);
    expect_model(b);
}

TEST(expand_stream, raw_runs_cross_both_buffers)
{
    std::mt19937 rng(3);
    byte_vector big(5000), mid(3000);
    for (auto &x : big)
        x = (uint8_t)rng();
    for (auto &x : mid)
        x = (uint8_t)rng();
    lzw_stream_builder b = first_control_due();
    b.raw_runs({big, mid, byte_vector(2047, 7), byte_vector(1, 9)});
    unsigned i = 0;
    literals_to_control(b, i);
    b.raw_runs({byte_vector(65535, 0xC3)});
    b.code('w');
    expect_model(b);
}

// ---------------------------------------------------------------- the member frame

TEST(expand_member, corrupt_stream_drops_the_input_block_and_releases_the_tables)
{
    byte_vector stream = codes9({65, 257, 66, 257, 65, 66, 67, 68, 69, 70});
    for (expand_kind kind : {expand_kind::plain, expand_kind::pass}) {
        expand_harness_load(stream, 2);
        const uint16_t near_before = pl_near_available();
        const int32_t pool_before = pool_used;
        int16_t result = kind == expand_kind::pass ? expand_member() : expand_member_plain();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(input_index, 0);
        EXPECT_EQ(input_length, 0);
        EXPECT_EQ(pool_used, pool_before);
        EXPECT_EQ(pl_near_available(), near_before);
        EXPECT_EQ(member_crc, crc16_of_bytes(stream));
        flush_output();
        EXPECT_EQ(expand_harness_output(), to_bytes("AAAB"));
    }
}

TEST(expand_member, normal_end_releases_the_tables)
{
    for (expand_kind kind : {expand_kind::plain, expand_kind::pass}) {
        expand_harness_load(codes9({65, 66, 256, 258}), 2);
        const uint16_t near_before = pl_near_available();
        const int32_t pool_before = pool_used;
        int16_t result = kind == expand_kind::pass ? expand_member() : expand_member_plain();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(pool_used, pool_before);
        EXPECT_EQ(pl_near_available(), near_before);
        EXPECT_EQ(output_index, 7);
    }
}

TEST(expand_member, refused_tables_give_minus_2)
{
    // 1: no near heap for prefix_table; 2: the pool refuses suffix_table;
    // 3: the pool refuses decode_stack. Each in a child process, since the
    // Linux layer's memory cannot be put back as it was.
    for (int which = 1; which <= 3; which++) {
        for (expand_kind kind : {expand_kind::plain, expand_kind::pass}) {
            SCOPED_TRACE(which);
            int status = in_child([&] {
                expand_bytes({}, expand_kind::plain, 2);   // takes the pool once
                if (which == 1)
                    pl_test_set_memory(40000, 512 * 1024, 63);
                else
                    pool_size = 2 * 2048 + (which == 2 ? 22527 : 22528 + 22527);
                expand_result r = expand_bytes(codes9({65, 66, 256}), kind, 2);
                if (r.result != -2 || !r.output.empty())
                    return 1;
                if (pool_used != 2 * 2048)
                    return 2;   // what was taken went back
                if (which != 1 && pl_near_available() < 45056)
                    return 3;
                return 0;
            });
            EXPECT_EQ(status, 0);
        }
    }
}

TEST(expand_member, tables_are_zeroed_when_taken)
{
    // A first stream fills entries 256.. of the tables; a second member
    // whose walk reads entry 300 (never written by its own generation)
    // must see zeros, not the first member's leftovers.
    lzw_stream_builder filler = first_control_due();
    filler.go_on();
    byte_vector stream1 = filler.finish();
    byte_vector stream2 = codes9({'A', 301, 302});   // 301 special: walks 'A'; 302 walks 301, whose prefix is 'A'
    byte_vector probe = codes9({400, 256});
    for (expand_kind kind : {expand_kind::plain, expand_kind::compact, expand_kind::window}) {
        expand_bytes(stream1, kind, 63);
        expand_result r = expand_bytes(probe, kind, 63);
        EXPECT_EQ(r.output, (byte_vector{144, 0, 0, 144}));
        expand_bytes(stream2, kind, 63);
        EXPECT_EQ(expand_bytes(probe, kind, 63).output, (byte_vector{144, 0, 0, 144}));
    }
}

namespace {

// A stream whose every code after the first is the special code, so that
// each string is one byte longer than the one before (A, AA, AAA, ...):
// n codes expand to about n * n / 2 bytes. With a cycle at the end (a code
// above next_code, a literal that takes it as prefix, then that code) the
// full expansion ends with -1.
lzw_stream_builder growing_stream(unsigned codes, bool cycle_at_the_end)
{
    lzw_stream_builder b;
    b.code('A');
    for (unsigned k = 0; k < codes; k++) {
        if (b.control_due())
            b.go_on();
        b.code(b.next_code());
    }
    if (cycle_at_the_end) {
        if (b.control_due())
            b.go_on();
        const unsigned above = b.next_code() + 1;
        b.code(above);
        b.code('B');
        b.code(above);
    }
    return b;
}

}  // namespace

// Pins: a member that expands far past its recorded size was expanded to
// the end (10 such members of a 190 KB stream took 20 s, all of it
// dropped by the sink); now every decoder stops at the first code after
// the output passed the size and only reads the rest for the CRC.
TEST(expand_member, output_past_the_recorded_size_stops_the_expansion)
{
    lzw_stream_builder b = growing_stream(3000, true);
    ASSERT_EQ(b.expected_result(), -1);
    const byte_vector stream = b.finish();
    const expand_result full = run_all_decoders(stream);
    ASSERT_EQ(full.result, -1);
    ASSERT_GT(full.output.size(), 4000000u);
    ASSERT_FALSE(full.progress.empty());

    expand_options bounded;
    bounded.output_limit = 5000;
    for (uint16_t kib : buffer_sizes_kib) {
        const expand_result plain = expand_bytes(stream, expand_kind::plain, kib, bounded);
        // The stream's end is never reached: no -1, the CRC of every stored
        // byte, no progress (the first control point with a print comes
        // after the stop), the first 5000 bytes on file.
        EXPECT_EQ(plain.result, 0) << kib;
        EXPECT_EQ(plain.crc, crc16_of_bytes(stream)) << kib;
        EXPECT_EQ(plain.progress, "") << kib;
        EXPECT_TRUE(plain.output == byte_vector(full.output.begin(), full.output.begin() + 5000)) << kib;
        for (expand_kind kind : {expand_kind::compact, expand_kind::window}) {
            const expand_result other = expand_bytes(stream, kind, kib, bounded);
            EXPECT_EQ(other.result, plain.result) << kib;
            EXPECT_EQ(other.crc, plain.crc) << kib;
            EXPECT_EQ(other.progress, plain.progress) << kib;
            EXPECT_TRUE(other.output == plain.output) << kib;
        }
    }
}

// A member far longer than the window decoder's history, with strings
// whose records lie farther back than its window: the decoder slides its
// history and walks those strings, with the same output as the plain one.
TEST(expand_stream, long_member_past_the_window)
{
    std::mt19937 rng(4242);
    byte_vector base(40000);
    for (auto &x : base)
        x = (uint8_t)('a' + rng() % 12);
    byte_vector data;
    while (data.size() < 1500000) {
        data.insert(data.end(), base.begin(), base.end());
        for (int k = 0; k < 20; k++)
            base[rng() % base.size()] = (uint8_t)('a' + rng() % 12);
    }
    const byte_vector stream = lzw_compress(data.data(), data.size());
    for (uint16_t kib : {(uint16_t)2, (uint16_t)63}) {
        const expand_result plain = expand_bytes(stream, expand_kind::plain, kib);
        const expand_result window = expand_bytes(stream, expand_kind::window, kib);
        EXPECT_TRUE(plain.output == data) << kib;
        EXPECT_TRUE(window.output == plain.output) << kib;
        EXPECT_EQ(window.result, plain.result) << kib;
        EXPECT_EQ(window.crc, plain.crc) << kib;
        EXPECT_EQ(window.progress, plain.progress) << kib;
    }
}
