/*
 * Turns NNTP bytes into results and back: helpers check command arguments and parse list lines,
 * reply streams read the status line, output streams take one data line per PutLine call, and
 * input streams supply an article for posting. A reply stream's ParseStatus stores code and text
 * and decides whether data lines follow. The greeting and simple reply streams then copy what the
 * code implies into the connection's LineStatus, which arrives as the context pointer. Several
 * data streams read m_bDestroyed from that same status and refuse to go on once it is set.
 */
#include "nntp/nntpstream.hxx"

#include "platform/cursor.hxx"
#include "tcp/linebase.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>

#include <cstdio>
#include <cstring>
#include <utility>

using inet::line::LineStatus;
using inet::line::lineStatus;

namespace inet::nntp
{

namespace
{
inline bool isPrintable(char c)
{
    // The range leaves out the blank, control characters, DEL and every byte from 0x80 up.
    return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E;
}
// The line without its CR LF.
std::size_t contentLength(const char* p, std::size_t n)
{
    // At most one LF and then one CR are removed, so "abc\r\n" gives 3 and "a\r\r\n" gives 2 with
    // a CR kept.
    if (n > 0 && p[n - 1] == '\n')
        --n;
    if (n > 0 && p[n - 1] == '\r')
        --n;
    return n;
}
} // namespace

bool buildCommand(const char* pVerb, const String* pArg, String& rLine)
{
    return line::buildCommand(pVerb, pArg, MaxCommandLine, rLine);
}

bool wrapMessageId(const String& rId, String& rWrapped)
{
    // Needed before rId[0] and rId[Len() - 1] are read; with length 0 the second index would wrap.
    if (rId.IsEmpty())
        return false;
    String aId;
    if (rId[0] != '<')
        aId += '<';
    aId += rId;
    if (rId[rId.Len() - 1] != '>')
        aId += '>';
    // The limits apply after wrapping: "a@b" becomes "<a@b>" with length 5, while a lone "<"
    // becomes "<>" with length 2 and is refused.
    std::size_t n = aId.Len();
    if (n < 3 || n > 250 || aId.IsTruncated())
        return false;
    const char* p = aId.GetBuffer();
    // Runs from 1 to n - 2, so the outer brackets are exempt from the test that refuses an inner
    // ">". rWrapped is assigned only after every check, so a failure leaves it alone.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (!isPrintable(p[i]) || p[i] == '>')
            return false;
    rWrapped = aId;
    return true;
}

bool isValidGroupName(const String& rName)
{
    if (rName.IsEmpty())
        return false;
    const char* p = rName.GetBuffer();
    for (std::size_t i = 0; i < rName.Len(); ++i)
        if (!isPrintable(p[i]) || p[i] == ',')
            return false;
    return true;
}

bool isValidGroupPattern(const String& rGroups)
{
    const char* p = rGroups.GetBuffer();
    // An empty pattern passes because the loop never runs, whereas isValidGroupName refuses an
    // empty name.
    for (std::size_t i = 0; i < rGroups.Len(); ++i)
        if (p[i] == ' ' || p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return false;
    return true;
}

String formatDate(const DateTime& rLocal)
{
    // The offset is in minutes and is subtracted to get from local time to UTC: at +120, 7200
    // seconds come off and 14:00 becomes 12:00 GMT.
    long nOffset = DateTime::GetUTCOffsetMinutes(rLocal, rLocal);
    DateTime aUTC = DateTime::FromSecUTC1970(rLocal.GetSecFromUTC1970() - nOffset * 60L);
    char aBuf[32];
    std::snprintf(aBuf, sizeof aBuf, "%02u%02u%02u %02u%02u%02u GMT",
                  unsigned(aUTC.GetYear() % 100), unsigned(aUTC.GetMonth()),
                  unsigned(aUTC.GetDay()), aUTC.GetHour(), aUTC.GetMin(), aUTC.GetSec());
    return String(aBuf);
}

String formatRange(unsigned long nFirst, unsigned long nLast)
{
    String a = String::CreateFromNumber(nFirst);
    if (nFirst < nLast)
    {
        a += '-';
        a.AppendNumber(nLast);
    }
    return a;
}

bool parseGroupLine(const char* p, std::size_t n, INetCoreNNTPGroupListEntry& rEntry)
{
    // Expects name, last, first and an optional flag, with the higher article number ahead of the
    // lower. rEntry is written only once the line has passed, so a malformed line changes nothing
    // in it.
    Cursor c(p, contentLength(p, n));
    std::string_view aName = c.word();
    if (aName.empty())
        return false;
    c.skipBlanks();
    std::uint32_t nLast = 0, nFirst = 0;
    if (!c.number(nLast) || c.skipBlanks() == 0 || !c.number(nFirst))
        return false;
    // Stops a number with trailing junk, such as "12x", from being accepted as 12.
    if (!c.atEnd() && !sys::isBlank(c.peek()))
        return false;
    c.skipBlanks();
    // Stays 0 for any other letter and for a line that ends after the numbers.
    std::uint32_t nFlags = 0;
    int ch = c.peek();
    if (ch == 'm' || ch == 'M')
        nFlags = 3;
    else if (ch == 'y' || ch == 'Y')
        nFlags = 1;
    rEntry.m_aName = String::FromBytes(aName.data(), aName.size());
    rEntry.m_nLast = nLast;
    rEntry.m_nFirst = nFirst;
    // Both ends count, so last 10 and first 5 give 6. An empty group, reported with last below
    // first, gives 0 instead of a wrapped unsigned difference.
    rEntry.m_nCount = nLast >= nFirst ? nLast - nFirst + 1 : 0;
    if (nLast >= nFirst && rEntry.m_nCount == 0)
        rEntry.m_nCount = 0xFFFFFFFFu; // 0..4294967295: saturate
    rEntry.m_nFlags = nFlags;
    return true;
}

bool parseOverviewLine(const char* p, std::size_t n, INetCoreNNTPOverviewEntry& rEntry)
{
    Cursor c(p, contentLength(p, n));
    c.skipBlanks();
    std::uint32_t nNumber = 0;
    if (!c.number(nNumber))
        return false;
    // The number must be followed by a tab or the line end. "12\tHello\tBob" gives number 12 and
    // the fields "Hello\tBob", with the inner tabs left for the consumer to split.
    if (!c.atEnd() && !c.expect('\t'))
        return false;
    rEntry.m_nNumber = nNumber;
    std::string_view aFields = c.rest();
    rEntry.m_aFields = String::FromBytes(aFields.data(), aFields.size());
    return true;
}

} // namespace inet::nntp

using namespace inet::nntp;

// ---------------------------------------------------------------- replies

INetCoreNNTPReplyStream::INetCoreNNTPReplyStream(bool bMulti) : m_bMulti(bMulti), m_nCode(0) {}

INetCoreNNTPReplyStream::~INetCoreNNTPReplyStream() = default;

void INetCoreNNTPReplyStream::SetOutputStream(INetCoreNNTPOutputStream* p)
{
    SetDataStream(p);
}

void INetCoreNNTPReplyStream::Reset()
{
    // ParseStatus leaves code and text untouched when it fails, so without this clearing the
    // previous reply's values would still be readable after a bad line.
    ResetReply();
    m_nCode = 0;
    m_aText.Clear();
}

int INetCoreNNTPReplyStream::ParseStatus(std::string_view l, void*)
{
    // The size test comes first because the digits are read by index. "2000" is refused since its
    // fourth character is not a blank.
    if (l.size() < 3 || !inet::sys::isDigit(l[0]) || !inet::sys::isDigit(l[1]) ||
        !inet::sys::isDigit(l[2]) || (l.size() > 3 && l[3] != ' '))
        return INETCORESTREAM_STATUS_ERROR;
    // "211 5 1 5 x" gives 2 * 100 + 1 * 10 + 1 = 211 and the text " 5 1 5 x".
    m_nCode = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
    m_aText = inet::String::FromBytes(l.data() + 3, l.size() - 3);
    // LOADPENDING keeps the reply going into its data lines; an error reply to a multi-line
    // command has none and is complete here.
    return (m_bMulti && m_nCode / 100 == 2) ? INETCORESTREAM_STATUS_LOADPENDING
                                            : INETCORESTREAM_STATUS_LOADED;
}

int INetCoreNNTPReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    return PutReply(pData, nLen, pCtx, false);
}

int INetCoreNNTPSimpleReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCoreNNTPReplyStream::PutData(pData, nLen, pCtx);
    // GetRest() below nLen means this call consumed bytes, so the flag is changed only by the call
    // that took in reply data. Codes other than 200 and 201 leave the flag as it was.
    if (r == INETCORESTREAM_STATUS_LOADED && m_bModeReader && pCtx && GetRest() < nLen)
    {
        LineStatus* s = lineStatus(pCtx);
        if (GetReplyCode() == 200)
            s->m_nProtocolFlags |= PostingFlag;
        else if (GetReplyCode() == 201)
            s->m_nProtocolFlags &= ~PostingFlag;
    }
    return r;
}

int INetCoreNNTPConnectReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCoreNNTPReplyStream::PutData(pData, nLen, pCtx);
    // Leaves the connection state alone until a status line has been parsed and this call has
    // consumed something.
    if (r != INETCORESTREAM_STATUS_LOADED || !pCtx || GetReplyCode() == 0 || GetRest() == nLen)
        return r;
    LineStatus* s = lineStatus(pCtx);
    int c = GetReplyCode();
    // Any other code, such as a refusal or the answer to QUIT, marks the connection closed and
    // also clears the posting flag below.
    s->m_bOpen = c == 200 || c == 201;
    if (c == 200)
        s->m_nProtocolFlags |= PostingFlag;
    else
        s->m_nProtocolFlags &= ~PostingFlag;
    return r;
}

// ---------------------------------------------------------------- data

int INetCoreNNTPGroupListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    INetCoreNNTPGroupListEntry aEntry;
    // A malformed line is skipped and the listing goes on. The list receives a pointer to a heap
    // entry that this stream does not delete.
    if (parseGroupLine(pLine, nLen, aEntry))
        m_rList.Insert(new INetCoreNNTPGroupListEntry(std::move(aEntry)), inet::CONTAINER_APPEND);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCoreNNTPMsgListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    const char* pEnd = pLine + nLen;
    // Searches are bounded by length, as the line is not assumed to be null-terminated. Text
    // outside the brackets is ignored, and a line without a complete "<...>" adds nothing.
    const char* pOpen = static_cast<const char*>(std::memchr(pLine, '<', nLen));
    if (!pOpen)
        return INETCORESTREAM_STATUS_LOADPENDING;
    const char* pClose =
        static_cast<const char*>(std::memchr(pOpen, '>', std::size_t(pEnd - pOpen)));
    if (pClose)
        m_rList.Insert(
            new inet::String(inet::String::FromBytes(pOpen, std::size_t(pClose - pOpen) + 1)),
            inet::CONTAINER_APPEND);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCoreNNTPOverFmtOutputStream::PutLine(const char* pLine, unsigned long nLen, void* pCtx)
{
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    // Relies on the line ending in CR LF, since the last two bytes are dropped unseen; a shorter
    // line becomes an empty string.
    std::size_t n = nLen >= 2 ? nLen - 2 : 0;
    m_rList.Insert(new inet::String(inet::String::FromBytes(pLine, n)), inet::CONTAINER_APPEND);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCoreNNTPOverListOutputStream::PutLine(const char* pLine, unsigned long nLen, void* pCtx)
{
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    INetCoreNNTPOverviewEntry aEntry;
    // The entry travels through the callback's String pointer, so a receiver of -7 must cast it
    // back. It lives on this stack frame and must be copied if needed after the callback returns.
    // After Forget() lines are still accepted but neither parsed nor reported.
    if (m_pCallback && parseOverviewLine(pLine, nLen, aEntry))
        m_pCallback(m_pConnection, -7, reinterpret_cast<inet::String*>(&aEntry), m_pData);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCoreNNTPMsgDataOutputStream::PutLine(const char* pLine, unsigned long nLen, void* pCtx)
{
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    // The message stream's result is returned unchanged, so a failed write reaches the base class
    // as a refusal.
    return m_rMessage.Write(pLine, nLen, nullptr);
}

// ---------------------------------------------------------------- posting

INetCoreNNTPInputStream::INetCoreNNTPInputStream(unsigned long nBufferSize)
    : INetCoreIStream(nBufferSize < 8 ? 8 : nBufferSize),
      m_aStuffer(false) // an empty article is just the "." line
{
}

INetCoreNNTPInputStream::~INetCoreNNTPInputStream() = default;

int INetCoreNNTPInputStream::GetData(char* pData, unsigned long nSize, void* pCtx)
{
    // The stuffer pulls raw article bytes through the virtual GetLine, using m_pBuffer for the
    // source side and pData for the result, so subclasses supply plain text without doubling dots
    // themselves.
    return m_aStuffer.read(m_pBuffer, m_nBufSiz, pData, nSize,
                           [&](char* pBuf, std::size_t nBuf)
                           { return GetLine(pBuf, static_cast<unsigned long>(nBuf), pCtx); });
}

int INetCoreNNTPMsgDataInputStream::GetLine(char* pData, unsigned long nSize, void* pCtx)
{
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    return m_rMessage.Read(pData, nSize, nullptr);
}
