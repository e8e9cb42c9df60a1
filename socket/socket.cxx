// Socket classes: non-blocking operations that report readiness as events.
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>
#include <inet/socket/socks.hxx>

#include <limits>
#include <sys/socket.h>

namespace inet
{

namespace
{
// A listen backlog beyond any system maximum: the system clamps it to its own
// (somaxconn), so a burst of connections is queued rather than refused.
constexpr int LISTEN_BACKLOG = std::numeric_limits<int>::max();
} // namespace

// Turns system sockets into event sources: a call that would block returns at once and arms a
// watch, and the later readiness arrives through handleEvent. A socket holds a dispatcher, which
// delivers events to registered handlers, and a monitor, which watches the descriptor. The TCP
// classes override handleEvent to turn raw readiness into connect, listen and accept events, first
// driving a SOCKS exchange when a gateway is set. setSocksGateway therefore has to come before
// connect or listen. Handlers can run on the dispatcher thread while another thread calls in, so
// the I/O calls hold the descriptor through Use.
O_IMPLEMENT_CLASSINFO(INetSocket, "inet.INetSocket", OObject)
O_IMPLEMENT_CLASSINFO(INetUDPSocket, "inet.INetUDPSocket", INetSocket)
O_IMPLEMENT_CLASSINFO(INetTCPSocket, "inet.INetTCPSocket", INetSocket)
O_IMPLEMENT_CLASSINFO(INetActiveTCPSocket, "inet.INetActiveTCPSocket", INetTCPSocket)
O_IMPLEMENT_CLASSINFO(INetPassiveTCPSocket, "inet.INetPassiveTCPSocket", INetTCPSocket)

// ---------------------------------------------------------------- INetSocket

INetSocket::INetSocket(Type eType) : m_nLastError(0), m_nInFlight(0)
{
    // The descriptor has to exist before init runs, since init sets its non-blocking mode and
    // hands the socket to the monitor.
    create(eType == Type::Stream ? SOCK_STREAM : SOCK_DGRAM);
    init();
}

INetSocket::INetSocket(sys::SocketHandle hSocket)
    : OSocket(hSocket), m_nLastError(0), m_nInFlight(0)
{
    init();
}

void INetSocket::init()
{
    // Non-blocking mode is what makes recv, send, connect and accept return at once with a
    // would-block error, on which the event arming rests. If create failed there is no descriptor
    // to set.
    if (isValid())
        setNonBlocking(true);
    OSocketDispatcher::createInstance(m_xDispatcher);
    // A monitor may not be available, so the other methods test m_xMonitor before using it.
    if (OSocketMonitor::getOrCreate(m_xMonitor))
        m_xMonitor->insert(this);
}

INetSocket::~INetSocket()
{
    // The monitor and the dispatcher were both given this raw pointer, so both have to drop it
    // before the object is gone. The references are released only after that, because the removal
    // calls go through them.
    if (m_xMonitor)
        m_xMonitor->remove(this);
    if (m_xDispatcher)
        m_xDispatcher->removeSocket(this);
    m_xDispatcher.clear();
    m_xMonitor.clear();
}

// Stores the code and hands it back, so a caller can record and test it in one expression. Relaxed
// order is enough for the atomic: no other data is published through it.
sys::SocketError INetSocket::setLastError(sys::SocketError eError) const
{
    m_nLastError.store(eError, std::memory_order_relaxed);
    return eError;
}

// An invalid socket reports SOCKET_E_NOTSOCK whatever was stored. Otherwise this is the latest
// recorded failure; a successful recv or send does not reset it, so consult it only after a call
// has failed.
sys::SocketError INetSocket::getLastError() const
{
    if (!isValid())
        return sys::SOCKET_E_NOTSOCK;
    return static_cast<sys::SocketError>(m_nLastError.load(std::memory_order_relaxed));
}

// Gives up the descriptor without closing it: the caller owns it from here on, as accept shows by
// closing what it gets. With a monitor present the handover goes through it, because it may be
// watching that descriptor.
sys::SocketHandle INetSocket::detachHandle()
{
    if (m_xMonitor)
        return m_xMonitor->detachHandle(this);
    return releaseHandle();
}

// Clears the watch, announces EVENT_CLOSE, then gives up the descriptor. Subclasses that shut the
// connection down do so before calling this, while the descriptor still exists.
void INetSocket::close()
{
    if (m_xMonitor)
        m_xMonitor->setEventMask(this, 0);
    postEvent(EVENT_CLOSE);
    // Watching ends and the handle goes in one step under the monitor's
    // lock: a watch armed meanwhile (say, by a handler on the dispatcher
    // thread) never outlives the descriptor number.
    if (m_xMonitor)
        m_xMonitor->closeHandle(this);
    else
        OSocket::close();
}

bool INetSocket::registerEventHandler(INetSocketEventHandler pHandler, void* pData)
{
    return m_xDispatcher && m_xDispatcher->registerEventHandler(this, pHandler, pData);
}

bool INetSocket::deregisterEventHandler(INetSocketEventHandler pHandler)
{
    return m_xDispatcher && m_xDispatcher->deregisterEventHandler(this, pHandler);
}

bool INetSocket::handleEvent(long nEvent)
{
    return m_xDispatcher && m_xDispatcher->handleEvent(this, nEvent);
}

bool INetSocket::postEvent(long nEvent)
{
    return m_xDispatcher && m_xDispatcher->postEvent(this, nEvent);
}

// Copies through a local address, so rAddr stays untouched when the socket is invalid or the query
// fails.
bool INetSocket::getMyAddr(OSocketAddr& rAddr)
{
    OInetSocketAddr aAddr;
    if (!isValid() || !getLocalAddr(aAddr))
        return false;
    rAddr = aAddr;
    return rAddr.isValid();
}

bool INetSocket::getToAddr(OSocketAddr& rAddr)
{
    OInetSocketAddr aAddr;
    if (!isValid() || !getPeerAddr(aAddr))
        return false;
    rAddr = aAddr;
    return rAddr.isValid();
}

// Only readiness kinds reach the monitor: READ | CONNECT, for example, arms just READ. Connect,
// listen, accept and close events do not come from watching a descriptor; they are posted or
// derived in handleEvent.
void INetSocket::enableEvent(long nEvents)
{
    if (m_xMonitor)
        m_xMonitor->addEventMask(this, nEvents & (EVENT_READ | EVENT_WRITE | EVENT_EXCEPT));
}

// Returns the byte count, 0 at end of stream, -1 without a usable handle, or the negated error
// code: an error of 11 would come back as -11. Callers should test for any negative value, not
// just -1.
long INetSocket::recv(void* pBuffer, unsigned long nBytes, int nFlags)
{
    long n;
    sys::SocketError e = sys::SOCKET_E_NONE;
    {
        Use aHandle(*this);
        if (!aHandle)
            return -1;
        n = sys::recv(aHandle.get(), pBuffer, nBytes, nFlags);
        // The error is fetched right after the failed call, while aHandle is still in scope, so
        // that no later system call can overwrite it.
        if (n < 0)
            e = setLastError(sys::getLastSocketError());
    }
    if (n > 0)
    {
        // Data arrived, so more may follow: watch for it. End of stream below arms nothing,
        // because a closed stream stays readable and would raise READ again and again.
        enableEvent(EVENT_READ);
        return n;
    }
    if (n == 0)
        return 0;
    if (e == sys::SOCKET_E_WOULDBLOCK)
        enableEvent(EVENT_READ);
    return -static_cast<long>(e);
}

// May accept fewer bytes than asked for. A short count arms nothing, so the caller sends the rest
// itself; only a would-block error arms EVENT_WRITE to tell when to go on. Failures are returned
// as in recv.
long INetSocket::send(const void* pBuffer, unsigned long nBytes, int nFlags)
{
    long n;
    sys::SocketError e = sys::SOCKET_E_NONE;
    {
        Use aHandle(*this);
        if (!aHandle)
            return -1;
        n = sys::send(aHandle.get(), pBuffer, nBytes, nFlags);
        if (n < 0)
            e = setLastError(sys::getLastSocketError());
    }
    if (n >= 0)
        return n;
    if (e == sys::SOCKET_E_WOULDBLOCK)
        enableEvent(EVENT_WRITE);
    return -static_cast<long>(e);
}

// ---------------------------------------------------------------- INetUDPSocket

INetUDPSocket::INetUDPSocket() : INetSocket(Type::Datagram) {}

INetUDPSocket::~INetUDPSocket() {}

// Works like recv except that 0 is an empty datagram and not an end. rFrom is written only when a
// datagram was received.
long INetUDPSocket::recvFrom(OSocketAddr& rFrom, void* pBuffer, unsigned long nBytes, int nFlags)
{
    OInetSocketAddr aFrom;
    long n;
    sys::SocketError e = sys::SOCKET_E_NONE;
    {
        Use aHandle(*this);
        if (!aHandle)
            return -1;
        n = sys::recvFrom(aHandle.get(), pBuffer, nBytes, nFlags, &aFrom);
        if (n < 0)
            e = setLastError(sys::getLastSocketError());
    }
    if (n >= 0)
    {
        // A datagram, even an empty one, is no end of stream: keep reading.
        rFrom = aFrom;
        enableEvent(EVENT_READ);
        return n;
    }
    if (e == sys::SOCKET_E_WOULDBLOCK)
        enableEvent(EVENT_READ);
    return -static_cast<long>(e);
}

// Takes the target per call and does not remember it. A full send buffer arms EVENT_WRITE, and the
// caller has to repeat the datagram then, since none of it was queued.
long INetUDPSocket::sendTo(const OSocketAddr& rTo, const void* pBuffer, unsigned long nBytes,
                           int nFlags)
{
    long n;
    sys::SocketError e = sys::SOCKET_E_NONE;
    {
        Use aHandle(*this);
        if (!aHandle)
            return -1;
        n = sys::sendTo(aHandle.get(), pBuffer, nBytes, nFlags, rTo);
        if (n < 0)
            e = setLastError(sys::getLastSocketError());
    }
    if (n >= 0)
        return n;
    if (e == sys::SOCKET_E_WOULDBLOCK)
        enableEvent(EVENT_WRITE);
    return -static_cast<long>(e);
}

// ---------------------------------------------------------------- INetTCPSocket

INetTCPSocket::INetTCPSocket() : INetSocket(Type::Stream), m_pSocksContext(nullptr) {}

INetTCPSocket::INetTCPSocket(sys::SocketHandle hSocket)
    : INetSocket(hSocket), m_pSocksContext(nullptr)
{
}

INetTCPSocket::~INetTCPSocket()
{
    // The context owns a duplicate descriptor of its own, so destroying it closes that duplicate
    // and leaves this socket's descriptor alone. A null context is accepted.
    __zel_socks_destroyContext(m_pSocksContext);
    m_pSocksContext = nullptr;
}

// Replaces any earlier gateway. The old context goes first, so an invalid address or socket leaves
// the socket with no gateway and returns false; connect and listen then work directly.
bool INetTCPSocket::setSocksGateway(const OSocketAddr& rGateway)
{
    __zel_socks_destroyContext(m_pSocksContext);
    m_pSocksContext = nullptr;
    if (isValid() && rGateway.isValid())
        m_pSocksContext = __zel_socks_createContext(getHandle(), rGateway.getSockAddr());
    return m_pSocksContext != nullptr;
}

// With a gateway, the address that counts is the one in its reply, not the local end of the
// connection to the gateway. Until a granted reply is in, this returns false and leaves rAddr
// alone.
bool INetTCPSocket::getMyAddr(OSocketAddr& rAddr)
{
    if (!m_pSocksContext)
        return INetSocket::getMyAddr(rAddr);
    sockaddr_in aAddr;
    if (__zel_socks_getContext(m_pSocksContext, &aAddr) != ZEL_SOCKS_OK)
        return false;
    rAddr = OSocketAddr(aAddr);
    return true;
}

bool INetTCPSocket::getToAddr(OSocketAddr& rAddr)
{
    // The peer is asked only while no address is stored. connect stores its target first, so
    // through a gateway this yields the real target and not the gateway's address. On failure
    // rAddr receives the invalid address, unlike in the base class.
    if (!m_aToAddr.isValid())
    {
        OInetSocketAddr aPeer;
        if (isValid() && getPeerAddr(aPeer))
            m_aToAddr = aPeer;
    }
    rAddr = m_aToAddr;
    return m_aToAddr.isValid();
}

bool INetTCPSocket::setToAddr(const OSocketAddr& rAddr)
{
    m_aToAddr = rAddr;
    return rAddr.isValid();
}

// ---------------------------------------------------------------- INetActiveTCPSocket

INetActiveTCPSocket::INetActiveTCPSocket() : m_bConnected(false) {}

INetActiveTCPSocket::~INetActiveTCPSocket() {}

void INetActiveTCPSocket::close()
{
    // Stop watching before the shutdown makes the socket readable.
    if (m_xMonitor)
        m_xMonitor->setEventMask(this, 0);
    {
        // shutdown acts on the connection itself, so it also reaches the duplicate descriptor a
        // SOCKS context holds. Closing the handle alone would leave the connection open through
        // that duplicate.
        Use aHandle(*this);
        if (aHandle)
            sys::shutdown(aHandle.get(), SHUT_RDWR);
    }
    INetTCPSocket::close();
}

// True means connected or under way; the outcome follows as CONNECT with WRITE, or CONNECT with
// EXCEPT. The target is stored first because handleEvent reads it back to repeat the connect.
bool INetActiveTCPSocket::connect(const OSocketAddr& rAddr)
{
    if (!isValid() || !setToAddr(rAddr))
        return false;
    int nResult;
    // Both branches feed the same tests below, which relies on the SOCKS result codes matching the
    // SOCKET_RESULT ones for success, progress and error.
    if (m_pSocksContext)
        nResult = __zel_socks_connectSocketTo(m_pSocksContext, rAddr.getSockAddr());
    else
    {
        Use aHandle(*this);
        nResult = aHandle ? sys::connect(aHandle.get(), rAddr) : sys::SOCKET_RESULT_ERROR;
        if (nResult == sys::SOCKET_RESULT_ERROR)
        {
            sys::SocketError e = setLastError(sys::getLastSocketError());
            if (e == sys::SOCKET_E_WOULDBLOCK)
                nResult = sys::SOCKET_RESULT_IN_PROGRESS;
        }
    }
    // Decided from this call's own result: once the watch is enabled, the
    // dispatcher thread may complete the connect and set m_bConnected itself.
    const bool bConnected = (nResult == sys::SOCKET_RESULT_OK);
    m_bConnected = bConnected;
    // This mask also serves a SOCKS exchange that already waits for its reply: write readiness
    // leads to handleEvent, where stepSocks finds the waiting step and arms READ.
    if (nResult == sys::SOCKET_RESULT_IN_PROGRESS)
        enableEvent(EVENT_WRITE | EVENT_EXCEPT);
    if (bConnected)
        return postEvent(EVENT_CONNECT | EVENT_WRITE);
    return nResult != sys::SOCKET_RESULT_ERROR;
}

namespace
{

// Advances a SOCKS exchange by the steps that can run now. 0 when the reply
// is in, 4 when a step waits (its readiness re-armed), else a failure.
int stepSocks(INetSocket& rSocket, zel_socks_context* pContext)
{
    // The whole chain runs on each event. A step the context has already passed returns
    // ZEL_SOCKS_OK without doing anything, so the work resumes at the step that had to wait.
    int nResult = __zel_socks_connectContext(pContext);
    if (nResult == ZEL_SOCKS_IN_PROGRESS)
    {
        // A pending connect shows its end as writability, or as an exception on failure, so both
        // are watched.
        rSocket.enableEvent(EVENT_WRITE | EVENT_EXCEPT);
        return nResult;
    }
    if (nResult == ZEL_SOCKS_OK)
    {
        nResult = __zel_socks_sendContext(pContext);
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
        {
            rSocket.enableEvent(EVENT_WRITE);
            return nResult;
        }
    }
    if (nResult == ZEL_SOCKS_OK)
    {
        nResult = __zel_socks_recvContext(pContext);
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
        {
            rSocket.enableEvent(EVENT_READ);
            return nResult;
        }
    }
    return nResult;
}

} // namespace

// Until the connect is settled, readiness is a cue to find its outcome and not an event for
// handlers. They see nothing while it is pending, then a CONNECT event with WRITE or EXCEPT; once
// connected, events pass unchanged. EXCEPT and CLOSE pass in either state.
bool INetActiveTCPSocket::handleEvent(long nEvent)
{
    if (m_bConnected || (nEvent & (EVENT_EXCEPT | EVENT_CLOSE)))
        return INetTCPSocket::handleEvent(nEvent);
    if (m_pSocksContext)
    {
        int nResult = stepSocks(*this, m_pSocksContext);
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
            return true;
        // stepSocks only tells that a reply is complete. __zel_socks_getContext judges it, so a
        // refusal ends up as CONNECT with EXCEPT.
        if (nResult == ZEL_SOCKS_OK)
            m_bConnected = (__zel_socks_getContext(m_pSocksContext, nullptr) == ZEL_SOCKS_OK);
        return INetTCPSocket::handleEvent(m_bConnected ? (EVENT_CONNECT | EVENT_WRITE)
                                                       : (EVENT_CONNECT | EVENT_EXCEPT));
    }
    if (!isValid())
        return INetTCPSocket::handleEvent(EVENT_CONNECT | EVENT_EXCEPT);
    // The outcome of a non-blocking connect is what a second connect says:
    // done (or already connected), still under way, or the failure itself.
    OSocketAddr aTo;
    bool bConnected = false;
    if (getToAddr(aTo))
    {
        int nResult;
        sys::SocketError e;
        {
            Use aHandle(*this);
            nResult = aHandle ? sys::connect(aHandle.get(), aTo) : sys::SOCKET_RESULT_ERROR;
            // The system error is read only when connect really ran and failed. Without a handle
            // it would be left over from some other call, so NOTSOCK is used instead.
            e = nResult == sys::SOCKET_RESULT_OK ? sys::SOCKET_E_NONE
                : aHandle                        ? sys::getLastSocketError()
                                                 : sys::SOCKET_E_NOTSOCK;
        }
        // Readiness came early: arm the watch again and report the event as handled, otherwise
        // nothing would bring the connect to its end.
        if (nResult == sys::SOCKET_RESULT_IN_PROGRESS || e == sys::SOCKET_E_WOULDBLOCK)
        {
            enableEvent(EVENT_WRITE | EVENT_EXCEPT);
            return true;
        }
        if (e == sys::SOCKET_E_NONE || e == sys::SOCKET_E_ISCONN)
        {
            OInetSocketAddr aPeer;
            // Having a peer address is the final proof of a connection. If there is none, the
            // handlers get the failure event.
            bConnected = getPeerAddr(aPeer);
        }
        else
            setLastError(e);
    }
    // Set before the handlers run, so events that follow take the short path at the top.
    m_bConnected = bConnected;
    return INetTCPSocket::handleEvent(bConnected ? (EVENT_CONNECT | EVENT_WRITE)
                                                 : (EVENT_CONNECT | EVENT_EXCEPT));
}

// ---------------------------------------------------------------- INetPassiveTCPSocket

INetPassiveTCPSocket::INetPassiveTCPSocket() : m_bListening(false) {}

INetPassiveTCPSocket::~INetPassiveTCPSocket() {}

// Listens locally on rLocalAddr, or, with a gateway, asks it to listen for a connection from
// pTargetAddr; rLocalAddr is then unused. Success is announced by EVENT_LISTEN, which makes
// handleEvent watch for connections.
bool INetPassiveTCPSocket::listen(const OSocketAddr& rLocalAddr, const OSocketAddr* pTargetAddr)
{
    if (!isValid())
        return false;
    int nResult;
    if (m_pSocksContext)
    {
        // The bind request carries the host that is expected to connect, so a gateway listen
        // cannot start without a valid target.
        if (!pTargetAddr || !pTargetAddr->isValid())
            nResult = ZEL_SOCKS_ERROR;
        else
            nResult = __zel_socks_listenOnSocket(m_pSocksContext, pTargetAddr->getSockAddr());
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
            enableEvent(EVENT_WRITE | EVENT_EXCEPT);
        else if (nResult == ZEL_SOCKS_OK)
        {
            // The gateway listens already: report it like a completed negotiation.
            m_bListening = true;
            return postEvent(EVENT_LISTEN | EVENT_WRITE);
        }
        return nResult != ZEL_SOCKS_ERROR;
    }
    // Has to precede bind: it lets a restarted server take its port again while old connections on
    // it still linger.
    setReuseAddr(true);
    if (!bind(rLocalAddr))
    {
        setLastError(sys::getLastSocketError());
        return false;
    }
    {
        Use aHandle(*this);
        nResult = aHandle && sys::listen(aHandle.get(), LISTEN_BACKLOG) == sys::SOCKET_RESULT_OK
                      ? sys::SOCKET_RESULT_OK
                      : sys::SOCKET_RESULT_ERROR;
    }
    if (nResult != sys::SOCKET_RESULT_OK)
        setLastError(sys::getLastSocketError());
    m_bListening = (nResult == sys::SOCKET_RESULT_OK);
    if (m_bListening)
        return postEvent(EVENT_LISTEN);
    return false;
}

// Runs a pending gateway negotiation first and replaces the event by its outcome. Then LISTEN arms
// the watch for connections, and READ, which on a listening socket means a waiting connection, is
// renamed: READ | WRITE reaches the handlers as ACCEPT | WRITE.
bool INetPassiveTCPSocket::handleEvent(long nEvent)
{
    if (!m_bListening && m_pSocksContext && !(nEvent & EVENT_CLOSE))
    {
        int nResult = stepSocks(*this, m_pSocksContext);
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
            return true;
        // Judging the first granted reply also sets the context back to waiting, so that accept
        // can read the second reply, which reports the peer.
        if (nResult == ZEL_SOCKS_OK)
            m_bListening = (__zel_socks_getContext(m_pSocksContext, nullptr) == ZEL_SOCKS_OK);
        nEvent = m_bListening ? (EVENT_LISTEN | EVENT_WRITE) : (EVENT_LISTEN | EVENT_EXCEPT);
    }
    // Listening (locally or on the gateway): watch for incoming connections.
    // A failed gateway listen arms nothing.
    if ((nEvent & EVENT_LISTEN) && !(nEvent & EVENT_EXCEPT))
        enableEvent(EVENT_READ);
    if (nEvent & EVENT_READ)
        nEvent = (nEvent & ~EVENT_READ) | EVENT_ACCEPT;
    return INetTCPSocket::handleEvent(nEvent);
}

// Any socket still held in rxSocket is closed first, even if no connection is waiting. rxSocket
// and rFrom are filled only on success; false can also mean that nothing has arrived yet.
bool INetPassiveTCPSocket::accept(ORef<INetTCPSocket>& rxSocket, OSocketAddr& rFrom)
{
    if (rxSocket)
    {
        rxSocket->close();
        rxSocket.clear();
    }
    if (!isValid())
        return false;
    sys::SocketHandle hAccepted = sys::INVALID_SOCKET_HANDLE;
    OInetSocketAddr aPeer;
    if (m_pSocksContext)
    {
        if (!m_bListening)
            return false;
        // The gateway's second reply may come in pieces: wait for the rest.
        int nResult = __zel_socks_recvContext(m_pSocksContext);
        if (nResult == ZEL_SOCKS_IN_PROGRESS)
        {
            enableEvent(EVENT_READ);
            return false;
        }
        sockaddr_in aAddr;
        if (nResult == ZEL_SOCKS_OK)
            hAccepted = __zel_socks_acceptConnectionOnSocket(m_pSocksContext, &aAddr);
        if (hAccepted != sys::INVALID_SOCKET_HANDLE)
        {
            aPeer = OInetSocketAddr(aAddr);
            // The accepted socket carries the gateway connection from now on.
            sys::SocketHandle hOwn = detachHandle();
            // hAccepted is the context's duplicate of this same connection, so closing the
            // original descriptor keeps the connection up. A gateway context therefore yields a
            // single connection.
            if (hOwn != sys::INVALID_SOCKET_HANDLE)
                sys::close(hOwn);
        }
    }
    else
    {
        Use aHandle(*this);
        if (aHandle)
            hAccepted = sys::accept(aHandle.get(), &aPeer);
        if (hAccepted == sys::INVALID_SOCKET_HANDLE)
            setLastError(sys::getLastSocketError());
    }
    if (hAccepted != sys::INVALID_SOCKET_HANDLE)
    {
        rxSocket = new INetAcceptedTCPSocket(hAccepted);
        rFrom = aPeer;
    }
    return rxSocket.is();
}

} // namespace inet

// ---------------------------------------------------------------- INetAcceptedTCPSocket

INetAcceptedTCPSocket::INetAcceptedTCPSocket(inet::sys::SocketHandle hSocket)
    : inet::INetTCPSocket(hSocket)
{
}

INetAcceptedTCPSocket::~INetAcceptedTCPSocket() {}

// Needs the same order as the active socket: unwatch, shut down, close. It has no connect phase,
// since its descriptor is connected from the start.
void INetAcceptedTCPSocket::close()
{
    // Stop watching before the shutdown makes the socket readable.
    if (m_xMonitor)
        m_xMonitor->setEventMask(this, 0);
    {
        Use aHandle(*this);
        if (aHandle)
            inet::sys::shutdown(aHandle.get(), SHUT_RDWR);
    }
    inet::INetTCPSocket::close();
}
