/*
 * Parses what a POP3 server sends: status lines, list and unique-id entries, and the lines of a
 * mail. A reply stream takes raw bytes through PutData, and ParseStatus interprets the first line;
 * the lines of a longer reply go to the output streams, one PutLine call each. The connect and
 * login streams also record the outcome in the LineStatus that arrives as the untyped context
 * pointer. That pointer must therefore be a LineStatus or null.
 */
#include "pop3/pop3stream.hxx"

#include "platform/cursor.hxx"
#include "tcp/linebase.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/charclass.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <utility>

using inet::line::LineStatus;
using inet::line::lineStatus;

namespace inet::pop3
{

namespace
{
// Must stay the same bit that INetCorePOP3ConnectionContext::isLoggedIn tests.
constexpr unsigned LoggedInFlag = 1;
} // namespace

namespace
{
// Moves to the first digit (the message number may follow a status word).
void skipToDigit(Cursor& c)
{
    while (!c.atEnd() && !sys::isDigit(c.peek()))
        c.skip(1);
}
} // namespace

// Serves both the lines of a list and the status text of a single entry: in "OK 2 320" the word is
// skipped, giving number 2 and size 320. The number may already be set when false is returned, so
// callers parse into locals.
bool parseListEntry(const char* p, std::size_t n, std::uint32_t& rNumber, std::uint64_t& rSize)
{
    Cursor c(p, n);
    skipToDigit(c);
    if (!c.number(rNumber))
        return false;
    // Number and size are separated by blanks only.
    if (c.skipBlanks() == 0)
        return false;
    // The size must end at a blank or at the end of the text: "2 320 x" is accepted, "2 320x" is
    // not.
    return c.number(rSize) && (c.atEnd() || sys::isBlankOrEol(c.peek()));
}

bool parseUidEntry(const char* p, std::size_t n, std::uint32_t& rNumber, String& rUid)
{
    Cursor c(p, n);
    skipToDigit(c);
    if (!c.number(rNumber))
        return false;
    if (!c.expect(' ') && !c.expect('\t'))
        return false; // exactly one separator
    std::string_view aUid = c.token();
    if (aUid.empty())
        return false;
    // POP3 limits unique ids to the printable characters 0x21 to 0x7E.
    for (char ch : aUid)
        if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7E)
            return false;
    rUid = String::FromBytes(aUid.data(), aUid.size());
    return true;
}

bool buildCommand(const char* pVerb, const String* pArg, String& rLine)
{
    return line::buildCommand(pVerb, pArg, MaxCommandLine, rLine);
}

} // namespace inet::pop3

using namespace inet::pop3;

// ---------------------------------------------------------------- replies

INetCorePOP3ReplyStream::INetCorePOP3ReplyStream() : m_nStatus(0) {}

INetCorePOP3ReplyStream::~INetCorePOP3ReplyStream() = default;

void INetCorePOP3ReplyStream::SetOutputStream(INetCorePOP3OutputStream* p)
{
    SetDataStream(p);
}

int INetCorePOP3ReplyStream::ParseStatus(std::string_view aLine, void*)
{
    // Only the sign decides; the word after it is not checked.
    if (aLine.empty() || (aLine[0] != '+' && aLine[0] != '-'))
        return INETCORESTREAM_STATUS_ERROR;
    m_nStatus = aLine[0] == '+' ? 1 : 0;
    m_aText = inet::String::FromBytes(aLine.data() + 1, aLine.size() - 1);
    // A positive status may be followed by data, so the reply stays pending. A negative one is
    // complete at once, even for a command that would otherwise return many lines.
    return m_nStatus ? INETCORESTREAM_STATUS_LOADPENDING : INETCORESTREAM_STATUS_LOADED;
}

int INetCorePOP3ReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    return PutReply(pData, nLen, pCtx, false);
}

int INetCorePOP3SimpleReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    // True marks a reply that consists of the status line alone.
    return PutReply(pData, nLen, pCtx, true);
}

int INetCorePOP3ConnectReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    // After a greeting the connection is open only if the status was positive. After QUIT it
    // counts as closed with either status.
    if (r == INETCORESTREAM_STATUS_LOADED && pCtx)
        lineStatus(pCtx)->m_bOpen = !m_bQuit && GetStatus() == 1;
    return r;
}

int INetCorePOP3LoginReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    if (r == INETCORESTREAM_STATUS_LOADED && pCtx)
    {
        LineStatus* s = lineStatus(pCtx);
        if (GetStatus() == 1)
            s->m_nProtocolFlags |= LoggedInFlag;
        else
            s->m_nProtocolFlags &= ~LoggedInFlag;
    }
    return r;
}

int INetCorePOP3EntryReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    // Has to be read before PutData changes it: the entry is parsed only in the call that
    // completes the status line.
    bool bWasComplete = StatusSeen();
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    if (r == INETCORESTREAM_STATUS_LOADED && !bWasComplete && GetStatus() == 1)
    {
        std::uint32_t nNumber = 0;
        std::uint64_t nSize = 0;
        const inet::String& rText = GetStatusText();
        // The caller's entry changes only when both values were parsed. Otherwise the malformed
        // mark makes onReceive report a negative result.
        if (parseListEntry(rText.GetBuffer(), rText.Len(), nNumber, nSize))
        {
            m_rEntry.m_nNumber = nNumber;
            m_rEntry.m_nSize = nSize;
        }
        else
            m_bMalformed = true;
    }
    return r;
}

// ---------------------------------------------------------------- data

int INetCorePOP3ListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    std::uint32_t nNumber = 0;
    std::uint64_t nSize = 0;
    // A line that does not parse is skipped without ending the transfer, so the list can hold
    // fewer entries than the server sent.
    if (parseListEntry(pLine, nLen, nNumber, nSize))
    {
        auto* pEntry = new INetCorePOP3MailListEntry;
        pEntry->m_nNumber = nNumber;
        pEntry->m_nSize = nSize;
        m_rList.Insert(pEntry, inet::CONTAINER_APPEND);
    }
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCorePOP3UIDListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    std::uint32_t nNumber = 0;
    inet::String aUid;
    if (!parseUidEntry(pLine, nLen, nNumber, aUid))
        return INETCORESTREAM_STATUS_LOADPENDING;
    // m_bNumbered fixes the item type for the whole list: entries with number and id, or plain
    // strings.
    if (m_bNumbered)
    {
        auto* pEntry = new INetCorePOP3UniqueIdEntry;
        pEntry->m_nNumber = nNumber;
        pEntry->m_aUid = std::move(aUid);
        m_rList.Insert(pEntry, inet::CONTAINER_APPEND);
    }
    else
        m_rList.Insert(new inet::String(std::move(aUid)), inet::CONTAINER_APPEND);
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int INetCorePOP3MailOutputStream::PutLine(const char* pLine, unsigned long nLen, void* pCtx)
{
    // Once the connection is destroyed the message stream may be gone as well, so it must not be
    // touched; the error ends the transfer.
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    return m_rMessage.Write(pLine, nLen, nullptr);
}
