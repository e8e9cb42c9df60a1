// Base64 decoder: arbitrary input in arbitrary pieces gives the same bytes as
// the whole; encoding the decoded bytes and decoding again gives them back.
#include "codec.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

std::string decode(const char* p, size_t n, size_t nPiece)
{
    return inet::fuzz::decodeInPieces<INetCoreMessageDecode64Stream>(5, p, n, nPiece, true);
}

std::string encode(const std::string& r)
{
    return inet::fuzz::encodeAll<INetCoreMessageEncode64Stream>(1536, r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    size_t n = nSize - 1;
    std::string aWhole = decode(p, n, n ? n : 1);
    if (decode(p, n, size_t(pData[0] % 16) + 1) != aWhole)
        std::abort();
    std::string aEnc = encode(aWhole);
    if (decode(aEnc.data(), aEnc.size(), aEnc.size()) != aWhole)
        std::abort();
    return 0;
}
