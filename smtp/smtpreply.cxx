#include "smtp/smtpreply.hxx"

#include "tcp/linestatus.hxx"

#include <inet/platform/charclass.hxx>
#include <inet/platform/system.hxx>

#include <cstdlib>
#include <cstring>

namespace
{
constexpr std::uint32_t MinLineBuffer = 512;

} // namespace

INetCoreSMTPReplyStream::INetCoreSMTPReplyStream(unsigned long nLineBufferSize)
    : m_pLineBuffer(nullptr), m_nLineBufferSize(static_cast<std::uint32_t>(
                                  nLineBufferSize < MinLineBuffer
                                      ? MinLineBuffer
                                      : (nLineBufferSize > 0x10000 ? 0x10000 : nLineBufferSize))),
      m_nLineLength(0), m_nLineState(0), m_bFirstLine(true), m_bOverlong(false), m_nReplyCode(0),
      m_pText(nullptr), m_nTextLen(0), m_nTextCap(0)
{
    m_pLineBuffer = static_cast<char*>(inet::sys::allocate(m_nLineBufferSize + 1));
}

INetCoreSMTPReplyStream::~INetCoreSMTPReplyStream()
{
    inet::sys::free(m_pLineBuffer);
    inet::sys::free(m_pText);
}

void INetCoreSMTPReplyStream::AppendText(const char* pText, std::uint32_t nLen)
{
    // Whole pieces only: once the cap is reached later lines are dropped.
    if (nLen > MaxReplyText - m_nTextLen)
        return;
    std::uint32_t nNeed = m_nTextLen + nLen + 1;
    if (nNeed > m_nTextCap)
    {
        std::uint32_t nCap = m_nTextCap ? m_nTextCap : 128;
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
    if (!m_pLineBuffer)
        return;
    const char* pText = m_pLineBuffer;
    std::uint32_t nLen = m_nLineLength;
    if (nLen > 0 && inet::sys::isDigit(pText[0]))
    {
        // The text after the code and its separator.
        if (nLen > 4)
        {
            pText += 4;
            nLen -= 4;
        }
        else
            nLen = 0;
    }
    if (nLen + 1 > MaxReplyText - m_nTextLen)
        return;
    AppendText(pText, nLen);
    AppendText("\n", 1);
}

int INetCoreSMTPReplyStream::ParseLine(void*)
{
    const char* p = m_pLineBuffer;
    const std::uint32_t n = m_nLineLength;
    int nCode = 0;
    char cSep = 0; // none
    if (m_bFirstLine)
    {
        // Exactly three digits, then SP, "-" or the end of the line.
        bool bOk = n >= 3 && inet::sys::isDigit(p[0]) && inet::sys::isDigit(p[1]) &&
                   inet::sys::isDigit(p[2]) && (n == 3 || p[3] == ' ' || p[3] == '-');
        if (!bOk)
            return -1;
        nCode = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        cSep = n > 3 ? p[3] : 0;
        m_nReplyCode = nCode;
        m_bFirstLine = false;
    }
    else if (n > 0 && inet::sys::isDigit(p[0]))
        cSep = n > 3 ? p[3] : 0;

    m_nLineLength = 0;
    m_nLineState = 0;
    if (cSep == '-')
        return -2;
    m_bFirstLine = true;
    return -4;
}

int INetCoreSMTPReplyStream::EndLine(void* pContext)
{
    m_pLineBuffer[m_nLineLength] = '\0';
    m_bOverlong = false;
    AddReplyTextLine();
    return ParseLine(pContext);
}

int INetCoreSMTPReplyStream::Write(const char* pData, unsigned long nLen, void* pContext,
                                   unsigned long* pConsumed)
{
    if (pConsumed)
        *pConsumed = 0;
    if (!m_pLineBuffer)
        return -1;
    for (unsigned long i = 0; i < nLen; ++i)
    {
        const char c = pData[i];
        bool bEnd = false;
        if (m_nLineState == 2)
            bEnd = true; // the byte after a CR ends the line and is not kept
        else if (c == '\r')
            m_nLineState = 2;
        else if (c == '\n')
            bEnd = true;
        else if (m_nLineLength < m_nLineBufferSize)
            m_pLineBuffer[m_nLineLength++] = c;
        else
            m_bOverlong = true; // kept its start; the rest is dropped
        if (!bEnd)
            continue;
        int nRet = EndLine(pContext);
        if (nRet == -1)
        {
            if (pConsumed)
                *pConsumed = i + 1;
            return -1;
        }
        if (nRet == -4)
        {
            // Bytes behind a complete reply belong to nothing we asked for;
            // the caller decides (the connection treats them as an error).
            if (pConsumed)
                *pConsumed = i + 1;
            return -4;
        }
    }
    if (pConsumed)
        *pConsumed = nLen;
    return -2;
}

int INetCoreSMTPConnectReplyStream::ParseLine(void* pContext)
{
    int nRet = INetCoreSMTPReplyStream::ParseLine(pContext);
    if (nRet == -4)
    {
        if (inet::line::LineStatus* pStatus = inet::line::lineStatus(pContext))
            pStatus->m_bOpen = GetReplyCode() == 220 || GetReplyCode() == 250;
    }
    return nRet;
}
