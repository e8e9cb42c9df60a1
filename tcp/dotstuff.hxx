// Dot-stuffed data, the encoding side (the decoder is line::DotDataStream in
// tcp/multiline.hxx): source text in, the data as it goes on the wire out.
// Every line ends in CR LF (a bare CR or LF is completed), a line that starts
// with "." gets a second one, and the end of the source closes an open line
// and adds the terminator "." CR LF once. A failing source fails the
// encoding for good, so a truncated body never gets its terminator.
// Sans I/O; not thread-safe.
#pragma once

#include <cstddef>
#include <cstring>

namespace inet::line
{

class DotStuffer
{
public:
    // bEmptyGetsLineBreak: an empty source gives CR LF "." CR LF (SMTP);
    // otherwise just "." CR LF (NNTP).
    explicit DotStuffer(bool bEmptyGetsLineBreak) : m_bEmptyGetsLineBreak(bEmptyGetsLineBreak) {}

    // Fills pData with up to nSize bytes of wire text. pBuf (nBuf bytes, at
    // least 8) holds source text between calls; fill(pBuf, nBuf) places the
    // next source bytes and returns their count, 0 at the end, < 0 on
    // failure. Returns the bytes placed (0 once the terminator went out),
    // or -1 when the source failed.
    template <class Fill>
    int read(char* pBuf, std::size_t nBuf, char* pData, std::size_t nSize, Fill&& fill)
    {
        if (m_bFailed || !pBuf || !pData)
            return -1;
        std::size_t n = 0;
        while (n < nSize)
        {
            if (m_nRead >= m_nFill)
            {
                if (m_bEnded)
                    break;
                m_nRead = m_nFill = 0;
                int nGot = fill(pBuf, nBuf);
                if (nGot < 0)
                {
                    m_bFailed = true; // never let a broken source look like the end
                    return -1;
                }
                if (nGot == 0)
                {
                    m_nFill = terminator(pBuf);
                    m_bEnded = true;
                    continue;
                }
                m_nFill =
                    static_cast<std::size_t>(nGot) > nBuf ? nBuf : static_cast<std::size_t>(nGot);
                m_bAny = true;
                continue;
            }
            if (m_bEnded)
            {
                // The terminator goes out as it is.
                std::size_t k = m_nFill - m_nRead;
                if (k > nSize - n)
                    k = nSize - n;
                std::memcpy(pData + n, pBuf + m_nRead, k);
                n += k;
                m_nRead += k;
                continue;
            }
            n += encode(pBuf, pData + n, nSize - n);
        }
        return static_cast<int>(n);
    }

private:
    // Encodes from the source buffer into pOut until either runs out.
    std::size_t encode(const char* pBuf, char* pOut, std::size_t nOut)
    {
        std::size_t n = 0;
        while (n < nOut && m_nRead < m_nFill)
        {
            const char c = pBuf[m_nRead];
            switch (m_nLineState)
            {
            case LineStart:
                m_nLineState = InLine;
                if (c == '.')
                    pOut[n++] = '.'; // stuffed; the dot itself follows
                break;
            case InLine:
                if (c == '\r')
                {
                    pOut[n++] = c;
                    ++m_nRead;
                    m_nLineState = AfterBreak;
                }
                else if (c == '\n')
                {
                    pOut[n++] = '\r'; // a bare LF: taken again after the CR
                    m_nLineState = AfterBreak;
                }
                else
                {
                    // The run of ordinary bytes up to the next line break.
                    std::size_t nRun = m_nFill - m_nRead;
                    if (nRun > nOut - n)
                        nRun = nOut - n;
                    const char* pRun = pBuf + m_nRead;
                    std::size_t k = 1;
                    while (k < nRun && pRun[k] != '\r' && pRun[k] != '\n')
                        ++k;
                    std::memcpy(pOut + n, pRun, k);
                    n += k;
                    m_nRead += k;
                }
                break;
            default:
                if (c == '\n')
                    ++m_nRead;
                pOut[n++] = '\n'; // completes a bare CR
                m_nLineState = LineStart;
                break;
            }
        }
        return n;
    }

    // Closes an open line and adds "." CR LF; at most 5 bytes.
    std::size_t terminator(char* p) const
    {
        std::size_t k = 0;
        if (m_nLineState == InLine || (m_bEmptyGetsLineBreak && !m_bAny))
            p[k++] = '\r';
        if (m_nLineState != LineStart || (m_bEmptyGetsLineBreak && !m_bAny))
            p[k++] = '\n';
        p[k++] = '.';
        p[k++] = '\r';
        p[k++] = '\n';
        return k;
    }

    enum
    {
        LineStart,
        InLine,
        AfterBreak // after a CR, or at a bare LF
    };

    bool m_bEmptyGetsLineBreak;
    int m_nLineState = LineStart;
    std::size_t m_nRead = 0;
    std::size_t m_nFill = 0;
    bool m_bAny = false;
    bool m_bEnded = false;
    bool m_bFailed = false;
};

} // namespace inet::line
