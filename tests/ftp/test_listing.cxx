// The listing parser line by line, per layout, and the directory stream
// that cuts a data connection's bytes into lines.
#include "ftp/datastream.hxx"
#include "support/chunks.hxx"

#include <inet/ftp/ftplisting.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using inet::Date;
using inet::DateTime;
using inet::INetFTPDirectoryParser;
using inet::INetFTPDirentry;

namespace
{

// Today for every case: 15 June 2024.
const Date kToday(15, 6, 2024);

// One table row: the line to parse and whether the parser must accept it. The remaining members
// are compared only for accepted lines, so a rejected row can stop after the first two values.
struct Expect
{
    const char* pLine;
    bool bAccepted;
    const char* pName = "";
    uint32_t nFlags = 0;
    uint64_t nSize = 0;
    // nYear alone switches the date checks on. A row that gives a year must give all five values,
    // since a -1 left in one of the others would then be compared as it stands.
    int nYear = -1, nMonth = -1, nDay = -1, nHour = -1, nMinute = -1; // -1: not checked
};

constexpr uint64_t U = INetFTPDirentry::SIZE_UNKNOWN;
constexpr uint32_t DIR = INetFTPDirentry::FLAG_DIRECTORY;
constexpr uint32_t LNK = INetFTPDirentry::FLAG_LINK;

// Runs each row through a parser of its own, so that a name left pending by one VMS line cannot
// leak into the next row. Years missing from a line are worked out from kToday and not from the
// clock, which keeps the expected dates fixed.
void check(INetFTPDirectoryParser::Dialect eDialect, const std::vector<Expect>& rCases)
{
    for (const Expect& c : rCases)
    {
        SCOPED_TRACE(c.pLine);
        INetFTPDirectoryParser aParser(kToday);
        INetFTPDirentry aEntry;
        std::string aLine(c.pLine);
        bool bOk = aParser.parse(eDialect, aEntry, aLine.c_str(), aLine.size());
        // A wrong verdict ends this call and skips the remaining rows, because the entry's fields
        // mean nothing to compare then. The EXPECT checks below let the loop go on.
        ASSERT_EQ(bOk, c.bAccepted);
        if (!bOk)
            continue;
        // Built from buffer and length, so trailing blanks in a name count: "x  " is not equal to
        // "x".
        EXPECT_EQ(std::string(aEntry.m_aName.GetBuffer(), aEntry.m_aName.Len()), c.pName);
        EXPECT_EQ(aEntry.m_nFlags, c.nFlags);
        EXPECT_EQ(aEntry.m_nSize, c.nSize);
        if (c.nYear >= 0)
        {
            EXPECT_EQ(aEntry.m_aDateTime.GetYear(), c.nYear);
            EXPECT_EQ(aEntry.m_aDateTime.GetMonth(), c.nMonth);
            EXPECT_EQ(aEntry.m_aDateTime.GetDay(), c.nDay);
            EXPECT_EQ(aEntry.m_aDateTime.GetHour(), static_cast<unsigned>(c.nHour));
            EXPECT_EQ(aEntry.m_aDateTime.GetMin(), static_cast<unsigned>(c.nMinute));
            // No accepted row carries seconds, so they must come out as zero whenever a date is
            // checked.
            EXPECT_EQ(aEntry.m_aDateTime.GetSec(), 0u);
        }
    }
}

TEST(FtpListing, Dos)
{
    // Dates are month, day, year, split by dashes or dots. With AM or PM the hour runs on a
    // twelve-hour clock: 03:30PM gives 15:30, 12:15AM gives 0:15 and 12:15PM stays 12:15, while
    // 00:15AM is refused. The day is held to 31 whatever the month, so 02-31-99 passes and
    // 12-32-98 does not. A line that ends after its size has no name and is refused.
    check(INetFTPDirectoryParser::DIALECT_DOS,
          {
              {"01-16-98  03:30PM       <DIR>          Program Files", true, "Program Files", DIR,
               0, 1998, 1, 16, 15, 30},
              {"12-05-2000  12:15AM  1234 a b.txt", true, "a b.txt", 0, 1234, 2000, 12, 5, 0, 15},
              {"12-05-2000  12:15PM  1234 noon", true, "noon", 0, 1234, 2000, 12, 5, 12, 15},
              {"07.04.11  09:05  <dir>  lower", true, "lower", DIR, 0, 2011, 7, 4, 9, 5},
              {"07-04-11  21:05  17  x  ", true, "x  ", 0, 17, 2011, 7, 4, 21, 5},
              {"   02-31-99  10:00 5    leading", true, "leading", 0, 5, 1999, 2, 31, 10, 0},
              {"12-05-2000  00:15AM  1 x", false},
              {"13-05-98  10:00 1 x", false},
              {"12-32-98  10:00 1 x", false},
              {"12-05-98  24:00 1 x", false},
              {"12-05-98  10:60 1 x", false},
              {"12-05-98  10:00 <DIX> x", false},
              {"12-05-98  10:00 1", false},
              {"12-05-98", false},
              {"", false},
              // A 64-bit size.
              {"01-01-20  10:00  5000000000 big", true, "big", 0, 5000000000ull, 2020, 1, 1, 10, 0},
          });
}

TEST(FtpListing, Os2)
{
    // The OS/2 layout goes through the DOS dialect but puts size and attributes ahead of the date.
    // Several attribute words may stand there, as in "A   HS". It is stricter than the DOS layout:
    // dots in the date are refused, and a blank must separate the time from the name.
    check(INetFTPDirectoryParser::DIALECT_DOS,
          {
              {"     0           DIR   05-12-97   16:44  PSFONTS", true, "PSFONTS", DIR, 0, 1997, 5,
               12, 16, 44},
              {"   345      A          12-31-99   23:59  X.TXT", true, "X.TXT", 0, 345, 1999, 12,
               31, 23, 59},
              {"  1234567   A   HS  01-02-03   04:05  many words.txt", true, "many words.txt", 0,
               1234567, 2003, 1, 2, 4, 5},
              {"   345      A          12.31.99   23:59  X.TXT", false},
              {"   345      A          12-31-99   23:59X", false},
          });
}

TEST(FtpListing, Unix)
{
    // The guess for a missing year looks at the month only: Jun 30 is later than 15 June, yet
    // stays in 2024, while Dec is past month 6 and becomes 2023. A line that gives a year has no
    // time and yields 0:00. Years before 1970 are refused. A link keeps its whole "link -> target"
    // text as the name.
    check(INetFTPDirectoryParser::DIALECT_UNIX,
          {
              {"drwxr-xr-x 2 user group 512 Jan 15 1998 docs", true, "docs", DIR, 512, 1998, 1, 15,
               0, 0},
              // No year: this year up to today's month, the year before after it.
              {"-rw-r--r-- 1 u g 1234 Jun 30 23:59 f", true, "f", 0, 1234, 2024, 6, 30, 23, 59},
              {"-rw-r--r-- 1 u g 1234 Dec 31 23:59 f", true, "f", 0, 1234, 2023, 12, 31, 23, 59},
              {"lrwxrwxrwx 1 u g 7 Mar 3 10:00 link -> target", true, "link -> target", LNK, 7,
               2024, 3, 3, 10, 0},
              // A ten-letter group name run into a seven-digit size.
              {"-rw-r--r-- 1 user staffgroup1234567 Jan 1 10:00 big", true, "big", 0, 1234567, 2024,
               1, 1, 10, 0},
              {"-rw-r--r-- 1 u g 5 Jan 1 1969 old", false},
              {"-rw-r--r-- 1 u g 5 Jan 1 1970 new", true, "new", 0, 5, 1970, 1, 1, 0, 0},
              {"total 12", false},
              {"-rw-r--r-- 1 u g 5 Jan 1 10:60 x", false},
              {"-rw-r--r-- 1 u g 5 Jan 1 24:00 x", false},
              {"-rw-r--r-- 1 u g 5 Jan 1 10:00", false},
              {"-rw-r--r-- 1 u g 5 Foo 1 10:00 x", false},
              // Only files, directories and links are entries.
              {"crw-rw-rw- 1 root root 1, 3 Jan 1 10:00 null", false},
              // A name with blanks in it, after blanks.
              {"-rw-r--r--   1 u   g   42 Feb 29  2024   two  words ", true, "two  words ", 0, 42,
               2024, 2, 29, 0, 0},
              // Sizes past 4 GiB.
              {"-rw-r--r-- 1 u g 5368709120 Jan 2 2020 huge", true, "huge", 0, 5368709120ull, 2020,
               1, 2, 0, 0},
              // A month and a day, then another month: the day was the size.
              {"-rw-r--r-- 1 u g 12 Jan 5 Feb 6 2020 odd", true, "odd", 0, 5, 2020, 2, 6, 0, 0},
          });
}

// These lines pad their columns with runs of blanks and write the day as "02". Dec 21 has no year
// and lies after June, so it becomes 2023.
TEST(FtpListing, UnixFromVsftpd)
{
    // Lines as vsftpd 3 sends them (LIST of the test server).
    check(INetFTPDirectoryParser::DIALECT_UNIX,
          {
              {"-rw-r--r--    1 1001     1001            3 Dec 21 03:42 up.txt", true, "up.txt", 0,
               3, 2023, 12, 21, 3, 42},
              {"drwxr-xr-x    2 0        0            4096 May 02  2023 sub", true, "sub", DIR,
               4096, 2023, 5, 2, 0, 0},
          });
}

TEST(FtpListing, Vms)
{
    // Sizes are counted in blocks of 512 bytes: 5 gives 2560 and 7 gives 3584. The version number
    // is dropped but its semicolon stays, so "FILE.TXT;3" becomes "FILE.TXT;". A name ending in
    // ".DIR;1" loses all of that but the dot and sets the directory flag. The version must be a
    // number above zero, the year has two or four digits, and the month's case does not matter.
    // Text after the time is ignored only when a blank separates it.
    check(
        INetFTPDirectoryParser::DIALECT_VMS,
        {
            {"FILE.TXT;3   5  12-JAN-1998 10:45", true, "FILE.TXT;", 0, 2560, 1998, 1, 12, 10, 45},
            {"SUB.DIR;1  1  1-FEB-98 09:05", true, "SUB.", DIR, 512, 1998, 2, 1, 9, 5},
            {"  A-B_C$.;12  0  31-dec-99 23:59  [GROUP,OWNER]", true, "A-B_C$.;", 0, 0, 1999, 12,
             31, 23, 59},
            {"X.Y;1 7 30-Mar-2020 2:07", true, "X.Y;", 0, 3584, 2020, 3, 30, 2, 7},
            {"FILE.TXT;3  5  12-JAN-1998 10:45:12", false},
            {"FILE.TXT;3  5/6  12-JAN-1998 10:45", false},
            {"FILE.TXT;3  5  12-JAN-998 10:45", false},
            {"FILE.TXT;3  5  12-JAX-1998 10:45", false},
            {"FILE.TXT;0  5  12-JAN-1998 10:45", false},
            {"FILE.TXT  5  12-JAN-1998 10:45", false},
            {"FILE.TXT;3x  5  12-JAN-1998 10:45", false},
            {"Directory DISK$USER:[ME]", false},
        });
}

TEST(FtpListing, VmsNameOnItsOwnLineTakesTheNextLine)
{
    // One parser serves all the calls here, because the pending name lives in the parser and not
    // in the entry.
    INetFTPDirectoryParser aParser(kToday);
    INetFTPDirentry a, b, c;
    // The line is refused as an entry, but its name is remembered. A false result therefore does
    // not mean that the line had no effect.
    EXPECT_FALSE(aParser.parseVMS(a, "LONGNAME.TXT;2", 14));
    EXPECT_TRUE(aParser.hasPendingName());
    // The pending name goes into the entry passed with this call: b gets the name that was read
    // while a was passed. The 12 blocks give 12 * 512 = 6144 bytes.
    ASSERT_TRUE(aParser.parseVMS(b, "    12  3-mar-1999 01:02", 24));
    EXPECT_EQ(std::string(b.m_aName.GetBuffer()), "LONGNAME.TXT;");
    EXPECT_EQ(b.m_nSize, 6144u);
    EXPECT_EQ(b.m_aDateTime.GetYear(), 1999);
    EXPECT_EQ(b.m_aDateTime.GetMonth(), 3);
    EXPECT_EQ(b.m_aDateTime.GetDay(), 3);
    EXPECT_EQ(b.m_aDateTime.GetHour(), 1u);
    EXPECT_EQ(b.m_aDateTime.GetMin(), 2u);
    // Used once: a second detail line has no name to go with.
    EXPECT_FALSE(aParser.hasPendingName());
    EXPECT_FALSE(aParser.parseVMS(c, "    12  3-mar-1999 01:02", 24));
    // A directory name pending.
    EXPECT_FALSE(aParser.parseVMS(a, "SUBDIRECTORY.DIR;1", 18));
    // The directory flag has to survive the wait as well, since the detail line says nothing about
    // the kind of entry.
    ASSERT_TRUE(aParser.parseVMS(c, "  1  1-FEB-98 09:05", 19));
    EXPECT_EQ(std::string(c.m_aName.GetBuffer()), "SUBDIRECTORY.");
    EXPECT_EQ(c.m_nFlags, DIR);
}

TEST(FtpListing, UnknownKeepsTheLine)
{
    // The whole line becomes the name, trailing blank included. The size is the unknown marker and
    // not 0, so it cannot be taken for an empty file, and every part of the date is zero.
    check(INetFTPDirectoryParser::DIALECT_UNKNOWN,
          {{"any text  at all ", true, "any text  at all ", 0, U, 0, 0, 0, 0, 0}});
}

TEST(FtpListing, DosFallsBackToUnixAndBack)
{
    // The dialect does not bind the parser: a line in the other layout is still accepted. Each
    // check starts with a new parser, so nothing learned from earlier lines can help.
    check(INetFTPDirectoryParser::DIALECT_DOS,
          {{"-rw-r--r-- 1 u g 9 Jan 2 2020 u", true, "u", 0, 9, 2020, 1, 2, 0, 0}});
    check(INetFTPDirectoryParser::DIALECT_UNIX,
          {{"01-16-98  03:30PM  9 d", true, "d", 0, 9, 1998, 1, 16, 15, 30}});
}

TEST(FtpListing, TwoDigitYearsFallInAHundredYearWindow)
{
    // Years below 100 land between nNow - 50 and nNow + 49. For 2024, 73 gives 2073, which is 49
    // ahead, while 74 would be 50 ahead and gives 1974. For 2070 the window crosses a century: 19
    // gives 2119 and 20 gives 2020. From 100 upwards the year is taken as it is.
    struct Case
    {
        unsigned short nYear, nNow, nExpect;
    } aCases[] = {
        {98, 2024, 1998}, {73, 2024, 2073}, {74, 2024, 1974}, {0, 2024, 2000},    {99, 2070, 2099},
        {20, 2070, 2020}, {19, 2070, 2119}, {21, 2070, 2021}, {1998, 2024, 1998}, {100, 2024, 100},
    };
    for (const Case& c : aCases)
    {
        // The date starts in year 1, which no row expects, so a setYear that did nothing would
        // fail every row.
        DateTime aDate(Date(1, 1, 1), inet::Time(0, 0));
        INetFTPDirectoryParser::setYear(aDate, c.nYear, c.nNow);
        EXPECT_EQ(aDate.GetYear(), c.nExpect) << c.nYear << " in " << c.nNow;
    }
}

TEST(FtpListing, FieldTests)
{
    const char* p = "staffgroup1234567 x";
    uint64_t n = 0;
    // The end pointer is one past the field, on the blank: ten letters and seven digits make 17.
    EXPECT_TRUE(INetFTPDirectoryParser::parseUNIX_isSizeField(p, p + 17, n));
    EXPECT_EQ(n, 1234567u);
    const char* q = "group123456 x"; // a run of six digits is no size
    EXPECT_FALSE(INetFTPDirectoryParser::parseUNIX_isSizeField(q, q + 11, n));
    const char* r = "12"; // the last field never counts
    EXPECT_FALSE(INetFTPDirectoryParser::parseUNIX_isSizeField(r, r + 2, n));
}

// ---------------------------------------------------------------- stream

std::vector<std::string> listNames(const inet::test::Chunks& rChunks,
                                   INetFTPDirectoryParser::Dialect eDialect)
{
    inet::List aList;
    {
        // The stream's scope closes before the list is read, so the entries must outlive the
        // stream. They belong to the list's reader, which deletes each one below after copying its
        // name.
        inet::INetFTPDirectoryStream aStream(aList, eDialect, kToday);
        for (const std::string& s : rChunks)
            EXPECT_TRUE(aStream.putData(s.data(), s.size()));
        // Hands over a last line that had no line break; without this call "d" in "a\nb c\nd"
        // would be lost.
        aStream.finish();
    }
    std::vector<std::string> v;
    for (size_t i = 0; i < aList.Count(); ++i)
    {
        auto* e = static_cast<INetFTPDirentry*>(aList.GetObject(i));
        v.emplace_back(e->m_aName.GetBuffer(), e->m_aName.Len());
        delete e;
    }
    return v;
}

TEST(FtpDirectoryStream, AnyLineBreakAndTheLastLineWithoutOne)
{
    const std::vector<std::string> aExpect = {"a", "b c", "d"};
    // The unknown dialect takes any text as a name, so an empty line that got through would show
    // up as an extra entry. Cutting the text between \r and \n must not produce one either.
    for (const char* pText :
         {"a\nb c\nd", "a\rb c\rd\r", "a\r\nb c\r\n\r\nd\r\n", "\n\na\nb c\r\rd"})
    {
        for (const inet::test::Chunks& c : inet::test::splits(pText))
            EXPECT_EQ(listNames(c, INetFTPDirectoryParser::DIALECT_UNKNOWN), aExpect) << pText;
    }
}

TEST(FtpDirectoryStream, RejectedAndOverlongLinesAreDropped)
{
    std::string aText = "total 3\r\n-rw-r--r-- 1 u g 9 Jan 2 2020 kept\r\n";
    // Apart from its length this line is well formed, so only the limit on line length can drop
    // it.
    aText += "-rw-r--r-- 1 u g 9 Jan 2 2020 " + std::string(5000, 'x') + "\r\n";
    // The explicit length carries the null byte into the string; built from the pointer alone, it
    // would end after "nul".
    aText += std::string("-rw-r--r-- 1 u g 9 Jan 2 2020 nul\0x\r\n", 36);
    aText += "drwxr-xr-x 1 u g 9 Jan 2 2020 last";
    EXPECT_EQ(listNames({aText}, INetFTPDirectoryParser::DIALECT_UNIX),
              (std::vector<std::string>{"kept", "last"}));
}

} // namespace
