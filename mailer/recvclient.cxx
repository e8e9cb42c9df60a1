#include "mailer/recvclient.hxx"

#include <inet/tcp/codes.hxx>

namespace inet::mail
{

RecvClient_Impl::RecvClient_Impl(ClientManager& rManager)
    : m_pManager(&rManager), m_aState(m_aMutex)
{
}

RecvClient_Impl::~RecvClient_Impl()
{
    // The connection may outlive this client in the registry: it must not
    // call back into it.
    if (m_xConnection)
        m_xConnection->Destroy();
}

void RecvClient_Impl::detach()
{
    OGuard aGuard(m_aMutex);
    m_pManager = nullptr;
}

ORef<INetCorePOP3Connection> RecvClient_Impl::connection() const
{
    OGuard aGuard(m_aMutex);
    return m_xConnection;
}

ORef<ClientContext_Impl> RecvClient_Impl::context() const
{
    OGuard aGuard(m_aMutex);
    return m_xContext;
}

template <class Start>
bool RecvClient_Impl::start(int nState, ClientContext_Impl* pContext, Start&& rStart)
{
    ORef<ClientContext_Impl> xContext(pContext);
    if (!m_aState.step(StateIdle, nState))
        return false;
    ORef<INetCorePOP3Connection> xConnection = connection();
    if (!xConnection)
    {
        m_aState.set(StateIdle);
        return false;
    }
    {
        OGuard aGuard(m_aMutex);
        m_xContext = xContext;
    }
    if (rStart(*xConnection))
        return true;
    if (!m_aState.step(nState, StateIdle))
        return true;
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    return false;
}

bool RecvClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    {
        OGuard aGuard(m_aMutex);
        if (m_aState.get() != StateIdle)
            return false;
        if (!m_xConnection)
        {
            m_xConnection = new INetCorePOP3Connection();
            m_xConnection->SetRetrieveCallback(&onConnectionEvent, this);
            m_xConnection->SetTerminateCallback(&onConnectionEvent, this);
        }
    }
    return start(Opening, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.Open(rHost, nPort, &onConnectionEvent, this); });
}

bool RecvClient_Impl::isOpen() const
{
    ORef<INetCorePOP3Connection> x = connection();
    return x && x->IsOpen();
}

bool RecvClient_Impl::isLoggedIn() const
{
    ORef<INetCorePOP3Connection> x = connection();
    return x && x->IsLoggedIn();
}

unsigned long RecvClient_Impl::getTransferCount() const
{
    ORef<INetCorePOP3Connection> x = connection();
    return x ? x->GetRetrieveCount() : 0;
}

bool RecvClient_Impl::closeConnection(INetCoreMailerCallback pCallback, void* pData)
{
    return start(SingleSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c) { return c.Close(&onConnectionEvent, this); });
}

void RecvClient_Impl::abortConnection()
{
    OGuard aGuard(m_aMutex);
    if (m_xConnection)
        m_xConnection->Destroy();
    m_xConnection.clear();
    if (m_xContext)
        m_xContext->m_pCallback = nullptr;
    m_xContext.clear();
    m_aState.set(StateIdle);
}

bool RecvClient_Impl::login(const String& rUser, const String& rPassword,
                            INetCoreMailerCallback pCallback, void* pData)
{
    if (rPassword.IsEmpty())
        return false;
    ORef<ClientContext_Impl> xContext = new LoginContext_Impl(pCallback, pData, rPassword);
    if (!m_aState.step(StateIdle, StateBusy))
        return false;
    if (!connection())
    {
        m_aState.set(StateIdle);
        return false;
    }
    {
        OGuard aGuard(m_aMutex);
        m_xContext = xContext;
    }
    if (loginUser_Impl(rUser))
        return true;
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    m_aState.set(StateIdle);
    return false;
}

bool RecvClient_Impl::loginSecure(const String& rUser, const String& rPassword,
                                  INetCoreMailerCallback pCallback, void* pData)
{
    return start(SingleSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.LoginSecure(rUser, rPassword, &onConnectionEvent, this); });
}

bool RecvClient_Impl::loginUser_Impl(const String& rUser)
{
    if (!m_aState.step(StateBusy, UserSent))
        return false;
    ORef<INetCorePOP3Connection> x = connection();
    if (x && x->LoginUser(rUser, &onConnectionEvent, this))
        return true;
    m_aState.step(UserSent, StateBusy);
    return false;
}

bool RecvClient_Impl::loginPass_Impl(const String& rPassword)
{
    if (!m_aState.step(StateBusy, SingleSent))
        return false;
    ORef<INetCorePOP3Connection> x = connection();
    if (x && x->LoginPassword(rPassword, &onConnectionEvent, this))
        return true;
    m_aState.step(SingleSent, StateBusy);
    return false;
}

bool RecvClient_Impl::getMailListEntry(INetCorePOP3MailListEntry& rEntry,
                                       INetCoreMailerCallback pCallback, void* pData)
{
    return start(SingleSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.GetMailListEntry(rEntry, &onConnectionEvent, this); });
}

bool RecvClient_Impl::getMailList(List& rEntries, INetCoreMailerCallback pCallback, void* pData)
{
    return start(DataSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.GetMailList(rEntries, &onConnectionEvent, this); });
}

bool RecvClient_Impl::getUniqueIdList(List& rIds, INetCoreMailerCallback pCallback, void* pData)
{
    return start(DataSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.GetUniqueIdList(rIds, &onConnectionEvent, this); });
}

bool RecvClient_Impl::getMailHead(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                                  INetCoreMailerCallback pCallback, void* pData)
{
    auto* pContext = new pop3::MessageContext_Impl(pCallback, pData, rMessage);
    return start(DataSent, pContext,
                 [&](INetCorePOP3Connection& c) {
                     return c.GetMailHeader(nNumber, pContext->stream(), &onConnectionEvent, this);
                 });
}

bool RecvClient_Impl::getMail(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                              INetCoreMailerCallback pCallback, void* pData)
{
    auto* pContext = new pop3::MessageContext_Impl(pCallback, pData, rMessage);
    return start(DataSent, pContext,
                 [&](INetCorePOP3Connection& c)
                 { return c.RetrieveMail(nNumber, pContext->stream(), &onConnectionEvent, this); });
}

bool RecvClient_Impl::deleteMail(unsigned long nNumber, INetCoreMailerCallback pCallback,
                                 void* pData)
{
    return start(SingleSent, new ClientContext_Impl(pCallback, pData),
                 [&](INetCorePOP3Connection& c)
                 { return c.DeleteMail(nNumber, &onConnectionEvent, this); });
}

int RecvClient_Impl::onConnectionEvent(INetCorePOP3Connection* pConnection, int nCode,
                                       String* pText, void* pData)
{
    if (auto* pClient = static_cast<RecvClient_Impl*>(pData))
    {
        ORef<RecvClient_Impl> xHold(pClient);
        pClient->handleConnectionEvent(pConnection, nCode, pText);
    }
    return 1;
}

void RecvClient_Impl::report(const ORef<ClientContext_Impl>& rxContext, int nCode, String* pText)
{
    INetCoreMailer* pMailer = nullptr;
    {
        OGuard aGuard(m_aMutex);
        if (!m_pManager || m_xContext != rxContext)
            return;
        pMailer = *m_pManager;
    }
    if (rxContext && rxContext->m_pCallback)
        rxContext->m_pCallback(pMailer, nCode, pText, rxContext->m_pData);
}

void RecvClient_Impl::finish(int nCode, String* pText)
{
    ORef<ClientContext_Impl> xContext = context();
    if (xContext)
        xContext->complete();
    m_aState.set(StateIdle);
    report(xContext, nCode, pText);
}

void RecvClient_Impl::handleConnectionEvent(INetCorePOP3Connection*, int nCode, String* pText)
{
    switch (m_aState.claim())
    {
    case DataSent:
        if (nCode == LINE_PROGRESS)
        {
            m_aState.set(DataSent);
            report(context(), nCode, pText);
            return;
        }
        finish(nCode, pText);
        return;
    case SingleSent:
        finish(nCode, pText);
        return;
    case UserSent:
    {
        ORef<ClientContext_Impl> xContext = context();
        auto* pLogin = dynamic_cast<LoginContext_Impl*>(xContext.get());
        if (nCode != POP3_POSITIVE || !pLogin)
        {
            finish(nCode, pText);
            return;
        }
        if (!loginPass_Impl(pLogin->takePassword()))
            finish(POP3_NEGATIVE, nullptr);
        return;
    }
    case Opening:
        if (nCode == LINE_RESOLVING || nCode == LINE_CONNECTING)
        {
            m_aState.set(Opening);
            return;
        }
        finish(nCode, pText);
        return;
    default:
        if (nCode == LINE_CLOSED)
        {
            ClientManager* pManager;
            {
                OGuard aGuard(m_aMutex);
                pManager = m_pManager;
            }
            if (pManager)
                pManager->terminated(this);
        }
        return;
    }
}

} // namespace inet::mail
