#include "pop3/pop3stream.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <cstring>

using inet::line::LineStatus;
using inet::line::lineStatus;

namespace inet::pop3
{

namespace
{
constexpr unsigned LoggedInFlag = 1;

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

bool parseNumber(const char*& rp, const char* pEnd, std::uint32_t& rValue)
{
    const char* p = rp;
    std::uint64_t n = 0;
    if (p >= pEnd || !isDigit(*p))
        return false;
    while (p < pEnd && isDigit(*p))
    {
        n = n * 10 + std::uint64_t(*p - '0');
        if (n > 0xFFFFFFFFull)
            return false;
        ++p;
    }
    rValue = std::uint32_t(n);
    rp = p;
    return true;
}

bool parseListEntry(const char* p, std::size_t n, std::uint32_t& rNumber, std::uint32_t& rSize)
{
    const char* pEnd = p + n;
    while (p < pEnd && !isDigit(*p))
        ++p;
    if (!parseNumber(p, pEnd, rNumber))
        return false;
    // Number and size are separated by blanks only.
    if (p >= pEnd || (*p != ' ' && *p != '\t'))
        return false;
    while (p < pEnd && (*p == ' ' || *p == '\t'))
        ++p;
    return parseNumber(p, pEnd, rSize) && (p == pEnd || isBlank(*p));
}

bool parseUidEntry(const char* p, std::size_t n, std::uint32_t& rNumber, String& rUid)
{
    const char* pEnd = p + n;
    while (p < pEnd && !isDigit(*p))
        ++p;
    if (!parseNumber(p, pEnd, rNumber))
        return false;
    if (p >= pEnd || (*p != ' ' && *p != '\t'))
        return false;
    ++p; // exactly one separator
    const char* pStart = p;
    while (p < pEnd && !isBlank(*p))
    {
        if (static_cast<unsigned char>(*p) < 0x21 || static_cast<unsigned char>(*p) > 0x7E)
            return false;
        ++p;
    }
    if (p == pStart)
        return false;
    rUid = String::FromBytes(pStart, std::size_t(p - pStart));
    return true;
}

bool buildCommand(const char* pVerb, const String* pArg, String& rLine)
{
    std::size_t nVerb = std::strlen(pVerb);
    std::size_t nArg = pArg ? pArg->Len() : 0;
    if (nVerb + (pArg ? 1 + nArg : 0) + 2 > MaxCommandLine)
        return false;
    if (pArg)
    {
        const char* p = pArg->GetBuffer();
        for (std::size_t i = 0; i < nArg; ++i)
            if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
                return false;
    }
    rLine = pVerb;
    if (pArg)
    {
        rLine += ' ';
        rLine += *pArg;
    }
    rLine += "\r\n";
    return true;
}

} // namespace inet::pop3

using namespace inet::pop3;

// ---------------------------------------------------------------- replies

INetCorePOP3ReplyStream::INetCorePOP3ReplyStream()
    : INetCoreOStream(0), m_nLineState(1), m_bStatusSeen(false), m_bComplete(false), m_nStatus(0),
      m_nRest(0), m_pOutput(nullptr)
{
}

INetCorePOP3ReplyStream::~INetCorePOP3ReplyStream() = default;

int INetCorePOP3ReplyStream::ParseStatus(void*)
{
    if (m_aLine.empty() || (m_aLine[0] != '+' && m_aLine[0] != '-'))
        return -1;
    m_nStatus = m_aLine[0] == '+' ? 1 : 0;
    m_aText = String::FromBytes(m_aLine.data() + 1, m_aLine.size() - 1);
    return m_nStatus ? -2 : -4;
}

int INetCorePOP3ReplyStream::PutReply(const char* pData, unsigned long nLen, void* pCtx,
                                      bool bSingle)
{
    m_nRest = 0;
    if (m_bComplete)
    {
        m_nRest = nLen;
        return -4;
    }
    unsigned long i = 0;
    if (!m_bStatusSeen)
    {
        bool bEnd = false;
        for (; i < nLen && !bEnd; ++i)
        {
            char c = pData[i];
            if (m_nLineState == 2 || c == '\n')
                bEnd = true; // the byte after a CR ends the line and is used
            else if (c == '\r')
                m_nLineState = 2;
            else
            {
                if (m_aLine.size() >= MaxStatusLine - 2)
                    return -1; // over-long status line: protocol error
                m_aLine.push_back(c);
            }
        }
        if (!bEnd)
            return -2;
        int r = ParseStatus(pCtx);
        m_aLine.clear();
        m_nLineState = 1;
        if (r == -1)
            return -1;
        m_bStatusSeen = true;
        if (r == -4 || bSingle)
        {
            m_bComplete = true;
            m_nRest = nLen - i;
            return -4;
        }
    }
    if (i >= nLen)
        return -2;
    if (!m_pOutput)
    {
        m_nRest = nLen - i;
        return -3;
    }
    int r = m_pOutput->Write(pData + i, nLen - i, pCtx);
    if (r == -4)
    {
        m_bComplete = true;
        m_nRest = m_pOutput->GetRest();
    }
    return r;
}

int INetCorePOP3ReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    return PutReply(pData, nLen, pCtx, false);
}

int INetCorePOP3SimpleReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    return PutReply(pData, nLen, pCtx, true);
}

int INetCorePOP3ConnectReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    if (r == -4 && pCtx)
        lineStatus(pCtx)->m_bOpen = !m_bQuit && GetStatus() == 1;
    return r;
}

int INetCorePOP3LoginReplyStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    if (r == -4 && pCtx)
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
    bool bWasComplete = StatusSeen();
    int r = INetCorePOP3SimpleReplyStream::PutData(pData, nLen, pCtx);
    if (r == -4 && !bWasComplete && GetStatus() == 1)
    {
        std::uint32_t nNumber = 0, nSize = 0;
        const String& rText = GetStatusText();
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

INetCorePOP3OutputStream::INetCorePOP3OutputStream(bool bPieces)
    : INetCoreOStream(0), m_bPieces(bPieces), m_bContinued(false), m_bFailed(false),
      m_bEnded(false), m_nRest(0)
{
}

INetCorePOP3OutputStream::~INetCorePOP3OutputStream() = default;

int INetCorePOP3OutputStream::HandOn(const char* p, std::size_t n, void* pCtx)
{
    if (m_bFailed)
        return -2;
    int r = PutLine(p, static_cast<unsigned long>(n), pCtx);
    if (r == -2 || r == -4)
        return -2; // a sink that saw its own end still waits for the "." line
    // Refused: read on to the terminator so nothing is left as a reply.
    m_bFailed = true;
    return -2;
}

int INetCorePOP3OutputStream::EndLine(void* pCtx)
{
    // m_aLine holds the line without its LF; a CR before it is the break.
    if (!m_aLine.empty() && m_aLine.back() == '\r')
        m_aLine.pop_back();
    bool bFirst = !m_bContinued;
    m_bContinued = false;
    if (bFirst && m_aLine.size() == 1 && m_aLine[0] == '.')
    {
        m_aLine.clear();
        m_bEnded = true;
        return -4;
    }
    std::size_t nSkip = (bFirst && !m_aLine.empty() && m_aLine[0] == '.') ? 1 : 0;
    m_aLine.append("\r\n", 2);
    int r = HandOn(m_aLine.data() + nSkip, m_aLine.size() - nSkip, pCtx);
    m_aLine.clear();
    return r;
}

int INetCorePOP3OutputStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    m_nRest = 0;
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return -1;
    if (m_bEnded)
    {
        m_nRest = nLen;
        return -4;
    }
    const char* p = pData;
    const char* pEnd = pData + nLen;
    while (p < pEnd)
    {
        const char* pLF = static_cast<const char*>(std::memchr(p, '\n', std::size_t(pEnd - p)));
        const char* pStop = pLF ? pLF : pEnd;
        std::size_t nSeg = std::size_t(pStop - p);
        if (pLF && m_aLine.empty() && !m_bContinued && nSeg >= 1 && pLF[-1] == '\r' &&
            nSeg < MaxLinePiece)
        {
            // A whole CR LF line inside this chunk: handed on in place.
            const char* pLine = p;
            p = pLF + 1;
            if (nSeg == 2 && pLine[0] == '.')
            {
                m_bEnded = true;
                m_nRest = static_cast<unsigned long>(pEnd - p);
                return -4;
            }
            std::size_t nSkip = pLine[0] == '.' ? 1 : 0;
            int r = HandOn(pLine + nSkip, std::size_t(p - pLine) - nSkip, pCtx);
            if (r != -2)
                return r;
            continue;
        }
        if (m_bPieces)
        {
            while (nSeg > 0)
            {
                std::size_t nRoom = MaxLinePiece - m_aLine.size();
                std::size_t nTake = nSeg < nRoom ? nSeg : nRoom;
                m_aLine.append(p, nTake);
                p += nTake;
                nSeg -= nTake;
                if (m_aLine.size() >= MaxLinePiece)
                {
                    // A full piece of a long line; a trailing CR stays, it
                    // may be the start of the line break.
                    bool bCR = m_aLine.back() == '\r';
                    std::size_t nHand = m_aLine.size() - (bCR ? 1 : 0);
                    std::size_t nSkip = (!m_bContinued && m_aLine[0] == '.') ? 1 : 0;
                    m_bContinued = true;
                    int r = HandOn(m_aLine.data() + nSkip, nHand - nSkip, pCtx);
                    m_aLine.erase(0, nHand);
                    if (r != -2)
                        return r;
                }
            }
        }
        else
        {
            // Records keep their first MaxLinePiece bytes.
            std::size_t nRoom = MaxLinePiece - m_aLine.size();
            m_aLine.append(p, nSeg < nRoom ? nSeg : nRoom);
            p = pStop;
        }
        if (!pLF)
            break;
        p = pLF + 1;
        int r = EndLine(pCtx);
        if (r == -4)
        {
            m_nRest = static_cast<unsigned long>(pEnd - p);
            return -4;
        }
        if (r != -2)
            return r;
    }
    return -2;
}

int INetCorePOP3ListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    std::uint32_t nNumber = 0, nSize = 0;
    if (parseListEntry(pLine, nLen, nNumber, nSize))
    {
        auto* pEntry = new INetCorePOP3MailListEntry;
        pEntry->m_nNumber = nNumber;
        pEntry->m_nSize = nSize;
        m_rList.Insert(pEntry, CONTAINER_APPEND);
    }
    return -2;
}

int INetCorePOP3UIDListOutputStream::PutLine(const char* pLine, unsigned long nLen, void*)
{
    std::uint32_t nNumber = 0;
    String aUid;
    if (parseUidEntry(pLine, nLen, nNumber, aUid))
        m_rList.Insert(new String(aUid), CONTAINER_APPEND);
    return -2;
}

int INetCorePOP3MailOutputStream::PutLine(const char* pLine, unsigned long nLen, void* pCtx)
{
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return -1;
    return m_rMessage.Write(pLine, nLen, nullptr);
}
