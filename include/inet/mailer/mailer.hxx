// INetCoreMailer: one object for sending mail (SMTP), receiving it (POP3)
// and reading news (NNTP).
//
// Each group (Send, Recv, News) drives one connection; its Open operation
// creates the group's client, its Abort operation drops it. One operation
// runs per group at a time: a second one, or one that cannot start, returns
// false and no callback follows. A started operation ends with one final
// callback; progress comes before it. Codes are those of the connections
// (<inet/smtp/smtpconnection.hxx>, <inet/pop3/pop3connection.hxx>,
// <inet/nntp/nntpconnection.hxx>) with these additions:
//   Send Open      250 when greeting and HELO succeeded
//   SendMail       -code per recipient (-250 accepted, -550 refused, ...),
//                  -6 while the message is sent, then the final code: 250
//                  delivered, 451 (null text) when no recipient was accepted
//                  or a command could not start, or the server's refusal.
//                  A transaction that ended before its end of data is reset
//                  ("RSET") before that final code, so the callback may
//                  start the next SendMail at once.
//   News overview  -7 per overview line: the String* argument is then an
//                  INetCoreNNTPOverviewEntry*, and the message passed in
//                  holds that line's header fields
//   Recv, News     -6 transfer progress
// Open operations report no resolving/connecting events.
//
// Outgoing messages are prepared before they are sent or posted: Date,
// Message-ID and X-Mailer are set where empty (an empty From refuses the
// message). Bcc is sent as recipients only: not in the header, and the
// caller's message keeps it.
//
// Threads: create, call and delete the mailer on the main thread; callbacks
// run there too. Ownership: NewINetCoreMailer's result belongs to the caller,
// who deletes it (also from within a callback); deleting ends every
// connection and no callback follows. Messages, lists and entries passed in
// must live until the operation's final callback; new list items belong to
// the caller.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>

class INetCoreMailer;
class INetCoreMIMEMessage;
class INetCoreNewsMessage;
struct INetCorePOP3MailListEntry;
struct INetCoreNNTPGroupListEntry;

typedef int (*INetCoreMailerCallback)(INetCoreMailer* pMailer, int nCode, inet::String* pText,
                                      void* pData);

class INET_API INetCoreMailer
{
public:
    virtual ~INetCoreMailer();

    // New messages owned by the caller.
    virtual INetCoreMIMEMessage* CreateINetCoreMIMEMessage() const = 0;
    virtual INetCoreNewsMessage* CreateINetCoreNewsMessage() const = 0;

    // Sending (port 0 means 25).
    virtual bool SendOpenConnection(const inet::String& rHost, unsigned short nPort,
                                    INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool SendIsOpen() const = 0;
    virtual bool SendCloseConnection(INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual void SendAbortConnection() = 0;
    // To must not be empty; To, CC and BCC are comma-separated address
    // lists (commas inside quotes or parentheses do not separate).
    virtual bool SendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback,
                          void* pData) = 0;
    virtual unsigned long SendGetTransferCount() const = 0;
    // Stores nothing: progress reaches the running operation's callback.
    virtual bool SendSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) = 0;

    // Receiving (port 0 means 110).
    virtual bool RecvOpenConnection(const inet::String& rHost, unsigned short nPort,
                                    INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool RecvIsOpen() const = 0;
    virtual bool RecvCloseConnection(INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual void RecvAbortConnection() = 0;
    // USER, then PASS; 1 logged in, 0 refused. An empty password refuses.
    virtual bool RecvLogin(const inet::String& rUser, const inet::String& rPassword,
                           INetCoreMailerCallback pCallback, void* pData) = 0;
    // No secure login is offered: false, nothing sent.
    virtual bool RecvLoginSecure(const inet::String& rUser, const inet::String& rPassword,
                                 INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool RecvIsLoggedIn() const = 0;
    // Append new String* ids / INetCorePOP3MailListEntry* entries.
    virtual bool RecvUniqueIdList(inet::List& rIds, INetCoreMailerCallback pCallback,
                                  void* pData) = 0;
    virtual bool RecvMailList(inet::List& rEntries, INetCoreMailerCallback pCallback,
                              void* pData) = 0;
    virtual bool RecvMailListEntry(INetCorePOP3MailListEntry& rEntry,
                                   INetCoreMailerCallback pCallback, void* pData) = 0;
    // The message is complete when the final callback runs; its body goes
    // into its document stream (without one a body ends the command with 0).
    virtual bool RecvMailHead(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                              INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool RecvMail(unsigned long nNumber, INetCoreMIMEMessage& rMessage,
                          INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool RecvDeleteMail(unsigned long nNumber, INetCoreMailerCallback pCallback,
                                void* pData) = 0;
    virtual unsigned long RecvGetTransferCount() const = 0;
    virtual bool RecvSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) = 0;

    // News (port 0 means 119).
    virtual bool NewsOpenConnection(const inet::String& rHost, unsigned short nPort,
                                    INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsIsOpen() const = 0;
    virtual bool NewsCloseConnection(INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual void NewsAbortConnection() = 0;
    virtual bool NewsModeReader(INetCoreMailerCallback pCallback, void* pData) = 0;
    // AUTHINFO USER, and PASS when asked for (381); 281 logged in, -1 when
    // the password could not be sent.
    virtual bool NewsAuthenticate(const inet::String& rUser, const inet::String& rPassword,
                                  INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsAuthenticatePassword(const inet::String& rPassword,
                                          INetCoreMailerCallback pCallback, void* pData) = 0;
    // Append new INetCoreNNTPGroupListEntry*.
    virtual bool NewsGroupList(inet::List& rGroups, INetCoreMailerCallback pCallback,
                               void* pData) = 0;
    virtual bool NewsNewGroupsList(const inet::DateTime& rSince, inet::List& rGroups,
                                   INetCoreMailerCallback pCallback, void* pData) = 0;
    // Not offered: always false.
    virtual bool NewsNewNewsList(const inet::String& rGroups, const inet::DateTime& rSince,
                                 inet::List& rIds, INetCoreMailerCallback pCallback,
                                 void* pData) = 0;
    // GROUP with the entry's name; 211 fills in its count, first and last.
    virtual bool NewsSelectGroup(INetCoreNNTPGroupListEntry& rGroup,
                                 INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsHasOverview() const = 0;
    // The overview format is asked for once per connection, then XOVER;
    // -7 per line (see above).
    virtual bool NewsArticleHeadOverview(unsigned long nFirst, unsigned long nLast,
                                         INetCoreNewsMessage& rMessage,
                                         INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsArticleHead(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                                 INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsArticleHead(const inet::String& rMessageId, INetCoreNewsMessage& rMessage,
                                 INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsArticle(unsigned long nNumber, INetCoreNewsMessage& rMessage,
                             INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsArticle(const inet::String& rMessageId, INetCoreNewsMessage& rMessage,
                             INetCoreMailerCallback pCallback, void* pData) = 0;
    virtual bool NewsIsPostingAllowed() const = 0;
    // Newsgroups must not be empty; X-Mailer becomes X-Newsreader.
    virtual bool NewsPostArticle(INetCoreNewsMessage& rMessage, INetCoreMailerCallback pCallback,
                                 void* pData) = 0;
    virtual unsigned long NewsGetTransferCount() const = 0;
    virtual bool NewsSetTransferCallback(INetCoreMailerCallback pCallback, void* pData) = 0;

    // Reserved slots.
    virtual void Dummy1() = 0;
    virtual void Dummy2() = 0;
    virtual void Dummy3() = 0;
};

// A new mailer, owned by the caller.
extern "C" INET_API INetCoreMailer* NewINetCoreMailer();
