// MIME message parser: arbitrary text written in pieces the input chooses,
// then every part detached (recursively, bounded). Checks that the stored
// body size matches the document and that parts never exceed their parent.
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

void detachAll(const INetCoreMIMEMessage& r, size_t nParentSize, int nDepth)
{
    if (nDepth > 4 || !r.IsContainer())
        return;
    for (unsigned long i = 0; i < r.GetChildCount() && i < 16; ++i)
    {
        INetCoreMIMEMessage aChild;
        DmMemoryStream aDoc;
        aChild.SetDocumentStream(&aDoc);
        if (!r.DetachChild(i, aChild))
            break;
        // Decoding never grows a part beyond the text it came from.
        if (aDoc.GetSize() > nParentSize)
            std::abort();
        detachAll(aChild, aDoc.GetSize(), nDepth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const size_t nPiece = size_t(pData[0] % 64) + 1;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    size_t n = nSize - 1;
    INetCoreNewsMessage aMsg;
    DmMemoryStream aDoc;
    aMsg.SetDocumentStream(&aDoc);
    {
        INetCoreMIMEMessageStream* pStrm = aMsg.CreateMessageStream();
        pStrm->SetTargetMessage(&aMsg);
        INetCoreOStream* pOut = pStrm;
        for (size_t i = 0; i < n; i += nPiece)
        {
            int r = pOut->Write(p + i, i + nPiece <= n ? nPiece : n - i, nullptr);
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                break;
        }
        delete pStrm;
    }
    if (aMsg.GetDocumentSize() != aDoc.GetSize())
        std::abort();
    detachAll(aMsg, aDoc.GetSize(), 0);
    // Generating the parsed message again must end normally.
    aDoc.Seek(0);
    INetCoreMIMEMessageStream* pGen = aMsg.CreateMessageStream();
    pGen->SetSourceMessage(&aMsg);
    char aBuf[512];
    int r;
    while ((r = pGen->Read(aBuf, sizeof aBuf, nullptr)) > 0)
    {
    }
    delete pGen;
    if (r != 0)
        std::abort();
    return 0;
}
