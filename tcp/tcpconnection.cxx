/*
 * Runs one TCP connection by callbacks: opening it, switching it to TLS, receiving into a
 * DmLockBytes, sending from one, and closing. INetCoreTCPConnection is the handle; its context
 * owns the channel, at most one pending receive and one pending send, and their two buffers.
 * Events enter through handleResolverEvent and handleSocketEvent, and the channel answers through
 * onOpenStep, work, onSecured and onClosed. Callbacks run in the middle of these methods and may
 * abort or start another transfer, so an operation is detached before its final report.
 */
#include <inet/tcp/tcpconnection.hxx>

#include "tcp/linebase.hxx"
#include "tcp/tcpcontext.hxx"

#include <inet/platform/system.hxx>
#include <inet/tcp/codes.hxx>

using inet::INetSocket;

namespace
{
void report(INetCoreTCPCallback pCallback, INetCoreTCPConnection* pThis, int nCode, void* pData)
{
    if (pCallback)
        pCallback(pThis, nCode, pData);
}
} // namespace

// A size of 0 becomes 4096. The allocations read m_nBufferSize, which must therefore stay declared
// before both buffers in the class. The constructor of INetCoreTCPConnection checks them for null.
INetCoreTCPConnectionContext::INetCoreTCPConnectionContext(INetCoreTCPConnection* pConnection,
                                                           unsigned long nBufferSize)
    : m_bOpen(false), m_bAborted(false), m_aChannel(pConnection, *this), m_pRecv(nullptr),
      m_pSend(nullptr), m_nRecvCount(0), m_nSendCount(0),
      m_nBufferSize(static_cast<std::uint32_t>(nBufferSize ? nBufferSize : 4096)),
      m_pRecvBuffer(static_cast<char*>(inet::sys::allocate(m_nBufferSize))),
      m_pSendBuffer(static_cast<char*>(inet::sys::allocate(m_nBufferSize))),
      m_pOpenCallback(nullptr), m_pOpenData(nullptr), m_pTermCallback(nullptr),
      m_pTermData(nullptr), m_pConnection(pConnection)
{
}

INetCoreTCPConnectionContext::~INetCoreTCPConnectionContext()
{
    m_aChannel.drop();
    // The pending transfers only point into the two buffers, so they go before the buffers are
    // freed.
    delete m_pRecv;
    delete m_pSend;
    inet::line::wipeAndFree(m_pRecvBuffer, m_nBufferSize);
    inet::line::wipeAndFree(m_pSendBuffer, m_nBufferSize);
}

// The slot is emptied before the callback runs, so a callback told TCP_CONNECTED can call StartTLS
// at once, which refuses while m_pOpenCallback is set.
void INetCoreTCPConnectionContext::endOpen(int nCode)
{
    INetCoreTCPCallback pCallback = m_pOpenCallback;
    void* pData = m_pOpenData;
    m_pOpenCallback = nullptr;
    m_pOpenData = nullptr;
    report(pCallback, m_pConnection, nCode, pData);
}

void INetCoreTCPConnectionContext::onOpenStep(inet::tcp::OpenStep eStep)
{
    using inet::tcp::OpenStep;
    switch (eStep)
    {
    case OpenStep::Resolving:
        report(m_pOpenCallback, m_pConnection, inet::TCP_RESOLVING, m_pOpenData);
        return;
    case OpenStep::Resolved:
        // The callback may give up here (Abort); the channel then stops.
        report(m_pOpenCallback, m_pConnection, inet::TCP_RESOLVED, m_pOpenData);
        return;
    case OpenStep::GatewayResolving:
        return;
    case OpenStep::Connecting:
        report(m_pOpenCallback, m_pConnection, inet::TCP_CONNECTING, m_pOpenData);
        return;
    case OpenStep::NotResolved:
        endOpen(inet::TCP_NOT_RESOLVED);
        return;
    case OpenStep::ConnectFailed:
        m_bOpen = false;
        endOpen(inet::TCP_CONNECT_FAILED);
        return;
    case OpenStep::Connected:
        // Set before endOpen, because canTransfer asks for m_bOpen and the callback may call Recv
        // or Send straight away.
        m_bOpen = true;
        m_aChannel.openDone();
        // Reading is watched from the start, so that data nobody asked for
        // is drained and a close by the peer is noticed while idle.
        m_aChannel.armRead();
        endOpen(inet::TCP_CONNECTED);
        return;
    }
}

// StartTLS keeps its callback in the open slot, so the handshake result goes out through endOpen
// with the codes of an open. On failure m_bOpen is already false when the callback hears of it.
void INetCoreTCPConnectionContext::onSecured(bool bOk)
{
    if (!bOk)
    {
        m_bOpen = false;
        m_aChannel.close();
    }
    endOpen(bOk ? inet::TCP_CONNECTED : inet::TCP_CONNECT_FAILED);
}

// Both transfers are detached and deleted before the first callback, so that callback finds none
// pending. Their callbacks live on in locals, out of Abort's reach, which is why m_bAborted is
// tested before each later report. With a receive and a terminate callback set, TCP_CLOSED is
// reported twice, the terminate callback last.
void INetCoreTCPConnectionContext::onClosed()
{
    m_bOpen = false;
    INetCoreTCPRecvContext* pRecv = m_pRecv;
    INetCoreTCPSendContext* pSend = m_pSend;
    m_pRecv = nullptr;
    m_pSend = nullptr;
    INetCoreTCPCallback pRecvCb = pRecv ? pRecv->m_pCallback : nullptr;
    void* pRecvData = pRecv ? pRecv->m_pData : nullptr;
    INetCoreTCPCallback pSendCb = pSend ? pSend->m_pCallback : nullptr;
    void* pSendData = pSend ? pSend->m_pData : nullptr;
    delete pRecv;
    delete pSend;
    INetCoreTCPCallback pTermCb = m_pTermCallback;
    void* pTermData = m_pTermData;
    bool bHadOpen = m_pOpenCallback != nullptr;
    // A callback may Abort; then nothing more is reported.
    if (bHadOpen)
        endOpen(inet::TCP_CONNECT_FAILED); // closed while connecting
    if (!m_bAborted)
        report(pRecvCb, m_pConnection, inet::TCP_CLOSED, pRecvData);
    if (!m_bAborted)
        report(pSendCb, m_pConnection, inet::TCP_CLOSED, pSendData);
    if (!m_bAborted)
        report(pTermCb, m_pConnection, inet::TCP_CLOSED, pTermData);
}

// One call does one job: a pending receive goes first, then a pending send, and incoming bytes are
// drained only if neither applies.
void INetCoreTCPConnectionContext::work(long nEvent)
{
    if ((nEvent & INetSocket::EVENT_READ) && m_pRecv)
        receive();
    else if ((nEvent & INetSocket::EVENT_WRITE) && m_pSend)
        send();
    else if (nEvent & INetSocket::EVENT_READ)
        m_aChannel.drain(m_pRecvBuffer, m_nBufferSize); // no receive pending: discarded
}

// Reads until the channel would block, writing each chunk to the target at offset m_nRecvCount.
// TCP_RECEIVED does not end the receive: m_pRecv stays and goes on at the next read event, so its
// callback can run many times. If the very first read would block, TCP_RECEIVED comes with a count
// of 0.
void INetCoreTCPConnectionContext::receive()
{
    for (;;)
    {
        INetCoreTCPRecvContext* r = m_pRecv;
        // If the target calls Recv from inside WriteAt, the serial moves on, say from 3 to 4, and
        // the loop leaves without touching r.
        const std::uint64_t nSerial = m_nRecvSerial;
        std::size_t nGot = 0;
        inet::tcp::Io e = m_aChannel.read(r->m_pBuffer, r->m_nBufferSize, nGot);
        if (e == inet::tcp::Io::Budget)
            return; // the positive reads re-armed reading
        if (e == inet::tcp::Io::Ok)
        {
            std::size_t nWritten = 0;
            inet::ErrCode nErr = r->m_xTarget->WriteAt(m_nRecvCount, r->m_pBuffer, nGot, &nWritten);
            // The target runs the user's framing, which may abort, close or
            // start another receive (deleting r): then this loop is over.
            if (m_bAborted || m_nRecvSerial != nSerial || !m_pRecv || !m_aChannel.hasSocket())
                return;
            if (nWritten > nGot)
                nWritten = nGot;
            m_nRecvCount += nWritten;
            if (nErr == inet::ERRCODE_NONE && nWritten == nGot)
                continue;
            // The target took too little or failed. With 4096 bytes read and 1000 written, the
            // count grows by 1000 and the other 3096 are not kept for a later Recv.
            r->m_xTarget->Flush();
            INetCoreTCPCallback pCallback = r->m_pCallback;
            void* pData = r->m_pData;
            m_pRecv = nullptr;
            delete r;
            report(pCallback, m_pConnection, inet::TCP_TARGET_SHORT, pData);
            return;
        }
        r->m_xTarget->Flush();
        if (e == inet::tcp::Io::WouldBlock)
        {
            // Nothing may use r after this report, as the callback can replace the receive.
            report(r->m_pCallback, m_pConnection, inet::TCP_RECEIVED, r->m_pData);
            return;
        }
        closeSocket(); // end of stream or error
        return;
    }
}

// Alternates between filling the buffer from the source and writing it out, until the source gives
// 0 bytes without an error. If each read fills what it can, 10000 bytes pass through a 4096 byte
// buffer as 4096, 4096 and 1808. TCP_SENT means that the channel took all bytes, not that the peer
// has them.
void INetCoreTCPConnectionContext::send()
{
    for (;;)
    {
        INetCoreTCPSendContext* s = m_pSend;
        if (s->m_pSendPos < s->m_pFillEnd)
        {
            std::size_t nPut = 0;
            inet::tcp::Io e = m_aChannel.write(
                s->m_pSendPos, static_cast<std::size_t>(s->m_pFillEnd - s->m_pSendPos), nPut);
            if (e == inet::tcp::Io::Ok)
            {
                // After a partial write of 1000 out of 4096 bytes, the next write starts at offset
                // 1000 and offers 3096.
                s->m_pSendPos += nPut;
                m_nSendCount += nPut;
                if (s->m_pSendPos >= s->m_pFillEnd)
                    s->m_pSendPos = s->m_pFillEnd = s->m_pBufferStart;
                continue;
            }
            // m_pSend and its positions stay, so sending resumes at the first unsent byte.
            if (e == inet::tcp::Io::WouldBlock || e == inet::tcp::Io::Budget)
            {
                // Goes on at the next write-ready.
                report(s->m_pCallback, m_pConnection, inet::TCP_SEND_BLOCKED, s->m_pData);
                return;
            }
            closeSocket();
            return;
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
            return;
        }
        // Send refuses while m_pSend is set, so it is cleared first to let the callback send the
        // next source.
        INetCoreTCPCallback pCallback = s->m_pCallback;
        void* pData = s->m_pData;
        m_pSend = nullptr;
        delete s;
        report(pCallback, m_pConnection, inet::TCP_SENT, pData);
        return;
    }
}

void INetCoreTCPConnectionContext::closeSocket()
{
    // The socket posts EVENT_CLOSE, which ends pending operations with -1.
    if (!m_aChannel.hasSocket() || m_aChannel.isClosing())
        return;
    // From here canTransfer refuses new transfers, while pending ones stay until onClosed deletes
    // them.
    m_bOpen = false;
    m_aChannel.close();
}

// Without both buffers the context is given up and m_pContext stays null. Open, Recv and Send then
// return false, hence the null tests in the public methods.
INetCoreTCPConnection::INetCoreTCPConnection(unsigned long nBufferSize)
    : m_pContext(new INetCoreTCPConnectionContext(this, nBufferSize))
{
    if (!m_pContext->m_pRecvBuffer || !m_pContext->m_pSendBuffer)
    {
        delete m_pContext;
        m_pContext = nullptr;
    }
}

INetCoreTCPConnection::~INetCoreTCPConnection()
{
    // Clears the callbacks first, so that tearing down the channel cannot report to the user of a
    // connection being destroyed.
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
    if (c->m_aChannel.isOpening() || c->m_aChannel.hasSocket())
        return false;
    c->m_aScheme = rScheme;
    // Stored before the channel opens, so that a step reported during that call reaches the
    // callback. A refused open empties the slot again, as a filled one would block StartTLS.
    c->m_pOpenCallback = pCallback;
    c->m_pOpenData = pData;
    // Only Implicit asks for TLS as part of the open. The mode is read here, so a later SetTLS
    // does not change this open.
    c->m_aChannel.setTls(c->m_eTlsMode == inet::TlsMode::Implicit, c->m_bTlsVerify);
    if (!c->m_aChannel.open(rScheme.GetBuffer(), rHost.GetBuffer(), nPort))
    {
        c->m_pOpenCallback = nullptr;
        c->m_pOpenData = nullptr;
        return false;
    }
    return true;
}

void INetCoreTCPConnection::SetTLS(inet::TlsMode eMode)
{
    if (m_pContext)
        m_pContext->m_eTlsMode = eMode;
}

void INetCoreTCPConnection::SetTLSVerify(bool bVerify)
{
    if (m_pContext)
        m_pContext->m_bTlsVerify = bVerify;
}

// Needs an open connection with no transfer pending; a filled m_pOpenCallback marks an open or
// handshake under way. As a receive stays pending after TCP_RECEIVED, a call from that callback
// returns false; after TCP_TARGET_SHORT the receive is gone.
bool INetCoreTCPConnection::StartTLS(INetCoreTCPCallback pCallback, void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || !c->m_bOpen || !pCallback || c->m_pRecv || c->m_pSend || c->m_pOpenCallback)
        return false;
    c->m_pOpenCallback = pCallback;
    c->m_pOpenData = pData;
    if (!c->m_aChannel.startTls(c->m_bTlsVerify))
    {
        c->m_pOpenCallback = nullptr;
        c->m_pOpenData = nullptr;
        return false;
    }
    return true;
}

bool INetCoreTCPConnection::IsSecure() const
{
    return m_pContext && m_pContext->m_aChannel.isSecure();
}

inet::String INetCoreTCPConnection::GetTLSError() const
{
    if (!m_pContext)
        return inet::String();
    const std::string& r = m_pContext->m_aChannel.tlsError();
    return inet::String::FromBytes(r.data(), r.size());
}

bool INetCoreTCPConnection::IsOpen() const
{
    return m_pContext && m_pContext->m_bOpen;
}

// Pending transfers lose their callbacks but are not deleted, since Abort may be called from
// inside receive() or send(), which are still using them. m_bAborted is set before the channel is
// aborted, so that onClosed stays silent; it is not reset here, and Recv and Send refuse from then
// on.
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
    c->m_aChannel.abort();
}

void INetCoreTCPConnection::SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
{
    if (m_pContext)
        m_pContext->m_aChannel.setTimeouts(nConnectMs, nIdleMs);
}

void INetCoreTCPConnection::SetAwaitingReply(bool bAwaiting)
{
    if (m_pContext)
        m_pContext->m_aChannel.awaitReply(bAwaiting);
}

inet::CloseReason INetCoreTCPConnection::GetCloseReason() const
{
    return m_pContext ? m_pContext->m_aChannel.reason() : inet::CloseReason::None;
}

// Counts the bytes the target took in the latest receive. Where unsigned long has 32 bits the
// 64-bit count wraps: 4294967297 reads as 1.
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

// A receive still pending is dropped without a report to its callback. The count restarts at 0, so
// the new target is written from its beginning. Reading starts inside this call: the callback may
// run before true is returned, and xHold keeps the connection alive if it drops the last
// reference.
bool INetCoreTCPConnection::Recv(inet::DmLockBytes& rTarget, INetCoreTCPCallback pCallback,
                                 void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || !c->canTransfer() || !pCallback)
        return false;
    delete c->m_pRecv;
    c->m_pRecv = nullptr;
    c->m_nRecvCount = 0;
    ++c->m_nRecvSerial;
    c->m_pRecv = new INetCoreTCPRecvContext(*c, rTarget, pCallback, pData);
    c->m_aChannel.resetBudget();
    c->work(INetSocket::EVENT_READ);
    return true;
}

// True means only that the send was started; its outcome goes to the callback, possibly before
// this call returns.
bool INetCoreTCPConnection::Send(inet::DmLockBytes& rSource, INetCoreTCPCallback pCallback,
                                 void* pData)
{
    inet::ORef<INetCoreTCPConnection> xHold(this);
    INetCoreTCPConnectionContext* c = m_pContext;
    if (!c || !c->canTransfer() || !pCallback)
        return false;
    // Replacing a half-sent source would splice two byte streams together.
    if (c->m_pSend)
        return false;
    c->m_nSendCount = 0;
    c->m_pSend = new INetCoreTCPSendContext(*c, rSource, pCallback, pData);
    c->m_aChannel.resetBudget();
    c->work(INetSocket::EVENT_WRITE);
    return true;
}

bool INetCoreTCPConnection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (!m_pContext)
        return false;
    inet::ORef<INetCoreTCPConnection> xHold(this);
    return m_pContext->m_aChannel.handleResolverEvent(nStatus, pEntry);
}

bool INetCoreTCPConnection::handleSocketEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent)
{
    if (!m_pContext)
        return false;
    // The event can run receive, send and close callbacks, and one of them may release the last
    // reference; the hold delays destruction until the channel has returned.
    inet::ORef<INetCoreTCPConnection> xHold(this);
    return m_pContext->m_aChannel.handleSocketEvent(rxSocket, nEvent);
}
