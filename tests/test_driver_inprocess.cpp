// test_driver_inprocess.cpp - driver paths only a child of the tests can arrange (null device, lost self), and the formatter
#include <gtest/gtest.h>

#include <limits.h>

#include "driver.h"
#include "format.h"
#include "platform_test.h"
#include "driver_harness.h"

namespace {

std::vector<member_data> one_member() { return {stored_member("a.txt", to_bytes("alpha\n"))}; }

}  // namespace

// The child's exit status comes from extractor_run ending the process itself; if it returned,
// run_in_child would exit with 99 and the status check would fail.
TEST(driver_inprocess, null_device_that_cannot_open_ends_with_23)
{
    scratch_dir home;
    std::string sfx = write_sfx(home, one_member());
    for (bool quiet : {false, true}) {
        scratch_dir work;
        run_result r = run_in_child(
            [&] {
                // Must be set inside the body: run_in_child clears this switch in the child just
                // before calling it, so setting it in the parent would have no effect.
                pl_test_fail_null_device(true);
                extractor_run(sfx.c_str(), quiet, answer_ask);
            },
            work.path, "y");
        EXPECT_EQ(r.status, 23) << quiet;
        EXPECT_EQ(r.err, quiet ? "" : "ERROR: Can't open NULL output channel\n") << quiet;
        EXPECT_EQ(r.out, "") << quiet;
        // The "y" waiting on standard input must not lead to extraction: the run ends before any
        // member is written, quiet or not.
        EXPECT_TRUE(work.names().empty()) << quiet;
    }
}

// The program's own path fails to open: the fallback name is tried in the
// current folder, and the message names it.
TEST(driver_inprocess, lost_self_falls_back_then_ends_with_40)
{
    scratch_dir home;
    std::string sfx = write_sfx(home, one_member());
    // 5001 characters, longer than Linux's PATH_MAX of 4096, so opening it fails for its length
    // and not because a file is missing.
    const std::string too_long = "/" + std::string(5000, 'p');
    struct row {
        const char *what;
        std::string path;
        bool fallback_present;
        bool quiet;
        int status;
        std::string out, err;
    };
    const std::string lost = "ERROR: Cannot find myself.  Please rename program to vrksfx\n";
    const row rows[] = {
        {"missing path, no fallback", "/nonexistent/vrk/prog", false, false, 40, "", lost},
        {"missing path, quiet", "/nonexistent/vrk/prog", false, true, 40, "", ""},
        {"path longer than any the system has", too_long, false, false, 40, "", lost},
        {"missing path, fallback in the folder", "/nonexistent/vrk/prog", true, false, 0,
         said_yes + verified("a.txt"), banner_text},
        {"overlong path, fallback in the folder", too_long, true, false, 0, said_yes + verified("a.txt"),
         banner_text},
    };
    for (const row &c : rows) {
        // A fresh folder for each row, so a fallback program or an a.txt from an earlier row
        // cannot affect the next one.
        scratch_dir work;
        // The fallback is looked up relative to the current folder, so it has to be in the folder
        // that run_in_child changes to.
        if (c.fallback_present)
            write_sfx(work, one_member(), "vrksfx");
        run_result r = run_in_child([&] { extractor_run(c.path.c_str(), c.quiet, answer_yes); }, work.path);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(file_exists(work.at("a.txt")), c.status == 0) << c.what;
    }
}

namespace {

// Appends by length, so pieces need no terminating zero and a message may arrive in several calls;
// context must point to a live std::string.
void collect(void *context, const char *text, uint16_t length) { ((std::string *)context)->append(text, length); }

std::string formatted(const char *format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    format_message(collect, &out, format, args);
    va_end(args);
    return out;
}

}  // namespace

TEST(driver_format, conversions_of_the_messages)
{
    EXPECT_EQ(formatted("[%-12s]", "a.txt"), "[a.txt       ]");
    EXPECT_EQ(formatted("[%-12s]", "ABCDEFGHIJKLM"), "[ABCDEFGHIJKLM]");  // longer: not cut
    EXPECT_EQ(formatted("[%-12s]", ""), "[            ]");
    EXPECT_EQ(formatted("[%5s]", "ab"), "[   ab]");
    EXPECT_EQ(formatted("%3d%%", 5), "  5%");
    EXPECT_EQ(formatted("%3d%%", 100), "100%");
    EXPECT_EQ(formatted("%3d%%", 1000), "1000%");
    EXPECT_EQ(formatted("%c:", '.'), ".:");
    // 'Y' is 0x59, so the argument is 0x159; only its low byte, 0x59, may be printed.
    EXPECT_EQ(formatted("%c", 'Y' | 0x100), "Y");  // an int argument, one byte shown
    EXPECT_EQ(formatted("%d %d %d", 0, -42, 300), "0 -42 300");
    // The magnitude of INT_MIN does not fit in an int, so a formatter that simply negated the
    // value would overflow here.
    EXPECT_EQ(formatted("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(formatted("%u %x %ld", 4000000000u, 255, 7L), "4000000000 ff 7");
    EXPECT_EQ(formatted("%s", (const char *)nullptr), "(null)");
    EXPECT_EQ(formatted("\b\b\b\bVerified.\n"), "\b\b\b\bVerified.\n");
}

TEST(driver_format, unknown_conversions_show_as_written)
{
    EXPECT_EQ(formatted("a%qb"), "a%qb");
    EXPECT_EQ(formatted("%-7q!"), "%-7q!");
    EXPECT_EQ(formatted("100%"), "100%");  // a lone % at the end
    // The format ends inside a conversion: parsing must stop at the terminating zero and still
    // print what it had consumed.
    EXPECT_EQ(formatted("%-"), "%-");
    // If %q consumed an argument, "x" would be lost and %s would read past the end of the list.
    EXPECT_EQ(formatted("%d%q%s", 1, "x"), "1%qx");  // no argument taken by %q
}
