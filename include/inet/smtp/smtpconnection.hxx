// inet::INetCoreSMTPConnection: the asynchronous client side of SMTP.
//
// Open connects and greets with "HELO"; then one command at a time, each
// started from the callback of the one before: MailFrom, one MailTo per
// recipient, TransferData with the message, Reset ("RSET") to drop a
// transaction that did not reach its end, and Close ("QUIT"). Every
// operation returns false at once when it cannot start (no callback, empty or
// unsafe address, not open, a command already running); then no callback
// follows. A started command ends with exactly one callback.
//
// Callback: (connection, code, text, user data). Codes:
//   100..599  the server's reply code (success: 250 for Open, MailFrom,
//             MailTo and TransferData, 221 for Close); text is the reply
//             text, one "\n"-terminated line per reply line, accumulated over
//             the command's replies (greeting + HELO, 354 + final), or null
//   600       out of step: a reply that could not be read, or a success
//             reply the step did not ask for (250 to DATA, a 250 greeting);
//             the text starts with the server's code; the connection closes
//   0         the message stream failed during DATA; the connection was
//             closed without ending the data, so the server drops the mail
//   -1        connection closed or socket error
//   -2 / -4   resolving / connecting (Open goes on)
//   -3 / -5   not resolved / connect failed (Open ends)
//   -6        transfer progress during DATA (transfer callback only)
// The terminate callback gets -1 when the server closes an idle connection.
//
// Threads: main thread only; events arrive through the client registry and
// no callback runs before an operation returns. Ownership: reference counted
// (hold it through ORef); the message stream given to TransferData must stay
// alive until that command's callback.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

class INetCoreMessageIStream;
class INetCoreDNSHostEntry;

namespace inet
{

class INetCoreSMTPConnection;
class INetCoreSMTPConnectionContext;
class INetCoreSMTPCommandContext;

typedef int (*INetCoreSMTPCallback)(INetCoreSMTPConnection* pConnection, int nCode, String* pText,
                                    void* pData);

class INET_API INetCoreSMTPConnection : public INetClientConnection_Impl
{
    O_DECLARE_CLASSINFO();

public:
    INetCoreSMTPConnection();

    // Connects to host:port (0 means 25) and greets; success is 250.
    bool Open(const String& rHost, unsigned short nPort, INetCoreSMTPCallback pCallback,
              void* pData);
    bool IsOpen() const;
    // The last reply on its own (the callback's text gathers all replies of
    // a command): its code (0 when it could not be read) and its text, one
    // "\n"-terminated line per reply line.
    int GetLastReplyCode() const;
    String GetLastReplyText() const;
    // "MAIL FROM:<addr>": the address is normalised ("Name <a@b>" and
    // "a@b (comment)" give a@b); refused when it holds CR, LF or NUL, its
    // path is over 256 octets or the line over 512.
    bool MailFrom(const String& rAddress, INetCoreSMTPCallback pCallback, void* pData);
    // "RCPT TO:<addr>", with the same rules.
    bool MailTo(const String& rAddress, INetCoreSMTPCallback pCallback, void* pData);
    // "DATA", then the message text with CR LF line ends, dot-stuffed and
    // ended by "." on a line of its own.
    bool TransferData(INetCoreMessageIStream& rMessage, INetCoreSMTPCallback pCallback,
                      void* pData);
    // "RSET": ends the mail transaction the server holds (the envelope
    // given so far); success is 250. Under the one-command rule like the rest.
    bool Reset(INetCoreSMTPCallback pCallback, void* pData);
    // "QUIT"; the server then closes (terminate callback -1).
    bool Close(INetCoreSMTPCallback pCallback, void* pData);
    // Ends everything without callbacks; final.
    void Destroy();

    // Bytes of DATA body sent for the current (or last) command.
    unsigned long GetTransferCount() const;
    // False without a context or after Destroy.
    bool SetTransferCallback(INetCoreSMTPCallback pCallback, void* pData);
    bool SetTerminateCallback(INetCoreSMTPCallback pCallback, void* pData);

    // The name sent with HELO: an LDH host name or an address literal such as
    // "[127.0.0.1]"; false (unchanged) for anything else. Without one the
    // local host name is used ("localhost" when it is not a valid name).
    bool SetHeloName(const String& rName);

    // Time-outs in milliseconds for the next Open, in place of INetConfig's
    // (0 turns one off). The connect time-out covers resolving, connecting
    // and the greeting (-5 while connecting, -1 after); the idle one runs
    // while a command is outstanding and every byte of progress starts it
    // afresh. When it runs out the command ends with -1, the connection
    // closes and the terminate callback follows, as after a socket error.
    void SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs);
    // Why the connection (or its open) ended: closed by the server, a socket
    // error, a time-out or a TLS failure.
    CloseReason GetCloseReason() const;

    // TLS for the next Open. TlsMode::Implicit: TLS from the first byte
    // (smtps; port 0 means 465). TlsMode::StartTls: on the plaintext port,
    // "EHLO", "STARTTLS", the handshake, then "EHLO" again (RFC 3207); what
    // the server sent between its "220" and the handshake is dropped. With
    // TLS the open greets with EHLO (then HELO when the server answers 500
    // or 502, except with STARTTLS, which needs EHLO). A server that does
    // not offer STARTTLS, refuses it or fails the handshake ends the open
    // with -5 and a text naming the cause ("certificate verification
    // failed: unknown issuer ..."); there is no fall-back to plaintext. SetTLSVerify(false) skips
    // the certificate and name checks (self-signed test servers only).
    void SetTLS(TlsMode eMode);
    void SetTLSVerify(bool bVerify);
    // The connection runs over TLS now.
    bool IsSecure() const;
    // The last EHLO reply offered the extension ("STARTTLS", "AUTH", ...).
    bool HasExtension(const String& rKeyword) const;

    // AUTH (RFC 4954) after the open: PLAIN when offered, else LOGIN; 235 is
    // success, 535 a refused login. False at once when neither is offered,
    // over a connection without TLS (unless SetPlaintextAuth(true) before
    // Open, which also makes the open greet with EHLO), or when the user
    // name is empty or either text holds NUL (or CR, LF with LOGIN). The
    // copies of the password are wiped once sent.
    bool Authenticate(const String& rUser, const String& rPassword, INetCoreSMTPCallback pCallback,
                      void* pData);
    void SetPlaintextAuth(bool bAllow);

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override;

protected:
    ~INetCoreSMTPConnection() override;
    bool StartCommand(INetCoreSMTPCommandContext* pCommand);

private:
    bool startPathCommand(const char* pVerb, const String& rAddress, INetCoreSMTPCallback pCallback,
                          void* pData);

    INetCoreSMTPConnectionContext* m_pContext;
};

} // namespace inet
