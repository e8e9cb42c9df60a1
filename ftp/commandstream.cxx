/*
 * Splits the bytes of FTP server replies into lines and gathers these into whole replies. write
 * feeds the line reader and passes each non-empty line to parseLine, which collects the text and
 * decides whether the reply is complete, goes on or cannot be parsed. The reply state stays in the
 * object between calls, so a reply may arrive in several pieces. The PWD variant lets the base
 * class judge the line first and then takes the directory from the line that completes a 257
 * reply.
 */
#include "ftp/commandstream.hxx"

#include "tcp/linebase.hxx"

#include <inet/platform/charclass.hxx>

namespace inet
{

// Accepts "226 Done", "226-Done" and a bare "226", whose separator is reported as a null
// character; "2261" fails. On failure rCode and rSeparator are left untouched.
bool ftpReplyCode(const char* pLine, std::size_t nLen, int& rCode, char& rSeparator)
{
    // The first digit is the reply's class, 1 to 5.
    if (nLen < 3 || pLine[0] < '1' || pLine[0] > '5' || !sys::isDigit(pLine[1]) || !sys::isDigit(pLine[2]))
        return false;
    char c = nLen > 3 ? pLine[3] : '\0';
    if (c != ' ' && c != '-' && c != '\0')
        return false;
    rCode = (pLine[0] - '0') * 100 + (pLine[1] - '0') * 10 + (pLine[2] - '0');
    rSeparator = c;
    return true;
}

INetFTPCommandStream::INetFTPCommandStream(const char* pText, Command eCommand)
    : m_eCommand(eCommand), m_aText(pText ? pText : ""),
      m_aLine({FtpMaxReplyLine, line::ReplyLine::Overlong::KeepStart, line::ReplyLine::Break::LF}),
      m_nReplyCode(0), m_bFirstLine(true)
{
}

INetFTPCommandStream::~INetFTPCommandStream()
{
    if (!m_aText.empty())
        line::wipe(&m_aText[0], m_aText.size());
}

INetFTPCommandStream::Result INetFTPCommandStream::write(const char* p, std::size_t n,
                                                         std::size_t& rUsed)
{
    rUsed = 0;
    while (rUsed < n)
    {
        std::size_t nUsed = 0;
        line::ReplyLine::Result e = m_aLine.feed(p + rUsed, n - rUsed, nUsed);
        rUsed += nUsed;
        if (e != line::ReplyLine::Result::Line)
            continue;
        std::string_view aLine = m_aLine.line();
        if (aLine.empty())
            continue; // empty lines carry nothing
        Result r = parseLine(aLine.data(), aLine.size());
        // Stops right after the line that decided the result; rUsed then tells the caller where
        // the unread bytes begin.
        if (r != RESULT_MORE)
            return r;
    }
    return RESULT_MORE;
}

INetFTPCommandStream::Result INetFTPCommandStream::parseLine(const char* pLine, std::size_t nLen)
{
    int nCode = 0;
    char cSeparator = '\0';
    bool bCoded = ftpReplyCode(pLine, nLen, nCode, cSeparator);
    // Drops the code and its separator, 4 characters, or 3 for a bare code; a line without a code
    // is kept whole.
    std::size_t nSkip = bCoded ? (nLen > 4 ? 4 : nLen) : 0;
    if (m_aReplyText.size() < FtpMaxReplyText)
    {
        // One place is reserved for the newline, so the text never grows past FtpMaxReplyText.
        // Once it is full, lines are still checked for the end of the reply.
        std::size_t nRoom = FtpMaxReplyText - m_aReplyText.size();
        std::size_t nText = nLen - nSkip;
        if (nText + 1 > nRoom)
            nText = nRoom > 0 ? nRoom - 1 : 0;
        m_aReplyText.append(pLine + nSkip, nText);
        m_aReplyText += '\n';
    }
    if (m_bFirstLine)
    {
        if (!bCoded)
            return RESULT_UNPARSABLE;
        m_nReplyCode = nCode;
        m_bFirstLine = false;
    }
    // After "230-Welcome" neither "220 x" nor "230-more" ends the reply, but "230 Done" does. A
    // first line without '-' ends it at once.
    if (bCoded && nCode == m_nReplyCode && cSeparator != '-')
    {
        m_bFirstLine = true;
        return RESULT_COMPLETE;
    }
    return RESULT_MORE;
}

INetFTPCommandStream::Result INetFTPPwdCommandStream::parseLine(const char* pLine, std::size_t nLen)
{
    Result r = INetFTPCommandStream::parseLine(pLine, nLen);
    if (r != RESULT_COMPLETE || replyCode() != 257)
        return r;
    // 257 "/a/q""d" is in /a/q"d
    std::string_view aLine(pLine, nLen);
    std::size_t nOpen = aLine.find('"');
    if (nOpen == std::string_view::npos)
        return r;
    std::string aDirectory;
    for (std::size_t i = nOpen + 1; i < aLine.size(); ++i)
    {
        if (aLine[i] != '"')
        {
            aDirectory += aLine[i];
            continue;
        }
        // The second quote of a pair is skipped, or the next round would take it for the closing
        // one.
        if (i + 1 < aLine.size() && aLine[i + 1] == '"')
        {
            aDirectory += '"';
            ++i;
            continue;
        }
        m_aDirectory = aDirectory;
        m_bDirectory = true;
        return r;
    }
    return r; // no closing quote: nothing remembered
}

bool INetFTPPwdCommandStream::directory(std::string& rDirectory) const
{
    // The flag tells a quoted empty name from no name at all; in the latter case rDirectory stays
    // as it was.
    if (!m_bDirectory)
        return false;
    rDirectory = m_aDirectory;
    return true;
}

} // namespace inet
