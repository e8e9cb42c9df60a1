/*
 * Pins down calendar dates, signed times of day and combined date-times, from single field checks
 * up to time zone conversion. Most tests walk a table of cases, and the date-time tables compare a
 * fixed-width text, so a single string covers date, carry and hundredths. Expected values were
 * chosen around the edges: leap days, year ends, the first and last supported day, and zone
 * switches. Tests that name a zone set TZ through a scoped guard, because the C library keeps the
 * zone as process-wide state that would leak into later tests.
 */
#include <inet/platform/datetime.hxx>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace
{
// Sets TZ for one test and puts the old value back.
class ScopedTZ
{
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may go stale once the environment changes.
    explicit ScopedTZ(const char* pZone)
    {
        const char* pOld = getenv("TZ");
        // Unset and empty are kept apart: an unset TZ means the system's default zone, and an
        // empty one does not.
        mbHadOld = pOld != nullptr;
        if (pOld)
            maOld = pOld;
        setenv("TZ", pZone, 1);
        // localtime_r need not look at TZ again by itself, so the change takes effect for certain
        // only after tzset.
        tzset();
    }
    ~ScopedTZ()
    {
        if (mbHadOld)
            setenv("TZ", maOld.c_str(), 1);
        else
            unsetenv("TZ");
        // Has to follow the restore, or the C library would go on using the test's zone.
        tzset();
    }

private:
    bool mbHadOld;
    std::string maOld;
};

// The C library does not report an unknown zone name but falls back to UTC. Without this check,
// absent zone data would look like wrong offsets.
bool HaveZone(const char* pZone)
{
    struct stat aSt;
    return stat((std::string("/usr/share/zoneinfo/") + pZone).c_str(), &aSt) == 0;
}

// Zero-padded fields in a fixed order make a failed comparison readable and let a whole date-time
// be checked at once.
std::string Text(const inet::DateTime& r)
{
    char a[64];
    snprintf(a, sizeof(a), "%04u-%02u-%02u %02u:%02u:%02u.%02u", r.GetYear(), r.GetMonth(),
             r.GetDay(), r.GetHour(), r.GetMin(), r.GetSec(), r.Get100Sec());
    return a;
}
} // namespace

TEST(UtilDate, ValidityAndDayOfWeek)
{
    struct Case
    {
        // Day comes first, matching the argument order of the Date constructor.
        unsigned short d, m, y;
        bool bValid;
    };
    // The February rows cover the full leap rule: 2024 divides by 4, 1900 divides by 100 but not
    // by 400 and so has no 29th, and 2000 divides by 400. Years 1 and 9999 are the outermost valid
    // ones.
    const Case aCases[] = {
        {29, 2, 2024, true},  {29, 2, 2023, false}, {29, 2, 1900, false}, {29, 2, 2000, true},
        {31, 4, 2024, false}, {30, 4, 2024, true},  {0, 1, 2024, false},  {1, 13, 2024, false},
        {1, 1, 1, true},      {31, 12, 9999, true}, {1, 1, 0, false},
    };
    for (const Case& r : aCases)
        EXPECT_EQ(inet::Date(r.d, r.m, r.y).IsValid(), r.bValid) << r.d << "." << r.m << "." << r.y;

    struct Dow
    {
        unsigned short d, m, y;
        inet::DayOfWeek e;
    };
    // The Gregorian rules are carried back to year 1, which makes 1 January 1 a Monday.
    const Dow aDows[] = {
        {1, 1, 1970, inet::THURSDAY}, {1, 1, 2024, inet::MONDAY},   {29, 2, 2000, inet::TUESDAY},
        {1, 1, 1, inet::MONDAY},      {31, 12, 9999, inet::FRIDAY}, {20, 12, 2026, inet::SUNDAY},
    };
    for (const Dow& r : aDows)
        EXPECT_EQ(inet::Date(r.d, r.m, r.y).GetDayOfWeek(), r.e) << r.d << "." << r.m << "." << r.y;

    // A default-constructed date is a valid day, unlike the empty date, which has to be asked for
    // with three zeros.
    inet::Date aToday;
    EXPECT_TRUE(aToday.IsValid());
    EXPECT_TRUE(inet::Date(0, 0, 0).IsEmpty());
}

TEST(UtilDate, ArithmeticCrossesMonthsYearsAndLeapDays)
{
    EXPECT_EQ(inet::Date(31, 12, 2023) + 1, inet::Date(1, 1, 2024));
    EXPECT_EQ(inet::Date(1, 3, 2024) - 1, inet::Date(29, 2, 2024));
    EXPECT_EQ(inet::Date(1, 3, 2023) - 1, inet::Date(28, 2, 2023));
    EXPECT_EQ(inet::Date(1, 1, 2025) - inet::Date(1, 1, 2024), 366);
    // 1969 years of 365 days make 718685, and 477 leap days bring that to 719162.
    EXPECT_EQ(inet::Date(1, 1, 1970) - inet::Date(1, 1, 1), 719162);
    // The first step spans 29 February 2024 and so needs 366 days to reach 15 June 2024; the
    // second needs 365.
    EXPECT_EQ(inet::Date(15, 6, 2023) + 366 + 365, inet::Date(15, 6, 2025));
    inet::Date a(5, 5, 2020);
    a -= 10000;
    EXPECT_EQ(a, inet::Date(18, 12, 1992));
    EXPECT_TRUE(inet::Date(1, 1, 2024) < inet::Date(2, 1, 2024));
    // Leaving the calendar's range gives the empty date rather than garbage.
    EXPECT_TRUE((inet::Date(31, 12, 9999) + 1).IsEmpty());
}

TEST(UtilTime, ComponentsSignAndSetters)
{
    // The carry runs upwards: 101 hundredths give 1 and carry a second, 62 seconds give 2 and
    // carry a minute, 62 minutes give 2 and carry an hour, which makes 26. Hours do not wrap at
    // 24, so the result is kept but is not a valid time of day.
    inet::Time a(25, 61, 61, 101); // overflowing parts normalise
    EXPECT_EQ(a.GetHour(), 26u);
    EXPECT_EQ(a.GetMin(), 2u);
    EXPECT_EQ(a.GetSec(), 2u);
    EXPECT_EQ(a.Get100Sec(), 1u);
    EXPECT_FALSE(a.IsValid());

    // 1:00:00 less 2:30:15 is minus 1:30:15. The getters return the magnitude, so the sign has to
    // be read from IsNegative or from the millisecond value.
    inet::Time b = inet::Time(1, 0) - inet::Time(2, 30, 15);
    EXPECT_TRUE(b.IsNegative());
    EXPECT_EQ(b.GetHour(), 1u);
    EXPECT_EQ(b.GetMin(), 30u);
    EXPECT_EQ(b.GetSec(), 15u);
    EXPECT_EQ(b.GetMSFromTime(), -(90L * 60 + 15) * 1000);

    inet::Time c(10, 20, 30, 40);
    // A setter that disturbed a field set before it would break the final comparison.
    c.SetHour(3);
    c.SetMin(4);
    c.SetSec(5);
    c.Set100Sec(6);
    EXPECT_EQ(c, inet::Time(3, 4, 5, 6));
    EXPECT_TRUE(inet::Time(0, 0) < inet::Time(0, 0, 0, 1));
    EXPECT_TRUE(inet::Time().IsValid());
}

TEST(UtilDateTime, AddingAndSubtractingCarriesIntoTheDate)
{
    struct Case
    {
        inet::DateTime aStart;
        // The delta may be longer than a day, or negative.
        inet::Time aDelta;
        bool bAdd;
        const char* pExpected;
    };
    // In the third row 49 hours are two days and one hour, and 29 February 2024 takes up one of
    // those days. Adding minus 30 hours to 1 March 06:00 goes back to midnight on 28 February, so
    // a negative delta has to borrow days just as subtraction does.
    const Case aCases[] = {
        {inet::DateTime(inet::Date(20, 12, 2026), inet::Time(23, 30)), inet::Time(1, 0), true,
         "2026-12-21 00:30:00.00"},
        {inet::DateTime(inet::Date(1, 1, 2024), inet::Time(0, 10)), inet::Time(0, 20), false,
         "2023-12-31 23:50:00.00"},
        {inet::DateTime(inet::Date(28, 2, 2024), inet::Time(12, 0)), inet::Time(49, 0), true,
         "2024-03-01 13:00:00.00"},
        {inet::DateTime(inet::Date(31, 12, 2023), inet::Time(23, 59, 59, 99)),
         inet::Time(0, 0, 0, 1), true, "2024-01-01 00:00:00.00"},
        {inet::DateTime(inet::Date(1, 3, 2023), inet::Time(0, 0)), inet::Time(0, 0, 0, 1), false,
         "2023-02-28 23:59:59.99"},
        {inet::DateTime(inet::Date(1, 3, 2023), inet::Time(6, 0)),
         inet::Time(0, 0) - inet::Time(30, 0), true, "2023-02-28 00:00:00.00"},
        {inet::DateTime(inet::Date(10, 10, 2020), inet::Time(10, 0)), inet::Time(240, 0), false,
         "2020-09-30 10:00:00.00"},
    };
    for (const Case& r : aCases)
    {
        inet::DateTime a(r.aStart);
        if (r.bAdd)
            a += r.aDelta;
        else
            a -= r.aDelta;
        EXPECT_EQ(Text(a), r.pExpected);
        EXPECT_TRUE(a.IsValid());
    }
}

TEST(UtilDateTime, SecondsSince1970BothWays)
{
    struct Case
    {
        long long nSec;
        const char* pText;
    };
    // Second -1 belongs to the day before the epoch, so the split into days must round down and
    // not towards zero. The last row is beyond 2147483647 and fails if the count passes through a
    // signed 32-bit value.
    const Case aCases[] = {
        {0, "1970-01-01 00:00:00.00"},
        {1700000000, "2023-11-14 22:13:20.00"},
        {-1, "1969-12-31 23:59:59.00"},
        {951782400, "2000-02-29 00:00:00.00"},
        {4102444800LL, "2100-01-01 00:00:00.00"},
    };
    for (const Case& r : aCases)
    {
        inet::DateTime a = inet::DateTime::FromSecUTC1970(r.nSec);
        EXPECT_EQ(Text(a), r.pText);
        EXPECT_EQ(a.GetSecFromUTC1970(), r.nSec);
    }
}

TEST(UtilDateTime, UTCOffsetFollowsTheZoneRulesAroundSwitches)
{
    for (const char* pZone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata"})
        ASSERT_TRUE(HaveZone(pZone)) << "tzdata missing: " << pZone;

    struct Case
    {
        const char* pZone;
        inet::Date aDate;
        inet::Time aTime;
        // Minutes east of UTC, so New York is negative.
        long nMinutes;
    };
    // Local times around a switch can be missing or ambiguous. 02:30 on 31 March does not exist
    // and takes the offset in force before the jump, 60; 02:30 on 27 October happens twice and
    // takes the earlier, summer reading, 120.
    const Case aCases[] = {
        {"Europe/Berlin", inet::Date(15, 1, 2024), inet::Time(12, 0), 60},
        {"Europe/Berlin", inet::Date(15, 7, 2024), inet::Time(12, 0), 120},
        // Spring forward on 2024-03-31: 02:00 local becomes 03:00.
        {"Europe/Berlin", inet::Date(31, 3, 2024), inet::Time(1, 59, 59), 60},
        {"Europe/Berlin", inet::Date(31, 3, 2024), inet::Time(2, 30), 60}, // skipped: offset before
        {"Europe/Berlin", inet::Date(31, 3, 2024), inet::Time(3, 0), 120},
        // Fall back on 2024-10-27: 03:00 local becomes 02:00 again.
        {"Europe/Berlin", inet::Date(27, 10, 2024), inet::Time(1, 59), 120},
        {"Europe/Berlin", inet::Date(27, 10, 2024), inet::Time(2, 30), 120}, // repeated: first one
        {"Europe/Berlin", inet::Date(27, 10, 2024), inet::Time(3, 0), 60},
        {"Europe/Berlin", inet::Date(26, 10, 2024), inet::Time(23, 0), 120},
        {"America/New_York", inet::Date(10, 3, 2024), inet::Time(1, 0), -300},
        {"America/New_York", inet::Date(10, 3, 2024), inet::Time(3, 0), -240},
        {"America/New_York", inet::Date(1, 12, 2024), inet::Time(12, 0), -300},
        {"Asia/Kolkata", inet::Date(1, 6, 2024), inet::Time(12, 0), 330},
        {"UTC", inet::Date(1, 6, 2024), inet::Time(12, 0), 0},
    };
    for (const Case& r : aCases)
    {
        // The guard lives for one pass, so each row starts from the original zone.
        ScopedTZ aTZ(r.pZone);
        EXPECT_EQ(inet::DateTime::GetUTCOffsetMinutes(r.aDate, r.aTime), r.nMinutes)
            << r.pZone << " " << Text(inet::DateTime(r.aDate, r.aTime));
    }
}

TEST(UtilDateTime, ConversionsBetweenLocalAndUTC)
{
    ScopedTZ aTZ("Europe/Berlin");
    // Half past midnight lies closer to the day's start than the offset is long, so the conversion
    // must also move the date, here across a month end and below across a year end.
    inet::DateTime aSummer(inet::Date(1, 7, 2024), inet::Time(0, 30));
    EXPECT_EQ(Text(aSummer.ToUTC()), "2024-06-30 22:30:00.00");
    EXPECT_EQ(Text(aSummer.ToUTC().ToLocal()), Text(aSummer));
    inet::DateTime aWinter(inet::Date(1, 1, 2024), inet::Time(0, 30));
    EXPECT_EQ(Text(aWinter.ToUTC()), "2023-12-31 23:30:00.00");

    // The current offset agrees with the one for now's local date and time.
    time_t t = time(nullptr);
    struct tm aTm;
    localtime_r(&t, &aTm);
    // tm_gmtoff counts seconds, and the time counts hundredths.
    EXPECT_EQ(inet::Time::GetUTCOffset().GetHundredths(), aTm.tm_gmtoff * 100LL);

    inet::DateTime aNow;
    inet::DateTime aUTC = inet::DateTime::NowUTC();
    EXPECT_TRUE(aNow.IsValid());
    EXPECT_TRUE(aUTC.IsValid());
    // Now in UTC and now local differ by the local offset, give or take the
    // seconds between the two readings.
    long long nDiff = aNow.GetSecFromUTC1970() - aUTC.GetSecFromUTC1970() - aTm.tm_gmtoff;
    EXPECT_LE(nDiff < 0 ? -nDiff : nDiff, 5);
}

TEST(UtilDate, StepsBeyondTheCalendarGiveAnInvalidDateWithoutOverflow)
{
    // The calendar holds 3652059 days, so a step of that size leaves it from any start. LONG_MIN
    // has no positive counterpart, so subtracting it cannot be done by adding its negation.
    const long aSteps[] = {LONG_MAX, LONG_MIN, LONG_MAX / 2, 3652059, -3652059, 100000000L};
    for (long n : aSteps)
    {
        inet::Date a(15, 6, 2000);
        a += n;
        EXPECT_FALSE(a.IsValid()) << n;
        inet::Date b(15, 6, 2000);
        b -= n;
        EXPECT_FALSE(b.IsValid()) << n;
    }
    // The whole span is still reachable.
    inet::Date aFirst(1, 1, 1);
    // The distance from the first day to the last is one less than the number of days.
    aFirst += 3652058;
    EXPECT_EQ(aFirst, inet::Date(31, 12, 9999));
    aFirst -= 3652058;
    EXPECT_EQ(aFirst, inet::Date(1, 1, 1));
}
