// The HBCI transport on the TCP byte connection.
#include <inet/hbci/hbci.hxx>
#include <inet/tcp/codes.hxx>

#include <new>

using inet::DmLockBytes;
using inet::ErrCode;

namespace
{
constexpr std::uint64_t DefaultMaxAnswer = 16 * 1024 * 1024;

// The answer's store: in memory, refusing bytes past the cap (the receive
// then ends with "the target stored fewer bytes").
class CappedBytes : public DmLockBytes
{
public:
    explicit CappedBytes(std::uint64_t nCap) : m_nCap(nCap) {}
    ErrCode WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten) override
    {
        if (m_nCap && (nPos >= m_nCap || nCount > m_nCap - nPos))
        {
            m_bOver = true;
            size_t nFit = nPos >= m_nCap ? 0 : static_cast<size_t>(m_nCap - nPos);
            size_t n = 0;
            if (nFit)
                DmLockBytes::WriteAt(nPos, p, nFit, &n);
            if (pWritten)
                *pWritten = n;
            return inet::IO_CANT_WRITE;
        }
        return DmLockBytes::WriteAt(nPos, p, nCount, pWritten);
    }
    bool over() const { return m_bOver; }

private:
    std::uint64_t m_nCap;
    bool m_bOver = false;
};
} // namespace

// Marks a handler call; the destructor flags it, so that the code after the
// call stops at once when a handler deleted the object.
class INetHbci::Guard
{
public:
    explicit Guard(INetHbci& r) : m_r(r), m_pOuter(r.m_pDeleted) { r.m_pDeleted = &m_bDeleted; }
    ~Guard()
    {
        if (!m_bDeleted)
            m_r.m_pDeleted = m_pOuter;
        else if (m_pOuter)
            *m_pOuter = true; // the outer call's object is gone too
    }
    bool deleted() const { return m_bDeleted; }

private:
    INetHbci& m_r;
    bool* m_pOuter;
    bool m_bDeleted = false;
};

INetHbci::INetHbci() : m_nSendCount(0), m_nState(0), m_nMaxAnswer(DefaultMaxAnswer) {}

INetHbci::~INetHbci()
{
    if (m_pDeleted)
        *m_pDeleted = true;
    // No handler from here on.
    m_nState = 0;
    dropConnection();
    m_xResponse = nullptr;
    m_xRequest = nullptr;
}

void INetHbci::dropConnection()
{
    if (!m_xConnection.is())
        return;
    inet::ORef<INetCoreTCPConnection> xConnection(m_xConnection);
    m_xConnection.clear();
    xConnection->Abort();
}

bool INetHbci::reportCode(const CodeHdl& rHdl, long nCode)
{
    if (!rHdl.m_pFn)
        return true;
    Guard aGuard(*this);
    rHdl.m_pFn(rHdl.m_pData, nCode);
    return !aGuard.deleted();
}

bool INetHbci::reportReceived()
{
    if (m_xConnection.is())
        m_nReported = m_xConnection->GetRecvCount();
    if (!m_aReceiveHdl.m_pFn || !m_xResponse.Is())
        return true;
    Guard aGuard(*this);
    m_aReceiveHdl.m_pFn(m_aReceiveHdl.m_pData, m_xResponse.get());
    return !aGuard.deleted();
}

bool INetHbci::disconnect(DisconnectReason eReason)
{
    bool bWasConnected = m_nState == 1;
    std::uint64_t nReceived = m_xConnection.is() ? m_xConnection->GetRecvCount() : m_nReported;
    bool bMore = m_xResponse.Is() && nReceived > m_nReported;
    m_nState = 0;
    m_bExchange = false;
    m_eReason = eReason;
    dropConnection();
    if (bMore)
    {
        // The last bytes before the end are reported before it.
        m_nReported = nReceived;
        if (m_aReceiveHdl.m_pFn)
        {
            Guard aGuard(*this);
            m_aReceiveHdl.m_pFn(m_aReceiveHdl.m_pData, m_xResponse.get());
            if (aGuard.deleted())
                return false;
        }
    }
    if (!bWasConnected || !m_aDisconnectHdl.m_pFn)
        return true;
    Guard aGuard(*this);
    m_aDisconnectHdl.m_pFn(m_aDisconnectHdl.m_pData, this);
    return !aGuard.deleted();
}

bool INetHbci::Connect(const inet::String& rHost, const unsigned short nPort)
{
    if (m_xConnection.is())
    {
        Guard aGuard(*this);
        Disconnect();
        if (aGuard.deleted())
            return false;
    }
    m_xConnection = new (std::nothrow) INetCoreTCPConnection(4096);
    if (m_xConnection.is())
    {
        m_xConnection->SetTerminateCallback(&TerminateCallback, this);
        m_eReason = DisconnectReason::None;
        m_nSendCount = 0;
        if (m_xConnection->Open("hbci://", rHost, nPort, &ConnectCallback, this))
            return true;
    }
    dropConnection();
    reportCode(m_aConnectHdl, 1);
    return false;
}

void INetHbci::Disconnect()
{
    if (m_nState == 1)
        disconnect(DisconnectReason::Local);
    else
        dropConnection();
}

bool INetHbci::WriteRequest(DmLockBytes* pRequest)
{
    // One exchange per connection: a second request while an answer may
    // still arrive would mix two answers in one store.
    if (!m_xConnection.is() || !pRequest || m_nState != 1 || m_bExchange)
        return false;
    m_xRequest = pRequest;
    m_bExchange = true;
    m_nReported = 0;
    m_xResponse = nullptr;
    inet::ORef<INetCoreTCPConnection> xConnection(m_xConnection);
    Guard aGuard(*this);
    // The send may run its first step, and the handlers, at once.
    if (xConnection->Send(*pRequest, &SendCallback, this))
        return true;
    if (!aGuard.deleted())
        m_bExchange = false;
    return false;
}

int INetHbci::ConnectCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData)
{
    auto* p = static_cast<INetHbci*>(pData);
    if (!p || pConnection != p->m_xConnection.get())
        return 0; // a connection this object let go of
    switch (nCode)
    {
    case inet::TCP_NOT_RESOLVED:
        p->dropConnection();
        p->reportCode(p->m_aConnectHdl, 1);
        break;
    case inet::TCP_CONNECTING:
        p->reportCode(p->m_aProgressHdl, 2);
        break;
    case inet::TCP_CONNECTED:
        p->m_nState = 1;
        p->reportCode(p->m_aConnectHdl, 0);
        break;
    case inet::TCP_CONNECT_FAILED:
    case inet::TCP_CLOSED:
        p->dropConnection();
        p->reportCode(p->m_aConnectHdl, 2);
        break;
    default:
        break;
    }
    return 0;
}

int INetHbci::SendCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData)
{
    auto* p = static_cast<INetHbci*>(pData);
    if (!p || pConnection != p->m_xConnection.get())
        return 0;
    switch (nCode)
    {
    case inet::TCP_CLOSED:
        p->disconnect(DisconnectReason::Error);
        break;
    case inet::TCP_SEND_BLOCKED:
        p->m_nSendCount = static_cast<std::uint32_t>(pConnection->GetSendCount());
        if (p->m_nSendCount != 0)
            p->reportCode(p->m_aProgressHdl, 1);
        break;
    case inet::TCP_SENT:
    {
        p->m_nSendCount = static_cast<std::uint32_t>(pConnection->GetSendCount());
        // The answer's store and the receive first, then the handler.
        p->m_xResponse = new CappedBytes(p->m_nMaxAnswer);
        pConnection->SetAwaitingReply(true);
        inet::ORef<INetCoreTCPConnection> xConnection(pConnection);
        bool bReceiving;
        {
            // The receive may run its first step, and the handlers, at once.
            Guard aGuard(*p);
            bReceiving = pConnection->Recv(*p->m_xResponse, &ReceiveCallback, p);
            if (aGuard.deleted())
                break;
        }
        if (pConnection != p->m_xConnection.get())
            break; // the receive ended the exchange already
        if (!bReceiving)
        {
            p->disconnect(DisconnectReason::Error);
            break;
        }
        p->reportCode(p->m_aProgressHdl, 1);
        break;
    }
    default:
        break;
    }
    return 0;
}

int INetHbci::ReceiveCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData)
{
    auto* p = static_cast<INetHbci*>(pData);
    if (!p || pConnection != p->m_xConnection.get())
        return 0;
    switch (nCode)
    {
    case inet::TCP_RECEIVED:
        p->reportReceived();
        break;
    case inet::TCP_TARGET_SHORT:
    {
        auto* pBytes = static_cast<CappedBytes*>(p->m_xResponse.get());
        p->disconnect(pBytes && pBytes->over() ? DisconnectReason::TooLarge
                                               : DisconnectReason::Error);
        break;
    }
    case inet::TCP_CLOSED:
        p->disconnect(pConnection->GetCloseReason() == inet::CloseReason::PeerClosed
                          ? DisconnectReason::Complete
                          : DisconnectReason::Error);
        break;
    default:
        break;
    }
    return 0;
}

int INetHbci::TerminateCallback(INetCoreTCPConnection* pConnection, int, void* pData)
{
    auto* p = static_cast<INetHbci*>(pData);
    if (!p || pConnection != p->m_xConnection.get())
        return 0;
    // The server closed a connection with no exchange under way: as a
    // Disconnect, the handler once.
    p->disconnect(p->m_bExchange ? DisconnectReason::Error : DisconnectReason::Idle);
    return 0;
}

INetHbci* NewINetHbci()
{
    return new (std::nothrow) INetHbci();
}
