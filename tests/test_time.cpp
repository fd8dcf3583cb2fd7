// test_time.cpp - time stamps: TZ rules, the DOS date and time words, and the extracted files' times
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include "dos_time.h"
#include "driver_harness.h"

namespace {

// A clock reading in nanoseconds.
int64_t clock_ns(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int32_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (int32_t)timegm(&t);
}

struct words {
    int year, month, day, hour, minute, second;  // local; second as written, halved in the word
};

dos_stamp stamp_of(const words &w)
{
    dos_stamp s;
    s.date = (uint16_t)((w.year - 1980) * 512 + w.month * 32 + w.day);
    s.time = (uint16_t)(w.hour * 2048 + w.minute * 32 + w.second / 2);
    return s;
}

}  // namespace

TEST(time, tz_parse)
{
    struct row {
        const char *tz;
        int32_t offset;
        bool daylight;
    };
    const row rows[] = {
        {nullptr, 8 * 3600, true},   {"", 8 * 3600, true},        {"PST8PDT", 8 * 3600, true},
        {"EST5", 5 * 3600, false},   {"EST5EDT", 5 * 3600, true}, {"EST+5", 5 * 3600, false},
        {"GMT0", 0, false},          {"CET-1", -3600, false},     {"CET-1CEST", -3600, true},
        {"HST10", 10 * 3600, false}, {"NZS-12NZD", -12 * 3600, true},
    };
    for (const row &c : rows) {
        tz_rules r = tz_parse(c.tz);
        EXPECT_EQ(r.offset, c.offset) << (c.tz ? c.tz : "(unset)");
        EXPECT_EQ(r.daylight, c.daylight) << (c.tz ? c.tz : "(unset)");
    }
}

TEST(time, dos_words_under_the_daylight_saving_rules)
{
    struct row {
        const char *what;
        const char *tz;
        int32_t when;
        bool converts;
        words local;
    };
    const row rows[] = {
        {"the first instant, TZ unset", nullptr, utc(1980, 1, 1, 8, 0, 0), true, {1980, 1, 1, 0, 0, 0}},
        {"one second before it", nullptr, utc(1980, 1, 1, 7, 59, 59), false, {}},
        {"time 0", nullptr, 0, false, {}},
        {"negative", nullptr, -1, false, {}},
        {"most negative", nullptr, INT32_MIN, false, {}},
        {"January: 8 hours behind", nullptr, utc(2023, 1, 15, 12, 0, 0), true, {2023, 1, 15, 4, 0, 0}},
        {"July: 7 hours behind", nullptr, utc(2023, 7, 15, 12, 0, 0), true, {2023, 7, 15, 5, 0, 0}},
        {"odd second rounds down", nullptr, utc(2023, 1, 15, 12, 0, 3), true, {2023, 1, 15, 4, 0, 2}},
        {"EST5: no daylight saving in July", "EST5", utc(2023, 7, 15, 12, 0, 0), true, {2023, 7, 15, 7, 0, 0}},
        {"EST5EDT in July", "EST5EDT", utc(2023, 7, 15, 12, 0, 0), true, {2023, 7, 15, 8, 0, 0}},
        {"EST5 first instant", "EST5", utc(1980, 1, 1, 5, 0, 0), true, {1980, 1, 1, 0, 0, 0}},
        {"EST5 one second before", "EST5EDT", utc(1980, 1, 1, 4, 59, 59), false, {}},
        {"east of UTC", "CET-1", utc(1979, 12, 31, 23, 0, 0), true, {1980, 1, 1, 0, 0, 0}},
        {"east of UTC, one second before", "CET-1", utc(1979, 12, 31, 22, 59, 59), false, {}},
        // Up to 1986 daylight saving starts on the last Sunday in April.
        {"1986: first Sunday in April is standard", nullptr, utc(1986, 4, 6, 10, 0, 0), true, {1986, 4, 6, 2, 0, 0}},
        {"1986: last Sunday, 01:59:59 standard", nullptr, utc(1986, 4, 27, 9, 59, 59), true,
         {1986, 4, 27, 1, 59, 59}},
        {"1986: last Sunday, 02:00 standard", nullptr, utc(1986, 4, 27, 10, 0, 0), true, {1986, 4, 27, 3, 0, 0}},
        // From 1987 on, the first Sunday in April.
        {"1987: first Sunday, 01:59:59 standard", nullptr, utc(1987, 4, 5, 9, 59, 59), true,
         {1987, 4, 5, 1, 59, 59}},
        {"1987: first Sunday, 02:00 standard", nullptr, utc(1987, 4, 5, 10, 0, 0), true, {1987, 4, 5, 3, 0, 0}},
        {"1987: last Sunday in October, 00:59:59 standard", nullptr, utc(1987, 10, 25, 8, 59, 59), true,
         {1987, 10, 25, 1, 59, 59}},
        {"1987: last Sunday in October, 01:00 standard", nullptr, utc(1987, 10, 25, 9, 0, 0), true,
         {1987, 10, 25, 1, 0, 0}},
        // Regression: the end of daylight saving was taken from November's
        // table entry, so it ran on to the last Sunday in November.
        {"1987: November is standard time", nullptr, utc(1987, 11, 15, 12, 0, 0), true, {1987, 11, 15, 4, 0, 0}},
        {"2023: the day after the last Sunday in October", nullptr, utc(2023, 10, 30, 12, 0, 0), true,
         {2023, 10, 30, 4, 0, 0}},
        {"EST5EDT start, 1987", "EST5EDT", utc(1987, 4, 5, 7, 0, 0), true, {1987, 4, 5, 3, 0, 0}},
        {"a 1st of April that is a Sunday", nullptr, utc(1990, 4, 1, 10, 0, 0), true, {1990, 4, 1, 3, 0, 0}},
        {"leap day", "GMT0", utc(2024, 2, 29, 12, 0, 0), true, {2024, 2, 29, 12, 0, 0}},
        {"last day of a leap year", "GMT0", utc(1980, 12, 31, 23, 59, 59), true, {1980, 12, 31, 23, 59, 59}},
        {"century leap day", "GMT0", utc(2000, 2, 29, 0, 0, 0), true, {2000, 2, 29, 0, 0, 0}},
        {"the last 32-bit second", nullptr, INT32_MAX, true, {2038, 1, 18, 19, 14, 7}},
    };
    for (const row &c : rows) {
        dos_stamp got = {0xEEEE, 0xEEEE};
        bool ok = dos_stamp_from_unix(c.when, tz_parse(c.tz), &got);
        EXPECT_EQ(ok, c.converts) << c.what;
        if (!ok || !c.converts)
            continue;
        dos_stamp want = stamp_of(c.local);
        EXPECT_EQ(got.date, want.date) << c.what;
        EXPECT_EQ(got.time, want.time) << c.what;
    }
}

// On Linux the file keeps the instant: the member's time at two-second
// resolution, or the time of its writing when the conversion fails.
TEST(time, extracted_files_get_the_member_time)
{
    struct row {
        const char *what;
        const char *tz;  // nullptr: unset
        int64_t when;
        int64_t expected;  // -1: not applied
    };
    const row rows[] = {
        {"odd second", nullptr, 1700000001, 1700000000},
        {"even second", nullptr, 1700000000, 1700000000},
        {"first instant with TZ unset", nullptr, 315561600, 315561600},
        {"one second earlier", nullptr, 315561599, -1},
        {"TZ empty is TZ unset", "", 315561599, -1},
        {"EST5 first instant", "EST5", 315550800, 315550800},
        {"EST5 one second earlier", "EST5", 315550799, -1},
        {"EST5EDT one second earlier", "EST5EDT", 315550799, -1},
        {"time 0", nullptr, 0, -1},
        {"negative", nullptr, 0xFFFFFFFFll, -1},
        {"July", nullptr, utc(2023, 7, 15, 12, 0, 1), utc(2023, 7, 15, 12, 0, 0)},
        {"January", nullptr, utc(2023, 1, 15, 12, 0, 0), utc(2023, 1, 15, 12, 0, 0)},
        {"the last 32-bit second", nullptr, INT32_MAX, INT32_MAX - 1},
    };
    for (const row &c : rows) {
        scratch_dir dir;
        std::string sfx = write_sfx(dir, {stored_member("t.txt", to_bytes("t"), (uint32_t)c.when)});
        run_options o;
        o.cwd = dir.path;
        o.args = {"!"};
        if (c.tz)
            o.env = {std::string("TZ=") + c.tz};
        else
            o.unset_env = {"TZ"};
        // A time stamp the system sets itself lies between the coarse clock
        // before (file times may come from the coarse clock, which lags the
        // fine one) and the fine clock after (they may come from the fine
        // one, which time() lags by up to a tick). Whole seconds of time()
        // failed about one run in twenty under load.
        int64_t before = clock_ns(CLOCK_REALTIME_COARSE);
        run_result r = run_program(sfx, o);
        int64_t after = clock_ns(CLOCK_REALTIME);
        ASSERT_EQ(r.status, 0) << c.what;
        struct stat st;
        ASSERT_EQ(stat(dir.at("t.txt").c_str(), &st), 0) << c.what;
        if (c.expected >= 0) {
            EXPECT_EQ((int64_t)st.st_mtim.tv_sec, c.expected) << c.what;
            EXPECT_EQ((int64_t)st.st_atim.tv_sec, c.expected) << c.what;
        } else {
            int64_t written = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
            EXPECT_GE(written, before) << c.what;
            EXPECT_LE(written, after) << c.what;
        }
    }
}
