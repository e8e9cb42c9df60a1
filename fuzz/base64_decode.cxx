// Base64 decoder: arbitrary input in arbitrary pieces gives the same bytes as
// the whole; encoding the decoded bytes and decoding again gives them back.
#include <inet/message/msgcodec.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

std::string decode(const char* p, size_t n, size_t nPiece)
{
    DmMemoryStream aDoc;
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    {
        INetCoreMessageDecode64Stream aDec(5);
        aDec.SetTargetMessage(&aMsg);
        for (size_t i = 0; i < n; i += nPiece)
        {
            int r = aDec.Write(p + i, i + nPiece <= n ? nPiece : n - i, nullptr);
            if (r == INETCORESTREAM_STATUS_LOADED)
                break;
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                std::abort();
        }
    }
    return std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
}

std::string encode(const std::string& r)
{
    DmMemoryStream aDoc(r.data(), r.size());
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    INetCoreMessageEncode64Stream aEnc(1536);
    aEnc.SetSourceMessage(&aMsg);
    std::string aOut;
    char aBuf[333];
    int n;
    while ((n = aEnc.Read(aBuf, sizeof aBuf, nullptr)) > 0)
        aOut.append(aBuf, size_t(n));
    if (n != 0)
        std::abort();
    return aOut;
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
