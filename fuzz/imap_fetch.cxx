// IMAP responses: arbitrary server bytes (FETCH with literals, envelopes,
// body sections into streams) through the whole response parser, in chunks
// whose size comes from the input, while a FETCH command runs.
#include "chunked.hxx"
#include "imap/imapclient_parser.hxx"

#include <inet/platform/stream.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Port : inet::INetIMAPParserPort
{
    bool isWaitingForContinuation() override { return true; }
    bool continueCommand() override { return true; }
    void releaseCommand() override {}
    void abortTransport() override {}
};

struct Sink
{
    long onResponse(void* p)
    {
        // Every response is of a known type and can render its text.
        auto* r = static_cast<inet::INetIMAPResponse*>(p);
        if (r->getType() > inet::INetIMAPResponse::TYPE_NAMESPACE)
            std::abort();
        if (r->getType() == inet::INetIMAPResponse::TYPE_STATE ||
            r->getType() == inet::INetIMAPResponse::TYPE_CONTINUE_CODE)
            static_cast<inet::INetIMAPCodeResponse*>(r)->getText();
        return 0;
    }
    long onSection(void*)
    {
        return reinterpret_cast<long>(static_cast<inet::DmStream*>(new inet::DmMemoryStream));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::fuzz::ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    Port aPort;
    Sink aSink;
    inet::DmRef<inet::INetIMAPClient_Impl> xClient(new inet::INetIMAPClient_Impl);
    xClient->setParserPort(&aPort);
    xClient->setUnsolicitedLink(LINK(&aSink, Sink, onResponse), nullptr);
    xClient->beginGreeting(LINK(&aSink, Sink, onResponse), nullptr);
    xClient->getScanner().WriteAt(0, "* OK x\r\n", 8, nullptr);
    xClient->beginCommand(inet::INetIMAPClient_Impl::STATE_FETCH, "T1",
                          LINK(&aSink, Sink, onResponse), nullptr);
    xClient->setBodyStreamLink(LINK(&aSink, Sink, onSection));
    inet::INetIMAPScanner& rScanner = xClient->getScanner();
    for (size_t nPos = 0; nPos < aIn.n; nPos += aIn.nChunk)
    {
        size_t n = aIn.n - nPos < aIn.nChunk ? aIn.n - nPos : aIn.nChunk;
        rScanner.WriteAt(rScanner.getPosition(), aIn.p + nPos, n, nullptr);
    }
    return 0;
}
