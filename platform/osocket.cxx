// IPv4 socket addresses and the owned socket handle.
#include <inet/platform/osocket.hxx>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace inet
{
// Keeps IPv4 addresses in network byte order with a validity flag, and owns a socket descriptor
// that several threads may use. A Use takes the current descriptor and counts itself under the use
// mutex, which lets close() and releaseHandle() see whether the descriptor is still in use.
// close() leaves the closing to the last Use, while releaseHandle() waits for the uses to end and
// passes ownership to the caller. Failed system calls in bind, setReuseAddr and the address
// queries record a socket error before false is returned.
OSocketAddr::OSocketAddr() : m_bValid(false)
{
    std::memset(&m_aAddr, 0, sizeof(m_aAddr));
    m_aAddr.sin_family = AF_INET;
}

OSocketAddr::OSocketAddr(const sockaddr_in& rAddr) : m_aAddr(rAddr), m_bValid(true)
{
    // The family is forced to IPv4 whatever the caller passed in.
    m_aAddr.sin_family = AF_INET;
}

bool OSocketAddr::operator==(const OSocketAddr& r) const
{
    if (m_bValid != r.m_bValid)
        return false;
    // Two invalid addresses are equal even if their ports differ.
    if (!m_bValid)
        return true;
    return m_aAddr.sin_addr.s_addr == r.m_aAddr.sin_addr.s_addr &&
           m_aAddr.sin_port == r.m_aAddr.sin_port;
}

OInetSocketAddr::OInetSocketAddr() {}

OInetSocketAddr::OInetSocketAddr(const char* pDotted, unsigned short nPort)
{
    m_aAddr.sin_port = htons(nPort);
    // Text that does not parse leaves the address invalid, though the port stays set.
    setAddress(pDotted);
}

OInetSocketAddr::OInetSocketAddr(uint32_t nAddress, unsigned short nPort)
{
    m_aAddr.sin_port = htons(nPort);
    setAddress(nAddress);
}

OInetSocketAddr::OInetSocketAddr(const sockaddr_in& rAddr) : OSocketAddr(rAddr) {}

bool OInetSocketAddr::getDottedAddr(char* pBuf, size_t nSize) const
{
    if (!pBuf || nSize == 0)
        return false;
    // From here on, a failure leaves an empty, terminated string in the buffer.
    pBuf[0] = '\0';
    if (!m_bValid)
        return false;
    char aText[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &m_aAddr.sin_addr, aText, sizeof(aText)))
        return false;
    size_t nLen = std::strlen(aText);
    // nLen excludes the terminator: a text of 7 characters needs nSize of at least 8. A short
    // buffer fails instead of receiving a cut address.
    if (nLen >= nSize)
        return false;
    std::memcpy(pBuf, aText, nLen + 1);
    return true;
}

unsigned short OInetSocketAddr::getPort() const
{
    return ntohs(m_aAddr.sin_port);
}

uint32_t OInetSocketAddr::getAddress() const
{
    // A valid all-zero address gives 0 too, so only the validity flag tells the two apart.
    return m_bValid ? ntohl(m_aAddr.sin_addr.s_addr) : 0;
}

void OInetSocketAddr::setPort(unsigned short nPort)
{
    m_aAddr.sin_port = htons(nPort);
}

void OInetSocketAddr::setAddress(uint32_t nAddress)
{
    m_aAddr.sin_addr.s_addr = htonl(nAddress);
    m_bValid = true;
}

bool OInetSocketAddr::setAddress(const char* pDotted)
{
    // Parsing goes into a local, so a failure keeps the previous address and validity.
    in_addr aAddr;
    // inet_pton accepts only the four-part decimal form.
    if (!pDotted || inet_pton(AF_INET, pDotted, &aAddr) != 1)
        return false;
    m_aAddr.sin_addr = aAddr;
    m_bValid = true;
    return true;
}

OSocket::OSocket()
    : m_hSocket(sys::INVALID_SOCKET_HANDLE), m_nUses(0), m_hClosing(sys::INVALID_SOCKET_HANDLE)
{
}

// Any negative handle becomes the one invalid value, because later checks compare for equality
// with it.
OSocket::OSocket(sys::SocketHandle hSocket)
    : m_hSocket(hSocket < 0 ? sys::INVALID_SOCKET_HANDLE : hSocket), m_nUses(0),
      m_hClosing(sys::INVALID_SOCKET_HANDLE)
{
}

OSocket::Use::Use(const OSocket& rSocket) : m_rSocket(rSocket)
{
    std::lock_guard<std::mutex> aGuard(rSocket.m_aUseMutex);
    // Reading the handle and counting the use under one lock keeps close() from slipping in
    // between. An invalid handle is not counted, which is why the destructor returns early for it.
    m_hSocket = rSocket.m_hSocket.load(std::memory_order_relaxed);
    if (m_hSocket != sys::INVALID_SOCKET_HANDLE)
        ++rSocket.m_nUses;
}

OSocket::Use::~Use()
{
    if (m_hSocket == sys::INVALID_SOCKET_HANDLE)
        return;
    // The handle is taken out under the lock but closed after it is released, so the system call
    // does not hold up other users.
    sys::SocketHandle hClose = sys::INVALID_SOCKET_HANDLE;
    {
        std::lock_guard<std::mutex> aGuard(m_rSocket.m_aUseMutex);
        if (--m_rSocket.m_nUses == 0)
        {
            hClose = m_rSocket.m_hClosing;
            m_rSocket.m_hClosing = sys::INVALID_SOCKET_HANDLE;
            m_rSocket.m_aUsesDone.notify_all();
        }
    }
    if (hClose != sys::INVALID_SOCKET_HANDLE)
        sys::close(hClose);
}

OSocket::~OSocket()
{
    close();
}

bool OSocket::create(int nType)
{
    if (isValid())
        return false;
    sys::SocketHandle h = sys::createSocket(nType);
    if (h == sys::INVALID_SOCKET_HANDLE)
        return false;
    sys::SocketHandle hExpected = sys::INVALID_SOCKET_HANDLE;
    // If another thread created a socket since the isValid() check, the exchange fails and the
    // surplus descriptor is closed here.
    if (!m_hSocket.compare_exchange_strong(hExpected, h))
    {
        sys::close(h);
        return false;
    }
    return true;
}

bool OSocket::setNonBlocking(bool bOn)
{
    return sys::setNonBlocking(getHandle(), bOn);
}

static bool queryAddr(sys::SocketHandle h, OInetSocketAddr& rAddr, bool bPeer)
{
    sockaddr_in aAddr;
    socklen_t nLen = sizeof(aAddr);
    // Zeroed so that the family check below does not read an indeterminate value if the call fills
    // nothing in.
    std::memset(&aAddr, 0, sizeof(aAddr));
    int nResult = bPeer ? getpeername(h, reinterpret_cast<sockaddr*>(&aAddr), &nLen)
                        : getsockname(h, reinterpret_cast<sockaddr*>(&aAddr), &nLen);
    if (nResult != 0)
        sys::setLastSocketError(sys::toSocketError(errno));
    // A socket of another family also gives false and an invalid address, but records no error.
    if (nResult != 0 || aAddr.sin_family != AF_INET)
    {
        rAddr = OInetSocketAddr();
        return false;
    }
    rAddr = OInetSocketAddr(aAddr);
    return true;
}

bool OSocket::getLocalAddr(OInetSocketAddr& rAddr) const
{
    return queryAddr(getHandle(), rAddr, false);
}

bool OSocket::getPeerAddr(OInetSocketAddr& rAddr) const
{
    return queryAddr(getHandle(), rAddr, true);
}

bool OSocket::bind(const OSocketAddr& rAddr)
{
    if (!rAddr.isValid())
    {
        sys::setLastSocketError(sys::SOCKET_E_DESTADDRREQ);
        return false;
    }
    if (::bind(getHandle(), rAddr.getSockAddr(), rAddr.getLength()) == 0)
        return true;
    sys::setLastSocketError(sys::toSocketError(errno));
    return false;
}

bool OSocket::setReuseAddr(bool bOn)
{
    int nOn = bOn ? 1 : 0;
    if (setsockopt(getHandle(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn)) == 0)
        return true;
    sys::setLastSocketError(sys::toSocketError(errno));
    return false;
}

void OSocket::close()
{
    sys::SocketHandle h;
    {
        std::lock_guard<std::mutex> aGuard(m_aUseMutex);
        // Once exchanged, new uses find no handle, and a second close() gets the invalid value and
        // does nothing.
        h = m_hSocket.exchange(sys::INVALID_SOCKET_HANDLE);
        if (h != sys::INVALID_SOCKET_HANDLE && m_nUses > 0)
        {
            m_hClosing = h; // the last use closes it
            return;
        }
    }
    if (h != sys::INVALID_SOCKET_HANDLE)
        sys::close(h);
}

sys::SocketHandle OSocket::releaseHandle()
{
    std::unique_lock<std::mutex> aGuard(m_aUseMutex);
    sys::SocketHandle h = m_hSocket.exchange(sys::INVALID_SOCKET_HANDLE);
    // The caller must not hold a Use of this socket itself, or the count never reaches 0 and the
    // wait does not end.
    if (h != sys::INVALID_SOCKET_HANDLE)
        m_aUsesDone.wait(aGuard, [&] { return m_nUses == 0; });
    return h;
}

} // namespace inet
