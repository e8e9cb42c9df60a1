// inet::mail::RecvClient_Impl: the Recv group of the mail facade over one
// POP3 connection: login (USER, then PASS), lists, retrieval into a
// message, deletion. Main thread only; counted.
#pragma once

#include "mailer/clientbase.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <memory>

namespace inet::pop3
{

// getMail, getMailHead: the stream that parses into the caller's message.
class MessageContext_Impl : public mail::ClientContext_Impl
{
public:
    MessageContext_Impl(INetCoreMailerCallback pCallback, void* pData,
                        INetCoreMIMEMessage& rMessage)
        : ClientContext_Impl(pCallback, pData), m_xStream(new INetCoreMIMEMessageStream(2048))
    {
        m_xStream->SetTargetMessage(&rMessage);
    }
    INetCoreMessageOStream& stream() { return *m_xStream; }
    // Deleting the stream completes the message (its last line, its body).
    void complete() override { m_xStream.reset(); }

private:
    std::unique_ptr<INetCoreMIMEMessageStream> m_xStream;
};

} // namespace inet::pop3

namespace inet::mail
{

class RecvClient_Impl : public ClientBase_Impl<RecvClient_Impl, INetCorePOP3Connection>
{
public:
    using ClientManager = ClientManagerBase<RecvClient_Impl>;

    // States besides idle, busy and opening.
    enum : int
    {
        UserSent = 3,
        SingleSent = 4, // PASS, QUIT, DELE, LIST n
        DataSent = 5    // LIST, UIDL, TOP, RETR
    };

    explicit RecvClient_Impl(ClientManager& rManager);

    bool openConnection(const String& rHost, unsigned short nPort, INetCoreMailerCallback pCallback,
                        void* pData);
    bool isLoggedIn() const;
    unsigned long getTransferCount() const;
    bool closeConnection(INetCoreMailerCallback pCallback, void* pData);
    bool login(const String& rUser, const String& rPassword, INetCoreMailerCallback pCallback,
               void* pData);
    // The connection offers no secure login: false, nothing sent.
    bool loginSecure(const String& rUser, const String& rPassword, INetCoreMailerCallback pCallback,
                     void* pData);
    bool getMailListEntry(INetCorePOP3MailListEntry& rEntry, INetCoreMailerCallback pCallback,
                          void* pData);
    bool getMailList(List& rEntries, INetCoreMailerCallback pCallback, void* pData);
    bool getUniqueIdList(List& rIds, INetCoreMailerCallback pCallback, void* pData);
    bool getMailHead(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                     INetCoreMailerCallback pCallback, void* pData);
    bool getMail(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                 INetCoreMailerCallback pCallback, void* pData);
    bool deleteMail(unsigned long nNumber, INetCoreMailerCallback pCallback, void* pData);

protected:
    bool loginUser_Impl(const String& rUser);
    bool loginPass_Impl(const String& rPassword);
    void handleConnectionEvent(int nState, INetCorePOP3Connection* pConnection, int nCode,
                               String* pText) override;
};

} // namespace inet::mail
