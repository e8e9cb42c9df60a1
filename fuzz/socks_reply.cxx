// Fuzzes the SOCKS 4 reply reading: the input is what a gateway sends back
// (first byte: 0 CONNECT, else BIND), over a real loopback connection.
#include <inet/platform/system.hxx>
#include <inet/socket/socks.hxx>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The listener is created on the first usable input and then serves all later ones; -1 marks it as
// not yet made.
int g_hListener = -1;
sockaddr_in g_aGateway;

// The port is left at 0, so the system picks a free one; getsockname then reads it back into
// g_aGateway for the clients to connect to.
void setUp()
{
    g_hListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(g_hListener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(g_hListener, 16);
    socklen_t n = sizeof(g_aGateway);
    ::getsockname(g_hListener, reinterpret_cast<sockaddr*>(&g_aGateway), &n);
}

void check(bool b)
{
    if (!b)
        __builtin_trap();
}

// Bytes still readable on the client side.
size_t drain(int h)
{
    // MSG_DONTWAIT keeps the count from hanging: the loop stops at end of stream (0) as well as
    // when nothing is waiting (-1).
    size_t n = 0;
    char aBuf[512];
    long r;
    while ((r = ::recv(h, aBuf, sizeof(aBuf), MSG_DONTWAIT)) > 0)
        n += static_cast<size_t>(r);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // The input is sent before anybody reads it, on a blocking socket and in a single thread, so
    // it has to stay small enough for the socket buffers.
    if (nSize < 1 || nSize > 2048)
        return 0;
    if (g_hListener < 0)
        setUp();
    const bool bBind = pData[0] != 0;
    ++pData;
    --nSize;

    // The connect completes through the listen backlog, which is why one thread can connect first
    // and accept afterwards.
    int hClient = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(hClient, reinterpret_cast<sockaddr*>(&g_aGateway), sizeof(g_aGateway)) != 0)
    {
        ::close(hClient);
        return 0;
    }
    int hServer = ::accept4(g_hListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (nSize)
        ::send(hServer, pData, nSize, MSG_NOSIGNAL);
    ::shutdown(hServer, SHUT_WR);
    // Switched only after the blocking connect, so the connect needs no separate wait for its
    // outcome.
    inet::sys::setNonBlocking(hClient, true);

    zel_socks_context* pContext =
        __zel_socks_createContext(hClient, reinterpret_cast<sockaddr*>(&g_aGateway));
    sockaddr_in aTarget = g_aGateway;
    aTarget.sin_port = htons(21);
    int r = bBind ? __zel_socks_listenOnSocket(pContext, reinterpret_cast<sockaddr*>(&aTarget))
                  : __zel_socks_connectSocketTo(pContext, reinterpret_cast<sockaddr*>(&aTarget));
    // A SOCKS 4 reply has 8 bytes with the result code in the second, 90 meaning granted. Seven
    // bytes are therefore a failure even if that code is right.
    const bool bFirstGranted = nSize >= 8 && pData[1] == 90;
    check(r != ZEL_SOCKS_IN_PROGRESS); // all input is there, then end of stream
    check((r == ZEL_SOCKS_OK) == bFirstGranted);
    sockaddr_in aAddr;
    check((__zel_socks_getContext(pContext, &aAddr) == ZEL_SOCKS_OK) == bFirstGranted);
    size_t nConsumed = bFirstGranted ? 8 : nSize;
    int hAccepted = -1;
    if (bBind && bFirstGranted)
    {
        // BIND has a second reply in bytes 8 to 15, so its result code is at index 9 and both
        // replies together take 16 bytes.
        hAccepted = __zel_socks_acceptConnectionOnSocket(pContext, &aAddr);
        const bool bSecondGranted = nSize >= 16 && pData[9] == 90;
        check((hAccepted >= 0) == bSecondGranted);
        nConsumed = bSecondGranted ? 16 : nSize;
        // After the second reply nothing more is taken.
        check(__zel_socks_acceptConnectionOnSocket(pContext, &aAddr) == -1);
    }
    // Bytes behind the replies belong to the application and must still be readable. Of 20 input
    // bytes, a granted CONNECT leaves 12 and a completed BIND leaves 4.
    if (bFirstGranted && (!bBind || hAccepted >= 0))
        check(drain(hAccepted >= 0 ? hAccepted : hClient) == nSize - nConsumed);
    if (hAccepted >= 0)
        ::close(hAccepted);
    __zel_socks_destroyContext(pContext);
    ::close(hClient);
    ::close(hServer);
    return 0;
}
