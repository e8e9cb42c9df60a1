#include "tcp/linebase.hxx"

#include <inet/config/config.hxx>
#include <inet/config/proxy.hxx>
#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace inet::line
{

bool buildCommand(const char* pVerb, const String* pArg, std::size_t nMaxLine, String& rLine)
{
    std::size_t nVerb = std::strlen(pVerb);
    std::size_t nArg = pArg ? pArg->Len() : 0;
    if (nVerb + (pArg ? 1 + nArg : 0) + 2 > nMaxLine)
        return false;
    if (pArg)
    {
        const char* p = pArg->GetBuffer();
        for (std::size_t i = 0; i < nArg; ++i)
            if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
                return false;
    }
    rLine = pVerb;
    if (pArg)
    {
        rLine += ' ';
        rLine += *pArg;
    }
    rLine += "\r\n";
    return true;
}

bool parseNumber(const char*& rp, const char* pEnd, std::uint32_t& rValue)
{
    const char* p = rp;
    std::uint64_t n = 0;
    if (p >= pEnd || *p < '0' || *p > '9')
        return false;
    while (p < pEnd && *p >= '0' && *p <= '9')
    {
        n = n * 10 + std::uint64_t(*p - '0');
        if (n > 0xFFFFFFFFull)
            return false;
        ++p;
    }
    rValue = std::uint32_t(n);
    rp = p;
    return true;
}

void wipe(void* p, std::size_t n)
{
    if (!p)
        return;
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n--)
        *q++ = 0;
}

void wipeAndFree(void* p, std::size_t n)
{
    if (!p)
        return;
    wipe(p, n);
    sys::free(p);
}

void wipeString(String& r)
{
    if (r.Len() > 0)
        wipe(r.GetBufferAccess(), r.Len());
    r.Clear();
}

char* copyText(const char* p, std::size_t n)
{
    char* q = static_cast<char*>(sys::allocate(n + 1));
    if (!q)
        return nullptr;
    if (n)
        std::memcpy(q, p, n);
    q[n] = '\0';
    return q;
}

namespace
{
// The answer a look-up gives on the calling thread before it returns. Each
// thread has its own, so a late answer on a resolver thread touches nothing.
struct ImmediateAnswer
{
    bool bWaiting = false;
    long nStatus = 0;
    char aAddr[16] = {};
};
thread_local ImmediateAnswer t_aAnswer;

unsigned char onGatewayResolved(long nStatus, INetCoreDNSHostEntry* pEntry, void*)
{
    if (!t_aAnswer.bWaiting || nStatus == 0 || !pEntry)
        return 1;
    t_aAnswer.nStatus = nStatus;
    std::memcpy(t_aAnswer.aAddr, pEntry->m_aDottedAddr, sizeof t_aAnswer.aAddr);
    t_aAnswer.aAddr[sizeof t_aAnswer.aAddr - 1] = '\0';
    return 1;
}

// The gateway's address: a dotted quad as it is, a name only when the
// resolver knows it at once (cache, "localhost"). No waiting here.
bool gatewayAddress(const String& rHost, unsigned short nPort, OInetSocketAddr& rAddr)
{
    rAddr = OInetSocketAddr(rHost.GetBuffer(), nPort);
    if (rAddr.isValid())
        return true;
    INetCoreDNSHostEntry aEntry(rHost.GetBuffer(), nPort);
    {
        INetCoreDNSResolver aResolver; // its end cancels a query still under way
        t_aAnswer = ImmediateAnswer();
        t_aAnswer.bWaiting = true;
        aResolver.GetHostByName(&aEntry, &onGatewayResolved, nullptr);
        t_aAnswer.bWaiting = false;
    }
    if ((t_aAnswer.nStatus != 1 && t_aAnswer.nStatus != 2) || !hasUsableAddress(t_aAnswer.aAddr))
        return false;
    rAddr = OInetSocketAddr(t_aAnswer.aAddr, nPort);
    return rAddr.isValid();
}
} // namespace

bool createSocket(const char* pScheme, const char* pHost, unsigned short nPort,
                  ORef<INetActiveTCPSocket>& rxSocket, INetSocketEventHandler pHandler)
{
    dropSocket(rxSocket, pHandler);
    ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket());
    if (!xSocket->isValid())
        return false;

    String aGatewayHost;
    unsigned short nGatewayPort = 0;
    if (INetConfig::getSocksGateway(String(pScheme), String(pHost), nPort, aGatewayHost,
                                    nGatewayPort))
    {
        if (!aGatewayHost.IsEmpty() && nGatewayPort != 0)
        {
            // A gateway that is configured but cannot be used fails the open
            // rather than quietly going direct.
            OInetSocketAddr aGateway;
            if (!gatewayAddress(aGatewayHost, nGatewayPort, aGateway) ||
                !xSocket->setSocksGateway(aGateway))
                return false;
        }
    }
    rxSocket = xSocket;
    return true;
}

void dropSocket(ORef<INetActiveTCPSocket>& rxSocket, INetSocketEventHandler pHandler, bool bClose)
{
    if (!rxSocket.is())
        return;
    ORef<INetActiveTCPSocket> xSocket(rxSocket);
    rxSocket.clear();
    if (pHandler)
        xSocket->deregisterEventHandler(pHandler);
    if (bClose)
        xSocket->close();
}

bool hasUsableAddress(const char* pDotted)
{
    if (!pDotted || !*pDotted)
        return false;
    OInetSocketAddr aAddr(pDotted, 1);
    return aAddr.isValid() && aAddr.getAddress() != 0;
}

} // namespace inet::line
