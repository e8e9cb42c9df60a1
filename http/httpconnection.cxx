/*
 * Carries one HTTP request at a time over a TCP channel, from the look-up to the final callback.
 * The channel reports open steps, readiness, time-outs and closure to the on... handlers, which
 * move the state of the request context; run() then loops on that state until send() or receive()
 * has to wait. One buffer serves the outgoing request first and the response afterwards. Callbacks
 * may abort the request or release the connection, so the handlers hold a reference to the
 * connection, and m_pCurrent is compared again after a progress report.
 */
#include "http/httpconnection.hxx"

#include "http/httpstreams.hxx"
#include "tcp/linebase.hxx"

#include <inet/platform/system.hxx>
#include <inet/tcp/codes.hxx>

#include <string>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetHTTPConnection, "inet.INetHTTPConnection", INetClientConnection_Impl)
O_IMPLEMENT_CLASSINFO(INetHTTPConnection_Impl, "inet.INetHTTPConnection_Impl", INetHTTPConnection)

using Ctx = INetHTTPRequestContext;

INetHTTPConnection::INetHTTPConnection() = default;
INetHTTPConnection::~INetHTTPConnection() = default;

bool INetHTTPConnection::createInstance(ORef<INetHTTPConnection>& rxConnection)
{
    auto* p = new INetHTTPConnection_Impl();
    rxConnection = p;
    return rxConnection.is();
}

// Equal fill and send positions mean an empty buffer. A null buffer is not reported here;
// startRequest refuses to work with it.
INetHTTPConnection_Impl::INetHTTPConnection_Impl()
    : m_aChannel(this, *this), m_nBufferSize(BufferSize),
      m_pBuffer(static_cast<char*>(sys::allocate(BufferSize))), m_pFillEnd(m_pBuffer),
      m_pSendPos(m_pBuffer), m_nSent(0), m_pCurrent(nullptr)
{
}

INetHTTPConnection_Impl::~INetHTTPConnection_Impl()
{
    // The channel goes before the buffer, because its socket events read into that buffer.
    m_aChannel.drop(); // deregistered and closed
    // The buffer held the request, which may carry a password for a proxy.
    line::wipeAndFree(m_pBuffer, m_nBufferSize);
}

// Refuses a second request while one is current. These early refusals leave the context untouched,
// whereas a failed open marks it finished and deletes its streams.
bool INetHTTPConnection_Impl::startRequest(INetHTTPRequestContext* pContext)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    if (m_pCurrent || !pContext || !m_pBuffer || !pContext->m_aDestination.m_pHostName)
        return false;
    m_pCurrent = pContext;
    pContext->setState(Ctx::STATE_RESOLVING);
    pContext->setStatus(HTTP_RESOLVING);
    m_pFillEnd = m_pSendPos = m_pBuffer;
    m_nSent = 0;
    // A chosen proxy is connected to as it is; only a direct request may go
    // through a SOCKS gateway.
    bool bGateway = pContext->m_eMode == Ctx::MODE_DIRECT;
    std::string aScheme = pContext->m_aURL.GetScheme().GetBuffer();
    // The host entry and the resolver's answer belong to this connection:
    // it stays alive until the open has its outcome.
    m_xSelf = this;
    if (!m_aChannel.open(aScheme.c_str(), pContext->m_aDestination.m_pHostName,
                         pContext->m_aDestination.m_nPort, bGateway))
    {
        // With the open refused there is no later answer to release the self-reference, which
        // would otherwise keep the object alive for good.
        m_xSelf.clear();
        m_pCurrent = nullptr;
        pContext->setState(Ctx::STATE_FINISHED);
        pContext->deleteStreams();
        return false;
    }
    return true;
}

// Acts only on the current request and does not call its callback; any other context gets false.
bool INetHTTPConnection_Impl::abortRequest(INetHTTPRequestContext* pContext)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    if (!pContext || pContext != m_pCurrent)
        return false;
    detach(Ctx::STATE_FINISHED);
    return true;
}

// m_pCurrent is cleared before the channel is aborted, so a handler that runs during the abort
// finds no request and returns.
void INetHTTPConnection_Impl::detach(INetHTTPRequestContext::State eState)
{
    INetHTTPRequestContext* c = m_pCurrent;
    m_pCurrent = nullptr;
    c->setState(eState);
    c->deleteStreams();
    // Only a look-up still under way keeps the channel opening after this;
    // its answer then counts as not resolved and releases the connection.
    m_aChannel.abort();
    if (!m_aChannel.isOpening())
        m_xSelf.clear();
}

// The event can end the request and release the last outside reference, so the hold keeps the
// channel member valid until the call returns.
bool INetHTTPConnection_Impl::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    return m_aChannel.handleResolverEvent(nStatus, pEntry);
}

bool INetHTTPConnection_Impl::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    return m_aChannel.handleSocketEvent(rxSocket, nEvent);
}

// Returns whether the same request is still current. After false the caller must not touch the
// context again; the comparison here uses only the pointer value.
bool INetHTTPConnection_Impl::report(std::int32_t nCode)
{
    INetHTTPRequestContext* c = m_pCurrent;
    ORef<INetHTTPConnection_Impl> xHold(this);
    {
        // The callback may abort or drop the request; it lives until after
        // the call, and whether it is still ours is checked then.
        ORef<INetHTTPRequest> xRequest(c->m_pRequest);
        if (c->m_pCallback)
            c->m_pCallback(c->m_pRequest, nCode, nullptr, c->m_pData);
    }
    return m_pCurrent == c;
}

// Only records the failure. The caller has to get to finish(), either directly or by returning
// true to run().
void INetHTTPConnection_Impl::fail(std::int32_t nStatus)
{
    m_pCurrent->setState(Ctx::STATE_FAILED);
    m_pCurrent->setStatus(nStatus);
}

// Ends the request and makes the last callback. The code is the result for a complete response,
// otherwise the status. What the callback needs is fetched beforehand, and it comes after
// m_pCurrent is cleared and the channel dropped, so startRequest no longer sees a request in
// progress.
void INetHTTPConnection_Impl::finish()
{
    INetHTTPRequestContext* c = m_pCurrent;
    bool bComplete = c->getState() == Ctx::STATE_COMPLETE;
    std::int32_t nCode = bComplete ? c->getResult() : c->getStatus();
    std::string aReason;
    bool bReason = false;
    {
        OGuard aGuard(*c);
        // The reason is copied under the lock, so the pointer given to the callback stays valid. A
        // complete response with code 200 passes its reason on; a failed one passes null.
        if (bComplete && c->m_bReason && nCode >= 100)
        {
            aReason = c->m_aReason;
            bReason = true;
        }
    }
    INetHTTPRequestCallback pCallback = c->m_pCallback;
    void* pData = c->m_pData;
    ORef<INetHTTPConnection_Impl> xHold(this);
    ORef<INetHTTPRequest> xRequest(c->m_pRequest);
    {
        OGuard aGuard(*c);
        // The channel's own reason has precedence. If a failed request has none there, HTTP_CLOSED
        // becomes PeerClosed and any other status SocketError.
        c->m_eCloseReason = bComplete ? CloseReason::None : m_aChannel.reason();
        if (c->m_eCloseReason == CloseReason::None && !bComplete)
            c->m_eCloseReason =
                c->getStatus() == HTTP_CLOSED ? CloseReason::PeerClosed : CloseReason::SocketError;
    }
    m_aChannel.awaitReply(false);
    m_pCurrent = nullptr;
    c->setState(Ctx::STATE_FINISHED);
    c->deleteStreams();
    m_aChannel.drop();
    if (pCallback)
        pCallback(c->m_pRequest, nCode, bReason ? aReason.c_str() : nullptr, pData);
}

void INetHTTPConnection_Impl::onOpenStep(tcp::OpenStep eStep)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    // Clearing the self-reference cannot destroy the object in mid-call, since xHold still holds
    // it.
    if (eStep != tcp::OpenStep::Resolving && eStep != tcp::OpenStep::GatewayResolving)
        m_xSelf.clear(); // the look-up has its answer
    INetHTTPRequestContext* c = m_pCurrent;
    if (!c)
        return; // a late answer for a request that went away
    switch (eStep)
    {
    case tcp::OpenStep::Resolving:
        c->setStatus(HTTP_RESOLVING);
        report(HTTP_RESOLVING);
        return;
    case tcp::OpenStep::Resolved:
        c->setState(Ctx::STATE_CONNECTING);
        c->setStatus(HTTP_RESOLVED);
        report(HTTP_RESOLVED);
        return;
    // The gateway look-up is not passed on: status and callback stay as they were.
    case tcp::OpenStep::GatewayResolving:
        return;
    case tcp::OpenStep::Connecting:
        c->setStatus(HTTP_CONNECTING);
        report(HTTP_CONNECTING);
        return;
    case tcp::OpenStep::NotResolved:
        fail(HTTP_NOT_RESOLVED);
        finish();
        return;
    case tcp::OpenStep::ConnectFailed:
        fail(HTTP_CONNECT_FAILED);
        finish();
        return;
    case tcp::OpenStep::Connected:
        // From here the idle time-out watches the exchange.
        m_aChannel.openDone();
        m_aChannel.awaitReply(true);
        c->setState(Ctx::STATE_SENDING);
        c->setStatus(HTTP_CONNECTED);
        // Sending begins at once, without waiting for a ready event, but only if the callback left
        // this request in place.
        if (report(HTTP_CONNECTED))
            run();
        return;
    }
}

// Without a current request the buffer is free, so incoming bytes can be drained into it.
void INetHTTPConnection_Impl::onReady(long nEvent)
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    if (m_pCurrent)
        run();
    else if (nEvent & INetSocket::EVENT_READ)
        m_aChannel.drain(m_pBuffer, m_nBufferSize);
}

void INetHTTPConnection_Impl::onException()
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    // Once the request is sent, an exception is ignored here and the outcome is left to the reads.
    if (!m_pCurrent || m_pCurrent->getState() != Ctx::STATE_SENDING)
        return;
    // The request cannot have gone out whole.
    fail(HTTP_SOCKET_ERROR);
    finish();
}

void INetHTTPConnection_Impl::onTimedOut()
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    if (!m_pCurrent)
        return;
    // As a socket error; getCloseReason tells it apart.
    fail(HTTP_SOCKET_ERROR);
    finish();
}

namespace
{
// The end of the stream: complete only when a status line (or a response
// without one) was read and the body has its declared length.
bool completeAtEnd(INetHTTPRequestContext& c)
{
    OGuard aGuard(c);
    if (c.m_nStatusCode < 0 || !c.m_bResponseHeaderParsed)
        return false;
    // UINT64_MAX stands for no declared length, where the end of the stream also ends the body.
    // With 100 bytes declared, 80 received are incomplete and 100 are enough.
    return c.m_nExpectedLength == UINT64_MAX || c.m_nResponseLength >= c.m_nExpectedLength;
}
} // namespace

void INetHTTPConnection_Impl::onClosed()
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    INetHTTPRequestContext* c = m_pCurrent;
    if (!c)
        return;
    // The old state is read before it is overwritten: a close while still connecting or sending is
    // a failure.
    c->setState(c->getState() == Ctx::STATE_RECEIVING && completeAtEnd(*c) ? Ctx::STATE_COMPLETE
                                                                           : Ctx::STATE_FAILED);
    c->setStatus(HTTP_CLOSED);
    finish();
}

// A true from send() or receive() means the state has moved on and the loop looks again; false
// means waiting for an event, or that the request is gone. States before sending fall to the
// default, as onOpenStep advances them.
void INetHTTPConnection_Impl::run()
{
    ORef<INetHTTPConnection_Impl> xHold(this);
    while (INetHTTPRequestContext* c = m_pCurrent)
    {
        switch (c->getState())
        {
        case Ctx::STATE_SENDING:
            if (!send())
                return;
            break;
        case Ctx::STATE_RECEIVING:
            if (!receive())
                return;
            break;
        case Ctx::STATE_COMPLETE:
        case Ctx::STATE_FAILED:
            finish();
            return;
        default:
            return;
        }
    }
}

bool INetHTTPConnection_Impl::send()
{
    INetHTTPRequestContext* c = m_pCurrent;
    for (;;)
    {
        // A partial write leaves the rest in place: after 1000 of 4096 bytes the next write starts
        // at offset 1000 with 3096 to go.
        if (m_pSendPos < m_pFillEnd)
        {
            std::size_t nPut = 0;
            tcp::Io e = m_aChannel.write(m_pSendPos,
                                         static_cast<std::size_t>(m_pFillEnd - m_pSendPos), nPut);
            if (e == tcp::Io::Ok)
            {
                m_pSendPos += nPut;
                m_nSent += nPut;
                std::uint64_t nHead = c->m_pRequestStream->headLength();
                OGuard aGuard(*c);
                // Counts body bytes only. With a head of 300 bytes, 500 sent give 200, and the
                // counter stays 0 until the head is out.
                c->m_nRequestCounter = m_nSent > nHead ? m_nSent - nHead : 0;
                continue;
            }
            // An exhausted budget is reported like a blocked socket. The unsent bytes and
            // m_pSendPos are kept for the next onReady.
            if (e == tcp::Io::WouldBlock || e == tcp::Io::Budget)
            {
                c->setStatus(HTTP_SEND_BLOCKED);
                report(HTTP_SEND_BLOCKED);
                return false;
            }
            fail(HTTP_SOCKET_ERROR);
            return true;
        }
        // Refilling starts at the front of the buffer, which is possible only because everything
        // in it has been written.
        m_pFillEnd = m_pSendPos = m_pBuffer;
        int n = c->m_pRequestStream->Read(m_pBuffer, m_nBufferSize, c);
        if (n > 0)
        {
            m_pFillEnd = m_pBuffer + n;
            continue;
        }
        if (n < 0)
        {
            fail(HTTP_REQUEST_FAILED);
            return true;
        }
        // Only an exhausted request stream ends the sending.
        c->setState(Ctx::STATE_RECEIVING);
        c->setStatus(HTTP_SENT);
        // True lets run() go straight on to receiving; false stops it because the callback gave up
        // the request.
        return report(HTTP_SENT);
    }
}

bool INetHTTPConnection_Impl::receive()
{
    INetHTTPRequestContext* c = m_pCurrent;
    for (;;)
    {
        std::size_t nGot = 0;
        tcp::Io e = m_aChannel.read(m_pBuffer, m_nBufferSize, nGot);
        switch (e)
        {
        case tcp::Io::Ok:
        {
            int r = c->m_pResponseStream->Write(m_pBuffer, static_cast<unsigned long>(nGot), c);
            // The continue applies to the for loop, not the switch, so pending data leads to
            // another read at once.
            if (r == INETCORESTREAM_STATUS_LOADPENDING)
                continue;
            if (r == INETCORESTREAM_STATUS_LOADED)
            {
                c->setState(Ctx::STATE_COMPLETE);
                c->setStatus(HTTP_COMPLETE);
            }
            else
                fail(HTTP_RESPONSE_FAILED);
            return true;
        }
        case tcp::Io::WouldBlock:
            c->setStatus(HTTP_RECV_BLOCKED);
            report(HTTP_RECV_BLOCKED);
            return false;
        case tcp::Io::Budget:
            return false; // reading stays armed
        case tcp::Io::Closed:
            // The end of the stream may be a proper finish, so the declared length decides; run()
            // then calls finish() in either case.
            c->setState(completeAtEnd(*c) ? Ctx::STATE_COMPLETE : Ctx::STATE_FAILED);
            c->setStatus(HTTP_CLOSED);
            return true;
        case tcp::Io::Failed:
            fail(HTTP_SOCKET_ERROR);
            return true;
        }
        return false;
    }
}

} // namespace inet
