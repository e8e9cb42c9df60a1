/*
 * Turns received bytes into a status line and, where the reply has them, dot-terminated data
 * lines. PutReply feeds a ReplyLine until the status line is whole, lets ParseStatus decide, and
 * passes the bytes behind it to the DotDataStream, whose PutData cuts them into lines for PutLine.
 * Input may be split at any byte, so both classes carry partial lines and flags from call to call.
 * What follows the end of a reply is counted in m_nRest, which has to be read through GetRest
 * before the next call resets it.
 */
#include "tcp/multiline.hxx"

#include "tcp/linestatus.hxx"

#include <cstring>

namespace inet::line
{

// ---------------------------------------------------------------- replies

StatusReplyStream::StatusReplyStream()
    : INetCoreOStream(0),
      m_aLine({MaxStatusLine - 2, ReplyLine::Overlong::Fail, ReplyLine::Break::AnyAfterCR}),
      m_bStatusSeen(false), m_bComplete(false), m_nRest(0), m_pData(nullptr)
{
}

StatusReplyStream::~StatusReplyStream() = default;

// The data stream keeps its own state, and an ended DotDataStream stays ended, so another reply
// with data needs a fresh one through SetDataStream.
void StatusReplyStream::ResetReply()
{
    m_aLine.clear();
    m_bStatusSeen = false;
    m_bComplete = false;
    m_nRest = 0;
}

int StatusReplyStream::PutReply(const char* pData, unsigned long nLen, void* pCtx, bool bSingle)
{
    m_nRest = 0;
    // Bytes after a complete reply belong to the next one: nothing is consumed until ResetReply.
    if (m_bComplete)
    {
        m_nRest = nLen;
        return INETCORESTREAM_STATUS_LOADED;
    }
    // i counts the bytes the status line used in this call. It stays 0 if the status was seen in
    // an earlier call; the whole chunk is then data.
    std::size_t i = 0;
    if (!m_bStatusSeen)
    {
        ReplyLine::Result e = m_aLine.feed(pData, nLen, i);
        if (e == ReplyLine::Result::TooLong)
            return INETCORESTREAM_STATUS_ERROR; // over-long status line: protocol error
        if (e == ReplyLine::Result::More)
            return INETCORESTREAM_STATUS_LOADPENDING;
        int r = ParseStatus(m_aLine.line(), pCtx);
        if (r == INETCORESTREAM_STATUS_ERROR)
            return INETCORESTREAM_STATUS_ERROR;
        m_bStatusSeen = true;
        if (r == INETCORESTREAM_STATUS_LOADED || bSingle)
        {
            m_bComplete = true;
            m_nRest = nLen - i;
            return INETCORESTREAM_STATUS_LOADED;
        }
    }
    if (i >= nLen)
        return INETCORESTREAM_STATUS_LOADPENDING;
    // m_bStatusSeen stays set, so after SetDataStream the caller can pass the unused bytes in
    // again and they are taken as data.
    if (!m_pData)
    {
        m_nRest = nLen - i;
        return INETCORESTREAM_STATUS_NODATASTREAM;
    }
    int r = m_pData->Write(pData + i, nLen - i, pCtx);
    if (r == INETCORESTREAM_STATUS_LOADED)
    {
        m_bComplete = true;
        m_nRest = m_pData->GetRest();
    }
    return r;
}

// ---------------------------------------------------------------- data

DotDataStream::DotDataStream(bool bPieces)
    : INetCoreOStream(0), m_bPieces(bPieces), m_bContinued(false), m_bFailed(false),
      m_bEnded(false), m_nRest(0)
{
}

DotDataStream::~DotDataStream() = default;

// Turns each outcome of PutLine into -2, so that the terminator line, not the sink, ends the data;
// a refusal is remembered in m_bFailed alone.
int DotDataStream::HandOn(const char* p, std::size_t n, void* pCtx)
{
    if (m_bFailed)
        return INETCORESTREAM_STATUS_LOADPENDING;
    int r = PutLine(p, static_cast<unsigned long>(n), pCtx);
    if (r == INETCORESTREAM_STATUS_LOADPENDING || r == INETCORESTREAM_STATUS_LOADED)
        return INETCORESTREAM_STATUS_LOADPENDING; // a sink that saw its own end still waits for the
                                                  // "." line
    // Refused: read on to the terminator so nothing is left as a reply.
    m_bFailed = true;
    return INETCORESTREAM_STATUS_LOADPENDING;
}

int DotDataStream::EndLine(void* pCtx)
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
        return INETCORESTREAM_STATUS_LOADED;
    }
    // In the tail of a long line a leading dot is plain data and stays.
    std::size_t nSkip = (bFirst && !m_aLine.empty() && m_aLine[0] == '.') ? 1 : 0;
    m_aLine.append("\r\n", 2);
    int r = HandOn(m_aLine.data() + nSkip, m_aLine.size() - nSkip, pCtx);
    m_aLine.clear();
    return r;
}

int DotDataStream::PutData(const char* pData, unsigned long nLen, void* pCtx)
{
    m_nRest = 0;
    if (!pCtx || lineStatus(pCtx)->m_bDestroyed)
        return INETCORESTREAM_STATUS_ERROR;
    if (m_bEnded)
    {
        m_nRest = nLen;
        return INETCORESTREAM_STATUS_LOADED;
    }
    const char* p = pData;
    const char* pEnd = pData + nLen;
    while (p < pEnd)
    {
        const char* pLF = static_cast<const char*>(std::memchr(p, '\n', std::size_t(pEnd - p)));
        const char* pStop = pLF ? pLF : pEnd;
        std::size_t nSeg = std::size_t(pStop - p);
        // Only a line that begins and ends in this chunk may skip the buffer. Without the
        // m_bContinued test, a long line's tail of "." CR LF would be taken for the terminator.
        // nSeg counts the CR, so with its LF such a line has at most MaxLinePiece bytes.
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
                return INETCORESTREAM_STATUS_LOADED;
            }
            // For "..a" CR LF, nSeg is 4 and p - pLine is 5, so four bytes, ".a" CR LF, are handed
            // on.
            std::size_t nSkip = pLine[0] == '.' ? 1 : 0;
            int r = HandOn(pLine + nSkip, std::size_t(p - pLine) - nSkip, pCtx);
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                return r;
            continue;
        }
        if (m_bPieces)
        {
            while (nSeg > 0)
            {
                // A full piece leaves at most a CR behind, so nRoom is at least 1 here and the
                // loop always advances.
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
                    // With 65536 bytes collected and a CR last, 65535 leave the buffer and the CR
                    // waits for the next byte.
                    std::size_t nHand = m_aLine.size() - (bCR ? 1 : 0);
                    std::size_t nSkip = (!m_bContinued && m_aLine[0] == '.') ? 1 : 0;
                    m_bContinued = true;
                    int r = HandOn(m_aLine.data() + nSkip, nHand - nSkip, pCtx);
                    m_aLine.erase(0, nHand);
                    if (r != INETCORESTREAM_STATUS_LOADPENDING)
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
        // The line goes on in the next call; m_aLine and m_bContinued carry it over.
        if (!pLF)
            break;
        p = pLF + 1;
        int r = EndLine(pCtx);
        if (r == INETCORESTREAM_STATUS_LOADED)
        {
            m_nRest = static_cast<unsigned long>(pEnd - p);
            return INETCORESTREAM_STATUS_LOADED;
        }
        if (r != INETCORESTREAM_STATUS_LOADPENDING)
            return r;
    }
    return INETCORESTREAM_STATUS_LOADPENDING;
}

} // namespace inet::line
