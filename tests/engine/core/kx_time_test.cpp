/*
 * Tests KXTime conversions between NTFS 100-nanosecond counts from 1601, HFS+ seconds from 1904,
 * Unix seconds and calendar dates, along with date text, local time fields and stamping a file
 * with the current time. Tests that use local time run under the KxTimeZone fixture, which sets TZ
 * to UTC before each test and lets a test switch to a US Eastern rule with Pin, so the expected
 * values are fixed numbers whatever zone the machine uses.
 */
#include "kx_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string Text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// Pins the process time zone for one test and restores it afterwards.
class KxTimeZone : public testing::Test {
protected:
    void SetUp() override
    {
        // Saves both the old value and whether TZ was set at all, so TearDown can restore either
        // case; tzset makes the C library read TZ again.
        const char* tz = std::getenv("TZ");
        m_HadTz = tz != nullptr;
        if (tz)
            m_OldTz = tz;
        Pin("UTC0");
    }
    void TearDown() override
    {
        if (m_HadTz)
            setenv("TZ", m_OldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Pin(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool m_HadTz = false;
    std::string m_OldTz;
};

// 1970-01-01 in 100 ns units since 1601: 11644473600 seconds × 10^7.
constexpr u64 k1970 = 116444736000000000ull;
constexpr u64 kMarch7th2021 = 1615075200;  // 2021-03-07 00:00:00 UTC

// Times before 1970 fail and leave out unchanged. Fractions of a second are dropped, so k1970 +
// 9999999 is still 0. The largest u64 converts without overflow: divide by 10^7, then subtract
// 11644473600.
TEST(KxTime, NtfsTimeToCTimeBoundary)
{
    u64 out = 12345;
    EXPECT_FALSE(KXTime::NtfsTimeToCTime(k1970 - 1, out));
    EXPECT_EQ(out, 12345u);
    EXPECT_FALSE(KXTime::NtfsTimeToCTime(0, out));
    EXPECT_EQ(out, 12345u);
    EXPECT_TRUE(KXTime::NtfsTimeToCTime(k1970, out));
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(KXTime::NtfsTimeToCTime(k1970 + 9999999, out));
    EXPECT_EQ(out, 0u);  // whole seconds only
    EXPECT_TRUE(KXTime::NtfsTimeToCTime(k1970 + 10000000ull * kMarch7th2021, out));
    EXPECT_EQ(out, kMarch7th2021);
    EXPECT_TRUE(KXTime::NtfsTimeToCTime(~0ull, out));
    EXPECT_EQ(out, ~0ull / 10000000 - 11644473600ull);
}

// The text is month-day-year without zero padding, and 0 gives empty text. 86399 seconds after
// midnight is still the same day. A value too large to convert gives the fixed text 1-0-1900.
// Under EST5EDT, midnight UTC falls on the evening before.
TEST_F(KxTimeZone, GetTimeStringUsesLocalTime)
{
    EXPECT_EQ(Text(KXTime::GetTimeString(0)), u"");
    EXPECT_EQ(Text(KXTime::GetTimeString(kMarch7th2021)), u"3-7-2021");
    EXPECT_EQ(Text(KXTime::GetTimeString(kMarch7th2021 + 86399)), u"3-7-2021");
    EXPECT_EQ(Text(KXTime::GetTimeString(1)), u"1-1-1970");
    EXPECT_EQ(Text(KXTime::GetTimeString(~0ull)), u"1-0-1900");  // conversion fails
    Pin("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(Text(KXTime::GetTimeString(kMarch7th2021)), u"3-6-2021");
}

// Rejects month 0 or 13, days past the end of the month, day 0, years before 1970 and year 100000,
// and sets out to 0 on failure.
TEST_F(KxTimeZone, MakeCTime)
{
    u64 out = 99;
    EXPECT_TRUE(KXTime::MakeCTime(2021, 3, 7, out));
    EXPECT_EQ(out, kMarch7th2021);
    EXPECT_TRUE(KXTime::MakeCTime(2020, 2, 29, out));
    EXPECT_EQ(out, 1582934400u);

    struct Bad {
        u32 year, month, day;
    };
    const Bad bad[] = {{2021, 0, 7}, {2021, 13, 1}, {2021, 2, 29}, {2021, 4, 31},
                       {2021, 3, 0}, {1969, 12, 31}, {1980, 0, 0}, {100000, 1, 1}};
    for (const Bad& b : bad) {
        out = 99;
        EXPECT_FALSE(KXTime::MakeCTime(b.year, b.month, b.day, out)) << b.year << "-" << b.month << "-" << b.day;
        EXPECT_EQ(out, 0u);
    }

    // The date is taken as local midnight, so under EST5EDT 2021-03-07 comes 5 hours later in UTC.
    // On 1 July the offset is still 5 hours, not the summer 4.
    Pin("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_TRUE(KXTime::MakeCTime(2021, 3, 7, out));
    EXPECT_EQ(out, kMarch7th2021 + 5 * 3600);
    EXPECT_TRUE(KXTime::MakeCTime(2021, 7, 1, out));
    EXPECT_EQ(out, 1625097600u + 5 * 3600);  // read as standard time, daylight saving not applied
}

// HFS+ counts seconds from 1904-01-01 00:00 UTC; the distance to the Unix epoch comes from the
// calendar here, not from the engine's constant.
TEST(KxTime, GmtTimeToCTime)
{
    using namespace std::chrono;
    // 66 years with 17 leap days (1904 to 1968): 24107 days × 86400 = 2082844800 seconds, which
    // fits in u32.
    const u32 epoch1904 = u32(duration_cast<seconds>(sys_days{year{1970} / January / 1} -
                                                     sys_days{year{1904} / January / 1})
                                  .count());
    const u64 march7th2021 = u64(duration_cast<seconds>(sys_days{year{2021} / March / 7}.time_since_epoch()).count());
    // 0, which lies before 1970, gives 0 rather than wrapping; the largest u32 just has the offset
    // taken off.
    EXPECT_EQ(KXTime::GMTTimeToCTime(0), 0u);
    EXPECT_EQ(KXTime::GMTTimeToCTime(epoch1904), 0u);
    EXPECT_EQ(KXTime::GMTTimeToCTime(epoch1904 + 1), 1u);
    EXPECT_EQ(KXTime::GMTTimeToCTime(u32(epoch1904 + march7th2021)), march7th2021);
    EXPECT_EQ(KXTime::GMTTimeToCTime(0xFFFFFFFFu), 0xFFFFFFFFull - epoch1904);
}

TEST_F(KxTimeZone, GetLocalTimeForCppTime)
{
    fztm t{};
    // 10:30:45 on 2021-03-07 under UTC. The month counts from 1 and the year is given in full.
    KXTime::GetLocalTimeForCppTime(kMarch7th2021 + 10 * 3600 + 30 * 60 + 45, t);
    EXPECT_EQ(t.m_Second, 45);
    EXPECT_EQ(t.m_Minute, 30);
    EXPECT_EQ(t.m_Hour, 10);
    EXPECT_EQ(t.m_Day, 7);
    EXPECT_EQ(t.m_Month, 3);
    EXPECT_EQ(t.m_Year, 2021);
    // A value too large to convert leaves second 0, day 0, month 1 and year 1900, the same
    // fallback GetTimeString shows.
    KXTime::GetLocalTimeForCppTime(~0ull, t);
    EXPECT_EQ(t.m_Second, 0);
    EXPECT_EQ(t.m_Day, 0);
    EXPECT_EQ(t.m_Month, 1);
    EXPECT_EQ(t.m_Year, 1900);
}

// Counts seconds from 1601-01-01; FzGetFileTime is the same count × 10^7, which is why 1970
// matches k1970.
TEST(KxTime, DatesSince1601)
{
    EXPECT_EQ(FzGetSecond_1601_1_1(1601, 1, 1), 0u);
    EXPECT_EQ(FzGetSecond_1601_1_1(1970, 1, 1), 11644473600ull);
    EXPECT_EQ(FzGetFileTime(1970, 1, 1), k1970);
    EXPECT_EQ(FzGetSecond_1601_1_1(2021, 3, 7), 11644473600ull + kMarch7th2021);
    // Gregorian leap rules: 2000 is divisible by 400 and has 29 February, so 28 February to 1
    // March is 2 days; 1900 has no such day, so it is 1 day.
    EXPECT_EQ(FzGetSecond_1601_1_1(2000, 3, 1) - FzGetSecond_1601_1_1(2000, 2, 28), 2u * 86400);
    EXPECT_EQ(FzGetSecond_1601_1_1(1900, 3, 1) - FzGetSecond_1601_1_1(1900, 2, 28), 86400u);
    // Invalid dates, and any year from 30828 on, give 0; 30827-12-31 is still accepted.
    const u16 invalid[][3] = {{1600, 12, 31}, {2021, 2, 29}, {2021, 0, 1}, {2021, 13, 1}, {2021, 1, 0}, {30828, 1, 1}};
    for (const auto& d : invalid) {
        EXPECT_EQ(FzGetSecond_1601_1_1(d[0], d[1], d[2]), 0u);
        EXPECT_EQ(FzGetFileTime(d[0], d[1], d[2]), 0u);
    }
    EXPECT_GT(FzGetFileTime(30827, 12, 31), 0u);
}

TEST(KxTime, SetFileToCurrentTimeChangesOnlyTheWriteTime)
{
    char path[] = "/tmp/kx_time_testXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Access time 1000, modification time 2000.
    const timespec old[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(futimens(fd, old), 0);
    const std::time_t before = std::time(nullptr);
    EXPECT_TRUE(FzSetFileToCurrentTime(fd));
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // Only the modification time moves: it must be no earlier than the clock reading taken just
    // before, less one second of slack, while the access time stays at 1000.
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_GE(st.st_mtim.tv_sec, before - 1);
    close(fd);
    unlink(path);
    // A bad descriptor returns false.
    EXPECT_FALSE(FzSetFileToCurrentTime(-1));
}

TEST_F(KxTimeZone, GetLocalTimeFillsTheFields)
{
    // A null output gives false.
    EXPECT_FALSE(FzGetLocalTime(nullptr));
    BSystemTime t{};
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(FzGetLocalTime(&t));
    std::tm utc{};
    gmtime_r(&before, &utc);
    // Fields are only checked against their ranges. Under UTC0 the local year equals the UTC year
    // read just before, or is later if the test runs across New Year.
    EXPECT_GE(t.m_Year, utc.tm_year + 1900);
    EXPECT_GE(t.m_Month, 1);
    EXPECT_LE(t.m_Month, 12);
    EXPECT_GE(t.m_Day, 1);
    EXPECT_LE(t.m_Day, 31);
    EXPECT_LE(t.m_Hour, 23);
    EXPECT_LE(t.m_Milliseconds, 999);
    EXPECT_LE(t.m_DayOfWeek, 6);
}

}  // namespace
