// FTP directory listings: one entry per listing line, and the parser of the
// line layouts servers use (DOS and OS/2, UNIX "ls -l", VMS with entries
// that may span two lines, and plain names).
//
// Sans I/O: the parser takes one line (no CR or LF) at a time. Not
// thread-safe; one parser per listing (the VMS layout keeps a pending name
// between lines).
#pragma once

#include <inet/export.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>

namespace inet
{

// One file or directory as a listing line describes it, filled in by
// INetFTPDirectoryParser and owned by the caller that passed it in.
struct INET_API INetFTPDirentry
{
    enum : uint32_t
    {
        FLAG_DIRECTORY = 4,
        FLAG_LINK = 8 // a UNIX symbolic link; the name reads "link -> target"
    };
    static constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

    // Empty name, zero date and time, no flags, unknown size.
    INetFTPDirentry();

    String m_aName;
    DateTime m_aDateTime; // local time as the server prints it; seconds 0
    uint32_t m_nFlags;
    uint64_t m_nSize; // bytes; SIZE_UNKNOWN when the line gives none
};

// Reads listing lines into INetFTPDirentry values by the rules of the
// dialect it is given (see Dialect). Owned by its caller; one thread at a
// time, and one parser per listing.
class INET_API INetFTPDirectoryParser
{
public:
    // The list type of a connection (INetFTPConnection::ListType).
    enum Dialect
    {
        DIALECT_UNKNOWN = 0, // every line is a name
        DIALECT_DOS = 1,     // DOS, then UNIX
        DIALECT_UNIX = 2,    // UNIX, then DOS
        DIALECT_VMS = 3
    };

    // Dates without a year, and two-digit years, are read relative to
    // today's date (local), or to rToday for tests.
    INetFTPDirectoryParser();
    explicit INetFTPDirectoryParser(const Date& rToday);

    // Parses one line by the dialect's rules; true when rEntry was filled.
    bool parse(Dialect eDialect, INetFTPDirentry& rEntry, const char* pLine, size_t nLen);

    // The single layouts. Lines are NUL-terminated; nLen counts only for
    // parseUNKNOWN. Nothing is written to rEntry by a line that is rejected
    // (except by parseUNIX's size tests).
    bool parseDOS(INetFTPDirentry& rEntry, const char* pLine, size_t nLen) const;
    bool parseUNIX(INetFTPDirentry& rEntry, const char* pLine, size_t nLen) const;
    bool parseVMS(INetFTPDirentry& rEntry, const char* pLine, size_t nLen);
    static bool parseUNKNOWN(INetFTPDirentry& rEntry, const char* pLine, size_t nLen);

    // Field tests of the UNIX layout: [pStart, pEnd) is one field; *pEnd
    // is NUL for the last field of a line, which never counts.
    static bool parseUNIX_isSizeField(const char* pStart, const char* pEnd, uint64_t& rSize);
    static bool parseUNIX_isMonthField(const char* pStart, const char* pEnd, DateTime& rDate);
    static bool parseUNIX_isDayField(const char* pStart, const char* pEnd, DateTime& rDate);
    bool parseUNIX_isYearTimeField(const char* pStart, const char* pEnd, DateTime& rDate) const;
    bool parseUNIX_isTime(const char* pColon, const char* pEnd, unsigned short nHour,
                          DateTime& rDate) const;

    // Years below 100 go into the window from 50 years before to 49 after
    // the current year; larger years stay.
    static void setYear(DateTime& rDate, unsigned short nYear);
    static void setYear(DateTime& rDate, unsigned short nYear, unsigned short nCurrentYear);

    // The VMS name seen on a line of its own, waiting for its details.
    bool hasPendingName() const { return !m_aPendingName.IsEmpty(); }

private:
    void setYearNow(DateTime& rDate, unsigned short nYear) const
    {
        setYear(rDate, nYear, m_aToday.GetYear());
    }

    Date m_aToday;
    String m_aPendingName;
    bool m_bPendingDirectory;
};

} // namespace inet
