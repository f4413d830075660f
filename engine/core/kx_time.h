// Time conversions between FILETIME (100 ns ticks since 1601), NTFS times, calendar dates and
// Unix seconds. Engine times are Unix seconds in u64, 0 meaning unknown. Local-time conversions
// follow the process time zone (TZ). Stateless and thread-safe.
#pragma once

#include "kx_string.h"
#include "kx_types.h"

// Broken-down local time.
struct fztm {
    i32 m_Second;
    i32 m_Minute;
    i32 m_Hour;
    i32 m_Day;    // 1-31
    i32 m_Month;  // 1-12
    i32 m_Year;   // full year, e.g. 2024
};

// Calendar time as the platform's system-time structure holds it.
struct BSystemTime {
    u16 m_Year;
    u16 m_Month;      // 1-12
    u16 m_DayOfWeek;  // 0 = Sunday
    u16 m_Day;        // 1-31
    u16 m_Hour;
    u16 m_Minute;
    u16 m_Second;
    u16 m_Milliseconds;
};

class KXTime {
public:
    // false (out untouched) for times before 1970-01-01 00:00:00 UTC.
    static bool NtfsTimeToCTime(u64 filetime, u64& out);
    // Local midnight of that date (daylight saving not applied). An invalid date, a date before
    // 1970 or a failed conversion stores 0 (unknown) and returns false.
    static bool MakeCTime(u32 year, u32 month, u32 day, u64& out);
    // "month-day-year" of the local time, no leading zeros; empty for 0.
    static BString GetTimeString(u64 seconds);
    // HFS+ time to Unix seconds; 0 when not after the offset.
    static u64 GMTTimeToCTime(u32 t);
    static void GetLocalTimeForCppTime(u64 seconds, fztm& out);
};

// Seconds from 1601-01-01 00:00 UTC to that date; 0 when the date is invalid.
u64 FzGetSecond_1601_1_1(u16 year, u16 month, u16 day);
// FILETIME of that date at 00:00 UTC; 0 when invalid.
u64 FzGetFileTime(u16 year, u16 month, u16 day);
// Sets only the last-write time of the open file to now.
bool FzSetFileToCurrentTime(int fd);
// Current local time.
bool FzGetLocalTime(BSystemTime* out);
