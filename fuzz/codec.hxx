// Running a message codec stream over a fuzz input: a decoder fed in pieces
// of a given size, an encoder read out whole.
#pragma once

#include <inet/message/msgcodec.hxx>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace inet::fuzz
{

// Decodes p[0, n) written nPiece bytes at a time into a document stream.
// Any result but LOADPENDING aborts, except LOADED where bMayEnd allows it,
// which stops the writing. The decoder goes out of scope before the bytes
// are read, so what it still holds is flushed.
template <class Decoder>
std::string decodeInPieces(unsigned long nBufferSize, const char* p, std::size_t n,
                           std::size_t nPiece, bool bMayEnd)
{
    DmMemoryStream aDoc;
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    {
        Decoder aDec(nBufferSize);
        aDec.SetTargetMessage(&aMsg);
        for (std::size_t i = 0; i < n; i += nPiece)
        {
            int r = aDec.Write(p + i, i + nPiece <= n ? nPiece : n - i, nullptr);
            if (bMayEnd && r == INETCORESTREAM_STATUS_LOADED)
                break;
            if (r != INETCORESTREAM_STATUS_LOADPENDING)
                std::abort();
        }
    }
    return std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
}

// Encodes r and reads all of the encoder's output; an error aborts.
template <class Encoder> std::string encodeAll(unsigned long nChunkSize, const std::string& r)
{
    DmMemoryStream aDoc(r.data(), r.size());
    INetCoreMessage aMsg;
    aMsg.SetDocumentStream(&aDoc);
    Encoder aEnc(nChunkSize);
    aEnc.SetSourceMessage(&aMsg);
    std::string aOut;
    char aBuf[333];
    int n;
    while ((n = aEnc.Read(aBuf, sizeof aBuf, nullptr)) > 0)
        aOut.append(aBuf, std::size_t(n));
    if (n != 0)
        std::abort();
    return aOut;
}

} // namespace inet::fuzz
