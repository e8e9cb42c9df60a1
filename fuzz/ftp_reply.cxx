// FTP reply parser: arbitrary control-connection bytes, cut into chunks
// whose sizes come from the input, through a plain and a PWD command stream.
#include "ftp/commandstream.hxx"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Drives two command streams over the same bytes, one after the other, and aborts when the
// consumed count, reply code or reply text breaks its bounds. A stream keeps its state between
// writes, so one input can hold several replies; an unparsable one ends that stream's turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const size_t nChunk = 1 + pData[0] % 64;
    const char* p = reinterpret_cast<const char*>(pData + 1);
    const size_t n = nSize - 1;
    inet::INetFTPCommandStream aPlain("NOOP\r\n", inet::INetFTPCommandStream::COMMAND_OTHER);
    inet::INetFTPPwdCommandStream aPwd;
    inet::INetFTPCommandStream* aStreams[] = {&aPlain, &aPwd};
    for (inet::INetFTPCommandStream* pStream : aStreams)
    {
        size_t nPos = 0;
        while (nPos < n)
        {
            size_t nLen = n - nPos < nChunk ? n - nPos : nChunk;
            size_t nUsed = 0;
            inet::INetFTPCommandStream::Result r = pStream->write(p + nPos, nLen, nUsed);
            // A stream may stop inside a chunk, but one that asks for more must have taken the
            // whole chunk.
            if (nUsed > nLen || (r == inet::INetFTPCommandStream::RESULT_MORE && nUsed != nLen))
                std::abort();
            if (pStream->replyText().size() > inet::FtpMaxReplyText)
                std::abort();
            if (r == inet::INetFTPCommandStream::RESULT_COMPLETE &&
                (pStream->replyCode() < 100 || pStream->replyCode() > 599))
                std::abort();
            if (r == inet::INetFTPCommandStream::RESULT_UNPARSABLE)
                break;
            // The unused tail is offered again: if 3 of 4 bytes were used, the next write starts
            // at offset 3.
            nPos += nUsed;
        }
    }
    std::string aDirectory;
    if (aPwd.directory(aDirectory) && aDirectory.size() > inet::FtpMaxReplyLine)
        std::abort();
    return 0;
}
