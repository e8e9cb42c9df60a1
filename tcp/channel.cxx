#include "tcp/channel.hxx"

#include "tcp/linebase.hxx"

#include <inet/config/config.hxx>

#include <ctime>
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

namespace inet::tcp
{

namespace
{
const INetSocketEventHandler s_pSocketHandler = &INetClientConnection_Impl::onSocketEvent;

// A resolver answer that gives an address to connect to (never 0.0.0.0).
bool usableAnswer(long nStatus, const INetCoreDNSHostEntry* pEntry)
{
    return (nStatus == 1 || nStatus == 2) && pEntry &&
           line::hasUsableAddress(pEntry->m_aDottedAddr);
}

bool sameName(const char* pA, const char* pB)
{
    return pA && pB && sys::compareIgnoreCase(pA, pB) == 0;
}

// Milliseconds of the coarse monotonic clock: cheap enough to read at every
// read and write, and fine enough for time-outs of seconds.
std::int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A deadline nMs from now (0 stays off).
std::int64_t deadline(unsigned long nMs)
{
    return nMs ? nowMs() + static_cast<std::int64_t>(nMs) : 0;
}
} // namespace

Channel::Channel(INetClientConnection_Impl* pConnection, Owner& rOwner)
    : m_pConnection(pConnection), m_rOwner(rOwner), m_pResolver(new INetCoreDNSResolver()),
      m_ePhase(Phase::Idle), m_bClosing(false), m_bAborted(false), m_bGateway(true), m_nReads(0),
      m_nReadBytes(0), m_nSentBytes(0), m_eReason(CloseReason::None), m_bTimeoutsSet(false),
      m_nConnectTimeout(INetConfig::DefaultConnectTimeout),
      m_nIdleTimeout(INetConfig::DefaultIdleTimeout), m_nConnectDeadline(0), m_nIdleDeadline(0),
      m_nScheduled(0), m_nLastUnsent(-1), m_bAwaiting(false), m_bSendBlocked(false),
      m_bTlsImplicit(false), m_bTlsVerify(true), m_bTlsInOpen(false), m_bReadWantsWrite(false),
      m_bWriteWantsRead(false), m_ePhaseTls(TlsPhase::None), m_aClock(*this)
{
}

Channel::~Channel()
{
    m_aClock.stop(); // waits for an expiry being posted on the timer thread
    drop();
    delete m_pResolver; // cancels a pending look-up
    if (!m_aHost.empty())
        line::wipe(&m_aHost[0], m_aHost.size());
}

void Channel::setSocket(const ORef<INetActiveTCPSocket>& rxSocket)
{
    std::lock_guard<std::mutex> aGuard(m_aSocketMutex);
    m_xSocket = rxSocket;
}

bool Channel::open(const char* pScheme, const char* pHost, unsigned short nPort, bool bGateway)
{
    if (m_ePhase != Phase::Idle || !pHost || !*pHost)
        return false;
    // A socket left from an opening that failed (say, a refused greeting)
    // goes now; the new open makes its own.
    drop();
    m_aScheme = pScheme ? pScheme : "";
    m_bGateway = bGateway;
    if (!m_aHost.empty())
        line::wipe(&m_aHost[0], m_aHost.size());
    m_aHost = pHost;
    m_aHostEntry = INetCoreDNSHostEntry(pHost, nPort);
    m_eReason = CloseReason::None;
    m_aTlsError.clear();
    if (!m_bTimeoutsSet)
    {
        INetConfigRef xConfig;
        if (INetConfig::getOrCreate(xConfig))
        {
            m_nConnectTimeout = xConfig->getConnectTimeout();
            m_nIdleTimeout = xConfig->getIdleTimeout();
        }
    }
    m_bAwaiting = m_bSendBlocked = false;
    m_nIdleDeadline = 0;
    m_nConnectDeadline = deadline(m_nConnectTimeout);
    armClock();
    m_ePhase = Phase::Resolving;
    if (!m_pResolver->GetHostByName(&m_aHostEntry,
                                    &INetClientConnection_Impl::onResolverRequestEvent,
                                    m_pConnection->getResolverRequestData()))
    {
        m_ePhase = Phase::Idle;
        m_nConnectDeadline = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- time-outs

void Channel::setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
{
    m_bTimeoutsSet = true;
    m_nConnectTimeout = nConnectMs;
    m_nIdleTimeout = nIdleMs;
}

void Channel::openDone()
{
    m_nConnectDeadline = 0;
}

void Channel::awaitReply(bool bAwaiting)
{
    m_bAwaiting = bAwaiting;
    if (bAwaiting)
    {
        m_nIdleDeadline = deadline(m_nIdleTimeout);
        armClock();
    }
    else if (!m_bSendBlocked)
        m_nIdleDeadline = 0;
}

void Channel::progress()
{
    // Moves the deadline only; the timer finds it moved when it fires.
    if (m_nIdleDeadline)
        m_nIdleDeadline = deadline(m_nIdleTimeout);
    m_nLastUnsent = -1;
}

bool Channel::sendQueueDrains()
{
    // Bytes handed to the kernel may still be on their way to a slow peer:
    // while that queue shrinks, the transfer is progressing.
    long nUnsent = m_xSocket.is() ? sys::unsentBytes(m_xSocket->getHandle()) : -1;
    bool bDrains = nUnsent > 0 && (m_nLastUnsent < 0 || nUnsent < m_nLastUnsent);
    m_nLastUnsent = nUnsent;
    return bDrains;
}

void Channel::armClock()
{
    std::int64_t nNext = 0;
    for (std::int64_t n : {m_nConnectDeadline, m_nIdleDeadline})
        if (n && (!nNext || n < nNext))
            nNext = n;
    if (!nNext || (m_nScheduled && m_nScheduled <= nNext))
        return; // nothing due, or the timer fires in time already
    m_nScheduled = nNext;
    std::int64_t nWait = nNext - nowMs();
    m_aClock.start(nWait > 0 ? static_cast<unsigned long>(nWait) : 0);
}

void Channel::Clock::onShot()
{
    // Timer thread: the check runs on the main thread, through the registry
    // like a socket event, so it reaches only this connection while it lives.
    INetClientConnection_Impl::onSocketEvent(ORef<INetSocket>(), EVENT_CLOCK,
                                             m_rChannel.m_pConnection);
}

void Channel::checkClock()
{
    m_nScheduled = 0;
    std::int64_t nNow = nowMs();
    bool bConnect = m_nConnectDeadline && nNow >= m_nConnectDeadline;
    bool bIdle = m_nIdleDeadline && nNow >= m_nIdleDeadline && (m_bAwaiting || m_bSendBlocked);
    if (bIdle && !bConnect && sendQueueDrains())
    {
        m_nIdleDeadline = deadline(m_nIdleTimeout);
        bIdle = false;
    }
    if (!bConnect && !bIdle)
    {
        armClock(); // progress moved the deadline, or nothing waits any more
        return;
    }
    m_nConnectDeadline = m_nIdleDeadline = 0;
    m_bAwaiting = m_bSendBlocked = false;
    m_eReason = CloseReason::TimedOut;
    if (m_ePhase != Phase::Idle || (m_ePhaseTls == TlsPhase::Handshaking && m_bTlsInOpen))
    {
        // Still resolving, connecting or in the open's handshake: the open
        // fails.
        failOpen(OpenStep::ConnectFailed);
        return;
    }
    m_rOwner.onTimedOut();
    close();
}

void Channel::close()
{
    if (!m_xSocket.is() || m_bClosing)
        return;
    m_bClosing = true;
    if (m_pTls)
        m_pTls->shutdown(); // close_notify first
    m_xSocket->close();     // posts EVENT_CLOSE
}

void Channel::drop()
{
    ORef<INetActiveTCPSocket> xSocket;
    {
        std::lock_guard<std::mutex> aGuard(m_aSocketMutex);
        xSocket = m_xSocket;
        m_xSocket.clear();
    }
    if (m_ePhase == Phase::Connecting || m_ePhase == Phase::ResolvingGateway)
        m_ePhase = Phase::Idle;
    m_bClosing = false;
    if (m_pTls && xSocket.is())
        m_pTls->shutdown();
    endTls();
    if (!xSocket.is())
        return;
    xSocket->deregisterEventHandler(s_pSocketHandler);
    xSocket->close();
}

void Channel::abort()
{
    // A look-up still under way ends as not resolved when its answer comes.
    m_bAborted = true;
    drop();
}

void Channel::failOpen(OpenStep eStep)
{
    drop();
    m_ePhase = Phase::Idle;
    m_rOwner.onOpenStep(eStep);
}

bool Channel::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (m_ePhase == Phase::Resolving)
    {
        if (m_bAborted)
            nStatus = -1;
        if (nStatus == 0)
        {
            m_rOwner.onOpenStep(OpenStep::Resolving);
            return true;
        }
        if (!usableAnswer(nStatus, pEntry))
        {
            failOpen(OpenStep::NotResolved);
            return true;
        }
        if (pEntry != &m_aHostEntry)
            m_aHostEntry = *pEntry;
        m_rOwner.onOpenStep(OpenStep::Resolved);
        if (m_bAborted)
            m_ePhase = Phase::Idle; // the owner gave up
        else if (m_ePhase == Phase::Resolving)
            startSocket();
        return true;
    }
    if (m_ePhase == Phase::ResolvingGateway)
    {
        // Only the gateway's answer counts now.
        if (pEntry && !sameName(pEntry->m_pHostName, m_aGatewayEntry.m_pHostName))
            return true;
        if (m_bAborted)
            nStatus = -1;
        if (nStatus == 0)
        {
            m_rOwner.onOpenStep(OpenStep::GatewayResolving);
            return true;
        }
        OInetSocketAddr aGateway;
        if (usableAnswer(nStatus, pEntry))
            aGateway = OInetSocketAddr(pEntry->m_aDottedAddr, m_aGatewayEntry.m_nPort);
        // A gateway that is configured but cannot be used fails the open
        // rather than quietly going direct.
        if (!aGateway.isValid() || !m_xSocket.is() || !m_xSocket->setSocksGateway(aGateway))
        {
            failOpen(OpenStep::ConnectFailed);
            return true;
        }
        m_aGatewayAddr = aGateway;
        connectSocket();
    }
    return true; // not ours any more (aborted, or a stale answer)
}

void Channel::startSocket()
{
    m_bClosing = false;
    ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket());
    if (!xSocket->isValid())
    {
        failOpen(OpenStep::ConnectFailed);
        return;
    }
    setSocket(xSocket);
    bool bWaiting = false;
    if (!prepareGateway(bWaiting))
    {
        failOpen(OpenStep::ConnectFailed);
        return;
    }
    if (!bWaiting)
        connectSocket();
}

bool Channel::prepareGateway(bool& rbWaiting)
{
    rbWaiting = false;
    m_aGatewayAddr = OInetSocketAddr();
    String aGatewayHost;
    unsigned short nGatewayPort = 0;
    if (!m_bGateway)
        return true; // direct
    if (!m_aGatewayHost.empty())
    {
        aGatewayHost = m_aGatewayHost.c_str();
        nGatewayPort = m_nGatewayPort;
    }
    else if (!INetConfig::getSocksGateway(String(m_aScheme.c_str()), String(m_aHost.c_str()),
                                          m_aHostEntry.m_nPort, aGatewayHost, nGatewayPort) ||
             aGatewayHost.IsEmpty() || nGatewayPort == 0)
        return true; // direct
    OInetSocketAddr aGateway(aGatewayHost.GetBuffer(), nGatewayPort);
    if (aGateway.isValid())
    {
        m_aGatewayAddr = aGateway;
        return m_xSocket->setSocksGateway(aGateway);
    }
    // A name: resolved as the next step of the open.
    m_aGatewayEntry = INetCoreDNSHostEntry(aGatewayHost.GetBuffer(), nGatewayPort);
    m_ePhase = Phase::ResolvingGateway;
    if (!m_pResolver->GetHostByName(&m_aGatewayEntry,
                                    &INetClientConnection_Impl::onResolverRequestEvent,
                                    m_pConnection->getResolverRequestData()))
        return false;
    rbWaiting = true;
    return true;
}

void Channel::connectSocket()
{
    bool bStarted =
        m_xSocket.is() && m_xSocket->registerEventHandler(s_pSocketHandler, m_pConnection) &&
        m_xSocket->connect(OInetSocketAddr(m_aHostEntry.m_aDottedAddr, m_aHostEntry.m_nPort));
    if (!bStarted)
    {
        failOpen(OpenStep::ConnectFailed);
        return;
    }
    m_ePhase = Phase::Connecting;
    m_rOwner.onOpenStep(OpenStep::Connecting);
}

bool Channel::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    if (nEvent == EVENT_CLOCK)
    {
        checkClock();
        return true;
    }
    // Events of a socket this connection no longer uses are stale.
    if (!rxSocket.is() || !m_xSocket.is() || rxSocket.get() != m_xSocket.get())
        return true;
    resetBudget();
    if (nEvent & INetSocket::EVENT_CLOSE)
    {
        // The socket closed itself; it only has to be let go.
        ORef<INetActiveTCPSocket> xSocket;
        {
            std::lock_guard<std::mutex> aGuard(m_aSocketMutex);
            xSocket = m_xSocket;
            m_xSocket.clear();
        }
        xSocket->deregisterEventHandler(s_pSocketHandler);
        endTls();
        m_bClosing = false;
        if (m_ePhase == Phase::Connecting)
            m_ePhase = Phase::Idle;
        m_nConnectDeadline = m_nIdleDeadline = 0;
        m_bAwaiting = m_bSendBlocked = false;
        m_rOwner.onClosed();
        return true;
    }
    if (m_bClosing)
        return true; // the close event is on its way
    if (m_ePhase == Phase::Connecting)
    {
        if (!(nEvent & INetSocket::EVENT_CONNECT))
            return true;
        m_ePhase = Phase::Idle;
        if (nEvent & INetSocket::EVENT_EXCEPT)
        {
            m_eReason = CloseReason::SocketError;
            drop();
            m_rOwner.onOpenStep(OpenStep::ConnectFailed);
            return true;
        }
        if (!m_bTlsImplicit)
        {
            m_rOwner.onOpenStep(OpenStep::Connected);
            return true;
        }
        // Implicit TLS: the open is done once the handshake is.
        if (!beginTls(m_bTlsVerify))
        {
            m_eReason = CloseReason::TlsHandshake;
            drop();
            m_rOwner.onOpenStep(OpenStep::ConnectFailed);
            return true;
        }
        m_bTlsInOpen = true;
        handshakeStep();
        return true;
    }
    if (nEvent & INetSocket::EVENT_EXCEPT)
    {
        INetActiveTCPSocket* pBefore = m_xSocket.get();
        m_rOwner.onException();
        if (m_xSocket.get() != pBefore || !pBefore || m_bClosing)
            return true;
    }
    long nReady = nEvent & (INetSocket::EVENT_READ | INetSocket::EVENT_WRITE);
    if (!nReady)
        return true;
    if (m_ePhaseTls == TlsPhase::Handshaking)
    {
        handshakeStep();
        return true;
    }
    if (m_ePhaseTls == TlsPhase::Up)
    {
        // The session's read may wait for write-ready and its write for
        // read-ready: the side that waits hears of it as its own readiness.
        if (m_bReadWantsWrite && (nReady & INetSocket::EVENT_WRITE))
        {
            m_bReadWantsWrite = false;
            nReady |= INetSocket::EVENT_READ;
        }
        if (m_bWriteWantsRead && (nReady & INetSocket::EVENT_READ))
        {
            m_bWriteWantsRead = false;
            nReady |= INetSocket::EVENT_WRITE;
        }
    }
    m_rOwner.onReady(nReady);
    return true;
}

// ---------------------------------------------------------------- TLS

void Channel::setTls(bool bImplicit, bool bVerify)
{
    m_bTlsImplicit = bImplicit;
    m_bTlsVerify = bVerify;
}

bool Channel::beginTls(bool bVerify)
{
    std::string aError;
    TlsSession* pSession = TlsSession::create(m_xSocket.get(), m_aHost.c_str(), bVerify, aError);
    if (!pSession)
    {
        m_aTlsError = aError;
        return false;
    }
    m_pTls.reset(pSession);
    m_ePhaseTls = TlsPhase::Handshaking;
    m_bReadWantsWrite = m_bWriteWantsRead = false;
    return true;
}

void Channel::endTls()
{
    m_pTls.reset();
    m_ePhaseTls = TlsPhase::None;
    m_bReadWantsWrite = m_bWriteWantsRead = false;
}

bool Channel::startTls(bool bVerify)
{
    if (!m_xSocket.is() || m_pTls || m_bClosing || m_ePhase != Phase::Idle)
        return false;
    // Whatever came after the reply that agreed to TLS was never the
    // server's under TLS: it is dropped unread (bytes injected into the
    // plaintext stream must not pass for a reply sent over TLS).
    char aScratch[4096];
    for (;;)
    {
        long nGot = m_xSocket->recv(aScratch, sizeof aScratch);
        if (nGot > 0)
            continue;
        if (nGot == -sys::SOCKET_E_WOULDBLOCK)
            break;
        m_eReason = nGot == 0 ? CloseReason::PeerClosed : CloseReason::SocketError;
        return false;
    }
    line::wipe(aScratch, sizeof aScratch);
    if (!beginTls(bVerify))
    {
        m_eReason = CloseReason::TlsHandshake;
        return false;
    }
    m_bTlsInOpen = false;
    // The handshake starts from the event loop, so onSecured never runs
    // inside the caller.
    return m_xSocket->postEvent(INetSocket::EVENT_WRITE);
}

void Channel::handshakeStep()
{
    TlsStep e = m_pTls->handshake();
    if (e == TlsStep::WantRead || e == TlsStep::WantWrite)
        return; // the socket is armed for what the session waits for
    bool bInOpen = m_bTlsInOpen;
    if (e == TlsStep::Ok)
    {
        m_ePhaseTls = TlsPhase::Up;
        progress();
        if (bInOpen)
            m_rOwner.onOpenStep(OpenStep::Connected);
        else
            m_rOwner.onSecured(true);
        return;
    }
    m_aTlsError = m_pTls->error();
    m_eReason = m_pTls->verifyFailed() ? CloseReason::TlsVerify : CloseReason::TlsHandshake;
    if (bInOpen)
    {
        drop();
        m_rOwner.onOpenStep(OpenStep::ConnectFailed);
    }
    else
    {
        endTls();
        m_rOwner.onSecured(false);
    }
}

Io Channel::tlsRead(void* p, std::size_t n, std::size_t& rGot)
{
    TlsStep e = m_pTls->read(p, n, rGot);
    ++m_nReads;
    switch (e)
    {
    case TlsStep::Ok:
        m_nReadBytes += rGot;
        progress();
        return Io::Ok;
    case TlsStep::WantRead:
        return Io::WouldBlock;
    case TlsStep::WantWrite:
        m_bReadWantsWrite = true; // the send armed writing
        return Io::WouldBlock;
    case TlsStep::Closed:
        if (m_eReason == CloseReason::None)
            m_eReason = CloseReason::PeerClosed;
        return Io::Closed;
    case TlsStep::Truncated:
    case TlsStep::Failed:
        break;
    }
    if (m_eReason == CloseReason::None)
    {
        m_eReason = e == TlsStep::Truncated ? CloseReason::TlsTruncated : CloseReason::TlsError;
        m_aTlsError = m_pTls->error();
    }
    return Io::Failed;
}

Io Channel::tlsWrite(const void* p, std::size_t n, std::size_t& rPut)
{
    switch (m_pTls->write(p, n, rPut))
    {
    case TlsStep::Ok:
        return Io::Ok;
    case TlsStep::WantWrite:
        sendBlocked();
        return Io::WouldBlock;
    case TlsStep::WantRead:
        m_bWriteWantsRead = true; // the recv armed reading
        sendBlocked();
        return Io::WouldBlock;
    default:
        break;
    }
    if (m_eReason == CloseReason::None)
    {
        m_eReason = CloseReason::TlsError;
        m_aTlsError = m_pTls->error();
    }
    return Io::Failed;
}

// ---------------------------------------------------------------- gateway, addresses

void Channel::setSocksGateway(const char* pHost, unsigned short nPort)
{
    m_aGatewayHost = pHost && *pHost && nPort ? pHost : "";
    m_nGatewayPort = m_aGatewayHost.empty() ? 0 : nPort;
}

bool Channel::addresses(OInetSocketAddr& rLocal, OInetSocketAddr& rPeer)
{
    return m_xSocket.is() && m_xSocket->getMyAddr(rLocal) && m_xSocket->getToAddr(rPeer);
}

bool Channel::gatewayAddress(OInetSocketAddr& rGateway) const
{
    if (!m_aGatewayAddr.isValid())
        return false;
    rGateway = m_aGatewayAddr;
    return true;
}

void Channel::resetBudget()
{
    m_nReads = 0;
    m_nReadBytes = 0;
    m_nSentBytes = 0;
}

Io Channel::read(void* p, std::size_t n, std::size_t& rGot)
{
    if (!m_xSocket.is())
        return Io::Failed;
    if (m_nReads >= MaxReadsPerEvent || m_nReadBytes >= MaxReadBytesPerEvent)
    {
        // Reading stays armed after a positive read; bytes the TLS session
        // holds would not wake it, so they get an event of their own.
        if (m_pTls && m_pTls->hasPending())
            m_xSocket->postEvent(INetSocket::EVENT_READ);
        return Io::Budget;
    }
    if (m_pTls)
        return m_ePhaseTls == TlsPhase::Up ? tlsRead(p, n, rGot) : Io::WouldBlock;
    long nGot = m_xSocket->recv(p, static_cast<unsigned long>(n));
    ++m_nReads;
    if (nGot > 0)
    {
        rGot = static_cast<std::size_t>(nGot);
        m_nReadBytes += rGot;
        progress();
        return Io::Ok;
    }
    if (nGot == -sys::SOCKET_E_WOULDBLOCK)
        return Io::WouldBlock;
    if (m_eReason == CloseReason::None)
        m_eReason = nGot == 0 ? CloseReason::PeerClosed : CloseReason::SocketError;
    return nGot == 0 ? Io::Closed : Io::Failed;
}

Io Channel::write(const void* p, std::size_t n, std::size_t& rPut)
{
    if (!m_xSocket.is())
        return Io::Failed;
    if (m_nSentBytes >= MaxSendBytesPerEvent)
    {
        // Enough for one event: go on at the next write-ready.
        m_xSocket->enableEvent(INetSocket::EVENT_WRITE);
        return Io::Budget;
    }
    long nPut;
    if (m_pTls)
    {
        if (m_ePhaseTls != TlsPhase::Up)
            return Io::WouldBlock;
        std::size_t nTls = 0;
        Io e = tlsWrite(p, n, nTls);
        if (e != Io::Ok)
            return e;
        nPut = static_cast<long>(nTls);
    }
    else
        nPut = m_xSocket->send(p, static_cast<unsigned long>(n));
    if (nPut > 0)
    {
        rPut = static_cast<std::size_t>(nPut);
        m_nSentBytes += rPut;
        if (m_bSendBlocked)
        {
            m_bSendBlocked = false;
            if (!m_bAwaiting)
                m_nIdleDeadline = 0;
        }
        progress();
        return Io::Ok;
    }
    if (nPut == -sys::SOCKET_E_WOULDBLOCK)
    {
        sendBlocked();
        return Io::WouldBlock;
    }
    if (m_eReason == CloseReason::None)
        m_eReason = CloseReason::SocketError;
    return Io::Failed;
}

void Channel::sendBlocked()
{
    // The socket is full: the idle clock runs until it drains.
    if (!m_bSendBlocked)
    {
        m_bSendBlocked = true;
        if (!m_nIdleDeadline)
            m_nIdleDeadline = deadline(m_nIdleTimeout);
        armClock();
    }
}

void Channel::drain(void* pScratch, std::size_t n)
{
    while (m_nReads < MaxReadsPerEvent)
    {
        std::size_t nGot = 0;
        Io e = read(pScratch, n, nGot);
        if (e == Io::Ok)
            continue;
        if (e != Io::WouldBlock && e != Io::Budget)
            close(); // end of stream or error
        return;
    }
}

void Channel::armRead()
{
    if (!m_xSocket.is())
        return;
    // Bytes already inside the TLS session would wait for a socket event
    // that never comes.
    if (m_pTls && m_ePhaseTls == TlsPhase::Up && m_pTls->hasPending())
        m_xSocket->postEvent(INetSocket::EVENT_READ);
    else
        m_xSocket->enableEvent(INetSocket::EVENT_READ);
}

bool Channel::requestWrite()
{
    ORef<INetActiveTCPSocket> xSocket;
    {
        std::lock_guard<std::mutex> aGuard(m_aSocketMutex);
        xSocket = m_xSocket;
    }
    return xSocket.is() && xSocket->postEvent(INetSocket::EVENT_WRITE);
}

} // namespace inet::tcp
