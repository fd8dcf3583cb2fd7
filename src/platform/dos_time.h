// dos_time.h - local date and time of a file under the TZ rules, in MS-DOS form
#pragma once

#include <stdint.h>

struct dos_stamp {
    uint16_t date;  // (year - 1980) * 512 + month * 32 + day
    uint16_t time;  // hour * 2048 + minute * 32 + seconds / 2
};

struct tz_rules {
    int32_t offset;  // seconds local standard time lies behind UTC (negative east)
    bool daylight;   // daylight saving applies
};

// TZ: three letters, whole hours behind UTC (a sign allowed), optionally
// three more letters that switch daylight saving on. Unset or empty:
// 8 hours behind with daylight saving.
tz_rules tz_parse(const char *tz);

// Local date and time of unix_time (seconds since 1970 UTC). False when its
// local standard time lies before 1980-01-01 00:00, which the format cannot hold.
bool dos_stamp_from_unix(int32_t unix_time, tz_rules rules, dos_stamp *out);
