/*
 * Does calendar and clock arithmetic. Dates are turned into a running day number and back by a
 * pair of proleptic Gregorian conversions, and times are held as a signed count of hundredths of a
 * second, which may be negative or exceed a day. The combined type carries whole days from the
 * time into the date, and converts to and from UTC by asking the C library for the local offset at
 * an instant. Date(0, 0, 0) stands for a result out of range, and day steps leave such an invalid
 * date as it is.
 */
#include <inet/platform/datetime.hxx>

#include <climits>
#include <ctime>

namespace inet
{
namespace
{
constexpr long long DAY_100 = 24LL * 360000; // hundredths of a second per day
constexpr long DAYS_0001_TO_1970 = 719162;

// Days since 1970-01-01 of a proleptic Gregorian date.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day is the last day of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down. That keeps yoe
    // within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era is 4, yoe 369, doy 306 and doe
    // 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, by way of the same 400-year eras and March-based years.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year that follows their March-based one.
    y += m <= 2;
}

long long FloorDiv(long long a, long long b)
{
    // Integer division truncates, so an inexact quotient of mixed signs is one too high: -1 /
    // 86400 gives 0 and becomes -1.
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The local offset (seconds east of UTC) in force at instant t.
long LocalOffsetAt(time_t t)
{
    struct tm aTm;
    // An instant that cannot be converted counts as UTC. localtime_r need not read the time zone
    // setting itself, so the callers run tzset first.
    if (!localtime_r(&t, &aTm))
        return 0;
    return aTm.tm_gmtoff;
}

void NowParts(bool bUTC, struct tm& rTm, long& rHundredths)
{
    struct timespec aTs;
    clock_gettime(CLOCK_REALTIME, &aTs);
    time_t t = aTs.tv_sec;
    if (bUTC)
        gmtime_r(&t, &rTm);
    else
    {
        tzset();
        localtime_r(&t, &rTm);
    }
    rHundredths = aTs.tv_nsec / 10000000;
}
} // namespace

// --- Date ---

Date::Date()
{
    struct tm aTm;
    long n100;
    NowParts(false, aTm, n100);
    mnDay = static_cast<unsigned short>(aTm.tm_mday);
    mnMonth = static_cast<unsigned short>(aTm.tm_mon + 1);
    mnYear = static_cast<unsigned short>(aTm.tm_year + 1900);
}

Date::Date(unsigned short nDay, unsigned short nMonth, unsigned short nYear)
    : mnDay(nDay), mnMonth(nMonth), mnYear(nYear)
{
}

unsigned long Date::GetDate() const
{
    // The digits read as yyyymmdd, 2024-03-15 giving 20240315, so comparing two such numbers
    // compares the dates.
    return static_cast<unsigned long>(mnYear) * 10000UL + mnMonth * 100UL + mnDay;
}

bool Date::IsLeapYear(unsigned short nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

unsigned short Date::GetDaysInMonth() const
{
    static const unsigned short aDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mnMonth < 1 || mnMonth > 12)
        return 0;
    if (mnMonth == 2 && IsLeapYear(mnYear))
        return 29;
    return aDays[mnMonth - 1];
}

bool Date::IsValid() const
{
    return mnYear >= 1 && mnYear <= 9999 && mnMonth >= 1 && mnMonth <= 12 && mnDay >= 1 &&
           mnDay <= GetDaysInMonth();
}

long Date::GetDayNumber() const
{
    // An invalid date gives 0, the same number as 0001-01-01; callers that must tell them apart
    // check IsValid first.
    if (!IsValid())
        return 0;
    return static_cast<long>(DaysFromCivil(mnYear, mnMonth, mnDay) + DAYS_0001_TO_1970);
}

Date Date::FromDayNumber(long nDays)
{
    // 0001-01-01 .. 9999-12-31
    if (nDays < 0 || nDays > 3652058)
        return Date(0, 0, 0);
    long long y;
    unsigned m, d;
    CivilFromDays(static_cast<long long>(nDays) - DAYS_0001_TO_1970, y, m, d);
    return Date(static_cast<unsigned short>(d), static_cast<unsigned short>(m),
                static_cast<unsigned short>(y));
}

DayOfWeek Date::GetDayOfWeek() const
{
    // 0001-01-01 was a Monday in the proleptic Gregorian calendar.
    return static_cast<DayOfWeek>(GetDayNumber() % 7);
}

Date& Date::operator+=(long nDays)
{
    // Any step beyond the span of valid days lands outside it; taken as it
    // is, a large one would overflow the sum.
    constexpr long SPAN = 3652059;
    if (IsValid())
        *this =
            (nDays > SPAN || nDays < -SPAN) ? Date(0, 0, 0) : FromDayNumber(GetDayNumber() + nDays);
    return *this;
}

Date& Date::operator-=(long nDays)
{
    // Negating LONG_MIN overflows; it is out of range either way.
    return *this += (nDays == LONG_MIN ? LONG_MAX : -nDays);
}

long Date::operator-(const Date& r) const
{
    return GetDayNumber() - r.GetDayNumber();
}

Date operator+(const Date& r, long nDays)
{
    Date a(r);
    a += nDays;
    return a;
}

Date operator-(const Date& r, long nDays)
{
    Date a(r);
    a -= nDays;
    return a;
}

// --- Time ---

Time::Time()
{
    struct tm aTm;
    long n100;
    NowParts(false, aTm, n100);
    mnTime = aTm.tm_hour * 360000LL + aTm.tm_min * 6000LL + aTm.tm_sec * 100LL + n100;
    // 23:59:60.00 would be 8640000, a full day; it is held at 23:59:59.99 instead.
    if (mnTime >= DAY_100) // leap second
        mnTime = DAY_100 - 1;
}

Time::Time(unsigned nHour, unsigned nMin, unsigned nSec, unsigned n100Sec)
    : mnTime(nHour * 360000LL + nMin * 6000LL + nSec * 100LL + n100Sec)
{
}

Time Time::FromHundredths(long long n)
{
    // Takes the count as it is, negative or beyond a day, as offsets and differences need.
    Time a(0, 0);
    a.mnTime = n;
    return a;
}

// Replaces one part and keeps the others and the sign. For 10:20:30, SetMin(45) finds 3723000 /
// 6000 % 60 = 20 and adds (45 - 20) * 6000, giving 10:45:30. A modulo of 0 leaves the hours
// unwrapped, as no larger unit follows.
void Time::SetPart(long long nUnit, long long nModulo, unsigned n)
{
    bool bNeg = mnTime < 0;
    long long nAbs = bNeg ? -mnTime : mnTime;
    long long nOld = nAbs / nUnit;
    if (nModulo)
        nOld %= nModulo;
    nAbs += (static_cast<long long>(n) - nOld) * nUnit;
    mnTime = bNeg ? -nAbs : nAbs;
}

void Time::SetHour(unsigned n)
{
    SetPart(360000, 0, n);
}

void Time::SetMin(unsigned n)
{
    SetPart(6000, 60, n);
}

void Time::SetSec(unsigned n)
{
    SetPart(100, 60, n);
}

void Time::Set100Sec(unsigned n)
{
    SetPart(1, 100, n);
}

unsigned Time::GetHour() const
{
    // The parts are those of the magnitude, so minus 1:30 gives hour 1 and minute 30; the sign
    // shows only in the full count.
    long long a = mnTime < 0 ? -mnTime : mnTime;
    return static_cast<unsigned>(a / 360000);
}

unsigned Time::GetMin() const
{
    long long a = mnTime < 0 ? -mnTime : mnTime;
    return static_cast<unsigned>(a / 6000 % 60);
}

unsigned Time::GetSec() const
{
    long long a = mnTime < 0 ? -mnTime : mnTime;
    return static_cast<unsigned>(a / 100 % 60);
}

unsigned Time::Get100Sec() const
{
    long long a = mnTime < 0 ? -mnTime : mnTime;
    return static_cast<unsigned>(a % 100);
}

long Time::GetMSFromTime() const
{
    return static_cast<long>(mnTime * 10);
}

Time Time::GetUTCOffset()
{
    tzset();
    return FromHundredths(LocalOffsetAt(time(nullptr)) * 100LL);
}

Time& Time::operator+=(const Time& r)
{
    mnTime += r.mnTime;
    return *this;
}

Time& Time::operator-=(const Time& r)
{
    mnTime -= r.mnTime;
    return *this;
}

Time operator+(const Time& a, const Time& b)
{
    return Time::FromHundredths(a.GetHundredths() + b.GetHundredths());
}

Time operator-(const Time& a, const Time& b)
{
    return Time::FromHundredths(a.GetHundredths() - b.GetHundredths());
}

// --- DateTime ---

DateTime::DateTime() : Date(0, 0, 0), Time(0, 0)
{
    struct tm aTm;
    long n100;
    // Date and time come from one clock reading, so midnight cannot fall between them.
    NowParts(false, aTm, n100);
    *static_cast<Date*>(this) =
        Date(static_cast<unsigned short>(aTm.tm_mday), static_cast<unsigned short>(aTm.tm_mon + 1),
             static_cast<unsigned short>(aTm.tm_year + 1900));
    *static_cast<Time*>(this) =
        Time(static_cast<unsigned>(aTm.tm_hour), static_cast<unsigned>(aTm.tm_min),
             static_cast<unsigned>(aTm.tm_sec > 59 ? 59 : aTm.tm_sec), static_cast<unsigned>(n100));
}

DateTime::DateTime(const Date& rDate, const Time& rTime) : Date(rDate), Time(rTime) {}

DateTime& DateTime::operator+=(const Time& r)
{
    long long nTotal = GetHundredths() + r.GetHundredths();
    // Rounding down keeps the remaining time within one day for either sign. 23:00 plus 2 hours is
    // 9000000, so one day and 01:00; 01:00 minus 2 hours is -360000, so minus one day and 23:00.
    long long nDays = FloorDiv(nTotal, DAY_100);
    *static_cast<Time*>(this) = FromHundredths(nTotal - nDays * DAY_100);
    Date::operator+=(static_cast<long>(nDays));
    return *this;
}

DateTime& DateTime::operator-=(const Time& r)
{
    return *this += -r;
}

DateTime& DateTime::operator+=(long nDays)
{
    Date::operator+=(nDays);
    return *this;
}

DateTime& DateTime::operator-=(long nDays)
{
    Date::operator-=(nDays);
    return *this;
}

long long DateTime::GetSecFromUTC1970() const
{
    long long nDays = DaysFromCivil(GetYear(), GetMonth(), GetDay());
    // The fields are read as UTC with no zone applied; hundredths are dropped toward the earlier
    // second.
    return nDays * 86400 + FloorDiv(GetHundredths(), 100);
}

DateTime DateTime::FromSecUTC1970(long long nSec)
{
    // Second -1 gives day -1 and rest 86399, that is 1969-12-31 23:59:59.
    long long nDays = FloorDiv(nSec, 86400);
    long long nRest = nSec - nDays * 86400;
    long long y;
    unsigned m, d;
    CivilFromDays(nDays, y, m, d);
    // Checked before the casts below, which would cut a larger year down to 16 bits.
    if (y < 1 || y > 9999)
        return DateTime(Date(0, 0, 0), Time(0, 0));
    return DateTime(Date(static_cast<unsigned short>(d), static_cast<unsigned short>(m),
                         static_cast<unsigned short>(y)),
                    Time::FromHundredths(nRest * 100));
}

long DateTime::GetUTCOffsetMinutes(const Date& rDate, const Time& rTime)
{
    if (!rDate.IsValid())
        return 0;
    tzset();
    DateTime aWall(rDate, rTime);
    long long nWall = aWall.GetSecFromUTC1970(); // the wall clock read as if it were UTC
    // Offsets in force a day before and a day after; the wall time is valid with
    // an offset o when the instant nWall - o really has offset o. When both fit
    // (a repeated hour) or neither (a skipped hour), the offset before the switch wins.
    long nBefore = LocalOffsetAt(static_cast<time_t>(nWall - 86400));
    long nAfter = LocalOffsetAt(static_cast<time_t>(nWall + 86400));
    long nResult = nBefore;
    // Say the offset goes from 3600 to 7200 at 01:00 UTC. Wall time 03:30 less 3600 is 02:30 UTC,
    // where 7200 holds, and less 7200 is 01:30 UTC, where it holds too, so the later offset is
    // taken. For the skipped 02:30 neither fits and 3600 stays.
    if (LocalOffsetAt(static_cast<time_t>(nWall - nBefore)) != nBefore &&
        LocalOffsetAt(static_cast<time_t>(nWall - nAfter)) == nAfter)
        nResult = nAfter;
    return nResult / 60;
}

DateTime DateTime::NowUTC()
{
    struct tm aTm;
    long n100;
    NowParts(true, aTm, n100);
    return DateTime(Date(static_cast<unsigned short>(aTm.tm_mday),
                         static_cast<unsigned short>(aTm.tm_mon + 1),
                         static_cast<unsigned short>(aTm.tm_year + 1900)),
                    Time(static_cast<unsigned>(aTm.tm_hour), static_cast<unsigned>(aTm.tm_min),
                         static_cast<unsigned>(aTm.tm_sec > 59 ? 59 : aTm.tm_sec),
                         static_cast<unsigned>(n100)));
}

DateTime DateTime::ToUTC() const
{
    DateTime a(*this);
    // Local time is UTC plus the offset, so it is subtracted: 10:00 at 120 minutes becomes 08:00.
    // The date follows if midnight is crossed.
    a -= Time::FromHundredths(GetUTCOffsetMinutes(*this, *this) * 6000LL);
    return a;
}

DateTime DateTime::ToLocal() const
{
    tzset();
    // The fields hold UTC here, so they name one exact instant and the offset needs no search as
    // in GetUTCOffsetMinutes.
    long long nSec = GetSecFromUTC1970();
    DateTime a(*this);
    a += Time::FromHundredths(LocalOffsetAt(static_cast<time_t>(nSec)) * 100LL);
    return a;
}

bool DateTime::operator==(const DateTime& r) const
{
    return GetDate() == r.GetDate() && GetHundredths() == r.GetHundredths();
}

bool DateTime::operator<(const DateTime& r) const
{
    if (GetDate() != r.GetDate())
        return GetDate() < r.GetDate();
    return GetHundredths() < r.GetHundredths();
}

} // namespace inet
