// inet::mail::ClientBase_Impl: what the three clients of the mail facade
// share over their one connection each: the connection and the running
// operation's context under one lock, starting an operation or a step of
// one, reporting to the operation's callback, and the events every client
// treats alike (the open, progress, a connection that ends while idle).
// Each client keeps its commands and its own states. Main thread only;
// counted.
#pragma once

#include "mailer/clientstate.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/tcp/codes.hxx>

namespace inet::mail
{

// The running operation's callback.
class ClientContext_Impl : public OReference
{
public:
    ClientContext_Impl(INetCoreMailerCallback pCallback, void* pData)
        : m_pCallback(pCallback), m_pData(pData)
    {
    }
    // Called before the final report: the result is complete then.
    virtual void complete() {}

    INetCoreMailerCallback m_pCallback;
    void* m_pData;
};

// A login in two steps: the password waits for the answer to the user name.
class LoginContext_Impl : public ClientContext_Impl
{
public:
    LoginContext_Impl(INetCoreMailerCallback pCallback, void* pData, const String& rPassword)
        : ClientContext_Impl(pCallback, pData), m_aPassword(rPassword)
    {
    }
    // The password, once: it is not kept after it goes out.
    String takePassword()
    {
        String aPassword = m_aPassword;
        m_aPassword = String();
        return aPassword;
    }

private:
    String m_aPassword;
};

// What a client needs of the facade that owns it.
template <class Client> class ClientManagerBase
{
public:
    virtual operator INetCoreMailer*() = 0;
    // The connection ended while idle: drop this client.
    virtual void terminated(const ORef<Client>& rxClient) = 0;

protected:
    ~ClientManagerBase() = default;
};

// The manager of a client that sends messages.
template <class Client> class SendingManagerBase : public ClientManagerBase<Client>
{
public:
    // Date, Message-ID, X-Mailer; false refuses the message.
    virtual bool prepareMessage(INetCoreMIMEMessage& rMessage) = 0;

protected:
    ~SendingManagerBase() = default;
};

// Client is the derived client (its ClientManager is or derives from
// ClientManagerBase<Client>); Connection is its protocol connection.
template <class Client, class Connection> class ClientBase_Impl : public OReference
{
public:
    bool isOpen() const
    {
        ORef<Connection> x = connection();
        return x && x->IsOpen();
    }
    // Ends the connection; no callback follows.
    void abortConnection()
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
    // The manager is going away: nothing reaches it any more.
    void detach()
    {
        OGuard aGuard(m_aMutex);
        m_pManager = nullptr;
    }

protected:
    using SetCallback = bool (Connection::*)(int (*)(Connection*, int, String*, void*), void*);

    explicit ClientBase_Impl(ClientManagerBase<Client>& rManager)
        : m_aState(m_aMutex), m_pManager(&rManager)
    {
    }
    ~ClientBase_Impl() override
    {
        // The connection may outlive this client in the registry: it must
        // not call back into it.
        if (m_xConnection)
            m_xConnection->Destroy();
    }

    ORef<Connection> connection() const
    {
        OGuard aGuard(m_aMutex);
        return m_xConnection;
    }
    ORef<ClientContext_Impl> context() const
    {
        OGuard aGuard(m_aMutex);
        return m_xContext;
    }
    // The client's own manager; null once detached.
    auto* manager() const
    {
        OGuard aGuard(m_aMutex);
        return static_cast<typename Client::ClientManager*>(m_pManager);
    }

    // Opens the connection (created on the first open, with pSetProgress as
    // its progress callback setter); the open runs in StateOpening.
    bool open(const String& rHost, unsigned short nPort, ClientContext_Impl* pContext,
              SetCallback pSetProgress)
    {
        ORef<ClientContext_Impl> xContext(pContext);
        {
            OGuard aGuard(m_aMutex);
            if (m_aState.get() != StateIdle)
                return false;
            if (!m_xConnection)
            {
                m_xConnection = new Connection();
                (m_xConnection.get()->*pSetProgress)(&onConnectionEvent, self());
                m_xConnection->SetTerminateCallback(&onConnectionEvent, self());
            }
        }
        return start(StateOpening, pContext,
                     [&](Connection& c)
                     { return c.Open(rHost, nPort, &onConnectionEvent, self()); });
    }
    // The connection's close (its QUIT), run in state nState.
    bool close(int nState, INetCoreMailerCallback pCallback, void* pData)
    {
        return start(nState, new ClientContext_Impl(pCallback, pData),
                     [&](Connection& c) { return c.Close(&onConnectionEvent, self()); });
    }
    // Runs one command in state nState with context pContext; rStart starts
    // it on the connection.
    template <class Start> bool start(int nState, ClientContext_Impl* pContext, Start&& rStart)
    {
        ORef<ClientContext_Impl> xContext(pContext);
        if (!m_aState.step(StateIdle, nState))
            return false;
        ORef<Connection> xConnection = connection();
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
    // A step of a compound operation: busy to nState, then the command;
    // busy again when it does not start.
    template <class Start> bool step(int nState, Start&& rStart)
    {
        if (!m_aState.step(StateBusy, nState))
            return false;
        ORef<Connection> xConnection = connection();
        if (xConnection && rStart(*xConnection))
            return true;
        m_aState.step(nState, StateBusy);
        return false;
    }
    // Installs the context of a compound operation (state busy) and runs
    // rFirst; idle again when it does not start.
    template <class First> bool compound(ClientContext_Impl* pContext, First&& rFirst)
    {
        ORef<ClientContext_Impl> xContext(pContext);
        if (!m_aState.step(StateIdle, StateBusy))
            return false;
        {
            OGuard aGuard(m_aMutex);
            m_xContext = xContext;
        }
        if (rFirst())
            return true;
        OGuard aGuard(m_aMutex);
        m_xContext.clear();
        m_aState.set(StateIdle);
        return false;
    }

    // A report that does not end the operation; nothing when rxContext is
    // no longer the running one or the manager is gone.
    void report(const ORef<ClientContext_Impl>& rxContext, int nCode, String* pText)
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
    // The result is completed, the state goes idle, then the operation's
    // callback (when it has one).
    void finish(int nCode, String* pText)
    {
        ORef<ClientContext_Impl> xContext = context();
        if (xContext)
            xContext->complete();
        m_aState.set(StateIdle);
        report(xContext, nCode, pText);
    }

    // Progress: the operation goes on in nState, and it is reported.
    bool progress(int nState, int nCode, String* pText)
    {
        if (nCode != LINE_PROGRESS)
            return false;
        m_aState.set(nState);
        report(context(), nCode, pText);
        return true;
    }

    // Every callback of the connection comes here, with the client held.
    static int onConnectionEvent(Connection* pConnection, int nCode, String* pText, void* pData)
    {
        if (auto* pClient = static_cast<Client*>(pData))
        {
            ORef<Client> xHold(pClient);
            static_cast<ClientBase_Impl*>(pClient)->dispatch(pConnection, nCode, pText);
        }
        return 1;
    }
    // An event of an operation in one of the client's own states (nState,
    // claimed: the state is busy now).
    virtual void handleConnectionEvent(int nState, Connection* pConnection, int nCode,
                                       String* pText) = 0;
    // The connection closed while no operation ran; the manager hears of it
    // next.
    virtual void closedWhileIdle() {}
    // The callback data that onConnectionEvent expects.
    void* self() { return static_cast<Client*>(this); }

    mutable OMutex m_aMutex;
    ORef<Connection> m_xConnection;
    ORef<ClientContext_Impl> m_xContext;
    ClientState m_aState;

private:
    // The events every client treats alike: the open's, and those while no
    // operation runs; the others go to the client.
    void dispatch(Connection* pConnection, int nCode, String* pText)
    {
        const int nState = m_aState.claim();
        switch (nState)
        {
        case StateIdle:
        case StateBusy:
            if (nCode == LINE_CLOSED)
                closed();
            return;
        case StateOpening:
            // Resolving and connecting: the open goes on, unreported.
            if (nCode == LINE_RESOLVING || nCode == LINE_CONNECTING)
                m_aState.set(StateOpening);
            else
                finish(nCode, pText);
            return;
        default:
            handleConnectionEvent(nState, pConnection, nCode, pText);
            return;
        }
    }
    // A connection that closed while idle ends the client.
    void closed()
    {
        closedWhileIdle();
        ClientManagerBase<Client>* pManager;
        {
            OGuard aGuard(m_aMutex);
            pManager = m_pManager;
        }
        if (pManager)
            pManager->terminated(static_cast<Client*>(this));
    }

    ClientManagerBase<Client>* m_pManager;
};

} // namespace inet::mail
