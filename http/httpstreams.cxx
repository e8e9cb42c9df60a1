/*
 * Produces the bytes of a request and takes in those of its response. GetData() sends the prepared
 * first lines, then the message's fields and body; PutData() reads the status line itself and
 * passes the rest to the message stream through putBody(), which publishes the lengths in the
 * context. Both return an error for a context that is null or finished. The helpers in namespace
 * http build the target, host and request line that create() puts together.
 */
#include "http/httpstreams.hxx"

#include <inet/platform/charclass.hxx>

#include <cstring>

namespace inet
{

namespace
{
INetHTTPRequestContext* liveContext(void* pCtx)
{
    auto* c = static_cast<INetHTTPRequestContext*>(pCtx);
    if (!c || c->getState() == INetHTTPRequestContext::STATE_FINISHED)
        return nullptr;
    return c;
}

// Appends s with every byte that may not appear in a request target as is
// (CTLs, blanks, DEL and above) %-encoded.
void appendEncoded(std::string& rOut, const String& s)
{
    static const char aHex[] = "0123456789ABCDEF";
    for (StrLen i = 0; i < s.Len(); ++i)
    {
        // Through unsigned char, bytes from 0x80 up give indices within aHex: 0xE9 becomes %E9. A
        // '%' passes unchanged, so text that is already encoded is not encoded twice.
        unsigned char c = static_cast<unsigned char>(s.GetBuffer()[i]);
        if (c <= 0x20 || c >= 0x7F)
        {
            rOut += '%';
            rOut += aHex[c >> 4];
            rOut += aHex[c & 15];
        }
        else
            rOut += static_cast<char>(c);
    }
}

// A host name or [v6] literal that can go into a request as it is.
bool sendableHost(const String& rHost)
{
    if (rHost.IsEmpty())
        return false;
    for (StrLen i = 0; i < rHost.Len(); ++i)
    {
        char c = rHost.GetBuffer()[i];
        if (!sys::isPrint(c) || c == ' ' || c == '/' || c == '?' || c == '#' || c == '@')
            return false;
    }
    return true;
}

// Compares at most five characters, so a shorter start such as "HT" still counts as a match and
// PutData() goes on collecting, while "HX" is rejected at its second byte.
bool startsWithHttp(const std::string& s, std::size_t n)
{
    static const char aPrefix[] = "http/";
    for (std::size_t i = 0; i < n && i < 5; ++i)
        if (sys::toLower(s[i]) != aPrefix[i])
            return false;
    return true;
}
} // namespace

namespace http
{

// Direct requests get path and query only, such as /x?q=1; a proxy also needs scheme and host in
// front, to know where to go. An empty path becomes "/". On false rTarget is empty.
bool requestTarget(const INetURLObject& rURL, bool bProxy, std::string& rTarget)
{
    rTarget.clear();
    if (!sendableHost(rURL.GetHost()))
        return false;
    if (bProxy)
    {
        rTarget = rURL.GetScheme().GetBuffer();
        rTarget += "://";
        // Only an FTP proxy needs the login; it is the URL's to give.
        if (rURL.GetProtocol() == INetProtocol::Ftp && !rURL.GetUser().IsEmpty())
        {
            appendEncoded(rTarget, rURL.GetUser());
            if (!rURL.GetPass().IsEmpty())
            {
                rTarget += ':';
                appendEncoded(rTarget, rURL.GetPass());
            }
            rTarget += '@';
        }
        rTarget += hostField(rURL);
    }
    if (rURL.GetPath().IsEmpty())
        rTarget += '/';
    else
        appendEncoded(rTarget, rURL.GetPath());
    if (!rURL.GetQuery().IsEmpty())
    {
        rTarget += '?';
        appendEncoded(rTarget, rURL.GetQuery());
    }
    return true;
}

// Writes a port only if the URL names one. The proxy target and the added Host line both use this,
// so they agree.
std::string hostField(const INetURLObject& rURL)
{
    std::string s = rURL.GetHost().GetBuffer();
    if (rURL.HasPort())
        s += ":" + std::to_string(rURL.GetPort());
    return s;
}

// aMethods is indexed by the enum, so its order must follow Method. A value out of range gives an
// empty string, which create() takes as failure.
std::string requestLine(INetHTTPRequestContext::Method eMethod, const std::string& rTarget)
{
    static const char* const aMethods[] = {"GET ", "HEAD ", "POST ", "PUT ", "DELETE "};
    if (eMethod < 0 || eMethod > INetHTTPRequestContext::METHOD_DELETE)
        return std::string();
    return aMethods[eMethod] + rTarget + " HTTP/1.0\r\n";
}

} // namespace http

INetHTTPInputStream::INetHTTPInputStream(INetHTTPMessage& rMessage, const std::string& rHead,
                                         bool bBody)
    : m_aMessage(rMessage), m_aLine(rHead), m_nLinePos(0)
{
    m_aMessage.beginGenerate(bBody);
}

int INetHTTPInputStream::GetData(char* pData, unsigned long nSize, void* pCtx)
{
    if (!liveContext(pCtx))
        return INETCORESTREAM_STATUS_ERROR;
    unsigned long nDone = 0;
    if (m_nLinePos < m_aLine.size())
    {
        std::size_t n = m_aLine.size() - m_nLinePos;
        if (n > nSize)
            n = nSize;
        std::memcpy(pData, m_aLine.data() + m_nLinePos, n);
        m_nLinePos += n;
        nDone = static_cast<unsigned long>(n);
    }
    // Read() stops at the end of the fields, so the loop is needed to fill the buffer across
    // header and body.
    while (nDone < nSize)
    {
        int n = m_aMessage.Read(pData + nDone, nSize - nDone);
        // Bytes already copied are handed over first; an error is returned only when this call has
        // none.
        if (n < 0)
            return nDone > 0 ? static_cast<int>(nDone) : INETCORESTREAM_STATUS_ERROR;
        if (n == 0)
            break;
        nDone += static_cast<unsigned long>(n);
    }
    return static_cast<int>(nDone);
}

INetHTTPOutputStream::INetHTTPOutputStream(INetHTTPMessage& rMessage, bool bHead)
    : m_rMessage(rMessage), m_aMessage(rMessage), m_eFirst(First::Collecting), m_bHead(bHead)
{
    // The fields of an earlier response would mix with this one's.
    m_rMessage.ClearHeaderFields();
}

int INetHTTPOutputStream::putLine(INetHTTPRequestContext& rContext)
{
    // "HTTP/x.y SP ddd [SP reason]"; exactly three digits, 100-599.
    std::size_t nBlank = m_aLine.find(' ', 5);
    // In "HTTP/1.0 404" the blank is at 8, so 8 + 4 = 12 characters are the minimum; "HTTP/1.0 40"
    // has 11 and fails. The npos test must come first, as npos + 4 would wrap.
    if (nBlank == std::string::npos || nBlank + 4 > m_aLine.size() + 0)
        return INETCORESTREAM_STATUS_ERROR;
    const char* p = m_aLine.c_str() + nBlank + 1;
    if (!sys::isDigit(p[0]) || !sys::isDigit(p[1]) || !sys::isDigit(p[2]) ||
        (p[3] != '\0' && p[3] != ' '))
        return INETCORESTREAM_STATUS_ERROR;
    int nCode = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
    if (nCode < 100 || nCode > 599)
        return INETCORESTREAM_STATUS_ERROR;
    std::string aReason = p[3] == ' ' ? std::string(p + 4) : std::string();
    {
        OGuard aGuard(rContext);
        rContext.m_nStatusCode = nCode;
        rContext.m_aReason = aReason;
        rContext.m_bReason = true;
    }
    // These have no body, whatever their header says.
    m_aMessage.expectNoBody(m_bHead || nCode == 204 || nCode == 304);
    m_aLine.clear();
    return INETCORESTREAM_STATUS_LOADPENDING;
}

// Copies the expected length to the context once, when the fields are complete, and the stored
// body size with each chunk from then on.
int INetHTTPOutputStream::putBody(const char* pData, unsigned long nLen,
                                  INetHTTPRequestContext& rContext)
{
    int r = m_aMessage.Write(pData, nLen);
    if (r == INETCORESTREAM_STATUS_ERROR)
        return r;
    if (m_aMessage.isHeaderParsed())
    {
        OGuard aGuard(rContext);
        if (!rContext.m_bResponseHeaderParsed)
        {
            rContext.m_nExpectedLength = m_aMessage.expectedLength();
            rContext.m_bResponseHeaderParsed = true;
        }
        rContext.m_nResponseLength = m_aMessage.bodySize();
    }
    return r;
}

// Goes byte by byte until the first line is settled. m_eFirst and m_aLine carry the state between
// calls, so chunks may split that line anywhere.
int INetHTTPOutputStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    INetHTTPRequestContext* c = liveContext(pCtx);
    if (!c)
        return INETCORESTREAM_STATUS_ERROR;
    unsigned long i = 0;
    while (m_eFirst != First::Done && i < nLen)
    {
        char ch = pData[i];
        // The LF of a CR LF may arrive in the next call. A different byte is not consumed: the CR
        // alone ended the line.
        if (m_eFirst == First::AfterCR)
        {
            if (ch == '\n')
                ++i;
            m_eFirst = First::Done;
            break;
        }
        ++i;
        // The line was cut at MaxStatusLine and already parsed by putLine(); the rest of it is
        // dropped up to the LF.
        if (m_eFirst == First::Skipping)
        {
            if (ch == '\n')
                m_eFirst = First::Done;
            continue;
        }
        bool bEnd = ch == '\r' || ch == '\n';
        if (!bEnd)
            m_aLine += ch;
        // True at the first byte that departs from "http/", or when the line ends before those
        // five characters, as in "HT" and a line end.
        if (!startsWithHttp(m_aLine, m_aLine.size()) || (bEnd && m_aLine.size() < 5))
        {
            // No status line: every byte so far is body.
            if (bEnd)
                m_aLine += ch;
            {
                OGuard aGuard(*c);
                c->m_nStatusCode = 0;
            }
            m_rMessage.SetContentType("application/octet-stream");
            m_aMessage.setBodyMode();
            m_eFirst = First::Done;
            // The bytes held back while matching belong to the body and must be stored before the
            // rest of this chunk.
            std::string aBody;
            aBody.swap(m_aLine);
            int r = putBody(aBody.data(), static_cast<unsigned long>(aBody.size()), *c);
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                return r;
            break;
        }
        if (bEnd || m_aLine.size() >= MaxStatusLine)
        {
            m_eFirst = bEnd ? (ch == '\r' ? First::AfterCR : First::Done) : First::Skipping;
            int r = putLine(*c);
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                return r;
        }
    }
    // When the chunk ends together with the status line, the header is still to come.
    if (m_eFirst != First::Done || i >= nLen)
        return INETCORESTREAM_STATUS_LOADPENDING;
    return putBody(pData + i, nLen - i, *c);
}

} // namespace inet
