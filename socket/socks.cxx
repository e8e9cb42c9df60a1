// SOCKS 4 client steps over a non-blocking socket.
#include "socket/socksreply.hxx"

#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>
#include <inet/socket/socks.hxx>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Runs the client side of a SOCKS 4 exchange in steps that can be resumed: prepare the request,
// connect to the gateway, send, receive, judge the reply. The context's nState records how far it
// got; a step whose turn has passed returns ZEL_SOCKS_OK at once, and one that would block returns
// ZEL_SOCKS_IN_PROGRESS and keeps its position. Callers can thus repeat the sequence on each
// readiness event. CONNECT ends after one granted reply, while BIND returns to STATE_SENT after
// the first and waits for a second.
enum State
{
    STATE_NEW = 0,
    STATE_PREPARED = 1,  // request filled in
    STATE_CONNECTED = 2, // connected to the gateway
    STATE_SENT = 3,      // request sent, waiting for a reply
    STATE_REPLIED = 4,   // a reply was received, not judged yet
    STATE_DONE = 5,      // the exchange ended with a granted reply
    STATE_FAILED = 6     // the exchange ended with a refusal
};

// The copy shares the connection and its non-blocking mode but has to be closed separately.
// CLOEXEC keeps it from leaking into programs started by exec.
int duplicate(int hSocket)
{
    return ::fcntl(hSocket, F_DUPFD_CLOEXEC, 0);
}

} // namespace

// Lives in raw zeroed memory with no constructor or destructor run, so its members have to stay
// plain types for which all zero bytes are a valid start.
struct zel_socks_context
{
    // A duplicate owned by the context, or -1 once the accepted connection has been handed to the
    // caller.
    int hSocket;
    sockaddr_in aGateway;
    int nState;
    size_t nPosition; // bytes of the request sent, or of the reply received
    int nReplies;     // replies received and judged granted so far
    bool bReplied;    // a reply has been received
    // Kept after judging, so the address can be asked for repeatedly; the second reply to a BIND
    // overwrites it.
    unsigned char aReply[inet::socks::REPLY_SIZE];
    unsigned char aRequest[inet::socks::REQUEST_SIZE];
};

// Returns null for a bad descriptor, a gateway that is not IPv4, or lack of memory or descriptors.
// The caller keeps its own descriptor and frees the context with __zel_socks_destroyContext.
extern "C" zel_socks_context* __zel_socks_createContext(int hSocket,
                                                        const struct sockaddr* pGateway)
{
    if (hSocket < 0 || !pGateway || pGateway->sa_family != AF_INET)
        return nullptr;
    void* pMemory = inet::sys::allocate(sizeof(zel_socks_context));
    if (!pMemory)
        return nullptr;
    inet::sys::zero(pMemory, sizeof(zel_socks_context));
    zel_socks_context* pContext = static_cast<zel_socks_context*>(pMemory);
    pContext->hSocket = duplicate(hSocket);
    if (pContext->hSocket < 0)
    {
        inet::sys::free(pMemory);
        return nullptr;
    }
    std::memcpy(&pContext->aGateway, pGateway, sizeof(sockaddr_in));
    pContext->nState = STATE_NEW;
    return pContext;
}

extern "C" int __zel_socks_initContext(zel_socks_context* pContext, int nCommand,
                                       const struct sockaddr* pTarget)
{
    if (!pContext)
        return ZEL_SOCKS_ERROR;
    // The first request stays: a later call, even with another target, changes nothing and reports
    // success. A new target needs a new context.
    if (pContext->nState != STATE_NEW)
        return ZEL_SOCKS_OK;
    if (!pTarget || pTarget->sa_family != AF_INET ||
        (nCommand != ZEL_SOCKS_CONNECT && nCommand != ZEL_SOCKS_BIND))
        return ZEL_SOCKS_ERROR;
    sockaddr_in aTarget;
    std::memcpy(&aTarget, pTarget, sizeof(aTarget));
    // Port and address are passed in host order. Port 1080 lies in memory as the bytes 04 38, and
    // ntohs gives back 1080 on any machine.
    inet::socks::buildRequest(pContext->aRequest, static_cast<unsigned char>(nCommand),
                              ntohs(aTarget.sin_port), ntohl(aTarget.sin_addr.s_addr));
    pContext->nState = STATE_PREPARED;
    return ZEL_SOCKS_OK;
}

extern "C" int __zel_socks_connectContext(zel_socks_context* pContext)
{
    if (!pContext || pContext->hSocket < 0)
        return ZEL_SOCKS_ERROR;
    if (pContext->nState != STATE_PREPARED)
        return ZEL_SOCKS_OK;
    // The outcome comes from this call's own result: calling connect again
    // while the first one is under way tells whether it finished.
    int nResult = inet::sys::connect(pContext->hSocket, inet::OSocketAddr(pContext->aGateway));
    if (nResult != inet::sys::SOCKET_RESULT_OK)
    {
        inet::sys::SocketError eError = inet::sys::getLastSocketError();
        if (nResult == inet::sys::SOCKET_RESULT_IN_PROGRESS ||
            eError == inet::sys::SOCKET_E_WOULDBLOCK)
            return ZEL_SOCKS_IN_PROGRESS;
        // ISCONN means that an earlier attempt has finished in the meantime, which counts as
        // success here.
        if (eError != inet::sys::SOCKET_E_ISCONN)
            return ZEL_SOCKS_ERROR;
    }
    pContext->nState = STATE_CONNECTED;
    pContext->nPosition = 0;
    return ZEL_SOCKS_OK;
}

extern "C" int __zel_socks_sendContext(zel_socks_context* pContext)
{
    if (!pContext || pContext->hSocket < 0)
        return ZEL_SOCKS_ERROR;
    if (pContext->nState != STATE_CONNECTED)
        return ZEL_SOCKS_OK;
    // A send may take only part of the request. If it takes 3 bytes, nPosition goes from 0 to 3
    // and the next send, perhaps after a wait, starts at the fourth byte.
    while (pContext->nPosition < inet::socks::REQUEST_SIZE)
    {
        long n = inet::sys::send(pContext->hSocket, pContext->aRequest + pContext->nPosition,
                                 inet::socks::REQUEST_SIZE - pContext->nPosition, 0);
        // A result of 0 is a failure whatever error code is left over; only a negative result with
        // would-block means waiting.
        if (n < 1)
            return inet::sys::getLastSocketError() == inet::sys::SOCKET_E_WOULDBLOCK && n < 0
                       ? ZEL_SOCKS_IN_PROGRESS
                       : ZEL_SOCKS_ERROR;
        pContext->nPosition += static_cast<size_t>(n);
    }
    pContext->nState = STATE_SENT;
    // The same counter now counts reply bytes, so it has to start at zero again.
    pContext->nPosition = 0;
    return ZEL_SOCKS_OK;
}

// Collects one reply, over several calls if it comes in pieces, but does not judge it:
// ZEL_SOCKS_OK may still be followed by a refusal from __zel_socks_getContext.
extern "C" int __zel_socks_recvContext(zel_socks_context* pContext)
{
    if (!pContext || pContext->hSocket < 0)
        return ZEL_SOCKS_ERROR;
    if (pContext->nState != STATE_SENT)
        return ZEL_SOCKS_OK;
    while (pContext->nPosition < inet::socks::REPLY_SIZE)
    {
        // Only the reply's own bytes: what follows belongs to the caller.
        long n = inet::sys::recv(pContext->hSocket, pContext->aReply + pContext->nPosition,
                                 inet::socks::REPLY_SIZE - pContext->nPosition, 0);
        if (n == 0)
            return ZEL_SOCKS_ERROR; // the gateway closed before the reply was complete
        if (n < 0)
            return inet::sys::getLastSocketError() == inet::sys::SOCKET_E_WOULDBLOCK
                       ? ZEL_SOCKS_IN_PROGRESS
                       : ZEL_SOCKS_ERROR;
        pContext->nPosition += static_cast<size_t>(n);
    }
    pContext->nState = STATE_REPLIED;
    pContext->nPosition = 0;
    pContext->bReplied = true;
    return ZEL_SOCKS_OK;
}

// Judges a newly received reply once, then gives its address on request. pAddr may be null when
// only the verdict matters. Without a reply, or after a refusal, it returns an error.
extern "C" int __zel_socks_getContext(zel_socks_context* pContext, struct sockaddr_in* pAddr)
{
    if (!pContext || !pContext->bReplied)
        return ZEL_SOCKS_ERROR;
    if (pContext->nState == STATE_REPLIED)
    {
        if (!inet::socks::isGranted(pContext->aReply))
        {
            pContext->nState = STATE_FAILED;
            return ZEL_SOCKS_ERROR;
        }
        // For BIND the count goes to 1 and the state back to STATE_SENT, then to 2 and STATE_DONE.
        // For CONNECT it reaches 1 and the exchange is done.
        ++pContext->nReplies;
        // A BIND is answered twice: once the gateway listens, once the peer
        // has connected. After the second reply the exchange is over.
        if (pContext->aRequest[1] == ZEL_SOCKS_BIND && pContext->nReplies == 1)
            pContext->nState = STATE_SENT;
        else
            pContext->nState = STATE_DONE;
    }
    if (pContext->nState == STATE_FAILED)
        return ZEL_SOCKS_ERROR;
    if (pAddr)
    {
        inet::socks::Reply aReply = inet::socks::parseReply(pContext->aReply);
        uint32_t nAddress = aReply.nAddress;
        // A zero address in a SOCKS 4 reply stands for the gateway's own host, so the address used
        // to reach the gateway takes its place.
        if (nAddress == 0)
            nAddress = ntohl(pContext->aGateway.sin_addr.s_addr);
        std::memset(pAddr, 0, sizeof(*pAddr));
        pAddr->sin_family = AF_INET;
        pAddr->sin_port = htons(aReply.nPort);
        pAddr->sin_addr.s_addr = htonl(nAddress);
    }
    return ZEL_SOCKS_OK;
}

// Accepts null, and skips the close when the descriptor has been handed over, since it then
// belongs to the accepted socket.
extern "C" void __zel_socks_destroyContext(zel_socks_context* pContext)
{
    if (!pContext)
        return;
    if (pContext->hSocket >= 0)
        inet::sys::close(pContext->hSocket);
    inet::sys::free(pContext);
}

namespace
{

// Goes as far as it can without blocking and stops at the first step that is not ZEL_SOCKS_OK.
// After ZEL_SOCKS_IN_PROGRESS the caller goes on with the single steps, as the prepared request
// stays in the context.
int runExchange(zel_socks_context* pContext, int nCommand, const struct sockaddr* pTarget)
{
    int nResult = __zel_socks_initContext(pContext, nCommand, pTarget);
    if (nResult == ZEL_SOCKS_OK)
        nResult = __zel_socks_connectContext(pContext);
    if (nResult == ZEL_SOCKS_OK)
        nResult = __zel_socks_sendContext(pContext);
    if (nResult == ZEL_SOCKS_OK)
        nResult = __zel_socks_recvContext(pContext);
    if (nResult == ZEL_SOCKS_OK)
        nResult = __zel_socks_getContext(pContext, nullptr);
    return nResult;
}

} // namespace

extern "C" int __zel_socks_connectSocketTo(zel_socks_context* pContext,
                                           const struct sockaddr* pTarget)
{
    return runExchange(pContext, ZEL_SOCKS_CONNECT, pTarget);
}

// ZEL_SOCKS_OK means that the gateway is listening; the context then waits for the second reply,
// which announces the peer.
extern "C" int __zel_socks_listenOnSocket(zel_socks_context* pContext,
                                          const struct sockaddr* pTarget)
{
    return runExchange(pContext, ZEL_SOCKS_BIND, pTarget);
}

// Valid only between the two replies of a BIND, when nReplies is 1; before that and after a
// success it returns -1. It also returns -1 while the second reply is incomplete, so a caller that
// must tell waiting from failure calls __zel_socks_recvContext first.
extern "C" int __zel_socks_acceptConnectionOnSocket(zel_socks_context* pContext,
                                                    struct sockaddr_in* pPeer)
{
    if (!pContext || pContext->hSocket < 0 || pContext->aRequest[1] != ZEL_SOCKS_BIND ||
        pContext->nReplies != 1)
        return -1;
    if (__zel_socks_recvContext(pContext) != ZEL_SOCKS_OK)
        return -1;
    if (__zel_socks_getContext(pContext, pPeer) != ZEL_SOCKS_OK)
        return -1;
    int hSocket = pContext->hSocket;
    // Ownership passes to the caller. Without the -1, destroying the context would close the
    // connection under the accepted socket.
    pContext->hSocket = -1;
    return hSocket;
}
