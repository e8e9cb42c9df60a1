#include "tcp/replyline.hxx"

namespace inet::line
{

void ReplyLine::clear()
{
    m_aLine.clear();
    m_bAfterCR = false;
    m_bCut = false;
    m_bDone = false;
}

bool ReplyLine::add(char c)
{
    if (m_aLine.size() < m_aPolicy.nCap)
    {
        m_aLine.push_back(c);
        return true;
    }
    m_bCut = true;
    return m_aPolicy.eOverlong == Overlong::KeepStart;
}

ReplyLine::Result ReplyLine::feed(const char* p, std::size_t n, std::size_t& rUsed)
{
    if (m_bDone)
        clear(); // the last line was read; a new one starts
    for (std::size_t i = 0; i < n; ++i)
    {
        const char c = p[i];
        bool bEnd = false;
        if (m_bAfterCR)
        {
            m_bAfterCR = false;
            if (m_aPolicy.eBreak == Break::AnyAfterCR || c == '\n')
                bEnd = true; // the byte after the CR ends the line, not kept
            else if (!add('\r') || !add(c))
            {
                rUsed = i + 1;
                return Result::TooLong;
            }
        }
        else if (c == '\r')
            m_bAfterCR = true;
        else if (c == '\n')
            bEnd = true;
        else if (!add(c))
        {
            rUsed = i + 1;
            return Result::TooLong;
        }
        if (bEnd)
        {
            m_bDone = true;
            rUsed = i + 1;
            return Result::Line;
        }
    }
    rUsed = n;
    return Result::More;
}

} // namespace inet::line
