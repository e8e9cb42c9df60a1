// INetCoreTCPConnection: a client TCP connection that resolves a host name,
// connects (through a SOCKS gateway when the proxy policy names one) and
// then moves whole byte sequences: Send sends all of a DmLockBytes, Recv
// stores what arrives into a DmLockBytes. The IMAP client and the HBCI
// transport do their own framing on it.
//
// Threads: main thread only. Events reach handleResolverEvent and
// handleSocketEvent through the client registry on the main thread. Send and
// Recv run the first step at once, so their callbacks may run before they
// return: callers must be re-entrant.
//
// Ownership: reference counted (hold it through ORef). Recv and Send take a
// count on the lock bytes for as long as the operation is pending, so pass
// heap lock bytes that you hold through a DmRef.
//
// Callback codes (open, receive, send and terminate callbacks):
//   0 open: resolving started       1 open: resolved, connecting
//   2 open: not resolved, or aborted (open ends)
//   3 open: connect started         4 open: connected (open ends)
//   5 open: connect failed (open ends)
//   6 send: the socket is full for now; sending goes on when it drains
//   7 send: every byte of the source was sent (send ends)
//   8 receive: all data so far stored; the receive stays pending
//   9 receive: the target stored fewer bytes than given (receive ends)
//  -1 receive, send, terminate: the connection closed; pending operations
//     ended (also a send whose source failed to read)
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

class INetCoreTCPConnection;
class INetCoreTCPConnectionContext;

typedef int (*INetCoreTCPCallback)(INetCoreTCPConnection* pConnection, int nCode, void* pData);

class INET_API INetCoreTCPConnection : public inet::INetClientConnection_Impl
{
public:
    // nBufferSize: the size of the receive and of the send buffer.
    explicit INetCoreTCPConnection(unsigned long nBufferSize = 4096);

    // Starts resolving and connecting scheme://host:port ("imap://",
    // "hbci://"; the scheme serves the proxy decision only). False when
    // already open, still opening, with an empty scheme or host, port 0 or
    // no callback.
    bool Open(const inet::String& rScheme, const inet::String& rHost, unsigned short nPort,
              INetCoreTCPCallback pCallback, void* pData);
    bool IsOpen() const;
    // Stops everything without any callback; final (a later Open gets 2).
    void Abort();

    // Starts receiving into rTarget (a pending receive is replaced without
    // its callback).
    bool Recv(inet::DmLockBytes& rTarget, INetCoreTCPCallback pCallback, void* pData);
    // Starts sending all of rSource; false while an earlier send is pending.
    bool Send(inet::DmLockBytes& rSource, INetCoreTCPCallback pCallback, void* pData);

    // Bytes received since the last Recv, sent since the last Send.
    unsigned long GetRecvCount() const;
    unsigned long GetSendCount() const;

    // The callback for the close of the connection; ignored after Abort.
    void SetTerminateCallback(INetCoreTCPCallback pCallback, void* pData);

    // Time-outs in milliseconds for the next Open, in place of INetConfig's
    // (0 turns one off). The connect time-out runs until connected (code 4;
    // 5 when it runs out); the idle one while SetAwaitingReply(true) says a
    // reply is due, or while the socket is full, and every byte of progress
    // starts it afresh. When it runs out the connection closes as after a
    // socket error (-1 to pending operations and the terminate callback).
    void SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs);
    // The user's framing says whether it awaits bytes (a request outstanding).
    void SetAwaitingReply(bool bAwaiting);
    // Why the connection (or its open) ended: closed by the peer, a socket
    // error or a time-out.
    inet::CloseReason GetCloseReason() const;

    // TLS for the next Open: TlsMode::Implicit does the handshake right
    // after the connect and reports 4 only once it is done (5 when it
    // fails); TlsMode::StartTls opens in plaintext and the user's protocol
    // calls StartTLS once the server agreed. SetTLSVerify(false) skips the
    // certificate and name checks (self-signed test servers only).
    void SetTLS(inet::TlsMode eMode);
    void SetTLSVerify(bool bVerify);
    // Secures the open connection now (no receive or send pending): the
    // plaintext that arrived so far is dropped, then the handshake runs;
    // the callback gets 4 (secured) or 5 (failed; the connection closes).
    bool StartTLS(INetCoreTCPCallback pCallback, void* pData);
    bool IsSecure() const;
    // Why TLS failed (the certificate's cause, the handshake's), or empty.
    inet::String GetTLSError() const;

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const inet::ORef<inet::INetSocket>& rxSocket, long nEvent) override;

protected:
    ~INetCoreTCPConnection() override;

private:
    INetCoreTCPConnectionContext* m_pContext;
};
