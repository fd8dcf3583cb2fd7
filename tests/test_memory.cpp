// test_memory.cpp - the memory budget: buffer sizes, the far pool, and every out-of-memory end (status 20)
#include <gtest/gtest.h>

#include <stdio.h>

#include "bit_writer.h"
#include "driver.h"
#include "driver_harness.h"
#include "expand_tables.h"
#include "memory.h"
#include "platform_test.h"

// The buffers leave the pool's reserve to the expander's far tables.
static_assert(pool_table_reserve_kib * 1024 >= suffix_table_bytes + decode_stack_bytes);

TEST(memory, io_buffer_size_from_pool_units)
{
    struct row {
        int16_t units;
        int16_t kib;  // below 2: out of memory
    };
    // n = 1 stands for "no block found" (the probe never asks for 1 unit).
    const row rows[] = {{63, 63}, {44, 63}, {43, 63}, {42, 61}, {20, 17}, {13, 3}, {12, 1}, {1, -20}};
    for (const row &c : rows)
        EXPECT_EQ(io_buffer_kib_for_units(c.units), c.kib) << c.units;
    // From 13 to 43 units the two buffers leave exactly 46 KiB of the pool.
    for (int16_t n = 13; n <= 43; n++)
        EXPECT_EQ(4 * n - 2 * io_buffer_kib_for_units(n), 46) << n;
}

TEST(memory, pool_alloc_is_last_in_first_out_and_exact_at_the_top)
{
    // A pool laid over the emulated address space by hand: no system block
    // is taken from the test process.
    pool_base = far_from_linear(0x40000);
    pool_size = 2 * 4096;
    pool_used = 0;

    far_ptr a = pool_alloc(24);
    EXPECT_EQ(far_linear(a), 0x40000u);
    EXPECT_EQ(a.offset, 0u);
    far_ptr b = pool_alloc(0);  // the next free byte, nothing taken
    EXPECT_EQ(far_linear(b), 0x40018u);
    EXPECT_EQ(b.offset, 8u);    // normalised: offset 0..15
    EXPECT_EQ(pool_used, 24);

    far_ptr rest = pool_alloc((uint16_t)(pool_size - 24));  // exactly what remains
    EXPECT_FALSE(far_is_null(rest));
    EXPECT_EQ(pool_used, pool_size);
    EXPECT_TRUE(far_is_null(pool_alloc(1)));  // one byte more is refused

    pool_release((uint16_t)(pool_size - 24));
    pool_release(24);
    EXPECT_EQ(pool_used, 0);
    EXPECT_EQ(far_linear(pool_alloc(16)), 0x40000u);
}

namespace {

member_data with_bad_crc_helper(member_data m)
{
    m.entry.crc ^= 0x5555;
    return m;
}

// A stream whose prefix links run in a cycle: the expander ends with -1.
member_data cycle_member(const std::string &name)
{
    bit_writer w;
    for (unsigned c : {65u, 257u, 66u, 257u})
        w.put(c, 9);
    member_data m = stored_member(name, {});
    m.stored = w.finish();
    m.entry.method = method_compressed;
    m.entry.stored_size = (int32_t)m.stored.size();
    m.entry.expanded_size = 4;
    m.entry.crc = crc16_of_bytes(m.stored);
    return m;
}

// Report the budget start-up leaves, from a child given the knobs.
std::string budget_after_start_up(uint32_t near, uint32_t far, uint16_t units)
{
    run_result r = run_in_child(
        [&] {
            pl_test_set_memory(near, far, units);
            info_stream = error_stream = progress_stream = pl_stderr();
            memory_take_entry_table();
            memory_take_pool();
            char text[128];
            int n = snprintf(text, sizeof text, "units %u io %u used %d size %d", pool_block_count,
                             io_buffer_size, (int)pool_used, (int)pool_size);
            if (write(1, text, (size_t)n) != n)
                _exit(97);
            _exit(0);
        },
        "");
    return r.status == 0 ? r.out : "status " + std::to_string(r.status) + ": " + r.err;
}

}  // namespace

TEST(memory, start_up_takes_the_largest_pool_and_two_buffers)
{
    EXPECT_EQ(budget_after_start_up(UINT32_MAX, UINT32_MAX, 0xFFFF), "units 63 io 64512 used 129024 size 258048");
    EXPECT_EQ(budget_after_start_up(UINT32_MAX, UINT32_MAX, 44), "units 44 io 64512 used 129024 size 180224");
    EXPECT_EQ(budget_after_start_up(UINT32_MAX, UINT32_MAX, 20), "units 20 io 17408 used 34816 size 81920");
    EXPECT_EQ(budget_after_start_up(UINT32_MAX, UINT32_MAX, 13), "units 13 io 3072 used 6144 size 53248");
    EXPECT_EQ(budget_after_start_up(UINT32_MAX, UINT32_MAX, 12), "status 20: ERROR: Out of memory\n");
}

// Each knob shapes one region; a run of the whole driver in a child shows
// where start-up or the stored copy gives up.
TEST(memory, every_refusal_ends_with_20)
{
    scratch_dir home;
    std::string sfx = write_sfx(home, {stored_member("a.txt", seeded_bytes(50000, 7))});
    struct row {
        const char *what;
        uint32_t near, far;
        uint16_t units;
        bool quiet;
        int status;
        std::string out, err;  // after the banner, when the run gets that far
        bool extracted;
    };
    const std::string oom = "ERROR: Out of memory\n";
    const row rows[] = {
        {"near heap below the hold's 20 bytes", 19, UINT32_MAX, 0xFFFF, false, 20, "", oom, false},
        {"near heap of exactly 20 bytes: start-up passes, the stored copy cannot", 20, UINT32_MAX, 0xFFFF, false,
         20, said_yes + extracting("a.txt"), banner_text + oom, false},
        {"far memory exhausted: the entry table never lands in the near heap", UINT32_MAX, 0, 0xFFFF, false, 20,
         "", oom, false},
        {"far memory for the entry table only: no pool", UINT32_MAX, 10208, 0xFFFF, false, 20, "", oom, false},
        {"largest block 12 units", UINT32_MAX, UINT32_MAX, 12, false, 20, "", oom, false},
        {"no block of 2 units", UINT32_MAX, UINT32_MAX, 1, false, 20, "", oom, false},
        {"quiet: the message goes to the null stream", 19, UINT32_MAX, 0xFFFF, true, 20, "", "", false},
        {"13 units are enough", UINT32_MAX, UINT32_MAX, 13, false, 0, said_yes + verified("a.txt"), banner_text,
         true},
        {"stored copy settles for 176 bytes", 351, UINT32_MAX, 0xFFFF, false, 0, said_yes + verified("a.txt"),
         banner_text, true},
        {"stored copy refused 176 bytes", 175, UINT32_MAX, 0xFFFF, false, 20, said_yes + extracting("a.txt"),
         banner_text + oom, false},
    };
    for (const row &c : rows) {
        scratch_dir work;
        run_result r = run_in_child(
            [&] {
                pl_test_set_memory(c.near, c.far, c.units);
                extractor_run(sfx.c_str(), c.quiet, answer_yes);
            },
            work.path);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(work.names(), c.extracted ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{})
            << c.what;
        if (c.extracted) {
            EXPECT_EQ(read_file(work.at("a.txt")), seeded_bytes(50000, 7)) << c.what;
        }
    }
}

// With the expander in place: its prefix table is the near heap's largest
// user, and its two pool tables fit beside 3 KiB buffers.
TEST(memory, compressed_members_within_the_budget)
{
    const bytes text = to_bytes(std::string(30000, 'a') + "tail");
    scratch_dir home;
    std::string packed = write_sfx(home, {compressed_member("c.txt", text)}, "packed.sfx");
    std::string plain = write_sfx(home, {stored_member("c.txt", text)}, "plain.sfx");
    struct row {
        const char *what;
        std::string sfx;
        uint32_t near;
        uint16_t units;
        int status;
        std::string out, err;
    };
    const row rows[] = {
        {"13 units: the pool holds both buffers and the two tables", packed, UINT32_MAX, 13, 0,
         said_yes + verified("c.txt"), banner_text},
        {"near heap one byte short of the prefix table", packed, 45055, 0xFFFF, 20,
         said_yes + extracting("c.txt"), banner_text + "ERROR: Out of memory\n"},
        {"the same near heap serves a stored copy", plain, 45055, 0xFFFF, 0, said_yes + verified("c.txt"),
         banner_text},
        {"near heap exactly the prefix table", packed, 45056, 0xFFFF, 0, said_yes + verified("c.txt"), banner_text},
    };
    for (const row &c : rows) {
        scratch_dir work;
        run_result r = run_in_child(
            [&] {
                pl_test_set_memory(c.near, UINT32_MAX, c.units);
                extractor_run(c.sfx.c_str(), false, answer_yes);
            },
            work.path);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(work.names(), c.status == 0 ? std::vector<std::string>{"c.txt"} : std::vector<std::string>{})
            << c.what;
    }
}

namespace {

void report_pool_at_exit(int status)
{
    char text[96];
    int n = snprintf(text, sizeof text, "|pool_used %d io %u near %u", (int)pool_used, io_buffer_size,
                     pl_near_available());
    if (write(1, text, (size_t)n) != n) {
    }
    _exit(status);
}

}  // namespace

// Every member gives back what it took: between members, and at the end,
// the pool holds just the two buffers and the near heap is whole again.
TEST(memory, pool_and_near_heap_balance_after_every_member)
{
    scratch_dir home, work;
    std::vector<member_data> members = {
        compressed_member("a.txt", to_bytes(std::string(5000, 'x'))),
        stored_member("b.txt", seeded_bytes(70000, 4)),
        with_bad_crc_helper(compressed_member("c.txt", to_bytes("abcabcabcabc"))),
        compressed_member("d.txt", seeded_bytes(3000, 5)),
        cycle_member("e.bin"),  // the expander gives up (-1)
        stored_member("f.txt", to_bytes("f")),
    };
    std::string sfx = write_sfx(home, members);
    run_result r = run_in_child(
        [&] {
            pl_set_exit_hook(report_pool_at_exit);
            extractor_run(sfx.c_str(), false, answer_yes);
        },
        work.path);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, said_yes + verified("a.txt") + verified("b.txt") + extracting("c.txt") + verified("d.txt") +
                         extracting("e.bin") + verified("f.txt") + "|pool_used 129024 io 64512 near 53248");
}

// A compressed member many times the size of both buffers, with the
// smallest buffers start-up allows: the feed refills and the sink writes
// across every block boundary.
TEST(memory, large_compressed_member_through_3_kib_buffers)
{
    bytes text;
    bytes noise = seeded_bytes(400000, 8);
    for (size_t i = 0; i < noise.size(); i++)
        text.push_back((uint8_t)("abcdefgh"[noise[i] & 7]));  // compressible, not trivial
    scratch_dir home, work;
    std::string sfx = write_sfx(home, {compressed_member("big.txt", text)});
    run_result r = run_in_child(
        [&] {
            pl_test_set_memory(UINT32_MAX, UINT32_MAX, 13);
            extractor_run(sfx.c_str(), true, answer_yes);
        },
        work.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work.at("big.txt")), text);
}
