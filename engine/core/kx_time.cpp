/*
 * Converts between FILETIME ticks, HFS+ seconds, calendar dates and Unix seconds. Validated dates
 * go through a days-from-civil count that depends on no time zone; local-time views go through
 * localtime_r and mktime under TZ. A value of 0 stands for unknown throughout, and failed local
 * conversions fall back to fixed 1900-01-01 values.
 */
#include "kx_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "file_time.h"

namespace {

constexpr u64 kFiletimeOf1970 = 116444736000000000ull;  // 100 ns ticks from 1601 to 1970
constexpr u64 kTicksPerSecond = 10000000ull;
constexpr u64 kSecondsFrom1601To1970 = 11644473600ull;
constexpr u32 kHfsOffset = 2082844800u;  // 1904-01-01 to 1970-01-01: 24,107 days

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(u32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

u32 DaysInMonth(u32 year, u32 month)
{
    static const u8 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass a month from 1 to 12; IsValidDate tests the month range before calling, so
    // the table index stays in bounds.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

bool IsValidDate(u32 year, u32 month, u32 day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (may be negative).
i64 DaysFromCivil(i64 y, u32 m, u32 d)
{
    // Counts from a March-based year so the leap day ends the year. Trace for 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy (153*10+2)/5 = 306, doe 134685+92-3+306 = 135080, and
    // 4*146097+135080-719468 = 0. 146097 is the number of days in 400 Gregorian years.
    y -= m <= 2;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool LocalTime(u64 seconds, std::tm& out)
{
    // time_t is signed, so seconds above INT64_MAX would turn negative; they are refused instead.
    if (seconds > u64(INT64_MAX))
        return false;
    const std::time_t t = std::time_t(seconds);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace

bool KXTime::NtfsTimeToCTime(u64 filetime, u64& out)
{
    if (filetime < kFiletimeOf1970)
        return false;
    // The integer division drops sub-second ticks. For example, kFiletimeOf1970 + 15,000,000 ticks
    // gives 11644473601 - 11644473600 = 1.
    out = filetime / kTicksPerSecond - kSecondsFrom1601To1970;
    return true;
}

bool KXTime::MakeCTime(u32 year, u32 month, u32 day, u64& out)
{
    out = 0;
    if (year < 1970 || year > 9999 || !IsValidDate(year, month, day))
        return false;  // corrupt on-disk dates stay "unknown" rather than normalised into others
    std::tm tm{};
    tm.tm_year = int(year) - 1900;
    tm.tm_mon = int(month) - 1;
    tm.tm_mday = int(day);
    tm.tm_isdst = 0;
    const std::time_t t = std::mktime(&tm);
    // A negative result appears for early 1970 dates in zones east of UTC. Local midnight of
    // 1970-01-01 at UTC+1 is -3600, and it is treated as failure.
    if (t == std::time_t(-1) || t < 0)
        return false;
    out = u64(t);
    return true;
}

BString KXTime::GetTimeString(u64 seconds)
{
    if (seconds == 0)
        return BString();
    std::tm tm{};
    int month = 1, day = 0, year = 1900;
    // When the local conversion fails, the text falls back to "1-0-1900".
    if (LocalTime(seconds, tm)) {
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
        year = tm.tm_year + 1900;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%d-%d-%d", month, day, year);
    return BString(text);
}

u64 KXTime::GMTTimeToCTime(u32 t)
{
    // Example: t = kHfsOffset + 86400 gives 86400 (1970-01-02). A t equal to the offset gives 0,
    // the same as unknown.
    return t <= kHfsOffset ? 0 : u64(t - kHfsOffset);
}

void KXTime::GetLocalTimeForCppTime(u64 seconds, fztm& out)
{
    std::tm tm{};
    if (!LocalTime(seconds, tm)) {
        // A failed conversion yields 1900-01-01 00:00:00, the same fallback GetTimeString uses.
        out = fztm{0, 0, 0, 0, 1, 1900};
        return;
    }
    out = fztm{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

u64 FzGetSecond_1601_1_1(u16 year, u16 month, u16 day)
{
    // The range of the system-time structure: years 1601 to 30827.
    if (year < 1601 || year > 30827 || !IsValidDate(year, month, day))
        return 0;
    // Both day counts are taken from 1970, so their difference counts days from 1601. Because the
    // year is at least 1601, the difference is never negative.
    const i64 days = DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
    return u64(days) * 86400u;
}

u64 FzGetFileTime(u16 year, u16 month, u16 day)
{
    // No overflow is possible: 30827-12-31 is about 9.2e11 seconds, and times 1e7 that is about
    // 9.2e18, below 2^64. An invalid date stays 0.
    return FzGetSecond_1601_1_1(year, month, day) * kTicksPerSecond;
}

bool FzSetFileToCurrentTime(int fd)
{
    return platform::SetFileModifiedToNow(fd);
}

bool FzGetLocalTime(BSystemTime* out)
{
    if (!out)
        return false;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Milliseconds come from the same clock reading as t, so they belong to the second that is
    // reported.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // When local conversion fails, UTC fields are reported instead.
    if (!localtime_r(&t, &tm))
        gmtime_r(&t, &tm);
    out->m_Year = u16(tm.tm_year + 1900);
    out->m_Month = u16(tm.tm_mon + 1);
    out->m_DayOfWeek = u16(tm.tm_wday);
    out->m_Day = u16(tm.tm_mday);
    out->m_Hour = u16(tm.tm_hour);
    out->m_Minute = u16(tm.tm_min);
    out->m_Second = u16(tm.tm_sec);
    out->m_Milliseconds = u16(ms);
    return true;
}
