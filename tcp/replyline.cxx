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
    std::size_t i = 0;
    while (i < n)
    {
        if (m_bAfterCR)
        {
            m_bAfterCR = false;
            const char c = p[i++];
            if (m_aPolicy.eBreak == Break::AnyAfterCR || c == '\n')
            {
                // The byte after the CR ends the line and is not kept.
                m_bDone = true;
                rUsed = i;
                return Result::Line;
            }
            // A CR that no LF follows is data; a second CR may start the break.
            bool bKept = add('\r') && (c == '\r' || add(c));
            if (!bKept)
            {
                rUsed = i;
                return Result::TooLong;
            }
            m_bAfterCR = c == '\r';
            continue;
        }
        // The run of ordinary bytes up to the next CR or LF, in one append.
        std::size_t k = i;
        while (k < n && p[k] != '\r' && p[k] != '\n')
            ++k;
        if (k > i)
        {
            std::size_t nRoom =
                m_aPolicy.nCap > m_aLine.size() ? m_aPolicy.nCap - m_aLine.size() : 0;
            std::size_t nTake = k - i < nRoom ? k - i : nRoom;
            m_aLine.append(p + i, nTake);
            if (nTake < k - i)
            {
                m_bCut = true;
                if (m_aPolicy.eOverlong == Overlong::Fail)
                {
                    rUsed = i + nTake + 1;
                    return Result::TooLong;
                }
            }
            i = k;
            continue;
        }
        if (p[i] == '\r' && m_aPolicy.eBreak == Break::CROrLF)
        {
            m_bDone = true; // a CR ends the line on its own
            rUsed = i + 1;
            return Result::Line;
        }
        if (p[i++] == '\r')
            m_bAfterCR = true;
        else
        {
            m_bDone = true; // LF
            rUsed = i;
            return Result::Line;
        }
    }
    rUsed = n;
    return Result::More;
}

} // namespace inet::line
