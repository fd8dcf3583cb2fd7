// test_far_guard.cpp - a read past any table of the emulated memory is reported, not silently served
//
// The tables lie side by side in one emulated address space: the pool hands
// out input_buffer, output_buffer, suffix_table and decode_stack back to
// back, the entry table sits just before the pool, and the near heap holds
// the prefix table or the stored copy's buffer. Each row takes the tables
// as the extractor does (start-up's memory steps, then the expander's three
// requests) and reads one byte past one of them, in a child that must die
// with the report. Accessor reads are refused by the checked build
// (VRK_CHECKED, which the sanitizer build has too); plain pointers (the
// near tables, a far block's bytes through its address) are AddressSanitizer's.
// Before, every one of these reads returned a byte of the neighbouring
// table or of free memory and nothing was reported.
#include <gtest/gtest.h>

#include <functional>

#include "expand_tables.h"
#include "memory.h"
#include "platform.h"
#include "platform_test.h"

#if defined(__SANITIZE_ADDRESS__)
#define FAR_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAR_GUARD_ASAN 1
#endif
#endif

namespace {

// The extractor's memory as during a compressed member.
[[maybe_unused]] void take_all_tables()
{
    pl_test_reset();
    memory_take_entry_table();
    memory_take_pool();
    prefix_table = (uint16_t *)pl_near_alloc(prefix_table_bytes);
    suffix_table = pool_alloc(suffix_table_bytes);
    decode_stack = pool_alloc(decode_stack_bytes);
    if (!prefix_table || far_is_null(suffix_table) || far_is_null(decode_stack))
        abort();
}

// As after the member: the expander's tables given back.
[[maybe_unused]] void give_tables_back()
{
    pool_release(decode_stack_bytes);
    pool_release(suffix_table_bytes);
    pl_near_free(prefix_table);
}

volatile uint8_t sink_byte;

struct row {
    const char *what;
    std::function<void()> read;
};

}  // namespace

TEST(far_guard, accessor_reads_past_each_table_are_refused)
{
#ifndef VRK_CHECKED
    GTEST_SKIP() << "far accesses are checked only in builds with VRK_CHECKED";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const row rows[] = {
        {"entry_table into the pool", [] { sink_byte = far_get8(entry_table, entry_table_size); }},
        {"input_buffer into output_buffer", [] { sink_byte = far_get8(input_buffer, io_buffer_size); }},
        {"a word across input_buffer's end",
         [] { sink_byte = (uint8_t)far_get16(input_buffer, (uint16_t)(io_buffer_size - 1)); }},
        {"output_buffer into suffix_table", [] { sink_byte = far_get8(output_buffer, io_buffer_size); }},
        {"suffix_table into decode_stack", [] { sink_byte = far_get8(suffix_table, suffix_table_bytes); }},
        {"a copy from decode_stack's end", [] {
             uint8_t b[2];
             far_to_near(b, decode_stack, (uint16_t)(decode_stack_bytes - 1), 2);
             sink_byte = b[0];
         }},
        {"a write past decode_stack", [] { far_put8(decode_stack, decode_stack_bytes, 1); }},
        {"suffix_table after it was given back", [] {
             give_tables_back();
             sink_byte = far_get8(suffix_table, 0);
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_DEATH(
            {
                take_all_tables();
                r.read();
            },
            "far access outside its block");
    }
    // The last byte of each table is its own.
    take_all_tables();
    EXPECT_EQ(far_get8(entry_table, entry_table_size - 1), far_get8(entry_table, entry_table_size - 1));
    far_put8(input_buffer, (uint16_t)(io_buffer_size - 1), 7);
    far_put8(decode_stack, decode_stack_bytes - 1, 9);
    EXPECT_EQ(far_get8(input_buffer, (uint16_t)(io_buffer_size - 1)), 7);
    EXPECT_EQ(far_get8(decode_stack, decode_stack_bytes - 1), 9);
    give_tables_back();
    pl_test_reset();
#endif
}

TEST(far_guard, plain_pointer_reads_past_each_table_are_reported_by_the_sanitizer)
{
#ifndef FAR_GUARD_ASAN
    GTEST_SKIP() << "plain pointers are checked by AddressSanitizer: see the sanitizer build (VRK_SANITIZE=ON)";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const row rows[] = {
        {"prefix_table (near heap) past its end",
         [] { sink_byte = ((volatile uint8_t *)prefix_table)[prefix_table_bytes]; }},
        {"prefix_table after it was given back", [] {
             uint16_t *gone = prefix_table;
             give_tables_back();
             sink_byte = (uint8_t)((volatile uint16_t *)gone)[0];
         }},
        {"the stored copy's buffer (near heap) past its end", [] {
             give_tables_back();
             void *buffer = pl_near_alloc(45056);
             sink_byte = ((volatile uint8_t *)buffer)[45056];
         }},
        {"entry_table's bytes past its end",
         [] { sink_byte = ((volatile uint8_t *)far_address(entry_table, 0, entry_table_size))[entry_table_size]; }},
        {"decode_stack's bytes past its end (free pool)", [] {
             sink_byte = ((volatile uint8_t *)far_address(decode_stack, 0, decode_stack_bytes))[decode_stack_bytes];
         }},
        {"suffix_table's bytes after it was given back", [] {
             volatile uint8_t *bytes = far_address(suffix_table, 0, suffix_table_bytes);
             give_tables_back();
             sink_byte = bytes[0];
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_DEATH(
            {
                take_all_tables();
                r.read();
            },
            "AddressSanitizer");
    }
    pl_test_reset();
#endif
}
