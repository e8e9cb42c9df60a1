// MIME message parser: arbitrary text written in pieces the input chooses,
// then every part detached (recursively, bounded). Checks that the stored
// body size matches the document, that parts never exceed their parent, and
// that DetachChild finds exactly the parts the parser counted.
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include "chunked.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

void detachAll(const INetCoreMIMEMessage& r, size_t nParentSize, int nDepth)
{
    if (nDepth > 4 || !r.IsContainer())
        return;
    if (r.IsMultipart() && r.GetChildCount() < 16)
    {
        // The parser's part count and DetachChild agree: no part beyond it.
        INetCoreMIMEMessage aBeyond;
        inet::DmMemoryStream aDoc;
        aBeyond.SetDocumentStream(&aDoc);
        if (r.DetachChild(r.GetChildCount(), aBeyond))
            std::abort();
    }
    for (unsigned long i = 0; i < r.GetChildCount() && i < 16; ++i)
    {
        INetCoreMIMEMessage aChild;
        inet::DmMemoryStream aDoc;
        aChild.SetDocumentStream(&aDoc);
        // Every part the parser counted can be taken out.
        if (!r.DetachChild(i, aChild))
        {
            if (r.IsMultipart())
                std::abort();
            break;
        }
        // Decoding never grows a part beyond the text it came from.
        if (aDoc.GetSize() > nParentSize)
            std::abort();
        detachAll(aChild, aDoc.GetSize(), nDepth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::fuzz::ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    INetCoreNewsMessage aMsg;
    inet::DmMemoryStream aDoc;
    aMsg.SetDocumentStream(&aDoc);
    {
        INetCoreMIMEMessageStream* pStrm = aMsg.CreateMessageStream();
        pStrm->SetTargetMessage(&aMsg);
        INetCoreOStream* pOut = pStrm;
        size_t nLast;
        inet::fuzz::writeChunked(*pOut, aIn, nullptr, nLast);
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
