// System layer (namespace sys): memory, atomics, native sockets, socket sets
// with the multiplexing wait, host look-up and ASCII character classes. Every
// function may be called from any thread. Socket calls that fail record their
// error for the calling thread only (getLastSocketError).
#pragma once

#include <inet/export.hxx>
#include <inet/platform/charclass.hxx>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace inet
{
class OSocketAddr;
class OInetSocketAddr;

namespace sys
{

// Memory.
INET_API void* allocate(size_t nSize);
INET_API void* reallocate(void* p, size_t nSize);
INET_API void free(void* p);
INET_API void zero(void* p, size_t nSize);
INET_API void copy(void* pDst, const void* pSrc, size_t nSize);
// Overlapping ranges allowed.
INET_API void move(void* pDst, const void* pSrc, size_t nSize);

// Atomics: return the new value.
INET_API long increment(std::atomic<long>& rValue);
INET_API long decrement(std::atomic<long>& rValue);
INET_API long increment(volatile long* pValue);
INET_API long decrement(volatile long* pValue);
// Stores desired when the value equals expected; true when it did.
INET_API bool compareAndSwap(std::atomic<uint32_t>& rValue, uint32_t nExpected, uint32_t nDesired);

// Native sockets.
using SocketHandle = int;
constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// Socket errors. The numbers the library relies on are fixed; related system
// errors are folded: NETDOWN stands for network down/unreachable/reset and
// host down/unreachable, WOULDBLOCK for would block/already/in progress.
// Errors with no value of their own are SOCKET_E_INVALID (30).
enum SocketError
{
    SOCKET_E_NONE = 0,
    SOCKET_E_NOTSOCK = 1, // also for an invalid handle
    SOCKET_E_DESTADDRREQ = 2,
    SOCKET_E_MSGSIZE = 3,
    SOCKET_E_PROTOTYPE = 4,
    SOCKET_E_NOPROTOOPT = 5,
    SOCKET_E_PROTONOSUPPORT = 6,
    SOCKET_E_SOCKTNOSUPPORT = 7,
    SOCKET_E_OPNOTSUPP = 8,
    SOCKET_E_PFNOSUPPORT = 9,
    SOCKET_E_AFNOSUPPORT = 10,
    SOCKET_E_ADDRINUSE = 11,
    SOCKET_E_ADDRNOTAVAIL = 12,
    SOCKET_E_NETDOWN = 13,
    SOCKET_E_NETUNREACH = 14, // folded into 13
    SOCKET_E_NETRESET = 15,   // folded into 13
    SOCKET_E_CONNABORTED = 16,
    SOCKET_E_CONNRESET = 17,
    SOCKET_E_NOBUFS = 18,
    SOCKET_E_ISCONN = 19,
    SOCKET_E_NOTCONN = 20,
    SOCKET_E_SHUTDOWN = 21,
    SOCKET_E_TOOMANYREFS = 22,
    SOCKET_E_TIMEDOUT = 23,
    SOCKET_E_CONNREFUSED = 24,
    SOCKET_E_HOSTDOWN = 25,    // folded into 13
    SOCKET_E_HOSTUNREACH = 26, // folded into 13
    SOCKET_E_WOULDBLOCK = 27,
    SOCKET_E_ALREADY = 28,    // folded into 27
    SOCKET_E_INPROGRESS = 29, // folded into 27
    SOCKET_E_INVALID = 30     // unmapped system error
};

// The folded error for a system errno value.
INET_API SocketError toSocketError(int nErrno);
// The error of the calling thread's last failing socket call below (folded).
INET_API SocketError getLastSocketError();
// Records nError as the calling thread's last socket error (for layers above
// that detect a failure themselves, e.g. an invalid handle).
INET_API void setLastSocketError(SocketError nError);
// The pending error of a socket (SO_ERROR, folded; reading clears it), e.g.
// the result of a non-blocking connect. SOCKET_E_NOTSOCK for an invalid one.
INET_API SocketError getSocketError(SocketHandle hSocket);

// connect/listen results.
enum
{
    SOCKET_RESULT_OK = 0,
    SOCKET_RESULT_ERROR = 1,
    SOCKET_RESULT_IN_PROGRESS = 4
};

// AF_INET socket of type SOCK_STREAM or SOCK_DGRAM, close-on-exec.
INET_API SocketHandle createSocket(int nType);
INET_API bool setNonBlocking(SocketHandle hSocket, bool bOn);
// SOCKET_RESULT_OK, _IN_PROGRESS (non-blocking connect under way; last error
// SOCKET_E_WOULDBLOCK) or _ERROR (see getLastSocketError).
INET_API int connect(SocketHandle hSocket, const OSocketAddr& rAddr);
INET_API int listen(SocketHandle hSocket, int nBacklog);
// The accepted socket (close-on-exec) or INVALID_SOCKET_HANDLE; fills pPeer
// when given.
INET_API SocketHandle accept(SocketHandle hSocket, OInetSocketAddr* pPeer);
// Bytes moved, or -1 on failure. nFlags is a bit set of MSG_* (0 for none);
// send never raises SIGPIPE (MSG_NOSIGNAL is always added).
INET_API long send(SocketHandle hSocket, const void* pData, size_t nSize, int nFlags);
INET_API long recv(SocketHandle hSocket, void* pData, size_t nSize, int nFlags);
INET_API long sendTo(SocketHandle hSocket, const void* pData, size_t nSize, int nFlags,
                     const OSocketAddr& rTo);
INET_API long recvFrom(SocketHandle hSocket, void* pData, size_t nSize, int nFlags,
                       OInetSocketAddr* pFrom);
// how: SHUT_RD, SHUT_WR or SHUT_RDWR.
INET_API bool shutdown(SocketHandle hSocket, int nHow);
// Bytes the kernel still holds to send (unsent or unacknowledged) on a
// stream socket; -1 when it cannot tell.
INET_API long unsentBytes(SocketHandle hSocket);
INET_API bool close(SocketHandle hSocket);

class WakeUp;

// A set of socket handles for wait(), any number of them and any descriptor
// value (no 1024 limit). Not synchronised: one thread at a time.
class INET_API SocketSet
{
public:
    SocketSet();
    ~SocketSet();
    SocketSet(const SocketSet&);
    SocketSet& operator=(const SocketSet&);

    // Adding a member again does nothing; invalid handles are ignored.
    void add(SocketHandle hSocket);
    void remove(SocketHandle hSocket);
    bool contains(SocketHandle hSocket) const;
    void clear();
    size_t size() const { return m_aHandles.size(); }
    // Members in no particular order, for walking the set after a wait.
    SocketHandle at(size_t nIndex) const { return m_aHandles[nIndex]; }
    // True when the last wait found this member not open (POLLNVAL); such a
    // member stays in the set so the caller sees it.
    bool isInvalid(SocketHandle hSocket) const;

    // Marks a member as found not open (used by wait()).
    void markInvalid(SocketHandle hSocket);

private:
    std::vector<SocketHandle> m_aHandles;
    std::vector<bool> m_aInvalid;
    std::unordered_map<SocketHandle, size_t> m_aIndex;
};

// A handle another thread signals to cut a wait() short (an eventfd).
class INET_API WakeUp
{
public:
    WakeUp();
    ~WakeUp();

    bool isValid() const { return m_hEvent != INVALID_SOCKET_HANDLE; }
    // Any thread; several signals before a wait count as one.
    bool signal();
    // Drops a pending signal.
    void clear();
    SocketHandle getHandle() const { return m_hEvent; }

    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

private:
    SocketHandle m_hEvent;
};

// Waits until a member of a set is ready, nTimeoutMs passes (-1: no limit)
// or pWake is signalled. Each given set is narrowed to its ready members:
// readable, hung up or failed -> read set; writable, hung up or failed ->
// write set; urgent data -> except set. A member that is not open (POLLNVAL)
// stays in every set it was in, marked isInvalid(), and counts as ready.
// Returns the number of ready entries over all sets (0 on time-out or wake-up;
// the wake-up is cleared), negative on failure. Interrupted waits resume.
INET_API int wait(SocketSet* pRead, SocketSet* pWrite, SocketSet* pExcept, long nTimeoutMs,
                  WakeUp* pWake = nullptr);

// Host look-up (blocking, thread-safe, IPv4). Addresses in host order.
INET_API bool getHostByName(const char* pName, uint32_t* pAddr, std::string* pCanonical);
INET_API bool getHostByName(const char* pName, std::vector<uint32_t>& rAddrs,
                            std::string* pCanonical);
INET_API bool getHostByAddr(uint32_t nAddr, std::string& rName);
// The local host name, always NUL-terminated when nSize > 0; false when it
// failed or had to be cut short.
INET_API bool getLocalHostName(char* pBuf, size_t nSize);

// Byte-wise, ASCII letters compared without case; <0, 0 or >0.
INET_API int compareIgnoreCase(const char* pA, const char* pB);
// At most n bytes.
INET_API int compareIgnoreCase(const char* pA, const char* pB, size_t n);

} // namespace sys

} // namespace inet
