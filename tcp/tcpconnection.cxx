#include <inet/tcp/tcpconnection.hxx>

#include "tcp/linebase.hxx"
#include "tcp/tcpcontext.hxx"

#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

using inet::INetActiveTCPSocket;
using inet::INetSocket;

namespace
{
// The registry's trampoline, as the socket handler of every connection.
const inet::INetSocketEventHandler s_pSocketHandler =
    &inet::INetClientConnection_Impl::onSocketEvent;

void report(INetCoreTCPCallback pCallback, INetCoreTCPConnection* pThis, int nCode, void* pData)
{
    if (pCallback)
        pCallback(pThis, nCode, pData);
}
} // namespace

INetCoreTCPConnectionContext::INetCoreTCPConnectionContext(unsigned long nBufferSize)
    : m_bOpen(false), m_bAborted(false), m_pResolver(new INetCoreDNSResolver()), m_pRecv(nullptr),
      m_pSend(nullptr), m_nRecvCount(0), m_nSendCount(0),
      m_nBufferSize(static_cast<std::uint32_t>(nBufferSize ? nBufferSize : 4096)),
      m_pRecvBuffer(static_cast<char*>(inet::sys::allocate(m_nBufferSize))),
      m_pSendBuffer(static_cast<char*>(inet::sys::allocate(m_nBufferSize))),
      m_pOpenCallback(nullptr), m_pOpenData(nullptr), m_pTermCallback(nullptr),
      m_pTermData(nullptr), m_ePhase(PHASE_IDLE), m_bClosing(false)
{
}

INetCoreTCPConnectionContext::~INetCoreTCPConnectionContext()
{
    inet::line::dropSocket(m_xSocket, s_pSocketHandler);
    delete m_pResolver; // cancels a pending look-up
    delete m_pRecv;
    delete m_pSend;
    inet::line::wipeAndFree(m_pRecvBuffer, m_nBufferSize);
    inet::line::wipeAndFree(m_pSendBuffer, m_nBufferSize);
}

INetCoreTCPConnection::INetCoreTCPConnection(unsigned long nBufferSize)
    : m_pContext(new INetCoreTCPConnectionContext(nBufferSize))
{
    if (!m_pContext->m_pRecvBuffer || !m_pContext->m_pSendBuffer)
    {
        delete m_pContext;
        m_pContext = nullptr;
    }
}

INetCoreTCPConnection::~INetCoreTCPConnection()
{
    Abort();
    delete m_pContext;
}

bool INetCoreTCPConnection::Open(const inet::String& rScheme, const inet::String& rHost,
                                 unsigned short nPort, INetCoreTCPCallback pCallback, void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || c->m_bOpen || rScheme.IsEmpty() || rHost.IsEmpty() || nPort == 0 || !pCallback)
        return false;
    // An Open still resolving or connecting owns the host entry and socket.
    if (c->m_ePhase != INetCoreTCPConnectionContext::PHASE_IDLE || c->m_xSocket.is())
        return false;

    c->m_aScheme = rScheme;
    c->m_aHost = rHost;
    c->m_pOpenCallback = pCallback;
    c->m_pOpenData = pData;
    c->m_aHostEntry = INetCoreDNSHostEntry(rHost.GetBuffer(), nPort);
    c->m_ePhase = INetCoreTCPConnectionContext::PHASE_RESOLVING;
    if (!c->m_pResolver->GetHostByName(&c->m_aHostEntry,
                                       &INetClientConnection_Impl::onResolverEvent,
                                       static_cast<INetClientConnection_Impl*>(this)))
    {
        c->m_pOpenCallback = nullptr;
        c->m_pOpenData = nullptr;
        c->m_ePhase = INetCoreTCPConnectionContext::PHASE_IDLE;
        return false;
    }
    return true;
}

bool INetCoreTCPConnection::IsOpen() const
{
    return m_pContext && m_pContext->m_bOpen;
}

void INetCoreTCPConnection::Abort()
{
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c)
        return;
    c->m_bOpen = false;
    c->m_bAborted = true;
    c->m_pOpenCallback = nullptr;
    c->m_pOpenData = nullptr;
    c->m_pTermCallback = nullptr;
    c->m_pTermData = nullptr;
    if (c->m_pRecv)
    {
        c->m_pRecv->m_pCallback = nullptr;
        c->m_pRecv->m_pData = nullptr;
    }
    if (c->m_pSend)
    {
        c->m_pSend->m_pCallback = nullptr;
        c->m_pSend->m_pData = nullptr;
    }
    inet::line::dropSocket(c->m_xSocket, s_pSocketHandler);
}

unsigned long INetCoreTCPConnection::GetRecvCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->m_nRecvCount) : 0;
}

unsigned long INetCoreTCPConnection::GetSendCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->m_nSendCount) : 0;
}

void INetCoreTCPConnection::SetTerminateCallback(INetCoreTCPCallback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bAborted)
        return;
    m_pContext->m_pTermCallback = pCallback;
    m_pContext->m_pTermData = pData;
}

bool INetCoreTCPConnection::Recv(inet::DmLockBytes& rTarget, INetCoreTCPCallback pCallback,
                                 void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || !c->m_xSocket.is() || !c->m_bOpen || c->m_bAborted || c->m_bClosing || !pCallback)
        return false;
    delete c->m_pRecv;
    c->m_pRecv = nullptr;
    c->m_nRecvCount = 0;
    c->m_pRecv = new INetCoreTCPRecvContext(*c, rTarget, pCallback, pData);
    inet::ORef<INetSocket> xSocket(c->m_xSocket.get());
    return handleSocketEvent(xSocket, INetSocket::EVENT_READ);
}

bool INetCoreTCPConnection::Send(inet::DmLockBytes& rSource, INetCoreTCPCallback pCallback,
                                 void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || !c->m_xSocket.is() || !c->m_bOpen || c->m_bAborted || c->m_bClosing || !pCallback)
        return false;
    // Replacing a half-sent source would splice two byte streams together.
    if (c->m_pSend)
        return false;
    c->m_nSendCount = 0;
    c->m_pSend = new INetCoreTCPSendContext(*c, rSource, pCallback, pData);
    inet::ORef<INetSocket> xSocket(c->m_xSocket.get());
    return handleSocketEvent(xSocket, INetSocket::EVENT_WRITE);
}

void INetCoreTCPConnection::closeSocket()
{
    // The socket posts EVENT_CLOSE, which ends pending operations with -1.
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c->m_xSocket.is() || c->m_bClosing)
        return;
    c->m_bClosing = true;
    c->m_bOpen = false;
    c->m_xSocket->close();
}

bool INetCoreTCPConnection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c)
        return false;
    if (c->m_ePhase != INetCoreTCPConnectionContext::PHASE_RESOLVING)
        return true; // not ours any more (aborted, or a stale answer)
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPCallback pCallback = c->m_pOpenCallback;
    void* pData = c->m_pOpenData;
    if (c->m_bAborted)
        nStatus = -1;

    if (nStatus == 0)
    {
        report(pCallback, this, 0, pData);
        return true;
    }
    if ((nStatus == 1 || nStatus == 2) && pEntry &&
        inet::line::hasUsableAddress(pEntry->m_aDottedAddr))
    {
        if (pEntry != &c->m_aHostEntry)
            c->m_aHostEntry = *pEntry;
        c->m_ePhase = INetCoreTCPConnectionContext::PHASE_CONNECTING;
        report(pCallback, this, 1, pData);
        if (c->m_bAborted || c->m_ePhase != INetCoreTCPConnectionContext::PHASE_CONNECTING)
            return true; // the callback gave up

        c->m_bClosing = false;
        bool bStarted =
            inet::line::createSocket(c->m_aScheme.GetBuffer(), c->m_aHost.GetBuffer(),
                                     c->m_aHostEntry.m_nPort, c->m_xSocket, s_pSocketHandler) &&
            c->m_xSocket->registerEventHandler(s_pSocketHandler,
                                               static_cast<INetClientConnection_Impl*>(this)) &&
            c->m_xSocket->connect(
                inet::OInetSocketAddr(c->m_aHostEntry.m_aDottedAddr, c->m_aHostEntry.m_nPort));
        if (bStarted)
        {
            report(pCallback, this, 3, pData);
            return true;
        }
        inet::line::dropSocket(c->m_xSocket, s_pSocketHandler);
        c->m_pOpenCallback = nullptr;
        c->m_pOpenData = nullptr;
        c->m_ePhase = INetCoreTCPConnectionContext::PHASE_IDLE;
        report(pCallback, this, 5, pData);
        return true;
    }
    // Not resolved (or resolved to nothing usable), or aborted.
    c->m_pOpenCallback = nullptr;
    c->m_pOpenData = nullptr;
    c->m_ePhase = INetCoreTCPConnectionContext::PHASE_IDLE;
    report(pCallback, this, 2, pData);
    return true;
}

bool INetCoreTCPConnection::handleSocketEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent)
{
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c)
        return false;
    // Events of a socket this connection no longer uses are stale.
    if (!rxSocket.is() || !c->m_xSocket.is() || rxSocket.get() != c->m_xSocket.get())
        return true;
    inet::ORef<INetCoreTCPConnection> xHold(this);

    if (nEvent & INetSocket::EVENT_CLOSE)
    {
        c->m_bOpen = false;
        c->m_bClosing = false;
        if (c->m_ePhase == INetCoreTCPConnectionContext::PHASE_CONNECTING)
            c->m_ePhase = INetCoreTCPConnectionContext::PHASE_IDLE;
        inet::line::dropSocket(c->m_xSocket, s_pSocketHandler, false);
        INetCoreTCPRecvContext* pRecv = c->m_pRecv;
        INetCoreTCPSendContext* pSend = c->m_pSend;
        c->m_pRecv = nullptr;
        c->m_pSend = nullptr;
        INetCoreTCPCallback pRecvCb = pRecv ? pRecv->m_pCallback : nullptr;
        void* pRecvData = pRecv ? pRecv->m_pData : nullptr;
        INetCoreTCPCallback pSendCb = pSend ? pSend->m_pCallback : nullptr;
        void* pSendData = pSend ? pSend->m_pData : nullptr;
        delete pRecv;
        delete pSend;
        INetCoreTCPCallback pTermCb = c->m_pTermCallback;
        void* pTermData = c->m_pTermData;
        bool bHadOpen = c->m_pOpenCallback != nullptr;
        INetCoreTCPCallback pOpenCb = c->m_pOpenCallback;
        void* pOpenData = c->m_pOpenData;
        c->m_pOpenCallback = nullptr;
        c->m_pOpenData = nullptr;
        // A callback may Abort; then nothing more is reported.
        if (bHadOpen)
            report(pOpenCb, this, 5, pOpenData); // closed while connecting
        if (!c->m_bAborted)
            report(pRecvCb, this, -1, pRecvData);
        if (!c->m_bAborted)
            report(pSendCb, this, -1, pSendData);
        if (!c->m_bAborted)
            report(pTermCb, this, -1, pTermData);
        return false;
    }
    if (c->m_bClosing)
        return true; // EVENT_CLOSE is on its way

    std::size_t nRead = 0, nSent = 0;
    unsigned nReads = 0;
    for (;;)
    {
        if ((nEvent & INetSocket::EVENT_CONNECT) && c->m_pOpenCallback)
        {
            if (nEvent & INetSocket::EVENT_EXCEPT)
                inet::line::dropSocket(c->m_xSocket, s_pSocketHandler);
            c->m_bOpen = c->m_xSocket.is();
            c->m_ePhase = INetCoreTCPConnectionContext::PHASE_IDLE;
            INetCoreTCPCallback pCallback = c->m_pOpenCallback;
            void* pData = c->m_pOpenData;
            c->m_pOpenCallback = nullptr;
            c->m_pOpenData = nullptr;
            report(pCallback, this, c->m_bOpen ? 4 : 5, pData);
            return true;
        }
        if ((nEvent & INetSocket::EVENT_READ) && c->m_pRecv)
        {
            INetCoreTCPRecvContext* r = c->m_pRecv;
            if (nReads >= inet::line::MaxReadsPerEvent || nRead >= inet::line::MaxReadBytesPerEvent)
                return true; // the positive reads re-armed reading
            long n = c->m_xSocket->recv(r->m_pBuffer, r->m_nBufferSize);
            ++nReads;
            if (n > 0)
            {
                nRead += static_cast<std::size_t>(n);
                std::size_t nWritten = 0;
                inet::ErrCode nErr = r->m_xTarget->WriteAt(c->m_nRecvCount, r->m_pBuffer,
                                                           static_cast<std::size_t>(n), &nWritten);
                if (nWritten > static_cast<std::size_t>(n))
                    nWritten = static_cast<std::size_t>(n);
                c->m_nRecvCount += nWritten;
                if (nErr == inet::ERRCODE_NONE && nWritten == static_cast<std::size_t>(n))
                    continue;
                r->m_xTarget->Flush();
                INetCoreTCPCallback pCallback = r->m_pCallback;
                void* pData = r->m_pData;
                c->m_pRecv = nullptr;
                delete r;
                report(pCallback, this, 9, pData);
                return true;
            }
            r->m_xTarget->Flush();
            if (n == -inet::sys::SOCKET_E_WOULDBLOCK)
            {
                report(r->m_pCallback, this, 8, r->m_pData);
                return true;
            }
            closeSocket();
            return true;
        }
        if ((nEvent & INetSocket::EVENT_WRITE) && c->m_pSend)
        {
            INetCoreTCPSendContext* s = c->m_pSend;
            if (s->m_pSendPos < s->m_pFillEnd)
            {
                if (nSent >= inet::line::MaxSendBytesPerEvent)
                {
                    // Enough for one event: go on at the next write-ready.
                    c->m_xSocket->enableEvent(INetSocket::EVENT_WRITE);
                    report(s->m_pCallback, this, 6, s->m_pData);
                    return true;
                }
                long n = c->m_xSocket->send(
                    s->m_pSendPos, static_cast<unsigned long>(s->m_pFillEnd - s->m_pSendPos));
                if (n > 0)
                {
                    nSent += static_cast<std::size_t>(n);
                    s->m_pSendPos += n;
                    c->m_nSendCount += static_cast<std::uint64_t>(n);
                    if (s->m_pSendPos >= s->m_pFillEnd)
                        s->m_pSendPos = s->m_pFillEnd = s->m_pBufferStart;
                    continue;
                }
                if (n == -inet::sys::SOCKET_E_WOULDBLOCK)
                {
                    report(s->m_pCallback, this, 6, s->m_pData);
                    return true;
                }
                closeSocket();
                return true;
            }
            std::size_t nGot = s->m_pReader->Read(s->m_pBufferStart, s->m_nBufferSize);
            if (nGot > 0)
            {
                s->m_pSendPos = s->m_pBufferStart;
                s->m_pFillEnd = s->m_pBufferStart + nGot;
                continue;
            }
            if (s->m_pReader->GetError() != inet::ERRCODE_NONE)
            {
                // A source that cannot be read is not "all data sent".
                closeSocket();
                return true;
            }
            INetCoreTCPCallback pCallback = s->m_pCallback;
            void* pData = s->m_pData;
            c->m_pSend = nullptr;
            delete s;
            report(pCallback, this, 7, pData);
            return true;
        }
        if (nEvent & INetSocket::EVENT_READ)
        {
            // No receive pending: what arrives now is discarded.
            if (nReads >= inet::line::MaxReadsPerEvent)
                return true;
            long n = c->m_xSocket->recv(c->m_pRecvBuffer, c->m_nBufferSize);
            ++nReads;
            if (n > 0)
                continue;
            if (n != -inet::sys::SOCKET_E_WOULDBLOCK)
                closeSocket(); // end of stream or error
            return true;
        }
        return true;
    }
}
