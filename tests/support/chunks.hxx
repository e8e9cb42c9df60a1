// Feeding a push stream its input in every way it may arrive: whole, cut
// once at each offset, and byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace inet::test
{

using Chunks = std::vector<std::string>;

// Every way of cutting the input: whole, each single cut, byte by byte.
inline std::vector<Chunks> splits(const std::string& s)
{
    std::vector<Chunks> v;
    v.push_back({s});
    for (std::size_t i = 1; i < s.size(); ++i)
        v.push_back({s.substr(0, i), s.substr(i)});
    Chunks bytes;
    for (char c : s)
        bytes.push_back(std::string(1, c));
    v.push_back(bytes);
    return v;
}

// Writes the chunks until a result other than -2. With pRest, the bytes left
// unused: the stream's GetRest() of the last call plus the chunks not written.
template <class Stream>
int feed(Stream& rStream, const Chunks& rChunks, void* pCtx, unsigned long* pRest = nullptr)
{
    int r = -2;
    std::size_t i = 0;
    for (; i < rChunks.size(); ++i)
    {
        r = rStream.Write(rChunks[i].data(), rChunks[i].size(), pCtx);
        if (r != -2)
            break;
    }
    if (pRest)
    {
        *pRest = r == -2 ? 0 : rStream.GetRest();
        for (std::size_t j = i + 1; j < rChunks.size(); ++j)
            *pRest += rChunks[j].size();
    }
    return r;
}

} // namespace inet::test
