// HTTP responses: arbitrary server bytes through the status line, header and
// body parser, once whole and once cut into chunks whose sizes come from the
// input; both must end alike (a parse that depends on where reads split is a
// fault), and no more body is stored than the header declared. The first
// byte's top bit makes it the answer to a HEAD request.
#include "chunked.hxx"
#include "http/httpstreams.hxx"

#include <inet/http/httpmessage.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/stream.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
struct Outcome
{
    int nResult;
    std::int32_t nCode;
    std::string aBody;
    std::uint64_t nExpected;
};

Outcome parse(const inet::fuzz::ChunkedInput& rIn, bool bHead)
{
    inet::INetHTTPRequestContext aContext(nullptr, bHead ? inet::INetHTTPRequestContext::METHOD_HEAD
                                                         : inet::INetHTTPRequestContext::METHOD_GET);
    inet::INetHTTPMessage aResponse;
    inet::DmMemoryStream aDoc;
    aResponse.SetDocument(&aDoc);
    inet::INetHTTPOutputStream aStream(aResponse, bHead);
    std::size_t nLast = 0;
    Outcome o;
    o.nResult = inet::fuzz::writeChunked(aStream, rIn, &aContext, nLast);
    o.nCode = aContext.m_nStatusCode;
    o.aBody.assign(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
    o.nExpected = aContext.m_nExpectedLength;
    if (aContext.m_nResponseLength != aDoc.GetSize())
        std::abort();
    return o;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    inet::fuzz::ChunkedInput aIn;
    if (!inet::fuzz::splitInput(pData, nSize, aIn))
        return 0;
    bool bHead = (pData[0] & 0x80) != 0;
    Outcome aChunked = parse(aIn, bHead);
    inet::fuzz::ChunkedInput aWhole = aIn;
    aWhole.nChunk = aIn.n ? aIn.n : 1;
    Outcome aAll = parse(aWhole, bHead);
    if (aChunked.nResult != aAll.nResult || aChunked.nCode != aAll.nCode)
        std::abort();
    if (aAll.nResult != -1 && aChunked.aBody != aAll.aBody)
        std::abort();
    if (aAll.nExpected != UINT64_MAX && aAll.aBody.size() > aAll.nExpected)
        std::abort();
    return 0;
}
