/*
 * Keeps HTTP header fields as an ordered list of name and value pairs, and converts a message to
 * and from bytes. For sending, beginGenerate() must run first; Read() then hands out the header
 * text and after it the document. For receiving, Write() takes chunks of whatever size, gathers
 * header lines, lets decideLength() set the body's limit at the empty line and passes the rest to
 * storeBody().
 */
#include <inet/http/httpmessage.hxx>

#include <inet/platform/charclass.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstring>

namespace inet
{

namespace
{
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (sys::toLower(a[i]) != sys::toLower(b[i]))
            return false;
    return true;
}

// An HTTP token: visible ASCII except the separators.
bool isToken(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!sys::isPrint(c) || c == ' ' || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    return true;
}

// beginGenerate() writes values unescaped, so a CR or LF in one would end its line early and start
// a new field.
bool isCleanValue(const std::string& s)
{
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && sys::isBlank(s[b]))
        ++b;
    while (e > b && sys::isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Strictly decimal, at most 64 bits.
bool parseLength(const std::string& s, std::uint64_t& rValue)
{
    if (s.empty())
        return false;
    std::uint64_t n = 0;
    for (char c : s)
    {
        if (!sys::isDigit(c))
            return false;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so n * 10 + d cannot wrap. With n at 1844674407370955161, d =
        // 5 still fits and gives UINT64_MAX, while d = 6 is refused.
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    rValue = n;
    return true;
}
} // namespace

INetHTTPMessage::INetHTTPMessage() : m_pDocument(nullptr) {}

INetHTTPMessage::~INetHTTPMessage() = default;

// Checks both strings before removing anything, so a refused call leaves the old fields in place.
// On success the new field replaces all of that name and stands at the end of the list.
bool INetHTTPMessage::SetHeaderField(const std::string& rName, const std::string& rValue)
{
    if (!isToken(rName) || !isCleanValue(rValue))
        return false;
    RemoveHeaderField(rName);
    m_aFields.emplace_back(rName, rValue);
    return true;
}

bool INetHTTPMessage::AppendHeaderField(const std::string& rName, const std::string& rValue)
{
    if (!isToken(rName) || !isCleanValue(rValue))
        return false;
    m_aFields.emplace_back(rName, rValue);
    return true;
}

bool INetHTTPMessage::RemoveHeaderField(const std::string& rName)
{
    bool bFound = false;
    // Runs from the back, since erase() moves later elements down; the indices still to visit stay
    // valid.
    for (std::size_t i = m_aFields.size(); i-- > 0;)
        if (sameName(m_aFields[i].first, rName))
        {
            m_aFields.erase(m_aFields.begin() + static_cast<std::ptrdiff_t>(i));
            bFound = true;
        }
    return bFound;
}

bool INetHTTPMessage::HasHeaderField(const std::string& rName) const
{
    for (const auto& f : m_aFields)
        if (sameName(f.first, rName))
            return true;
    return false;
}

// Gives the first match. An absent field and one with an empty value look alike here;
// HasHeaderField() tells them apart.
std::string INetHTTPMessage::GetHeaderField(const std::string& rName) const
{
    for (const auto& f : m_aFields)
        if (sameName(f.first, rName))
            return f.second;
    return std::string();
}

void INetHTTPMessage::SetContentLength(std::uint64_t n)
{
    SetHeaderField("Content-Length", std::to_string(n));
}

// Collects the values of all Content-Length fields and demands that they agree. "5" in one field
// and "5, 5" in another are Valid with 5; "5, 6" is Invalid, and so is "5,", as an empty list item
// does not parse. rLength is written only for Valid.
INetHTTPMessage::Length INetHTTPMessage::GetContentLength(std::uint64_t& rLength) const
{
    bool bSeen = false;
    std::uint64_t nFirst = 0;
    for (const auto& f : m_aFields)
    {
        if (!sameName(f.first, "Content-Length"))
            continue;
        std::string aValue = trim(f.second);
        // A blank value counts as no field at all, not as an error.
        if (aValue.empty())
            continue;
        // One field may carry a list ("5, 5"); every value must agree.
        std::size_t nStart = 0;
        for (;;)
        {
            std::size_t nComma = aValue.find(',', nStart);
            std::string aOne = trim(aValue.substr(nStart, nComma - nStart));
            std::uint64_t n = 0;
            if (!parseLength(aOne, n) || (bSeen && n != nFirst))
                return Length::Invalid;
            bSeen = true;
            nFirst = n;
            if (nComma == std::string::npos)
                break;
            nStart = nComma + 1;
        }
    }
    if (!bSeen)
        return Length::Missing;
    rLength = nFirst;
    return Length::Valid;
}

INetHTTPMessageStream::INetHTTPMessageStream(INetHTTPMessage& rMessage)
    : m_rMessage(rMessage), m_nHeadPos(0), m_bBody(false), m_nHeaderBytes(0),
      m_bHeaderParsed(false), m_bNoBody(false), m_nLimit(NoLimit), m_nBody(0), m_nRest(0)
{
}

INetHTTPMessageStream::~INetHTTPMessageStream() = default;

// Builds the whole header text up front, so field changes made after this call are not sent. The
// document is not rewound: Read() continues from its current position, the one documentSize() in
// httprequest.cxx measures from.
void INetHTTPMessageStream::beginGenerate(bool bBody)
{
    m_aHead.clear();
    for (std::size_t i = 0; i < m_rMessage.GetHeaderFieldCount(); ++i)
    {
        m_aHead += m_rMessage.GetHeaderName(i);
        m_aHead += ": ";
        m_aHead += m_rMessage.GetHeaderValue(i);
        m_aHead += "\r\n";
    }
    m_aHead += "\r\n";
    m_nHeadPos = 0;
    m_bBody = bBody && m_rMessage.GetDocument();
    m_nBody = 0;
}

// One call returns header bytes or document bytes, not both, so a short count is not the end. For
// a non-zero nSize, 0 is the end and -1 a failed document read.
int INetHTTPMessageStream::Read(char* pData, unsigned long nSize)
{
    if (nSize == 0)
        return 0;
    if (m_nHeadPos < m_aHead.size())
    {
        std::size_t n = m_aHead.size() - m_nHeadPos;
        if (n > nSize)
            n = nSize;
        std::memcpy(pData, m_aHead.data() + m_nHeadPos, n);
        m_nHeadPos += n;
        return static_cast<int>(n);
    }
    if (!m_bBody)
        return 0;
    DmStream* pDoc = m_rMessage.GetDocument();
    if (!pDoc)
        return -1;
    // Keeps the count within the int that is returned.
    if (nSize > 1u << 30)
        nSize = 1u << 30;
    std::size_t n = pDoc->Read(pData, nSize);
    if (n == 0 && pDoc->GetError() != ERRCODE_NONE)
        return -1;
    m_nBody += n;
    return static_cast<int>(n);
}

bool INetHTTPMessageStream::endHeaderLine()
{
    if (!m_aLine.empty() && m_aLine.back() == '\r')
        m_aLine.pop_back();
    if (m_aLine.empty())
    {
        m_bHeaderParsed = true;
        return true;
    }
    if (sys::isBlank(m_aLine[0]))
    {
        // A continuation of the field before it.
        std::size_t n = m_rMessage.GetHeaderFieldCount();
        if (n == 0)
            return false;
        std::string aName = m_rMessage.GetHeaderName(n - 1);
        std::string aValue = m_rMessage.GetHeaderValue(n - 1) + " " + trim(m_aLine);
        m_aLine.clear();
        // Replace the last field only (an earlier one of that name stays).
        std::vector<std::pair<std::string, std::string>> aKeep;
        for (std::size_t i = 0; i + 1 < n; ++i)
            aKeep.emplace_back(m_rMessage.GetHeaderName(i), m_rMessage.GetHeaderValue(i));
        m_rMessage.ClearHeaderFields();
        for (auto& f : aKeep)
            m_rMessage.AppendHeaderField(f.first, f.second);
        return m_rMessage.AppendHeaderField(aName, aValue);
    }
    std::size_t nColon = m_aLine.find(':');
    if (nColon == std::string::npos)
        return false;
    // The name is not trimmed, so a blank before the colon makes AppendHeaderField() refuse the
    // line.
    std::string aName = m_aLine.substr(0, nColon);
    std::string aValue = trim(m_aLine.substr(nColon + 1));
    m_aLine.clear();
    return m_rMessage.AppendHeaderField(aName, aValue);
}

// Runs once, when the empty line has been read. m_bNoBody goes first because a HEAD answer may
// state a length for a body that is not sent.
bool INetHTTPMessageStream::decideLength()
{
    m_nLimit = NoLimit;
    if (m_bNoBody)
    {
        m_nLimit = 0;
        return true;
    }
    std::uint64_t n = 0;
    INetHTTPMessage::Length e = m_rMessage.GetContentLength(n);
    if (e == INetHTTPMessage::Length::Invalid)
        return false;
    // A transfer coding frames the body itself; its end is the stream's.
    if (e == INetHTTPMessage::Length::Valid && !m_rMessage.HasHeaderField("Transfer-Encoding"))
        m_nLimit = n;
    return true;
}

// Stores up to the limit and counts the surplus in m_nRest. With a limit of 10, 8 bytes stored and
// 5 arriving, 2 are written, m_nRest is 3 and the answer is LOADED. With nothing to take, no
// document is needed, so a limit of 0 works without one.
int INetHTTPMessageStream::storeBody(const char* pData, unsigned long nLen)
{
    std::uint64_t nRoom = m_nLimit - m_nBody;
    unsigned long nTake = nLen;
    if (nRoom < nTake)
        nTake = static_cast<unsigned long>(nRoom);
    if (nTake > 0)
    {
        DmStream* pDoc = m_rMessage.GetDocument();
        if (!pDoc || pDoc->Write(pData, nTake) != nTake)
            return INETCORESTREAM_STATUS_ERROR;
        m_nBody += nTake;
    }
    if (m_nBody >= m_nLimit)
    {
        m_nRest = nLen - nTake;
        return INETCORESTREAM_STATUS_LOADED;
    }
    return INETCORESTREAM_STATUS_LOADPENDING;
}

// Keeps a partial line in m_aLine between calls, so a chunk may end anywhere, even between CR and
// LF.
int INetHTTPMessageStream::Write(const char* pData, unsigned long nLen)
{
    m_nRest = 0;
    unsigned long i = 0;
    while (!m_bHeaderParsed && i < nLen)
    {
        char c = pData[i++];
        // Counts header bytes across calls, line ends included, so a long run of short lines is
        // limited too.
        if (++m_nHeaderBytes > MaxHeaderBytes || c == '\0')
            return INETCORESTREAM_STATUS_ERROR;
        if (c != '\n')
        {
            if (m_aLine.size() >= MaxHeaderLine)
                return INETCORESTREAM_STATUS_ERROR;
            m_aLine += c;
            continue;
        }
        if (!endHeaderLine() || (m_bHeaderParsed && !decideLength()))
            return INETCORESTREAM_STATUS_ERROR;
    }
    if (!m_bHeaderParsed)
        return INETCORESTREAM_STATUS_LOADPENDING;
    // Called even when no bytes follow the header: a limit of 0 must report LOADED now, as no
    // later data may come.
    return storeBody(pData + i, nLen - i);
}

} // namespace inet
