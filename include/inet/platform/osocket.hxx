// Socket addresses and the owned native socket.
//
// OSocketAddr / OInetSocketAddr: plain IPv4 address values (copyable; no
// thread rule beyond that of any value). OSocket: reference counted (through
// OReference) owner of one native socket handle, closed by the destructor;
// close() and releaseHandle() may race from several threads and the handle is
// still closed exactly once. A system call made through OSocket::Use holds
// the descriptor against close(): the socket turns invalid at once, but the
// number is freed only when the last use ends, so a call in flight never
// reaches a descriptor that another socket has been given meanwhile.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/system.hxx>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace inet
{
// Holds an IPv4 socket address, or nothing ("not valid").
class INET_API OSocketAddr
{
public:
    OSocketAddr();
    explicit OSocketAddr(const sockaddr_in& rAddr);

    // True when it holds an address.
    bool isValid() const { return m_bValid; }
    const sockaddr* getSockAddr() const { return reinterpret_cast<const sockaddr*>(&m_aAddr); }
    socklen_t getLength() const { return sizeof(m_aAddr); }
    const sockaddr_in& getSockAddrIn() const { return m_aAddr; }

    // Equal when both hold nothing, or both hold the same address and port.
    bool operator==(const OSocketAddr& r) const;
    bool operator!=(const OSocketAddr& r) const { return !(*this == r); }

protected:
    sockaddr_in m_aAddr;
    bool m_bValid;
};

// An IPv4 address and port, built from dotted text or numbers (host order);
// never looks a name up.
class INET_API OInetSocketAddr : public OSocketAddr
{
public:
    OInetSocketAddr();
    // From dotted-quad text ("127.0.0.1") and port; not valid when the text is
    // not a dotted-quad IPv4 address (no name look-up here).
    OInetSocketAddr(const char* pDotted, unsigned short nPort);
    // From an address in host order and a port.
    OInetSocketAddr(uint32_t nAddress, unsigned short nPort);
    explicit OInetSocketAddr(const sockaddr_in& rAddr);

    // Dotted text into pBuf (always NUL-terminated when nSize > 0); false when
    // not valid or the buffer is too small (16 bytes always suffice).
    bool getDottedAddr(char* pBuf, size_t nSize) const;
    unsigned short getPort() const;
    // Address in host order (0 when not valid).
    uint32_t getAddress() const;
    void setPort(unsigned short nPort);
    // Sets the address (host order); the object then holds an address.
    void setAddress(uint32_t nAddress);
    // Sets the address from dotted text; false (unchanged) when not dotted.
    bool setAddress(const char* pDotted);
};

// The counted owner of one native socket handle: closes it once, however
// many threads call close() or releaseHandle().
class INET_API OSocket : public OReference
{
public:
    // The handle held open for the lifetime of the guard (invalid when the
    // socket had none). Never call close() expecting the descriptor to be
    // gone while a Use of that socket is alive on the same thread.
    class INET_API Use
    {
    public:
        explicit Use(const OSocket& rSocket);
        ~Use();
        sys::SocketHandle get() const { return m_hSocket; }
        explicit operator bool() const { return m_hSocket != sys::INVALID_SOCKET_HANDLE; }

        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        const OSocket& m_rSocket;
        sys::SocketHandle m_hSocket;
    };

    OSocket();
    // Takes ownership of an open handle.
    explicit OSocket(sys::SocketHandle hSocket);
    // Closes the handle if still held.
    ~OSocket() override;

    // Creates a new AF_INET socket (SOCK_STREAM or SOCK_DGRAM, close-on-exec)
    // when none is held; false on failure or when one is held already.
    bool create(int nType);

    bool isValid() const { return getHandle() != sys::INVALID_SOCKET_HANDLE; }
    sys::SocketHandle getHandle() const { return m_hSocket.load(std::memory_order_acquire); }

    // These record a failure's error as sys::getLastSocketError().
    bool setNonBlocking(bool bOn);
    bool getLocalAddr(OInetSocketAddr& rAddr) const;
    bool getPeerAddr(OInetSocketAddr& rAddr) const;
    bool bind(const OSocketAddr& rAddr);
    bool setReuseAddr(bool bOn);

    // Forgets the handle and closes it, or, while a Use is alive, leaves the
    // closing to the last one: nothing closes it a second time, even if the
    // descriptor number is reused in between.
    void close();
    // Gives up the handle without closing it; the caller owns it. Waits for
    // the uses under way to end. (Not named release(): that is OReference's
    // count operation.)
    sys::SocketHandle releaseHandle();

private:
    std::atomic<sys::SocketHandle> m_hSocket;
    mutable std::mutex m_aUseMutex; // m_nUses, m_hClosing; m_hSocket changes under it
    mutable std::condition_variable m_aUsesDone;
    mutable unsigned m_nUses;
    mutable sys::SocketHandle m_hClosing; // closed by the last use
};

} // namespace inet
