/*
 * Implements the mailer that applications call, handing each send, receive and news operation to
 * one client object per group. An open operation creates the group's client if its slot is empty;
 * the other operations fetch that client through a locked copy of the slot and report failure, or
 * a count of zero, when there is none. A client leaves its slot when it is aborted or when it
 * reports its end through terminated(). The slots and the name resolver are shared state under
 * m_aMutex, while calls into a client run after the lock is released. Clients come back here for
 * prepareMessage(), which completes the headers of an outgoing message.
 */
#include "mailer/mailer.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/message/messageid.hxx>

INetCoreMailer::~INetCoreMailer() = default;

// C linkage gives the factory an unmangled name. The caller receives the new object, and nothing
// here keeps a pointer to it.
extern "C" INET_API INetCoreMailer* NewINetCoreMailer()
{
    return new inet::mail::INetCoreMailer_Impl();
}

namespace inet::mail
{

// Starts without clients or resolver: openClient() makes both when they are first needed, so a
// mailer that is never opened costs little.
INetCoreMailer_Impl::INetCoreMailer_Impl() : m_pResolver(nullptr) {}

namespace
{
// Cuts a client off from the mailer that goes away, and ends its connection.
template <class Client> void cutOff(const ORef<Client>& rxClient)
{
    if (rxClient)
    {
        // Detach comes first, so that the events of the ending connection find no mailer to report
        // to. In the other order, the abort could lead back into an object that is being
        // destroyed.
        rxClient->detach();
        rxClient->abortConnection();
    }
}
} // namespace

INetCoreMailer_Impl::~INetCoreMailer_Impl()
{
    // Clients may outlive the mailer (a running callback holds one): they
    // are cut off first, so that nothing reaches the freed mailer.
    ORef<NewsClient_Impl> xNews;
    ORef<RecvClient_Impl> xRecv;
    ORef<SendClient_Impl> xSend;
    {
        // The lock covers only the emptying of the slots. The clients are cut off after it is
        // released, because that runs client code, which should not happen while m_aMutex is held.
        OGuard aGuard(m_aMutex);
        xNews = std::move(m_xNewsClient);
        xRecv = std::move(m_xRecvClient);
        xSend = std::move(m_xSendClient);
    }
    cutOff(xNews);
    cutOff(xRecv);
    cutOff(xSend);
    // Deleted last, once no client is attached that could still ask for prepareMessage(), which
    // uses the resolver. Deleting a null pointer is harmless when no resolver was ever made.
    delete m_pResolver;
}

INetCoreMIMEMessage* INetCoreMailer_Impl::CreateINetCoreMIMEMessage() const
{
    // The message belongs to the caller; the mailer keeps no reference to it.
    return new INetCoreMIMEMessage();
}

INetCoreNewsMessage* INetCoreMailer_Impl::CreateINetCoreNewsMessage() const
{
    return new INetCoreNewsMessage();
}

// Shared by the three open operations; the type of the slot decides which client is created. An
// existing client is reused, and its own openConnection() decides whether it can open now, so a
// false result does not empty the slot.
template <class Client>
bool INetCoreMailer_Impl::openClient(ORef<Client>& rxSlot, const String& rHost,
                                     unsigned short nPort, INetCoreMailerCallback pCallback,
                                     void* pData)
{
    ORef<Client> x;
    {
        OGuard aGuard(m_aMutex);
        // Test and creation happen under one lock, so two threads that open the same group at once
        // end up with the same client instead of overwriting each other's.
        if (!rxSlot)
            rxSlot = new Client(*this);
        if (!m_pResolver)
            m_pResolver = new INetCoreDNSResolver();
        // The local reference keeps the client alive through the call below, even if another
        // thread empties the slot in the meantime.
        x = rxSlot;
    }
    return x->openConnection(rHost, nPort, pCallback, pData);
}

// Ends the connection, then empties the slot through the terminated() overload for the client's
// type. The callers pass a fresh copy of the slot, not the slot itself, so the client survives
// until this returns although its slot is cleared on the way. Without a client it does nothing.
template <class Client> void INetCoreMailer_Impl::abortClient(const ORef<Client>& rxClient)
{
    if (rxClient)
    {
        rxClient->abortConnection();
        terminated(rxClient);
    }
}

// Clears the slot only if it still holds the client that ended. Example: client A is aborted and
// dropped, a new open puts B in the slot, and then a late notice for A arrives; A differs from B,
// so B stays. Calling it twice for one client is harmless for the same reason.
template <class Client>
void INetCoreMailer_Impl::dropClient(ORef<Client>& rxSlot, const ORef<Client>& rxClient)
{
    OGuard aGuard(m_aMutex);
    if (rxSlot == rxClient)
        rxSlot.clear();
}

// The three overloads differ only in the slot they clear. They lock m_aMutex through dropClient(),
// so they are called without holding it.
void INetCoreMailer_Impl::terminated(const ORef<NewsClient_Impl>& rxClient)
{
    dropClient(m_xNewsClient, rxClient);
}

void INetCoreMailer_Impl::terminated(const ORef<RecvClient_Impl>& rxClient)
{
    dropClient(m_xRecvClient, rxClient);
}

void INetCoreMailer_Impl::terminated(const ORef<SendClient_Impl>& rxClient)
{
    dropClient(m_xSendClient, rxClient);
}

// Takes no lock itself: prepareMessage() calls it with m_aMutex held and the resolver already
// made. Each name must pass isMessageIdDomain() before it is used, so a machine known only by a
// bare name such as "localhost" gets the fallback domain.
String INetCoreMailer_Impl::messageIdHost()
{
    INetCoreDNSHostEntry aLocal("localhost", 0);
    // A missing resolver or a failed lookup is no error here; both lead to the fallback at the
    // end.
    if (m_pResolver && m_pResolver->GetHostName(&aLocal))
    {
        const char* pCanonical = aLocal.getCanonicalName();
        const char* pName = aLocal.getHostName();
        // The canonical name has priority, and the plain host name is tried only when the
        // canonical one is null or unsuitable.
        if (pCanonical && isMessageIdDomain(pCanonical))
            return String(pCanonical);
        if (pName && isMessageIdDomain(pName))
            return String(pName);
    }
    return String(MESSAGE_ID_FALLBACK_DOMAIN);
}

// Fills in only what the message lacks, so headers set by the application survive, and preparing
// the same message again keeps its Message-ID. A false result means that there is no sender or
// that no Message-ID could be generated. Fields set before the failure stay in the message.
bool INetCoreMailer_Impl::prepareMessage(INetCoreMIMEMessage& rMessage)
{
    OGuard aGuard(m_aMutex);
    // Checked before anything is changed, so a message without a sender is refused untouched.
    if (rMessage.GetFrom().IsEmpty())
        return false;
    // Read once, so that a generated Date and a generated Message-ID are based on the same
    // instant.
    const DateTime aNow = DateTime::NowUTC();
    if (rMessage.GetDate().IsEmpty())
    {
        String aDate;
        if (rMessage.GenerateDateField(aNow.GetDatePart(), aNow.GetTimePart(), aDate))
            rMessage.SetDate(aDate);
    }
    if (rMessage.GetMessageID().IsEmpty())
    {
        // openClient() normally made the resolver already; this covers a call that comes before
        // any open.
        if (!m_pResolver)
            m_pResolver = new INetCoreDNSResolver();
        String aId;
        if (!generateMessageId(aNow.GetDatePart(), aNow.GetTimePart(), messageIdHost(), aId))
            return false;
        rMessage.SetMessageID(aId);
    }
    // The configured user agent is used if there is one. The built-in default applies both when
    // the configuration can't be obtained and when its entry is empty, since aAgent is empty in
    // either case.
    if (rMessage.GetXMailer().IsEmpty())
    {
        String aAgent;
        INetConfigRef xConfig;
        if (INetConfig::getOrCreate(xConfig))
            aAgent = xConfig->getUserAgent();
        rMessage.SetXMailer(aAgent.IsEmpty() ? String(INetConfig::getDefaultUserAgent()) : aAgent);
    }
    return true;
}

// ---------------------------------------------------------------- send

bool INetCoreMailer_Impl::SendOpenConnection(const String& rHost, unsigned short nPort,
                                             INetCoreMailerCallback pCallback, void* pData)
{
    return openClient(m_xSendClient, rHost, nPort, pCallback, pData);
}

// The pattern for the operations below: take a counted copy of the slot, then test it before use.
// The copy keeps the client valid for the whole call, and an empty one gives false without
// touching a connection.
bool INetCoreMailer_Impl::SendIsOpen() const
{
    ORef<SendClient_Impl> x = sendClient();
    return x && x->isOpen();
}

// False without a client; pCallback is then not called from here, so the caller must not wait for
// it.
bool INetCoreMailer_Impl::SendCloseConnection(INetCoreMailerCallback pCallback, void* pData)
{
    ORef<SendClient_Impl> x = sendClient();
    return x && x->closeConnection(pCallback, pData);
}

void INetCoreMailer_Impl::SendAbortConnection()
{
    // The temporary reference returned by sendClient() lives until abortClient() is done, which is
    // what keeps the client alive while its slot is cleared.
    abortClient(sendClient());
}

bool INetCoreMailer_Impl::SendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback,
                                   void* pData)
{
    ORef<SendClient_Impl> x = sendClient();
    return x && x->sendMail(rMessage, pCallback, pData);
}

unsigned long INetCoreMailer_Impl::SendGetTransferCount() const
{
    ORef<SendClient_Impl> x = sendClient();
    // Zero can mean either that there is no client or that the client counts zero; SendIsOpen()
    // helps to tell them apart.
    return x ? x->getTransferCount() : 0;
}

bool INetCoreMailer_Impl::SendSetTransferCallback(INetCoreMailerCallback, void*)
{
    return true;
}

// ---------------------------------------------------------------- receive

bool INetCoreMailer_Impl::RecvOpenConnection(const String& rHost, unsigned short nPort,
                                             INetCoreMailerCallback pCallback, void* pData)
{
    return openClient(m_xRecvClient, rHost, nPort, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvIsOpen() const
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->isOpen();
}

bool INetCoreMailer_Impl::RecvCloseConnection(INetCoreMailerCallback pCallback, void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->closeConnection(pCallback, pData);
}

void INetCoreMailer_Impl::RecvAbortConnection()
{
    abortClient(recvClient());
}

// Needs a client from an earlier RecvOpenConnection(); login does not open a connection by itself.
bool INetCoreMailer_Impl::RecvLogin(const String& rUser, const String& rPassword,
                                    INetCoreMailerCallback pCallback, void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->login(rUser, rPassword, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvLoginSecure(const String& rUser, const String& rPassword,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    // Never a fallback to the plain login: a caller that asked for a
    // secure one must not have its password sent in clear.
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->loginSecure(rUser, rPassword, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvIsLoggedIn() const
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->isLoggedIn();
}

bool INetCoreMailer_Impl::RecvUniqueIdList(List& rIds, INetCoreMailerCallback pCallback,
                                           void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->getUniqueIdList(rIds, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvMailList(List& rEntries, INetCoreMailerCallback pCallback,
                                       void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->getMailList(rEntries, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvMailListEntry(INetCorePOP3MailListEntry& rEntry,
                                            INetCoreMailerCallback pCallback, void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->getMailListEntry(rEntry, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvMailHead(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                                       INetCoreMailerCallback pCallback, void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->getMailHead(nNumber, rMessage, pCallback, pData);
}

// The client gets rMessage by reference, not a copy, so the result goes to the caller's own
// object.
bool INetCoreMailer_Impl::RecvMail(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                                   INetCoreMailerCallback pCallback, void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->getMail(nNumber, rMessage, pCallback, pData);
}

bool INetCoreMailer_Impl::RecvDeleteMail(unsigned long nNumber, INetCoreMailerCallback pCallback,
                                         void* pData)
{
    ORef<RecvClient_Impl> x = recvClient();
    return x && x->deleteMail(nNumber, pCallback, pData);
}

unsigned long INetCoreMailer_Impl::RecvGetTransferCount() const
{
    ORef<RecvClient_Impl> x = recvClient();
    return x ? x->getTransferCount() : 0;
}

bool INetCoreMailer_Impl::RecvSetTransferCallback(INetCoreMailerCallback, void*)
{
    return true;
}

// ---------------------------------------------------------------- news

bool INetCoreMailer_Impl::NewsOpenConnection(const String& rHost, unsigned short nPort,
                                             INetCoreMailerCallback pCallback, void* pData)
{
    return openClient(m_xNewsClient, rHost, nPort, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsIsOpen() const
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->isOpen();
}

bool INetCoreMailer_Impl::NewsCloseConnection(INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->closeConnection(pCallback, pData);
}

void INetCoreMailer_Impl::NewsAbortConnection()
{
    abortClient(newsClient());
}

bool INetCoreMailer_Impl::NewsModeReader(INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->setModeReader(pCallback, pData);
}

bool INetCoreMailer_Impl::NewsAuthenticate(const String& rUser, const String& rPassword,
                                           INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->authenticate(rUser, rPassword, pCallback, pData);
}

// For a caller that supplies the password separately: only the password is sent, without a user
// name before it.
bool INetCoreMailer_Impl::NewsAuthenticatePassword(const String& rPassword,
                                                   INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->authenticatePassword(rPassword, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsGroupList(List& rGroups, INetCoreMailerCallback pCallback,
                                        void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getGroups(rGroups, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsNewGroupsList(const DateTime& rSince, List& rGroups,
                                            INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getNewGroups(rSince, rGroups, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsNewNewsList(const String& rGroups, const DateTime& rSince, List& rIds,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getNewNews(rGroups, rSince, rIds, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsSelectGroup(INetCoreNNTPGroupListEntry& rGroup,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->selectGroup(rGroup, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsHasOverview() const
{
    return true;
}

bool INetCoreMailer_Impl::NewsArticleHeadOverview(unsigned long nFirst, unsigned long nLast,
                                                  INetCoreNewsMessage& rMessage,
                                                  INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getArticleOverview(nFirst, nLast, rMessage, pCallback, pData);
}

// The empty String() tells the client to go by number; getArticleHead() looks at the number only
// when the Message-ID is empty.
bool INetCoreMailer_Impl::NewsArticleHead(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getArticleHead(nNumber, String(), rMessage, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsArticleHead(const String& rMessageId, INetCoreNewsMessage& rMessage,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    // An empty Message-ID must be refused here. The client would read it as a request by number
    // and ask for article 0 instead.
    return x && !rMessageId.IsEmpty() &&
           x->getArticleHead(0, rMessageId, rMessage, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsArticle(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                                      INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->getArticle(nNumber, String(), rMessage, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsArticle(const String& rMessageId, INetCoreNewsMessage& rMessage,
                                      INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    // Same rule as for the head: without this test, an empty Message-ID would become a request for
    // article number 0.
    return x && !rMessageId.IsEmpty() && x->getArticle(0, rMessageId, rMessage, pCallback, pData);
}

bool INetCoreMailer_Impl::NewsIsPostingAllowed() const
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->isPostingAllowed();
}

// The client calls back into prepareMessage() from here. That takes m_aMutex, which is free again
// because newsClient() holds it only while copying the slot.
bool INetCoreMailer_Impl::NewsPostArticle(INetCoreNewsMessage& rMessage,
                                          INetCoreMailerCallback pCallback, void* pData)
{
    ORef<NewsClient_Impl> x = newsClient();
    return x && x->postArticle(rMessage, pCallback, pData);
}

unsigned long INetCoreMailer_Impl::NewsGetTransferCount() const
{
    ORef<NewsClient_Impl> x = newsClient();
    return x ? x->getTransferCount() : 0;
}

bool INetCoreMailer_Impl::NewsSetTransferCallback(INetCoreMailerCallback, void*)
{
    return true;
}

} // namespace inet::mail
