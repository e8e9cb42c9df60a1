// INetCoreLDAPConnection: an asynchronous LDAP version 2 client connection.
//
// Open resolves and connects (through a SOCKS gateway when the proxy policy
// names one); then every request operation encodes its message, queues it
// and returns its message ID at once (0 when it did not start). Requests are
// pipelined: at most a window of them (SetMaxOutstanding, default 100) are
// sent and unanswered at a time, the rest wait queued; results and search
// entries come back through the one callback, tagged with the message ID
// they answer. Matching them to requests is the caller's business.
//
// Callback (connection, code, data, message ID, user data); codes:
//   -2 resolving  -3 not resolved (or aborted first)  -4 resolved
//   -6 connect started  -7 connect failed (also an unusable SOCKS gateway)
//   -8 connected, open
//   -10 the socket is full; the request goes on later (its ID)
//   -11 a request was not sent: a send failed, or the connection closed
//       with it queued (its ID)
//   -12 a request was sent completely (its ID)
//   -14 every byte so far was read   -15 receiving failed or the server closed
//   -16 a result (data: INetCoreLDAPResult*, deleted when the callback returns)
//   -18 a search entry (data: INetCoreLDAPEntry*, likewise)
//   -19 the connection closed; outstanding IDs are void
//
// Threads: Open, Abort and the callbacks on the main thread; the request
// operations from any thread (the queue, the flags and the socket are
// guarded, the send is moved to the main thread by a posted write event).
// Ownership: reference counted; hold it through ORef.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

class INetCoreLDAPConnection;
class INetCoreLDAPConnectionContext;
class INetCoreLDAPMessage;
class INetCoreLDAPEntry;
class INetCoreLDAPAttributeValuePair;
class INetCoreLDAPModifyRequestMessage;
class INetCoreLDAPSearchRequestMessage;

typedef int (*INetCoreLDAPCallback)(INetCoreLDAPConnection* pConnection, int nCode,
                                    const void* pData, unsigned short nMessageID, void* pUserData);

class INET_API INetCoreLDAPConnection : public inet::INetClientConnection_Impl
{
public:
    INetCoreLDAPConnection();

    // Refused when open, aborted, while an earlier Open still runs, with an
    // empty host or no callback; port 0 means 389.
    virtual unsigned char Open(const inet::String& rHost, unsigned short nPort,
                               INetCoreLDAPCallback pCallback, void* pData);
    virtual unsigned char IsOpen() const;
    // Final: no callback follows, Open is refused afterwards.
    virtual void Abort();

    // A simple bind; both empty is an anonymous bind. A name with an empty
    // password is refused (it would pass for a login without one).
    virtual unsigned short Bind(const inet::String& rName, const inet::String& rPassword);
    virtual unsigned short Unbind();
    virtual unsigned short Add(const INetCoreLDAPEntry& rEntry);
    virtual unsigned short Compare(const inet::String& rName,
                                   const INetCoreLDAPAttributeValuePair& rAssertion);
    virtual unsigned short Delete(const inet::String& rName);
    virtual unsigned short Modify(const INetCoreLDAPModifyRequestMessage& rRequest);
    virtual unsigned short ModifyRDN(const inet::String& rName, const inet::String& rNewRDN);
    // The children of rBase with their object classes only.
    virtual unsigned short List(const inet::String& rBase, unsigned char bAttributesOnly);
    // rBase itself with all its attributes.
    virtual unsigned short Read(const inet::String& rBase, unsigned char bAttributesOnly);
    // 0 for a request that lacks its base, scope, dereferencing, limits or
    // filter.
    virtual unsigned short Search(const INetCoreLDAPSearchRequestMessage& rRequest);
    virtual unsigned short Abandon(unsigned short nMessageID);

    // Gives the message the next free ID and queues it; the ID, or 0.
    unsigned short startRequest(INetCoreLDAPMessage& rMessage);

    // Requests sent and not yet answered at a time (a search until its
    // result); later ones wait unsent. Unbind and Abandon never count.
    void SetMaxOutstanding(unsigned nMax);
    // Time-outs in milliseconds for the next Open, in place of INetConfig's
    // (0 turns one off); the idle one runs while requests are outstanding.
    void SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs);
    // Why the connection (or its open) ended.
    inet::CloseReason GetCloseReason() const;

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const inet::ORef<inet::INetSocket>& rxSocket, long nEvent) override;

protected:
    ~INetCoreLDAPConnection() override;

private:
    INetCoreLDAPConnectionContext* m_pContext;
};
