#include "tcp/linebase.hxx"

#include <inet/config/config.hxx>
#include <inet/config/proxy.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace inet::line
{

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
            OInetSocketAddr aGateway(aGatewayHost.GetBuffer(), nGatewayPort);
            if (!aGateway.isValid() || !xSocket->setSocksGateway(aGateway))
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
