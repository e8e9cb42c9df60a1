/*
 * Runs POP3 requests as a small state machine over one connection. Each request pairs a context
 * holding the caller's callback with a lambda that issues a single command and names
 * onConnectionEvent as the connection's callback. The state given with the command tells
 * handleConnectionEvent how to read the reply: as the end of the request, as part of a transfer,
 * or as the cue for the next command. Only login needs two commands, so its password waits in the
 * context until the user name is accepted.
 */
#include "mailer/recvclient.hxx"

#include <inet/tcp/codes.hxx>

namespace inet::mail
{

RecvClient_Impl::RecvClient_Impl(ClientManager& rManager) : ClientBase_Impl(rManager) {}

bool RecvClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    return open(rHost, nPort, new ClientContext_Impl(pCallback, pData),
                &INetCorePOP3Connection::SetRetrieveCallback);
}

bool RecvClient_Impl::isLoggedIn() const
{
    ORef<INetCorePOP3Connection> x = connection();
    // Without a connection the answer is false; the local reference keeps the connection alive
    // during the call.
    return x && x->IsLoggedIn();
}

unsigned long RecvClient_Impl::getTransferCount() const
{
    ORef<INetCorePOP3Connection> x = connection();
    return x ? x->GetRetrieveCount() : 0;
}

bool RecvClient_Impl::closeConnection(INetCoreMailerCallback pCallback, void* pData)
{
    return close(SingleSent, pCallback, pData);
}

bool RecvClient_Impl::login(const String& rUser, const String& rPassword,
                            INetCoreMailerCallback pCallback, void* pData)
{
    // Refused before a context exists, so nothing is sent and the callback is not involved.
    if (rPassword.IsEmpty())
        return false;
    // PASS may go out only after the reply to USER, so the password is kept in the context and
    // handleConnectionEvent fetches it from there. The lambda holds rUser by reference and must
    // therefore run before login returns.
    return compound(new LoginContext_Impl(pCallback, pData, rPassword),
                    [&] { return loginUser_Impl(rUser); });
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
    return step(UserSent, [&](INetCorePOP3Connection& c)
                { return c.LoginUser(rUser, &onConnectionEvent, this); });
}

bool RecvClient_Impl::loginPass_Impl(const String& rPassword)
{
    // The reply to PASS ends the login whatever its code, so it shares the state of the one-reply
    // commands.
    return step(SingleSent, [&](INetCorePOP3Connection& c)
                { return c.LoginPassword(rPassword, &onConnectionEvent, this); });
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
    // The parsing stream belongs to the context, and the connection writes into it while the mail
    // arrives. The context must therefore live until the transfer ends, and so must rMessage,
    // which the stream fills.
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

void RecvClient_Impl::handleConnectionEvent(int nState, INetCorePOP3Connection*, int nCode,
                                            String* pText)
{
    switch (nState)
    {
    // A transfer can raise several events. Those that progress accepts keep the request open; the
    // first one it declines is the result.
    case DataSent:
        if (!progress(DataSent, nCode, pText))
            finish(nCode, pText);
        return;
    case SingleSent:
        finish(nCode, pText);
        return;
    case UserSent:
    {
        ORef<ClientContext_Impl> xContext = context();
        auto* pLogin = dynamic_cast<LoginContext_Impl*>(xContext.get());
        // A refused user name ends the login with the server's own code and text, and the password
        // is never sent.
        if (nCode != POP3_POSITIVE || !pLogin)
        {
            finish(nCode, pText);
            return;
        }
        // If PASS cannot be issued, no reply will arrive to end the request, so it is finished
        // here; there is no server text to pass on.
        if (!loginPass_Impl(pLogin->takePassword()))
            finish(POP3_NEGATIVE, nullptr);
        return;
    }
    }
}

} // namespace inet::mail
