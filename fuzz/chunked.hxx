// Feeding a fuzz input to a push stream: the first byte picks the chunk size
// (1-64), the rest is written chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inet::fuzz
{

struct ChunkedInput
{
    const char* p;
    std::size_t n;
    std::size_t nChunk;
};

// False for an empty input.
inline bool splitInput(const std::uint8_t* pData, std::size_t nSize, ChunkedInput& rIn)
{
    if (nSize < 1)
        return false;
    rIn.nChunk = 1 + pData[0] % 64;
    rIn.p = reinterpret_cast<const char*>(pData + 1);
    rIn.n = nSize - 1;
    return true;
}

// Writes the input until a result other than -2 and returns it (-2 when all
// of it went in); rLast is the size of the last chunk written.
template <class Stream>
int writeChunked(Stream& rStream, const ChunkedInput& rIn, void* pCtx, std::size_t& rLast)
{
    rLast = 0;
    for (std::size_t nPos = 0; nPos < rIn.n; nPos += rLast)
    {
        rLast = rIn.n - nPos < rIn.nChunk ? rIn.n - nPos : rIn.nChunk;
        int r = rStream.Write(rIn.p + nPos, rLast, pCtx);
        if (r != -2)
            return r;
    }
    return -2;
}

} // namespace inet::fuzz
