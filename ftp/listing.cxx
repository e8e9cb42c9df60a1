/*
 * Turns one line of a directory listing into an entry with name, size, date and flags. parse()
 * picks the layout by dialect; DOS and UNIX each fall back to the other, and an unknown dialect
 * takes the whole line as a name. The DOS, UNIX and VMS layouts write to the entry only once the
 * line is accepted, so a fallback starts from an untouched one. They scan up to the NUL and ignore
 * the length, so lines must be terminated. VMS keeps a name between calls, so its lines must reach
 * the same parser in order.
 */
#include <inet/ftp/ftplisting.hxx>

#include <inet/platform/charclass.hxx>

#include <cstring>

namespace inet
{

namespace
{
const char* const s_aMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The month (1 to 12) of three letters, any case; 0 when none.
unsigned short monthOf(const char* p)
{
    for (unsigned short i = 0; i < 12; ++i)
        if (sys::toLower(p[0]) == s_aMonths[i][0] && sys::toLower(p[1]) == s_aMonths[i][1] &&
            sys::toLower(p[2]) == s_aMonths[i][2])
            return static_cast<unsigned short>(i + 1);
    return 0;
}

// The white-space test of the DOS and UNIX layouts.
bool isWhite(char c)
{
    return sys::isSpace(static_cast<unsigned char>(c));
}

// VMS counts only tab and space as blanks.
bool isVmsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isVmsNameChar(char c)
{
    return sys::isAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '$';
}

bool isDigitChar(char c)
{
    return sys::isDigit(static_cast<unsigned char>(c));
}

// Appends a digit to a small decimal number, saturating far above any bound
// the layouts test against.
void append(unsigned& r, char c)
{
    // The largest result is 99999999 * 10 + 9 = 999999999, which fits 32 bits; further digits are
    // ignored.
    if (r < 100000000u)
        r = r * 10 + static_cast<unsigned>(c - '0');
}

// The same for sizes; false when the value would pass 64 bits.
bool appendSize(uint64_t& r, char c)
{
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested by division because the product itself could wrap. With r = 1844674407370955161 a 5
    // still fits and gives UINT64_MAX, while a 6 is refused.
    if (r > (UINT64_MAX - d) / 10)
        return false;
    r = r * 10 + d;
    return true;
}

// The morning / afternoon conversion of a 12-hour clock.
bool toTwentyFour(unsigned& rHour, bool bAfternoon)
{
    if (rHour < 1 || rHour > 12)
        return false;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13; hours such as 0 or 14 were refused
    // above.
    if (bAfternoon)
    {
        if (rHour < 12)
            rHour += 12;
    }
    else if (rHour == 12)
        rHour = 0;
    return true;
}
} // namespace

// An entry filled from an unknown dialect gets just a name and keeps these values, so SIZE_UNKNOWN
// tells it from an empty file.
INetFTPDirentry::INetFTPDirentry()
    : m_aDateTime(Date(0, 0, 0), Time(0, 0)), m_nFlags(0), m_nSize(SIZE_UNKNOWN)
{
}

INetFTPDirectoryParser::INetFTPDirectoryParser() : m_aToday(), m_bPendingDirectory(false) {}

// The given day replaces the default one as the reference for UNIX times that come without a year.
INetFTPDirectoryParser::INetFTPDirectoryParser(const Date& rToday)
    : m_aToday(rToday), m_bPendingDirectory(false)
{
}

bool INetFTPDirectoryParser::parse(Dialect eDialect, INetFTPDirentry& rEntry, const char* pLine,
                                   size_t nLen)
{
    switch (eDialect)
    {
    case DIALECT_DOS:
        return parseDOS(rEntry, pLine, nLen) || parseUNIX(rEntry, pLine, nLen);
    case DIALECT_UNIX:
        return parseUNIX(rEntry, pLine, nLen) || parseDOS(rEntry, pLine, nLen);
    case DIALECT_VMS:
        return parseVMS(rEntry, pLine, nLen);
    case DIALECT_UNKNOWN:
        break;
    }
    return parseUNKNOWN(rEntry, pLine, nLen);
}

// ---------------------------------------------------------------- years

void INetFTPDirectoryParser::setYear(DateTime& rDate, unsigned short nYear)
{
    setYear(rDate, nYear, Date().GetYear());
}

void INetFTPDirectoryParser::setYear(DateTime& rDate, unsigned short nYear,
                                     unsigned short nCurrentYear)
{
    // Three or more digits are taken as a full year; smaller values go through the window below.
    if (nYear >= 100)
    {
        rDate.SetYear(nYear);
        return;
    }
    // The window reaches from 50 years back to 49 years ahead. With a current year of 2024, 73
    // gives 2073 and 74 gives 1974; with 1998, 48 gives 1948 and 47 gives 2047.
    const int nCentury = nCurrentYear / 100 * 100;
    const int nRest = nCurrentYear % 100;
    int nFull;
    if (nRest < 50)
        nFull = nYear <= nRest + 49 ? nCentury + nYear : nCentury - 100 + nYear;
    else
        nFull = nYear >= nRest - 50 ? nCentury + nYear : nCentury + 100 + nYear;
    rDate.SetYear(static_cast<unsigned short>(nFull));
}

// ---------------------------------------------------------------- unknown

bool INetFTPDirectoryParser::parseUNKNOWN(INetFTPDirentry& rEntry, const char* pLine, size_t nLen)
{
    rEntry.m_aName = String::FromBytes(pLine, nLen);
    return true;
}

// ---------------------------------------------------------------- DOS, OS/2

bool INetFTPDirectoryParser::parseDOS(INetFTPDirentry& rEntry, const char* pLine, size_t) const
{
    // A state machine for two layouts that share state 1 and meet again in state 27, where the
    // name starts. "01-15-98  02:30PM  <DIR>  SUB" has the date first and runs through states 2 to
    // 13, or to 14 when a size stands in place of <DIR>. "1024  A  12-31-97  23:59  FILE" has the
    // size first and runs through 15 to 26. N, D, Y, H and M collect month, day, year, hour and
    // minute, Z the size, and nCount the digits of the current field.
    unsigned nState = 0, nCount = 0;
    unsigned N = 0, D = 0, Y = 0, H = 0, M = 0;
    uint64_t Z = 0;
    bool bDirectory = false;
    for (const char* p = pLine; *p; ++p)
    {
        const char c = *p;
        const char l = static_cast<char>(sys::toLower(static_cast<unsigned char>(c)));
        const bool bDigit = isDigitChar(c);
        const bool bBlank = isWhite(c);
        const bool bLetter = sys::isAlpha(static_cast<unsigned char>(c));
        switch (nState)
        {
        case 0:
            if (bBlank)
                break;
            if (!bDigit)
                return false;
            N = static_cast<unsigned>(c - '0');
            nCount = 1;
            nState = 1;
            break;
        case 1:
            if (bDigit)
            {
                append(N, c);
                // Three digits cannot be a month, so the number is a size: for "1024", 102 moves
                // to Z here and state 15 adds the 4. N is cleared because the month is still to
                // come.
                if (++nCount == 3)
                {
                    Z = N;
                    N = 0;
                    nState = 15;
                }
            }
            else if (bBlank)
            {
                // A blank after one or two digits also makes the number a size, as in "64  A
                // 12-31-97".
                Z = N;
                N = 0;
                nState = 16;
            }
            else if (c == '-' || c == '.')
            {
                if (N < 1 || N > 12)
                    return false;
                nCount = 0;
                nState = 2;
            }
            else
                return false;
            break;
        // States 22 to 25 are the size-first twins of 2 to 5 and share their code; the state
        // number remembers which layout is being read. A dot as date separator is accepted just in
        // the date-first one.
        case 2:
        case 22:
            if (bDigit && nCount < 2)
            {
                append(D, c);
                ++nCount;
            }
            else if (c == '-' || (nState == 2 && c == '.'))
            {
                if (D < 1 || D > 31)
                    return false;
                nCount = 0;
                nState = nState == 2 ? 3 : 23;
            }
            else
                return false;
            break;
        case 3:
        case 23:
            if (bDigit)
            {
                // A fifth year digit refuses the line, which also keeps Y within the unsigned
                // short it is cast to later.
                if (nCount > 3)
                    return false;
                append(Y, c);
                ++nCount;
            }
            else if (bBlank)
                nState = nState == 3 ? 4 : 24;
            else
                return false;
            break;
        case 4:
        case 24:
            if (bBlank)
                break;
            if (!bDigit)
                return false;
            H = static_cast<unsigned>(c - '0');
            nCount = 1;
            nState = nState == 4 ? 5 : 25;
            break;
        case 5:
        case 25:
            if (bDigit && nCount < 2)
            {
                append(H, c);
                ++nCount;
            }
            else if (c == ':' && H < 24)
            {
                // The hour is tested against 24 here because an AM or PM mark, if there is one, is
                // seen only after the minutes.
                nCount = 0;
                nState = nState == 5 ? 6 : 26;
            }
            else
                return false;
            break;
        case 6:
            if (bDigit && nCount < 2)
            {
                append(M, c);
                ++nCount;
            }
            else if (M >= 60)
                return false;
            else if (l == 'a' || l == 'p')
            {
                // The mark may touch the minutes, as here, or follow a blank in state 7. Either
                // way the hour is converted once: "02:30PM" gives 14, and "14:30PM" is refused.
                if (!toTwentyFour(H, l == 'p'))
                    return false;
                nState = 8;
            }
            else if (bBlank)
                nState = 7;
            else
                return false;
            break;
        case 7:
            if (bBlank)
                break;
            if (l == 'a' || l == 'p')
            {
                if (!toTwentyFour(H, l == 'p'))
                    return false;
                nState = 8;
            }
            else if (c == '<')
                nState = 10;
            else if (bDigit)
            {
                // The first digit of the size is stored directly; state 14 appends the others with
                // an overflow check.
                Z = static_cast<uint64_t>(c - '0');
                nState = 14;
            }
            else
                return false;
            break;
        case 8:
            if (l != 'm')
                return false;
            nState = 9;
            break;
        case 9:
            if (bBlank)
                break;
            if (c == '<')
                nState = 10;
            else if (bDigit)
            {
                Z = static_cast<uint64_t>(c - '0');
                nState = 14;
            }
            else
                return false;
            break;
        case 10:
        case 11:
        case 12:
            // The state number picks the expected letter: 10 wants d, 11 wants i and 12 wants r,
            // in either case. State 13 then wants the closing bracket.
            if (l != "dir"[nState - 10])
                return false;
            ++nState;
            break;
        case 13:
            if (c != '>')
                return false;
            // Z has not been set on this path, so the directory is reported with size 0.
            bDirectory = true;
            nState = 27;
            break;
        case 14:
        case 15:
            if (bDigit)
            {
                if (!appendSize(Z, c))
                    return false;
            }
            else if (bBlank)
                nState = nState == 14 ? 27 : 16;
            else
                return false;
            break;
        case 16:
        case 20:
            if (bBlank)
                break;
            // A digit begins the date. Before it, state 16 lets any number of attribute words
            // pass, while state 20, reached after DIR, allows only blanks.
            if (bDigit)
            {
                N = static_cast<unsigned>(c - '0');
                nCount = 1;
                nState = 21;
            }
            else if (nState == 16 && bLetter)
                nState = l == 'd' ? 18 : 17;
            else
                return false;
            break;
        case 17:
            if (bBlank)
                nState = 16;
            else if (!bLetter)
                return false;
            break;
        case 18:
        case 19:
            // Spells out DIR letter by letter. A word that departs from it, such as "DA", is
            // skipped in state 17 like other attributes, and a lone "D" ends at its blank. After
            // the full "DIR" another letter refuses the line in state 20.
            if (l == (nState == 18 ? 'i' : 'r'))
            {
                if (nState == 19)
                {
                    bDirectory = true;
                    nState = 20;
                }
                else
                    nState = 19;
            }
            else if (bLetter)
                nState = 17;
            else if (bBlank)
                nState = 16;
            else
                return false;
            break;
        case 21:
            if (bDigit && nCount < 2)
            {
                append(N, c);
                ++nCount;
            }
            else if (c == '-')
            {
                if (N < 1 || N > 12)
                    return false;
                nCount = 0;
                nState = 22;
            }
            else
                return false;
            break;
        case 26:
            if (bDigit && nCount < 2)
            {
                // This layout has a 24-hour clock without AM or PM, so the minutes must be
                // followed by a blank.
                append(M, c);
                ++nCount;
            }
            else if (bBlank && M < 60)
                nState = 27;
            else
                return false;
            break;
        case 27:
            if (bBlank)
                break;
            // The name is the rest of the line from the first non-blank, so spaces inside it are
            // kept.
            rEntry.m_aName = String::FromBytes(p, std::strlen(p));
            if (bDirectory)
                rEntry.m_nFlags |= INetFTPDirentry::FLAG_DIRECTORY;
            rEntry.m_nSize = Z;
            setYearNow(rEntry.m_aDateTime, static_cast<unsigned short>(Y));
            rEntry.m_aDateTime.SetMonth(static_cast<unsigned short>(N));
            rEntry.m_aDateTime.SetDay(static_cast<unsigned short>(D));
            rEntry.m_aDateTime.SetHour(H);
            rEntry.m_aDateTime.SetMin(M);
            rEntry.m_aDateTime.SetSec(0);
            rEntry.m_aDateTime.Set100Sec(0);
            return true;
        }
    }
    // The line ended before a name began, which also covers an empty line.
    return false;
}

// ---------------------------------------------------------------- UNIX

bool INetFTPDirectoryParser::parseUNIX_isSizeField(const char* pStart, const char* pEnd,
                                                   uint64_t& rSize)
{
    // pEnd points just behind the field. A NUL there means that nothing follows, and since a file
    // name still has to come, the last word of a line is not accepted as a field. The month, day
    // and year tests do the same.
    if (pStart >= pEnd || *pEnd == '\0')
        return false;
    // A refusal after this point leaves 0 in rSize. parseUNIX then goes back to looking for a
    // size, so this 0 does not reach an entry.
    rSize = 0;
    if (isDigitChar(*pStart))
    {
        // A field that starts with a digit must be digits throughout; "12a" is no size.
        uint64_t n = 0;
        for (const char* p = pStart; p < pEnd; ++p)
            if (!isDigitChar(*p) || !appendSize(n, *p))
                return false;
        rSize = n;
        return true;
    }
    // A group name run together with a large size ("staffgroup1234567"):
    // the size is the final run of digits.
    uint64_t n = 0;
    // nRun is the length of the current digit run and nPrefix the number of characters before it.
    // "staffgroup1234567" ends with a prefix of 10, a run of 7 and the size 1234567.
    size_t nPrefix = 0, nRun = 0;
    for (const char* p = pStart; p < pEnd; ++p)
    {
        const char c = *p;
        // A zero cannot start a run, so in "staffgroup01234567" it counts as part of the name and
        // the size is again 1234567.
        if ((c >= '1' && c <= '9') || (c == '0' && nRun > 0))
        {
            if (!appendSize(n, c))
                return false;
            ++nRun;
        }
        else
        {
            if (static_cast<unsigned char>(c) <= ' ')
                return false;
            n = 0;
            // A run that is followed by another character belonged to the name, so its digits join
            // the prefix together with that character.
            nPrefix += nRun + 1;
            nRun = 0;
        }
    }
    // Both minimums keep ordinary names with a number from passing as sizes: "users1234567" has a
    // prefix of just 5, and "staffgroup12" a run of just 2.
    if (nPrefix < 9 || nRun < 7)
        return false;
    rSize = n;
    return true;
}

bool INetFTPDirectoryParser::parseUNIX_isMonthField(const char* pStart, const char* pEnd,
                                                    DateTime& rDate)
{
    // The exact length also guards monthOf, which reads three characters without looking for an
    // end.
    if (pEnd - pStart != 3 || *pEnd == '\0')
        return false;
    unsigned short nMonth = monthOf(pStart);
    if (!nMonth)
        return false;
    rDate.SetMonth(nMonth);
    return true;
}

bool INetFTPDirectoryParser::parseUNIX_isDayField(const char* pStart, const char* pEnd,
                                                  DateTime& rDate)
{
    // With at most two digits nDay cannot overflow below.
    if (pEnd - pStart < 1 || pEnd - pStart > 2 || *pEnd == '\0')
        return false;
    unsigned nDay = 0;
    for (const char* p = pStart; p < pEnd; ++p)
    {
        if (!isDigitChar(*p))
            return false;
        nDay = nDay * 10 + static_cast<unsigned>(*p - '0');
    }
    if (nDay < 1 || nDay > 31)
        return false;
    rDate.SetDay(static_cast<unsigned short>(nDay));
    return true;
}

bool INetFTPDirectoryParser::parseUNIX_isYearTimeField(const char* pStart, const char* pEnd,
                                                       DateTime& rDate) const
{
    if (pStart >= pEnd || *pEnd == '\0' || !isDigitChar(*pStart))
        return false;
    const char* p = pStart + 1;
    unsigned nHour = static_cast<unsigned>(*pStart - '0');
    // The second digit belongs to an hour only when a colon follows. "10:45" gives hour 10, "9:45"
    // skips this step, and "1998" passes on to the year test.
    if (p < pEnd && isDigitChar(*p) && p + 1 < pEnd && p[1] == ':')
    {
        nHour = nHour * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    if (p < pEnd && *p == ':')
        return parseUNIX_isTime(p, pEnd, static_cast<unsigned short>(nHour), rDate);
    if (pEnd - pStart != 4)
        return false;
    unsigned nYear = 0;
    for (const char* q = pStart; q < pEnd; ++q)
    {
        if (!isDigitChar(*q))
            return false;
        nYear = nYear * 10 + static_cast<unsigned>(*q - '0');
    }
    // Four digits up to 1969 are not taken as a year; the caller may still use the field as a
    // size.
    if (nYear <= 1969)
        return false;
    rDate.SetYear(static_cast<unsigned short>(nYear));
    // A field with a year carries no time, so the entry gets midnight.
    rDate.SetHour(0);
    rDate.SetMin(0);
    rDate.SetSec(0);
    rDate.Set100Sec(0);
    return true;
}

bool INetFTPDirectoryParser::parseUNIX_isTime(const char* pColon, const char* pEnd,
                                              unsigned short nHour, DateTime& rDate) const
{
    // Three characters from the colon to the end mean exactly ":mm"; a time with seconds is
    // refused.
    if (nHour > 23 || pEnd - pColon != 3 || *pColon != ':' || pColon[1] < '0' || pColon[1] > '5' ||
        !isDigitChar(pColon[2]))
        return false;
    rDate.SetHour(nHour);
    rDate.SetMin(static_cast<unsigned>((pColon[1] - '0') * 10 + (pColon[2] - '0')));
    rDate.SetSec(0);
    rDate.Set100Sec(0);
    // No year given: the last twelve months.
    unsigned short nYear = m_aToday.GetYear();
    // The month must already be in rDate, which holds because parseUNIX reads it earlier. If today
    // is in March 1998, "Nov 12 10:15" is dated 1997 and "Feb 12 10:15" 1998. Only months are
    // compared, not days.
    if (rDate.GetMonth() > m_aToday.GetMonth())
        --nYear;
    rDate.SetYear(nYear);
    return true;
}

bool INetFTPDirectoryParser::parseUNIX(INetFTPDirentry& rEntry, const char* pLine, size_t) const
{
    uint32_t nFlags = 0;
    // The first character of the mode word decides the type; other types, a "total" line and an
    // empty line are refused here.
    switch (pLine[0])
    {
    case '-':
        break;
    case 'd':
        nFlags = INetFTPDirentry::FLAG_DIRECTORY;
        break;
    case 'l':
        nFlags = INetFTPDirentry::FLAG_LINK;
        break;
    default:
        return false;
    }
    const char* p = pLine;
    while (*p && !isWhite(*p))
        ++p;
    // Date and size are collected in copies, because a line may fail after some fields have
    // matched and parseDOS may then try the same entry.
    DateTime aDate(rEntry.m_aDateTime);
    uint64_t nSize = rEntry.m_nSize;
    // F counts the fields matched in a row: size, month, day, then year or time. Owner and group
    // columns vary, so a mismatch falls back instead of refusing the line. In "-rw-r--r-- 1 root
    // staff 512 Jan 5 1998 a b" the link count 1 passes as a size, "root" resets F to 0, 512 sets
    // it to 1 again, and the date brings it to 4. The name is "a b".
    int F = 0;
    const char* pDayStart = nullptr;
    const char* pDayEnd = nullptr;
    while (F != 4 && *p)
    {
        while (*p && isWhite(*p))
            ++p;
        if (!*p)
            break;
        const char* pStart = p;
        while (*p && !isWhite(*p))
            ++p;
        const char* pEnd = p;
        switch (F)
        {
        case 0:
            if (parseUNIX_isSizeField(pStart, pEnd, nSize))
                F = 1;
            break;
        case 1:
            // Another number in place of the month replaces the size and F stays 1, so the last
            // number before the month counts.
            if (parseUNIX_isMonthField(pStart, pEnd, aDate))
                F = 2;
            else if (!parseUNIX_isSizeField(pStart, pEnd, nSize))
                F = 0;
            break;
        case 2:
            if (parseUNIX_isDayField(pStart, pEnd, aDate))
            {
                F = 3;
                pDayStart = pStart;
                pDayEnd = pEnd;
            }
            else
                F = parseUNIX_isSizeField(pStart, pEnd, nSize) ? 1 : 0;
            break;
        case 3:
            if (parseUNIX_isYearTimeField(pStart, pEnd, aDate))
                F = 4;
            else
            {
                // The supposed month and day may have been a group name and the size. In "1 may 12
                // Jan 5 1998 f", "may" and 12 match first; at "Jan" the 12 becomes the size and
                // Jan the month, and the search goes on with the day 5.
                uint64_t nDaySize = 0;
                if (!parseUNIX_isSizeField(pDayStart, pDayEnd, nDaySize))
                    F = parseUNIX_isSizeField(pStart, pEnd, nSize) ? 1 : 0;
                else if (parseUNIX_isMonthField(pStart, pEnd, aDate))
                {
                    nSize = nDaySize; // the day was a size after all
                    F = 2;
                }
                else
                    F = parseUNIX_isSizeField(pStart, pEnd, nSize) ? 1 : 0;
            }
            break;
        }
    }
    if (F != 4)
        return false;
    while (*p && isWhite(*p))
        ++p;
    // Four fields without a name do not make an entry.
    if (!*p)
        return false;
    // The name runs to the end of the line, spaces included. For a link, any target text after the
    // name stays in it.
    rEntry.m_aName = String::FromBytes(p, std::strlen(p));
    rEntry.m_nFlags |= nFlags;
    rEntry.m_nSize = nSize;
    rEntry.m_aDateTime = aDate;
    return true;
}

// ---------------------------------------------------------------- VMS

bool INetFTPDirectoryParser::parseVMS(INetFTPDirentry& rEntry, const char* pLine, size_t)
{
    // Expects name.ext;version, then blocks, date and time: "README.TXT;3  4  5-JAN-1998 10:20"
    // gives "README.TXT;" with 2048 bytes. The block below only recognizes the name and moves p
    // behind it; without a match p stays put and the line can only be the details of an earlier
    // name.
    const char* p = pLine;
    while (isVmsBlank(*p))
        ++p;
    const char* pNameStart = p;
    String aName;
    bool bDirectory = false;
    bool bNameLine = false;
    {
        const char* q = p;
        while (isVmsNameChar(*q))
            ++q;
        size_t nBase = static_cast<size_t>(q - pNameStart);
        // The base needs 1 to 39 characters; the extension may be empty but is held to 39 as well.
        if (*q == '.' && nBase >= 1 && nBase <= 39)
        {
            const char* pExt = ++q;
            while (isVmsNameChar(*q))
                ++q;
            size_t nExt = static_cast<size_t>(q - pExt);
            // The version must start with 1 to 9, so ";0" does not make a name.
            if (*q == ';' && nExt <= 39 && q[1] >= '1' && q[1] <= '9')
            {
                const char* pSemi = q;
                q += 2;
                while (isDigitChar(*q))
                    ++q;
                if (*q == '\0' || isVmsBlank(*q))
                {
                    bNameLine = true;
                    // A directory is a file with the extension DIR in any case. Extension and
                    // version are dropped but the dot stays; for other files the version digits go
                    // and the semicolon stays.
                    if (nExt == 3 && sys::toUpper(pExt[0]) == 'D' && sys::toUpper(pExt[1]) == 'I' &&
                        sys::toUpper(pExt[2]) == 'R')
                    {
                        bDirectory = true;
                        aName = String::FromBytes(pNameStart, nBase + 1); // "SUB."
                    }
                    else
                        aName = String::FromBytes(pNameStart,
                                                  static_cast<size_t>(pSemi - pNameStart) + 1);
                    p = q;
                }
            }
        }
    }
    if (bNameLine)
    {
        while (isVmsBlank(*p))
            ++p;
        if (!*p)
        {
            // The details come on the next line.
            m_aPendingName = aName;
            // The directory flag has to wait with the name, since the detail line does not show
            // it. The false returned next means no entry yet, not that the line was useless.
            m_bPendingDirectory = bDirectory;
            return false;
        }
        if (p == pLine || !isVmsBlank(p[-1]))
            return false;
    }
    else
    {
        // A detail line must be indented and have a name waiting. Headings that start at the
        // margin are refused here and leave a waiting name in place.
        if (m_aPendingName.IsEmpty() || !isVmsBlank(pLine[0]))
            return false;
        // The name is taken and cleared before the details are checked, so a malformed detail line
        // uses it up too.
        aName = m_aPendingName;
        bDirectory = m_bPendingDirectory;
        // Used once: a later stray detail line gets no name.
        m_aPendingName = String();
        m_bPendingDirectory = false;
        p = pLine;
        while (isVmsBlank(*p))
            ++p;
    }

    // Size in 512-byte blocks.
    if (!isDigitChar(*p))
        return false;
    uint64_t nBlocks = 0;
    // A size of zero is a single 0; in "012" the 1 then fails the blank test.
    if (*p == '0')
        ++p;
    else
        while (isDigitChar(*p))
            if (!appendSize(nBlocks, *p++))
                return false;
    // The bound keeps the multiplication by 512 at the end from wrapping.
    if (!isVmsBlank(*p) || nBlocks > UINT64_MAX / 512)
        return false;
    while (isVmsBlank(*p))
        ++p;

    // Day.
    unsigned nDay = 0;
    if (*p == '0')
    {
        // A leading zero needs a digit from 1 to 9 after it: "05" gives 5 and "00" is refused.
        if (p[1] < '1' || p[1] > '9')
            return false;
        nDay = static_cast<unsigned>(p[1] - '0');
        p += 2;
    }
    else if (*p == '1' || *p == '2')
    {
        nDay = static_cast<unsigned>(*p++ - '0');
        if (isDigitChar(*p))
            nDay = nDay * 10 + static_cast<unsigned>(*p++ - '0');
    }
    else if (*p == '3')
    {
        // Only 30 and 31 take a second digit. For "32" the day stays 3, and the 2 then fails the
        // test for the dash.
        nDay = 3;
        ++p;
        if (*p == '0' || *p == '1')
            nDay = 30 + static_cast<unsigned>(*p++ - '0');
    }
    else if (*p >= '4' && *p <= '9')
        nDay = static_cast<unsigned>(*p++ - '0');
    else
        return false;

    // Month.
    if (*p != '-' || !p[1] || !p[2] || !p[3])
        return false;
    // The test above made sure that three characters follow the dash, so monthOf and p[4] stay
    // within the line and its NUL.
    unsigned short nMonth = monthOf(p + 1);
    if (!nMonth || p[4] != '-')
        return false;
    p += 5;

    // Year: two or four digits.
    unsigned nYear = 0, nDigits = 0;
    // Up to five digits are read so that a longer number shows up as a wrong count instead of
    // being cut to four.
    while (isDigitChar(*p) && nDigits < 5)
    {
        nYear = nYear * 10 + static_cast<unsigned>(*p++ - '0');
        ++nDigits;
    }
    if (nDigits != 2 && nDigits != 4)
        return false;

    // Time.
    if (!isVmsBlank(*p))
        return false;
    while (isVmsBlank(*p))
        ++p;
    unsigned nHour = 0;
    if (*p == '0' || *p == '1')
    {
        nHour = static_cast<unsigned>(*p++ - '0');
        if (isDigitChar(*p))
            nHour = nHour * 10 + static_cast<unsigned>(*p++ - '0');
    }
    else if (*p == '2')
    {
        // The hour is limited by its digits: after a 2 only 0 to 3 are taken, so "24:00" leaves
        // the 4 where the colon must be and is refused.
        nHour = 2;
        ++p;
        if (*p >= '0' && *p <= '3')
            nHour = 20 + static_cast<unsigned>(*p++ - '0');
    }
    else if (*p >= '3' && *p <= '9')
        nHour = static_cast<unsigned>(*p++ - '0');
    else
        return false;
    if (p[0] != ':' || p[1] < '0' || p[1] > '5' || !isDigitChar(p[2]))
        return false;
    unsigned nMinute = static_cast<unsigned>((p[1] - '0') * 10 + (p[2] - '0'));
    p += 3;
    // The minutes must end at a blank or at the end of the line. Whatever follows the blank is
    // ignored.
    if (*p && !isVmsBlank(*p))
        return false;

    // Every check has passed, so the entry is written only from here on.
    rEntry.m_aName = aName;
    if (bDirectory)
        rEntry.m_nFlags |= INetFTPDirentry::FLAG_DIRECTORY;
    rEntry.m_nSize = nBlocks * 512;
    setYearNow(rEntry.m_aDateTime, static_cast<unsigned short>(nYear));
    rEntry.m_aDateTime.SetMonth(nMonth);
    rEntry.m_aDateTime.SetDay(static_cast<unsigned short>(nDay));
    rEntry.m_aDateTime.SetHour(nHour);
    rEntry.m_aDateTime.SetMin(nMinute);
    rEntry.m_aDateTime.SetSec(0);
    rEntry.m_aDateTime.Set100Sec(0);
    return true;
}

} // namespace inet
