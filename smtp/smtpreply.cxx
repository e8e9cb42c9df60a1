/*
 * Turns received SMTP bytes into reply codes and text. Write feeds m_aLine and, for each finished
 * line, calls AddReplyTextLine and then ParseLine, both virtual. The order matters:
 * AddReplyTextLine reads m_bFirstLine to mark where a reply's text begins, before ParseLine
 * changes it. The connect variant runs the base parser first, then updates the line status.
 */
#include "smtp/smtpreply.hxx"

#include "tcp/linestatus.hxx"

#include <inet/platform/charclass.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace
{
constexpr unsigned long MinLineBuffer = 512;
constexpr unsigned long MaxLineBuffer = 0x10000;

inet::line::ReplyLine::Policy linePolicy(unsigned long nSize)
{
    // Clamps the size: 100 becomes 512, and 0x20000 becomes 0x10000.
    return {nSize < MinLineBuffer ? MinLineBuffer : (nSize > MaxLineBuffer ? MaxLineBuffer : nSize),
            inet::line::ReplyLine::Overlong::KeepStart, inet::line::ReplyLine::Break::AnyAfterCR};
}
} // namespace

INetCoreSMTPReplyStream::INetCoreSMTPReplyStream(unsigned long nLineBufferSize)
    : m_aLine(linePolicy(nLineBufferSize)), m_bFirstLine(true), m_nReplyCode(0), m_nRest(0),
      m_pText(nullptr), m_nTextLen(0), m_nTextCap(0), m_nLastStart(0)
{
}

INetCoreSMTPReplyStream::~INetCoreSMTPReplyStream()
{
    inet::sys::free(m_pText);
}

void INetCoreSMTPReplyStream::AppendText(const char* pText, std::uint32_t nLen)
{
    // Whole pieces only: once the cap is reached later lines are dropped.
    if (nLen > MaxReplyText - m_nTextLen)
        return;
    // One byte more than the text, for the closing NUL that m_nTextLen does not count.
    std::uint32_t nNeed = m_nTextLen + nLen + 1;
    if (nNeed > m_nTextCap)
    {
        std::uint32_t nCap = m_nTextCap ? m_nTextCap : 128;
        // Doubling from 128, a need of 300 gives 512. The cap on the text keeps this at 0x10000 or
        // below, so it cannot overflow.
        while (nCap < nNeed)
            nCap *= 2;
        char* pNew = static_cast<char*>(inet::sys::reallocate(m_pText, nCap));
        if (!pNew)
            return;
        m_pText = pNew;
        m_nTextCap = nCap;
    }
    std::memcpy(m_pText + m_nTextLen, pText, nLen);
    m_nTextLen += nLen;
    m_pText[m_nTextLen] = '\0';
}

void INetCoreSMTPReplyStream::AddReplyTextLine()
{
    if (m_bFirstLine)
        m_nLastStart = m_nTextLen; // a new reply starts

    std::string_view l = m_aLine.line();
    const char* pText = l.data();
    std::uint32_t nLen = static_cast<std::uint32_t>(l.size());
    if (nLen > 0 && inet::sys::isDigit(pText[0]))
    {
        // The text after the code and its separator.
        if (nLen > 4)
        {
            // "250-first" leaves "first"; a bare "250" adds only the newline.
            pText += 4;
            nLen -= 4;
        }
        else
            nLen = 0;
    }
    // Counts the newline too, so a line that fits only without its "\n" is dropped whole.
    if (nLen + 1 > MaxReplyText - m_nTextLen)
        return;
    AppendText(pText, nLen);
    AppendText("\n", 1);
}

int INetCoreSMTPReplyStream::ParseLine(void*)
{
    std::string_view l = m_aLine.line();
    char cSep = 0; // none
    if (m_bFirstLine)
    {
        // Exactly three digits, then SP, "-" or the end of the line.
        bool bOk = l.size() >= 3 && inet::sys::isDigit(l[0]) && inet::sys::isDigit(l[1]) &&
                   inet::sys::isDigit(l[2]) && (l.size() == 3 || l[3] == ' ' || l[3] == '-');
        // m_bFirstLine stays true, so the next line is again tried as the start of a reply.
        if (!bOk)
            return -1;
        m_nReplyCode = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
        cSep = l.size() > 3 ? l[3] : 0;
        m_bFirstLine = false;
    }
    else if (!l.empty() && inet::sys::isDigit(l[0]))
        cSep = l.size() > 3 ? l[3] : 0;

    // Only "-" continues a reply. A later line without a leading digit leaves cSep at 0 and so
    // ends it.
    if (cSep == '-')
        return -2;
    m_bFirstLine = true;
    return -4;
}

int INetCoreSMTPReplyStream::Write(const char* pData, unsigned long nLen, void* pContext,
                                   unsigned long* pConsumed)
{
    m_nRest = 0;
    unsigned long nDone = 0;
    int nRet = -2;
    while (nDone < nLen)
    {
        std::size_t nUsed = 0;
        if (m_aLine.feed(pData + nDone, nLen - nDone, nUsed) != inet::line::ReplyLine::Result::Line)
        {
            // No line is complete yet, so everything counts as consumed and nRet is still -2.
            nDone = nLen;
            break;
        }
        nDone += static_cast<unsigned long>(nUsed);
        AddReplyTextLine();
        nRet = ParseLine(pContext);
        // A complete reply ends the call: bytes behind it belong to nothing
        // we asked for, and the caller decides (the connection treats them
        // as an error).
        if (nRet == -1 || nRet == -4)
            break;
    }
    if (nRet == -4)
        m_nRest = nLen - nDone;
    if (pConsumed)
        *pConsumed = nDone;
    return nRet == -1 || nRet == -4 ? nRet : -2;
}

int INetCoreSMTPConnectReplyStream::ParseLine(void* pContext)
{
    int nRet = INetCoreSMTPReplyStream::ParseLine(pContext);
    // Intermediate lines such as "220-" leave the open flag alone.
    if (nRet == -4)
    {
        if (inet::line::LineStatus* pStatus = inet::line::lineStatus(pContext))
            pStatus->m_bOpen = GetReplyCode() == 220 || GetReplyCode() == 250;
    }
    return nRet;
}
