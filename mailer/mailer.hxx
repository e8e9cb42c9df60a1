// inet::mail::INetCoreMailer_Impl: the mail facade over its three clients.
// Each group's operations go to its client (created by the group's open
// operation, dropped by its abort or when its connection ends while idle);
// outgoing messages are prepared here (Date, Message-ID, X-Mailer).
#pragma once

#include "mailer/newsclient.hxx"
#include "mailer/recvclient.hxx"
#include "mailer/sendclient.hxx"

#include <inet/mailer/mailer.hxx>

// A forward declaration is enough, since the class holds only a pointer; the source file includes
// the full type to create and delete it.
class INetCoreDNSResolver;

namespace inet::mail
{

// Is both the public interface and the manager of its clients: openClient() passes *this to each
// client it creates, and the client uses that to announce its end and to have a message prepared.
// Ownership runs one way, from the mailer's slots to the clients. The way back is not counted,
// which is why the destructor has to detach the clients. Operations other than an open return
// false, zero or nothing when their group has no client. The groups are independent, so each can
// have a connection at the same time.
class INetCoreMailer_Impl : public INetCoreMailer,
                            public NewsClient_Impl::ClientManager,
                            public RecvClient_Impl::ClientManager,
                            public SendClient_Impl::ClientManager
{
public:
    INetCoreMailer_Impl();
    ~INetCoreMailer_Impl() override;

    INetCoreMIMEMessage* CreateINetCoreMIMEMessage() const override;
    INetCoreNewsMessage* CreateINetCoreNewsMessage() const override;

    // Must precede the other Send operations, because they find no client before it. The same
    // holds for the Recv and News groups with their own open operations.
    bool SendOpenConnection(const String& rHost, unsigned short nPort,
                            INetCoreMailerCallback pCallback, void* pData) override;
    bool SendIsOpen() const override;
    bool SendCloseConnection(INetCoreMailerCallback pCallback, void* pData) override;
    // Drops the client as well as the connection, so the next open starts with a new client and
    // none of the old one's state.
    void SendAbortConnection() override;
    bool SendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback,
                  void* pData) override;
    unsigned long SendGetTransferCount() const override;
    bool SendSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) override;

    bool RecvOpenConnection(const String& rHost, unsigned short nPort,
                            INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvIsOpen() const override;
    bool RecvCloseConnection(INetCoreMailerCallback pCallback, void* pData) override;
    void RecvAbortConnection() override;
    bool RecvLogin(const String& rUser, const String& rPassword, INetCoreMailerCallback pCallback,
                   void* pData) override;
    // A false result must not be answered by calling RecvLogin() silently, as that would defeat
    // the caller's choice.
    bool RecvLoginSecure(const String& rUser, const String& rPassword,
                         INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvIsLoggedIn() const override;
    bool RecvUniqueIdList(List& rIds, INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvMailList(List& rEntries, INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvMailListEntry(INetCorePOP3MailListEntry& rEntry, INetCoreMailerCallback pCallback,
                           void* pData) override;
    bool RecvMailHead(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                      INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvMail(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                  INetCoreMailerCallback pCallback, void* pData) override;
    bool RecvDeleteMail(unsigned long nNumber, INetCoreMailerCallback pCallback,
                        void* pData) override;
    unsigned long RecvGetTransferCount() const override;
    bool RecvSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) override;

    bool NewsOpenConnection(const String& rHost, unsigned short nPort,
                            INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsIsOpen() const override;
    bool NewsCloseConnection(INetCoreMailerCallback pCallback, void* pData) override;
    void NewsAbortConnection() override;
    bool NewsModeReader(INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsAuthenticate(const String& rUser, const String& rPassword,
                          INetCoreMailerCallback pCallback, void* pData) override;
    // Sends just the password, as a single step, where NewsAuthenticate() sends the user name and
    // adds the password only if the server asks for it.
    bool NewsAuthenticatePassword(const String& rPassword, INetCoreMailerCallback pCallback,
                                  void* pData) override;
    bool NewsGroupList(List& rGroups, INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsNewGroupsList(const DateTime& rSince, List& rGroups, INetCoreMailerCallback pCallback,
                           void* pData) override;
    bool NewsNewNewsList(const String& rGroups, const DateTime& rSince, List& rIds,
                         INetCoreMailerCallback pCallback, void* pData) override;
    // rGroup carries the name in and the article count, first and last number out. The client
    // keeps a pointer to it while the command runs, so it must stay alive until the end is
    // reported. An empty name gives false.
    bool NewsSelectGroup(INetCoreNNTPGroupListEntry& rGroup, INetCoreMailerCallback pCallback,
                         void* pData) override;
    bool NewsHasOverview() const override;
    // One message object serves the whole range: it is reset and refilled for every overview line,
    // with a callback after each. A caller that wants to keep a line's headers must copy them in
    // that callback.
    bool NewsArticleHeadOverview(unsigned long nFirst, unsigned long nLast,
                                 INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                                 void* pData) override;
    bool NewsArticleHead(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                         INetCoreMailerCallback pCallback, void* pData) override;
    // Picks the article by Message-ID instead of by number; an empty one gives false.
    bool NewsArticleHead(const String& rMessageId, INetCoreNewsMessage& rMessage,
                         INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsArticle(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                     INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsArticle(const String& rMessageId, INetCoreNewsMessage& rMessage,
                     INetCoreMailerCallback pCallback, void* pData) override;
    bool NewsIsPostingAllowed() const override;
    // Changes the caller's message: missing headers are added, and the X-Mailer value is moved to
    // X-Newsreader unless that is already set. Needs a sender and at least one newsgroup.
    bool NewsPostArticle(INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                         void* pData) override;
    unsigned long NewsGetTransferCount() const override;
    bool NewsSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) override;

    void Dummy1() override {}
    void Dummy2() override {}
    void Dummy3() override {}

    // The client managers.
    operator INetCoreMailer*() override { return this; }
    // Called when a client is done. The argument type selects the slot, and the slot is cleared
    // only if it still holds this very client. Takes m_aMutex.
    void terminated(const ORef<NewsClient_Impl>& rxClient) override;
    void terminated(const ORef<RecvClient_Impl>& rxClient) override;
    void terminated(const ORef<SendClient_Impl>& rxClient) override;
    // Completes rMessage in place under m_aMutex. On false the message must not be sent, since it
    // has no sender or no Message-ID.
    bool prepareMessage(INetCoreMIMEMessage& rMessage) override;

private:
    // These three return counted copies, so another thread may drop the client without pulling it
    // away from a call in progress. The copy may be empty and has to be tested. Use them instead
    // of reading a slot directly.
    ORef<SendClient_Impl> sendClient() const { return client(m_xSendClient); }
    ORef<RecvClient_Impl> recvClient() const { return client(m_xRecvClient); }
    ORef<NewsClient_Impl> newsClient() const { return client(m_xNewsClient); }
    // What every group does alike with its client, held in rxSlot: read it
    // under the lock, open it (made on the first open), abort and drop it,
    // drop rxClient when it is still the group's client.
    template <class Client> ORef<Client> client(const ORef<Client>& rxSlot) const
    {
        // Held just for the copy, so the caller can go on to a client method without owning the
        // lock.
        OGuard aGuard(m_aMutex);
        return rxSlot;
    }
    template <class Client>
    bool openClient(ORef<Client>& rxSlot, const String& rHost, unsigned short nPort,
                    INetCoreMailerCallback pCallback, void* pData);
    template <class Client> void abortClient(const ORef<Client>& rxClient);
    template <class Client> void dropClient(ORef<Client>& rxSlot, const ORef<Client>& rxClient);
    // The domain of Message-IDs: the local host's canonical name or name
    // when it is a domain with a dot, else the fallback.
    String messageIdHost();

    // Guards the resolver pointer and the three client slots. It is mutable because const queries
    // such as SendIsOpen() lock it too.
    mutable OMutex m_aMutex;
    // Owned here: null until the first open or the first message without a Message-ID, then kept
    // until the destructor deletes it.
    INetCoreDNSResolver* m_pResolver;
    // Each slot is empty until its group is first opened and again after the client was dropped.
    // Outside the lock, work with a copy.
    ORef<NewsClient_Impl> m_xNewsClient;
    ORef<RecvClient_Impl> m_xRecvClient;
    ORef<SendClient_Impl> m_xSendClient;
};

} // namespace inet::mail
