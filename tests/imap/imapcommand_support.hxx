// Reading an IMAP command stream as the TCP connection's Send does, and
// literal sources that deliver their bytes in given pieces.
#pragma once

#include "support/chunks.hxx"

#include <inet/imap/imapcommandstream.hxx>
#include <inet/platform/stream.hxx>

#include <algorithm>
#include <cstring>
#include <string>

namespace inet::test
{

// One Send: ReadAt from position 0 in pieces of at most nChunk bytes until a
// read yields nothing or fails. rError gets the last result.
inline std::string sendOnce(const INetIMAPCommandStream& rStream, std::size_t nChunk,
                            ErrCode& rError)
{
    std::string s;
    std::string aBuf(nChunk, '\0');
    for (;;)
    {
        std::size_t nRead = 0;
        rError = rStream.ReadAt(s.size(), &aBuf[0], nChunk, &nRead);
        s.append(aBuf, 0, nRead);
        if (rError || nRead == 0)
            return s;
    }
}

inline std::string sendOnce(const INetIMAPCommandStream& rStream, std::size_t nChunk = 4096)
{
    ErrCode n = ERRCODE_NONE;
    return sendOnce(rStream, nChunk, n);
}

// Every Send of the command, answering each literal announcement with a
// continuation: the bytes the server receives.
inline std::string sendAll(INetIMAPCommandStream& rStream, std::size_t nChunk = 4096)
{
    std::string s = sendOnce(rStream, nChunk);
    while (rStream.continueWithLiteral())
        s += sendOnce(rStream, nChunk);
    return s;
}

// A stream of the given bytes whose reads return at most one of the pieces
// per call (a source that delivers short reads). With bEndEarly the last
// piece never comes (the stream ends early); with nFailAt the stream reports
// an error once that many bytes are read.
class PieceStream : public DmStream
{
public:
    explicit PieceStream(Chunks aPieces, bool bEndEarly = false)
        : m_aPieces(std::move(aPieces)), m_bEndEarly(bEndEarly)
    {
        for (const std::string& r : m_aPieces)
            m_aAll += r;
    }

protected:
    size_t GetData(void* p, size_t n) override
    {
        // The piece that holds position mnPos, from there to its end.
        std::size_t nStart = 0;
        for (std::size_t i = 0; i < m_aPieces.size(); ++i)
        {
            std::size_t nEnd = nStart + m_aPieces[i].size();
            if (mnPos < nEnd)
            {
                if (m_bEndEarly && i + 1 == m_aPieces.size())
                    return 0;
                std::size_t k = std::min(n, nEnd - mnPos);
                std::memcpy(p, m_aAll.data() + mnPos, k);
                return k;
            }
            nStart = nEnd;
        }
        return 0;
    }
    size_t PutData(const void*, size_t) override { return 0; }
    size_t SeekPos(size_t nPos) override { return std::min(nPos, m_aAll.size()); }

private:
    Chunks m_aPieces;
    std::string m_aAll;
    bool m_bEndEarly;
};

} // namespace inet::test
