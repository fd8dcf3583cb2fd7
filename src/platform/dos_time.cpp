// dos_time.cpp - seconds since 1970 to a local MS-DOS date and time, daylight saving included
#include "dos_time.h"

// Seconds from 1970-01-01 to 1980-01-01.
static const int32_t epoch_1980 = 315532800;
static const uint16_t days_before_month[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

static bool is_leap(uint16_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

tz_rules tz_parse(const char *tz)
{
    tz_rules r;
    if (!tz || !*tz) {
        r.offset = 8 * 3600;
        r.daylight = true;
        return r;
    }
    const char *p = tz;
    for (int i = 0; i < 3 && *p; i++)
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
    }
    int32_t hours = 0;
    while (*p >= '0' && *p <= '9') {
        if (hours < 1000)
            hours = hours * 10 + (*p - '0');
        p++;
    }
    r.offset = (negative ? -hours : hours) * 3600;
    r.daylight = *p != 0;
    return r;
}

// Day of the year (0-based) of the Sunday on or before yday.
static int32_t sunday_on_or_before(int32_t yday, int32_t weekday_of_yday)
{
    return yday - weekday_of_yday;
}

bool dos_stamp_from_unix(int32_t unix_time, tz_rules rules, dos_stamp *out)
{
    // In 64 bits only for the subtraction, so no value can overflow; the
    // result is range-checked before anything is divided.
    int64_t standard = (int64_t)unix_time - rules.offset - epoch_1980;
    if (standard < 0)
        return false;
    if (standard > (int64_t)0xFFFFFFFFu - 3600)
        return false;
    uint32_t secs = (uint32_t)standard;  // since 1980-01-01 00:00, local standard time

    for (int pass = 0; pass < 2; pass++) {
        uint32_t days = secs / 86400u;
        uint32_t second_of_day = secs % 86400u;
        uint32_t weekday = (days + 2) % 7;  // 1980-01-01 was a Tuesday; 0 = Sunday
        uint16_t year = 1980;
        uint32_t d = days;
        for (;;) {
            uint32_t len = is_leap(year) ? 366u : 365u;
            if (d < len)
                break;
            d -= len;
            year++;
        }
        bool leap = is_leap(year);
        if (pass == 0 && rules.daylight) {
            // Daylight saving from 02:00 on the first Sunday in April (the last
            // one up to 1986) to 01:00 on the last Sunday in October, both in
            // local standard time.
            int32_t yday = (int32_t)d;
            int32_t wd = (int32_t)weekday;
            int32_t april_1 = days_before_month[3] + leap;
            int32_t april_30 = april_1 + 29;
            int32_t oct_31 = days_before_month[9] + leap + 30;
            auto weekday_at = [&](int32_t day) { return ((wd - (yday - day)) % 7 + 7) % 7; };
            int32_t start = year <= 1986 ? sunday_on_or_before(april_30, weekday_at(april_30))
                                         : sunday_on_or_before(april_1 + 6, weekday_at(april_1 + 6));
            int32_t end = sunday_on_or_before(oct_31, weekday_at(oct_31));
            int64_t now = (int64_t)yday * 86400 + second_of_day;
            if (now >= (int64_t)start * 86400 + 2 * 3600 && now < (int64_t)end * 86400 + 1 * 3600) {
                secs += 3600;
                continue;  // break the shifted time down again
            }
        }
        uint16_t month = 1;
        while (month < 12 && d >= (uint32_t)(days_before_month[month] + (leap && month >= 2)))
            month++;
        uint16_t day = (uint16_t)(d - (days_before_month[month - 1] + (leap && month > 2)) + 1);
        uint16_t hour = (uint16_t)(second_of_day / 3600);
        uint16_t minute = (uint16_t)(second_of_day / 60 % 60);
        uint16_t second = (uint16_t)(second_of_day % 60);
        if (year - 1980 > 127)
            return false;  // past 2107: the date word has no room
        out->date = (uint16_t)((year - 1980) * 512 + month * 32 + day);
        out->time = (uint16_t)(hour * 2048 + minute * 32 + second / 2);
        return true;
    }
    return false;
}
