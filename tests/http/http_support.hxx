// Driving HTTP requests in tests: a recorder of every callback, one request
// run to its final callback on the main thread, and proxy settings set for
// the length of a test.
#pragma once

#include "support/line_recorder.hxx"
#include "support/proxy_settings.hxx"

#include <inet/config/config.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/stream.hxx>

#include <functional>
#include <string>
#include <vector>

namespace inet::test
{

struct HttpRecorder
{
    std::vector<int> aCodes; // every callback, in order
    int nFinals = 0;
    int nFinal = -100;
    bool bText = false;
    std::string aText;
    // Runs after each callback is recorded (to abort or drop the request).
    std::function<void(int)> aHook;

    static bool isProgress(int n)
    {
        return n == -2 || n == -4 || n == -6 || n == -8 || n == -10 || n == -12 || n == -14;
    }
    static bool onCode(INetHTTPRequest*, std::int32_t nCode, const char* pText, void* pData)
    {
        auto* r = static_cast<HttpRecorder*>(pData);
        r->aCodes.push_back(nCode);
        if (!isProgress(nCode))
        {
            ++r->nFinals;
            r->nFinal = nCode;
            r->bText = pText != nullptr;
            r->aText = pText ? pText : "";
        }
        if (r->aHook)
            r->aHook(nCode);
        return true;
    }
    bool saw(int nCode) const
    {
        for (int n : aCodes)
            if (n == nCode)
                return true;
        return false;
    }
};

// Starts the request and runs the main thread until its final callback: the
// final code, -100 when start refused, -101 when no final came.
inline int runRequest(INetHTTPRequest& rRequest, const std::string& rURL,
                      INetHTTPMessage& rRequestMsg, INetHTTPMessage& rResponseMsg,
                      HttpRecorder& rRecorder, unsigned long nMs = 60000)
{
    int nBefore = rRecorder.nFinals;
    if (!rRequest.start(rURL.c_str(), rRequestMsg, rResponseMsg, &HttpRecorder::onCode, &rRecorder))
        return -100;
    if (!pumpUntil([&] { return rRecorder.nFinals > nBefore; }, nMs))
        return -101;
    return rRecorder.nFinal;
}

inline std::string bodyOf(const DmMemoryStream& s)
{
    return std::string(static_cast<const char*>(s.GetData()), s.GetSize());
}

// One request with its messages: the response body goes to aDoc, every
// callback to r.
template <class Request> struct HttpExchange
{
    ORef<Request> x;
    INetHTTPMessage aRequest, aResponse;
    DmMemoryStream aDoc;
    HttpRecorder r;

    explicit HttpExchange(Request* p = new Request()) : x(p) { aResponse.SetDocument(&aDoc); }
    // runRequest for rURL.
    int run(const std::string& rURL) { return runRequest(*x, rURL, aRequest, aResponse, r); }
    std::string body() const { return bodyOf(aDoc); }
};

} // namespace inet::test
