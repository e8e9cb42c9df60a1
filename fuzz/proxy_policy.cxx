// Proxy decision: a no-proxy list (first line) and a target URL (the rest),
// both caller text. With no proxy set the answer is always false; with every
// proxy set it is true exactly when the URL names a known scheme and a host
// that the list does not exclude; a list "*" excludes everything.
#include <inet/config/proxy.hxx>
#include <inet/platform/urlobj.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* p = reinterpret_cast<const char*>(pData);
    const void* pNewline = std::memchr(p, '\n', nSize);
    size_t nList = pNewline ? static_cast<size_t>(static_cast<const char*>(pNewline) - p) : 0;
    inet::String aList = inet::String::FromBytes(p, nList);
    size_t nRest = pNewline ? nSize - nList - 1 : nSize;
    inet::String aURL = inet::String::FromBytes(p + (nSize - nRest), nRest);

    INetProxyConfig aNone;
    aNone.m_aNoProxyList = aList;
    if (INetSimpleProxyPolicy::decide(aURL, aNone))
        std::abort();

    INetProxyConfig aAll;
    aAll.m_aHttpProxyName = "h";
    aAll.m_aFtpProxyName = "f";
    aAll.m_aSecureProxyName = "s";
    aAll.m_aSocksProxyName = "g";
    aAll.m_aNoProxyList = aList;
    bool bUse = INetSimpleProxyPolicy::decide(aURL, aAll);

    inet::INetURLObject aObj(aURL);
    bool bKnown = !aObj.HasError() && aObj.GetProtocol() != inet::INetProtocol::NotValid &&
                  aObj.GetProtocol() != inet::INetProtocol::Generic && !aObj.GetHost().IsEmpty();
    if (bUse && !bKnown)
        std::abort();
    if (bKnown)
    {
        aAll.m_aNoProxyList = "*";
        if (INetSimpleProxyPolicy::decide(aURL, aAll))
            std::abort();
        aAll.m_aNoProxyList.Clear();
        if (!INetSimpleProxyPolicy::decide(aURL, aAll))
            std::abort();
    }
    return 0;
}
