// Quoted-printable decoder: arbitrary input decoded whole and in pieces must
// give the same bytes, never more than the input, never a NUL not in it. And
// the encoder: its text decodes back to the input with line breaks as CR LF.
#include "codec.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string decode(const char* p, size_t n, size_t nPiece)
{
    return inet::fuzz::decodeInPieces<INetCoreMessageDecodeQPStream>(7, p, n, nPiece, false);
}

std::string encode(const std::string& r)
{
    return inet::fuzz::encodeAll<INetCoreMessageEncodeQPStream>(97, r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    size_t n = nSize - 1;
    std::string aWhole = decode(p, n, n ? n : 1);
    std::string aPieces = decode(p, n, size_t(pData[0] % 16) + 1);
    if (aWhole != aPieces || aWhole.size() > n)
        std::abort();
    if (aWhole.find('\0') != std::string::npos && !std::memchr(p, 0, n) &&
        std::string(p, n).find("=00") == std::string::npos)
        std::abort();
    // Encoding: lines of at most 76 characters, no bare CR or LF, and the
    // decoded text is the input with canonical line breaks.
    std::string aIn(p, n), aCanon;
    for (size_t i = 0; i < aIn.size(); ++i)
    {
        if (aIn[i] == '\r' || aIn[i] == '\n')
        {
            aCanon += "\r\n";
            if (aIn[i] == '\r' && i + 1 < aIn.size() && aIn[i + 1] == '\n')
                ++i;
        }
        else
            aCanon += aIn[i];
    }
    if (aCanon.size() < 2 || aCanon.compare(aCanon.size() - 2, 2, "\r\n") != 0)
        aCanon += "\r\n";
    std::string aEnc = encode(aIn);
    size_t nLine = 0;
    for (size_t i = 0; i < aEnc.size(); ++i)
    {
        if (aEnc[i] == '\r')
        {
            if (i + 1 >= aEnc.size() || aEnc[i + 1] != '\n' || nLine > 76)
                std::abort();
            nLine = 0;
            ++i;
        }
        else if (aEnc[i] == '\n')
            std::abort();
        else
            ++nLine;
    }
    if (decode(aEnc.data(), aEnc.size(), aEnc.size()) != aCanon)
        std::abort();
    return 0;
}
