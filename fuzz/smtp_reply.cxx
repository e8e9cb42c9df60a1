// SMTP reply parser: arbitrary server bytes, cut into chunks whose sizes come
// from the input, through a reply stream and a connect reply stream.
#include "smtp/smtpreply.hxx"
#include "tcp/linestatus.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    // The chunk size lies between 1 and 64, never 0: a first byte of 63 gives 64, and 64 wraps
    // round to 1.
    const size_t nChunk = 1 + pData[0] % 64;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    size_t n = nSize - 1;

    inet::line::LineStatus aStatus;
    INetCoreSMTPConnectReplyStream aConnect(512);
    INetCoreSMTPReplyStream aPlain(512);
    INetCoreSMTPReplyStream* aStreams[] = {&aConnect, &aPlain};
    for (INetCoreSMTPReplyStream* pStream : aStreams)
    {
        size_t nPos = 0;
        while (nPos < n)
        {
            // The last chunk is cut to what is left: 10 bytes with a chunk size of 4 go in as 4, 4
            // and 2.
            size_t nLen = n - nPos < nChunk ? n - nPos : nChunk;
            unsigned long nUsed = 0;
            int nRet = pStream->Write(p + nPos, nLen, &aStatus, &nUsed);
            // A write may not claim more bytes than it was offered, and a result of -2 means it
            // took them all.
            if (nUsed > nLen || (nRet == -2 && nUsed != nLen))
                std::abort();
            if (pStream->GetReplyTextLength() > INetCoreSMTPReplyStream::MaxReplyText)
                std::abort();
            if (nRet == -4 && (pStream->GetReplyCode() < 0 || pStream->GetReplyCode() > 999))
                std::abort();
            // Ends this stream only; the next one starts again from the first byte.
            if (nRet == -1)
                break;
            nPos += nUsed;
        }
    }
    return 0;
}
