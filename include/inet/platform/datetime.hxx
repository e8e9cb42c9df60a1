// Date, Time, DateTime: calendar values (Gregorian calendar, local time of the
// process's TZ unless a name says UTC). Value types; no locking.
// Time is also a signed duration: its components are those of the absolute
// value and IsNegative() tells the sign; hours may pass 23.
#pragma once

#include <inet/export.hxx>

namespace inet
{
enum DayOfWeek
{
    MONDAY,
    TUESDAY,
    WEDNESDAY,
    THURSDAY,
    FRIDAY,
    SATURDAY,
    SUNDAY
};

// A calendar day: day, month and year as given, not normalised; IsValid
// tells a real date.
class INET_API Date
{
public:
    Date(); // today, local
    Date(unsigned short nDay, unsigned short nMonth, unsigned short nYear);

    void SetDay(unsigned short n) { mnDay = n; }
    void SetMonth(unsigned short n) { mnMonth = n; }
    void SetYear(unsigned short n) { mnYear = n; }
    unsigned short GetDay() const { return mnDay; }
    unsigned short GetMonth() const { return mnMonth; }
    unsigned short GetYear() const { return mnYear; }
    // Date as YYYYMMDD.
    unsigned long GetDate() const;

    bool IsValid() const; // a real day of the years 1 to 9999
    bool IsEmpty() const { return mnDay == 0 && mnMonth == 0 && mnYear == 0; }
    DayOfWeek GetDayOfWeek() const; // of a valid date
    unsigned short GetDaysInMonth() const;
    static bool IsLeapYear(unsigned short nYear);
    long GetDayNumber() const; // days since 0001-01-01 (day 0), valid dates only
    static Date FromDayNumber(long nDays);

    Date& operator+=(long nDays);
    Date& operator-=(long nDays);
    long operator-(const Date& r) const; // days between two valid dates

    bool operator==(const Date& r) const { return GetDate() == r.GetDate(); }
    bool operator!=(const Date& r) const { return GetDate() != r.GetDate(); }
    bool operator<(const Date& r) const { return GetDate() < r.GetDate(); }
    bool operator>(const Date& r) const { return GetDate() > r.GetDate(); }
    bool operator<=(const Date& r) const { return GetDate() <= r.GetDate(); }
    bool operator>=(const Date& r) const { return GetDate() >= r.GetDate(); }

private:
    unsigned short mnDay;
    unsigned short mnMonth;
    unsigned short mnYear;
};

INET_API Date operator+(const Date& r, long nDays);
INET_API Date operator-(const Date& r, long nDays);

// A time of day or a signed duration, to the hundredth of a second.
class INET_API Time
{
public:
    Time(); // now, local
    Time(unsigned nHour, unsigned nMin, unsigned nSec = 0, unsigned n100Sec = 0);
    // Signed duration in hundredths of a second.
    static Time FromHundredths(long long n);

    void SetHour(unsigned n);
    void SetMin(unsigned n);
    void SetSec(unsigned n);
    void Set100Sec(unsigned n);
    unsigned GetHour() const;
    unsigned GetMin() const;
    unsigned GetSec() const;
    unsigned Get100Sec() const;
    bool IsNegative() const { return mnTime < 0; }
    long long GetHundredths() const { return mnTime; }
    long GetMSFromTime() const; // signed milliseconds
    // A time of day: not negative and below 24:00.
    bool IsValid() const { return mnTime >= 0 && mnTime < 24LL * 360000; }

    // Local offset from UTC in force now (positive east of Greenwich).
    static Time GetUTCOffset();

    Time& operator+=(const Time& r);
    Time& operator-=(const Time& r);
    Time operator-() const { return FromHundredths(-mnTime); }

    bool operator==(const Time& r) const { return mnTime == r.mnTime; }
    bool operator!=(const Time& r) const { return mnTime != r.mnTime; }
    bool operator<(const Time& r) const { return mnTime < r.mnTime; }
    bool operator>(const Time& r) const { return mnTime > r.mnTime; }
    bool operator<=(const Time& r) const { return mnTime <= r.mnTime; }
    bool operator>=(const Time& r) const { return mnTime >= r.mnTime; }

private:
    void SetPart(long long nUnit, long long nModulo, unsigned n);

    long long mnTime; // hundredths of a second, signed
};

INET_API Time operator+(const Time& a, const Time& b);
INET_API Time operator-(const Time& a, const Time& b);

// A date with a time of day: moved by durations or days with the carry
// between them, and converted between local time and UTC.
class INET_API DateTime : public Date, public Time
{
public:
    DateTime(); // now, local
    DateTime(const Date& rDate, const Time& rTime);

    bool IsValid() const { return Date::IsValid() && Time::IsValid(); }
    const Date& GetDatePart() const { return *this; }
    const Time& GetTimePart() const { return *this; }

    // Adds a signed duration; the time stays within a day, carrying into the date.
    DateTime& operator+=(const Time& r);
    DateTime& operator-=(const Time& r);
    DateTime& operator+=(long nDays);
    DateTime& operator-=(long nDays);

    // Local offset from UTC, in minutes, in force at the given local date and
    // time (TZ rules of the process); in a repeated hour, the earlier (summer)
    // offset; in a skipped hour, the offset before the switch.
    static long GetUTCOffsetMinutes(const Date& rDate, const Time& rTime);
    static DateTime NowUTC();
    // Seconds since 1970-01-01 00:00 UTC, taking this value as UTC, and back.
    long long GetSecFromUTC1970() const;
    static DateTime FromSecUTC1970(long long nSec);
    // This value, taken as local time, converted to UTC (and back).
    DateTime ToUTC() const;
    DateTime ToLocal() const;

    bool operator==(const DateTime& r) const;
    bool operator!=(const DateTime& r) const { return !(*this == r); }
    bool operator<(const DateTime& r) const;
    bool operator>(const DateTime& r) const { return r < *this; }
    bool operator<=(const DateTime& r) const { return !(r < *this); }
    bool operator>=(const DateTime& r) const { return !(*this < r); }
};

} // namespace inet
