// Quoted-printable decoder: arbitrary input decoded whole and in pieces must
// give the same bytes, never more than the input, never a NUL not in it.
#include <inet/message/msgcodec.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string decode(const char* p, size_t n, size_t nPiece)
{
    DmMemoryStream aDoc;
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    {
        INetCoreMessageDecodeQPStream aDec(7);
        aDec.SetTargetMessage(&aMsg);
        for (size_t i = 0; i < n; i += nPiece)
            if (aDec.Write(p + i, i + nPiece <= n ? nPiece : n - i, nullptr) !=
                INETCORESTREAM_STATUS_LOADPENDING)
                std::abort();
    }
    return std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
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
    return 0;
}
