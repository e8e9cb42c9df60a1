// System layer: memory, atomics, native sockets, host look-up, text helpers.
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace inet
{
namespace sys
{

// malloc(0) may return null, so at least one byte is requested and null means that memory ran out.
void* allocate(size_t nSize)
{
    return std::malloc(nSize ? nSize : 1);
}

// A size of 0 could make realloc free the block, hence the minimum of one byte. On failure null is
// returned and the old block still belongs to the caller, so keep p until the result is checked.
void* reallocate(void* p, size_t nSize)
{
    return std::realloc(p, nSize ? nSize : 1);
}

void free(void* p)
{
    std::free(p);
}

void zero(void* p, size_t nSize)
{
    // Passing null to memset is undefined even for zero bytes; the test lets callers hand over an
    // empty buffer with a null pointer. The copy and move helpers do the same.
    if (nSize)
        std::memset(p, 0, nSize);
}

void copy(void* pDst, const void* pSrc, size_t nSize)
{
    if (nSize)
        std::memcpy(pDst, pSrc, nSize);
}

// Unlike copy, this allows the two ranges to overlap.
void move(void* pDst, const void* pSrc, size_t nSize)
{
    if (nSize)
        std::memmove(pDst, pSrc, nSize);
}

// fetch_add returns the value before the addition, so 1 is added to report the new one. With
// decrement, a result of 0 therefore tells one caller that it took the count down to zero.
long increment(std::atomic<long>& rValue)
{
    return rValue.fetch_add(1) + 1;
}

long decrement(std::atomic<long>& rValue)
{
    return rValue.fetch_sub(1) - 1;
}

// The same contract for counters declared as plain longs, using the compiler's atomic builtins
// with full ordering.
long increment(volatile long* pValue)
{
    return __atomic_add_fetch(pValue, 1, __ATOMIC_SEQ_CST);
}

long decrement(volatile long* pValue)
{
    return __atomic_sub_fetch(pValue, 1, __ATOMIC_SEQ_CST);
}

// nExpected is a copy, so the value found on failure does not reach the caller, who must reload
// before trying again. The strong form does not fail spuriously.
bool compareAndSwap(std::atomic<uint32_t>& rValue, uint32_t nExpected, uint32_t nDesired)
{
    return rValue.compare_exchange_strong(nExpected, nDesired);
}

namespace
{
// Kept per thread, so a failure in one thread does not overwrite another's. Successful calls do
// not reset it; read it only after a call has reported failure.
thread_local SocketError t_nLastError = SOCKET_E_NONE;

// Records the failing call's errno as this thread's last error.
void failWith(int nErrno)
{
    t_nLastError = toSocketError(nErrno);
}
} // namespace

// Several errno values share one code, so the mapping cannot be reversed. Values not listed, EINTR
// among them, become SOCKET_E_INVALID.
SocketError toSocketError(int nErrno)
{
    switch (nErrno)
    {
    case 0:
        return SOCKET_E_NONE;
    case ENOTSOCK:
    case EBADF:
        return SOCKET_E_NOTSOCK;
    case EDESTADDRREQ:
        return SOCKET_E_DESTADDRREQ;
    case EMSGSIZE:
        return SOCKET_E_MSGSIZE;
    case EPROTOTYPE:
        return SOCKET_E_PROTOTYPE;
    case ENOPROTOOPT:
        return SOCKET_E_NOPROTOOPT;
    case EPROTONOSUPPORT:
        return SOCKET_E_PROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return SOCKET_E_SOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return SOCKET_E_OPNOTSUPP;
    case EPFNOSUPPORT:
        return SOCKET_E_PFNOSUPPORT;
    case EAFNOSUPPORT:
        return SOCKET_E_AFNOSUPPORT;
    case EADDRINUSE:
        return SOCKET_E_ADDRINUSE;
    case EADDRNOTAVAIL:
        return SOCKET_E_ADDRNOTAVAIL;
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return SOCKET_E_NETDOWN;
    case ECONNABORTED:
        return SOCKET_E_CONNABORTED;
    case ECONNRESET:
    case EPIPE: // writing to a connection the peer has dropped
        return SOCKET_E_CONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return SOCKET_E_NOBUFS;
    case EISCONN:
        return SOCKET_E_ISCONN;
    case ENOTCONN:
        return SOCKET_E_NOTCONN;
    case ESHUTDOWN:
        return SOCKET_E_SHUTDOWN;
    case ETOOMANYREFS:
        return SOCKET_E_TOOMANYREFS;
    case ETIMEDOUT:
        return SOCKET_E_TIMEDOUT;
    case ECONNREFUSED:
        return SOCKET_E_CONNREFUSED;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    // A connect still under way is reported like an operation that would block; connect below
    // depends on this to tell "in progress" from a real failure.
    case EALREADY:
    case EINPROGRESS:
        return SOCKET_E_WOULDBLOCK;
    default:
        return SOCKET_E_INVALID;
    }
}

SocketError getLastSocketError()
{
    return t_nLastError;
}

void setLastSocketError(SocketError nError)
{
    t_nLastError = nError;
}

// Fetches the socket's pending error, such as the outcome of a background connect. Reading
// SO_ERROR also clears it, so a second call may report none. The result is only returned; this
// thread's last error is not changed.
SocketError getSocketError(SocketHandle hSocket)
{
    int nError = 0;
    socklen_t nLen = sizeof(nError);
    if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
        return toSocketError(errno);
    return toSocketError(nError);
}

SocketHandle createSocket(int nType)
{
    // Setting close-on-exec in the same call leaves no gap in which another thread could fork and
    // exec with the descriptor still inheritable.
    SocketHandle h = ::socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (h < 0)
    {
        failWith(errno);
        return INVALID_SOCKET_HANDLE;
    }
    return h;
}

bool setNonBlocking(SocketHandle hSocket, bool bOn)
{
    int nFlags = fcntl(hSocket, F_GETFL);
    if (nFlags < 0)
    {
        failWith(errno);
        return false;
    }
    // Starts from the current flags so that other status flags survive, and skips the second
    // system call when nothing would change.
    int nNew = bOn ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    if (nNew != nFlags && fcntl(hSocket, F_SETFL, nNew) < 0)
    {
        failWith(errno);
        return false;
    }
    return true;
}

// Has three outcomes: connected, in progress, or failed. After "in progress", wait until the
// socket is writable and then ask getSocketError how the connect ended.
int connect(SocketHandle hSocket, const OSocketAddr& rAddr)
{
    if (!rAddr.isValid())
    {
        t_nLastError = SOCKET_E_DESTADDRREQ;
        return SOCKET_RESULT_ERROR;
    }
    if (::connect(hSocket, rAddr.getSockAddr(), rAddr.getLength()) == 0)
        return SOCKET_RESULT_OK;
    int nErrno = errno;
    // An interrupted connect goes on in the background, like a non-blocking one.
    if (nErrno == EINTR)
        nErrno = EINPROGRESS;
    failWith(nErrno);
    return t_nLastError == SOCKET_E_WOULDBLOCK ? SOCKET_RESULT_IN_PROGRESS : SOCKET_RESULT_ERROR;
}

int listen(SocketHandle hSocket, int nBacklog)
{
    if (::listen(hSocket, nBacklog) == 0)
        return SOCKET_RESULT_OK;
    failWith(errno);
    return SOCKET_RESULT_ERROR;
}

// Returns a new descriptor that the caller must close. It is close-on-exec but, on Linux, does not
// inherit non-blocking mode from the listener, so call setNonBlocking if that is needed.
SocketHandle accept(SocketHandle hSocket, OInetSocketAddr* pPeer)
{
    sockaddr_in aAddr;
    std::memset(&aAddr, 0, sizeof(aAddr));
    for (;;)
    {
        // Reset in each round because accept4 overwrites the length with the size of the address
        // it stored.
        socklen_t nLen = sizeof(aAddr);
        SocketHandle h =
            ::accept4(hSocket, reinterpret_cast<sockaddr*>(&aAddr), &nLen, SOCK_CLOEXEC);
        if (h >= 0)
        {
            if (pPeer)
                *pPeer = aAddr.sin_family == AF_INET ? OInetSocketAddr(aAddr) : OInetSocketAddr();
            return h;
        }
        if (errno != EINTR)
            break;
    }
    failWith(errno);
    return INVALID_SOCKET_HANDLE;
}

// May send fewer bytes than asked, so callers must continue from the returned count. Interrupted
// calls are repeated here and do not surface as errors.
long send(SocketHandle hSocket, const void* pData, size_t nSize, int nFlags)
{
    for (;;)
    {
        // Without MSG_NOSIGNAL, writing to a connection the peer has dropped would raise SIGPIPE,
        // which ends the process by default. With it, the call fails with EPIPE, which becomes
        // SOCKET_E_CONNRESET.
        ssize_t n = ::send(hSocket, pData, nSize, nFlags | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            break;
    }
    failWith(errno);
    return -1;
}

// On a stream socket, 0 for a non-empty buffer means that the peer has finished sending. It is not
// an error and leaves the last error untouched.
long recv(SocketHandle hSocket, void* pData, size_t nSize, int nFlags)
{
    for (;;)
    {
        ssize_t n = ::recv(hSocket, pData, nSize, nFlags);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            break;
    }
    failWith(errno);
    return -1;
}

long sendTo(SocketHandle hSocket, const void* pData, size_t nSize, int nFlags,
            const OSocketAddr& rTo)
{
    // Rejected before the system call, so the last error is set directly rather than from errno.
    if (!rTo.isValid())
    {
        t_nLastError = SOCKET_E_DESTADDRREQ;
        return -1;
    }
    for (;;)
    {
        ssize_t n = ::sendto(hSocket, pData, nSize, nFlags | MSG_NOSIGNAL, rTo.getSockAddr(),
                             rTo.getLength());
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            break;
    }
    failWith(errno);
    return -1;
}

long recvFrom(SocketHandle hSocket, void* pData, size_t nSize, int nFlags, OInetSocketAddr* pFrom)
{
    sockaddr_in aAddr;
    // Zeroed so that the family test below fails if the kernel supplies no sender address; pFrom
    // then receives a default-constructed address instead of stack garbage.
    std::memset(&aAddr, 0, sizeof(aAddr));
    for (;;)
    {
        socklen_t nLen = sizeof(aAddr);
        ssize_t n =
            ::recvfrom(hSocket, pData, nSize, nFlags, reinterpret_cast<sockaddr*>(&aAddr), &nLen);
        if (n >= 0)
        {
            if (pFrom)
                *pFrom = aAddr.sin_family == AF_INET ? OInetSocketAddr(aAddr) : OInetSocketAddr();
            return static_cast<long>(n);
        }
        if (errno != EINTR)
            break;
    }
    failWith(errno);
    return -1;
}

// For TCP on Linux the queue size includes bytes sent but not yet acknowledged, so 0 means that
// the peer's system has confirmed everything. A result of -1 does not set the last error.
long unsentBytes(SocketHandle hSocket)
{
    int n = 0;
    if (hSocket == INVALID_SOCKET_HANDLE || ::ioctl(hSocket, TIOCOUTQ, &n) != 0)
        return -1;
    return n;
}

bool shutdown(SocketHandle hSocket, int nHow)
{
    if (::shutdown(hSocket, nHow) == 0)
        return true;
    failWith(errno);
    return false;
}

bool close(SocketHandle hSocket)
{
    // On Linux the descriptor is gone even when close reports EINTR; never
    // retry (the number may already belong to someone else).
    if (::close(hSocket) == 0 || errno == EINTR)
        return true;
    failWith(errno);
    return false;
}

bool getHostByName(const char* pName, std::vector<uint32_t>& rAddrs, std::string* pCanonical)
{
    rAddrs.clear();
    if (pCanonical)
        pCanonical->clear();
    if (!pName || !*pName)
        return false;
    addrinfo aHints;
    std::memset(&aHints, 0, sizeof(aHints));
    aHints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list each address once per type.
    aHints.ai_socktype = SOCK_STREAM;
    aHints.ai_flags = pCanonical ? AI_CANONNAME : 0;
    addrinfo* pList = nullptr;
    if (getaddrinfo(pName, nullptr, &aHints, &pList) != 0 || !pList)
        return false;
    for (addrinfo* p = pList; p; p = p->ai_next)
    {
        if (p->ai_family != AF_INET || !p->ai_addr || p->ai_addrlen < sizeof(sockaddr_in))
            continue;
        uint32_t nAddr = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        bool bSeen = false;
        // Drops repeated addresses but keeps the resolver's order, so the first entry remains its
        // preferred one.
        for (uint32_t n : rAddrs)
            bSeen = bSeen || n == nAddr;
        if (!bSeen)
            rAddrs.push_back(nAddr);
    }
    // getaddrinfo puts the canonical name in the first entry only. It must be copied before the
    // list is freed.
    if (pCanonical && pList->ai_canonname)
        *pCanonical = pList->ai_canonname;
    freeaddrinfo(pList);
    return !rAddrs.empty();
}

bool getHostByName(const char* pName, uint32_t* pAddr, std::string* pCanonical)
{
    std::vector<uint32_t> aAddrs;
    if (!getHostByName(pName, aAddrs, pCanonical))
        return false;
    // front() is valid because the look-up returns true only for a non-empty list. A null pAddr
    // just tests whether the name resolves.
    if (pAddr)
        *pAddr = aAddrs.front();
    return true;
}

bool getHostByAddr(uint32_t nAddr, std::string& rName)
{
    rName.clear();
    sockaddr_in aAddr;
    std::memset(&aAddr, 0, sizeof(aAddr));
    aAddr.sin_family = AF_INET;
    aAddr.sin_addr.s_addr = htonl(nAddr);
    char aHost[NI_MAXHOST];
    // NI_NAMEREQD makes the call fail when no name is known; otherwise it would return the address
    // as digits, which callers could take for a name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&aAddr), sizeof(aAddr), aHost, sizeof(aHost),
                    nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    rName = aHost;
    return true;
}

// False can still leave usable text: a 10-character name in an 8-byte buffer is stored as its
// first 7 characters plus the terminator. If the name cannot be read, the buffer holds an empty
// string.
bool getLocalHostName(char* pBuf, size_t nSize)
{
    if (!pBuf || nSize == 0)
        return false;
    char aName[256 + 1];
    if (gethostname(aName, sizeof(aName) - 1) != 0)
    {
        pBuf[0] = '\0';
        return false;
    }
    // gethostname need not terminate a name it had to cut, so the last byte is kept out of its
    // reach and set here.
    aName[sizeof(aName) - 1] = '\0';
    size_t nLen = std::strlen(aName);
    bool bFits = nLen < nSize;
    size_t nCopy = bFits ? nLen : nSize - 1;
    std::memcpy(pBuf, aName, nCopy);
    pBuf[nCopy] = '\0';
    return bFits;
}

// Both pointers must be non-null and terminated. The sign of the result gives the order, and a
// string that ends first differs at its terminator, so neither is read past its end.
int compareIgnoreCase(const char* pA, const char* pB)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    for (;; ++a, ++b)
    {
        int ca = toLower(*a), cb = toLower(*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// Compares at most n characters: "abcX" and "abcY" with n 3 give 0. With n 0 nothing is read and
// the result is 0.
int compareIgnoreCase(const char* pA, const char* pB, size_t n)
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
    for (; n > 0; --n, ++a, ++b)
    {
        int ca = toLower(*a), cb = toLower(*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

} // namespace sys

} // namespace inet
