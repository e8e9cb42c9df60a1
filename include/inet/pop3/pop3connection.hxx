// inet::INetCorePOP3Connection: the asynchronous client side of POP3.
//
// Open connects and reads the greeting; LoginUser ("USER"), then
// LoginPassword ("PASS") from its callback; then one command at a time, each
// started from the callback of the one before: GetMailListEntry ("LIST n"),
// GetMailList ("LIST"), GetUniqueIdList ("UIDL"), GetMailHeader ("TOP n 1"),
// RetrieveMail ("RETR n"), DeleteMail ("DELE n"), and Close ("QUIT"). Every
// operation returns false at once when it cannot start (no callback, number
// 0, an argument with CR, LF or NUL or a line over 255 octets, not open, a
// command already running); then nothing is sent and no callback follows. A
// started command ends with exactly one callback.
//
// Callback: (connection, code, text, user data). Codes:
//   1    positive status ("+"); text is the status line after the sign
//   0    negative status ("-", text as above), an unparsable or malformed
//        reply, or a message sink that refused data (the data was read up
//        to its end, so the connection stays usable)
//   -1   connection closed or socket error
//   -2 / -4   resolving / connecting (Open goes on)
//   -3 / -5   not resolved / connect failed (Open ends)
//   -6   progress while data arrives (retrieve callback only)
// The terminate callback gets -1 when the server closes an idle connection.
//
// Threads: main thread only; no callback runs before an operation returns.
// Ownership: reference counted (hold it through ORef). List entries and
// strings appended to the caller's List belong to the caller; the message
// stream given to GetMailHeader or RetrieveMail must stay alive until that
// command's callback.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdint>

class INetCoreMessageOStream;
class INetCoreDNSHostEntry;

// One LIST line: a message's number and its size in octets. GetMailList
// appends new ones that the caller then owns and deletes.
struct INET_API INetCorePOP3MailListEntry
{
    std::uint32_t m_nNumber = 0;
    // 64 bits: a message of 4 GiB or more keeps its size and its entry.
    std::uint64_t m_nSize = 0;
};

// One UIDL line as the server numbered it.
struct INET_API INetCorePOP3UniqueIdEntry
{
    std::uint32_t m_nNumber = 0;
    inet::String m_aUid;
};

namespace inet
{

class INetCorePOP3Connection;
class INetCorePOP3ConnectionContext;
class INetCorePOP3CmdContext;

typedef int (*INetCorePOP3Callback)(INetCorePOP3Connection* pConnection, int nCode, String* pText,
                                    void* pData);

class INET_API INetCorePOP3Connection : public INetClientConnection_Impl
{
    O_DECLARE_CLASSINFO();

public:
    INetCorePOP3Connection();

    // Connects to host:port (0 means 110) and reads the greeting.
    bool Open(const String& rHost, unsigned short nPort, INetCorePOP3Callback pCallback,
              void* pData);
    bool IsOpen() const;
    // True from an accepted USER until the answer to PASS says otherwise.
    bool IsLoggedIn() const;

    bool LoginUser(const String& rUser, INetCorePOP3Callback pCallback, void* pData);
    bool LoginPassword(const String& rPassword, INetCorePOP3Callback pCallback, void* pData);
    // No secure login is offered: always false, and there is no fallback to
    // a plaintext login.
    bool LoginSecure(const String& rUser, const String& rPassword, INetCorePOP3Callback pCallback,
                     void* pData);

    // rEntry.m_nNumber selects the message; the size is filled in.
    bool GetMailListEntry(INetCorePOP3MailListEntry& rEntry, INetCorePOP3Callback pCallback,
                          void* pData);
    // Appends a new INetCorePOP3MailListEntry* per message.
    bool GetMailList(List& rEntries, INetCorePOP3Callback pCallback, void* pData);
    // Appends a new String* (the unique id) per message, in server order.
    bool GetUniqueIdList(List& rEntries, INetCorePOP3Callback pCallback, void* pData);
    // "UIDL" as well, but appends a new INetCorePOP3UniqueIdEntry* per
    // message: the server's message number with its unique id (numbers need
    // not be consecutive, e.g. after a DELE in the same session).
    bool GetUniqueIdEntryList(List& rEntries, INetCorePOP3Callback pCallback, void* pData);
    // "TOP n 1": the header and the first body line.
    bool GetMailHeader(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                       INetCorePOP3Callback pCallback, void* pData);
    bool RetrieveMail(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                      INetCorePOP3Callback pCallback, void* pData);
    bool DeleteMail(unsigned long nNumber, INetCorePOP3Callback pCallback, void* pData);

    // "QUIT"; the server then closes (terminate callback -1). A null
    // callback is accepted: then nothing is reported.
    bool Close(INetCorePOP3Callback pCallback, void* pData);
    // Ends everything without callbacks; final.
    void Destroy();

    // Bytes received for the current (or last) command.
    unsigned long GetRetrieveCount() const;
    // False without a context or after Destroy.
    bool SetRetrieveCallback(INetCorePOP3Callback pCallback, void* pData);
    bool SetTerminateCallback(INetCorePOP3Callback pCallback, void* pData);

    // Time-outs in milliseconds for the next Open, in place of INetConfig's
    // (0 turns one off). The connect time-out covers resolving, connecting
    // and the greeting (-5 while connecting, -1 after); the idle one runs
    // while a command is outstanding and every byte of progress starts it
    // afresh. When it runs out the command ends with -1, the connection
    // closes and the terminate callback follows, as after a socket error.
    void SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs);
    // Why the connection (or its open) ended: closed by the server, a socket
    // error or a time-out.
    CloseReason GetCloseReason() const;

    // TLS for the next Open. TlsMode::Implicit: TLS from the first byte
    // (pop3s; port 0 means 995). TlsMode::StartTls: on the plaintext port, "STLS"
    // after the greeting, then the handshake (RFC 2595); what the server sent
    // between its answer and the handshake is dropped. A server that
    // refuses it or fails the handshake ends the open with -5 and a text
    // naming the cause ("certificate verification failed: name mismatch
    // ..."); there is no fall-back to plaintext. SetTLSVerify(false) skips
    // the certificate and name checks (self-signed test servers only).
    void SetTLS(TlsMode eMode);
    void SetTLSVerify(bool bVerify);
    // The connection runs over TLS now.
    bool IsSecure() const;

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override;

protected:
    ~INetCorePOP3Connection() override;
    bool StartCommand(INetCorePOP3CmdContext* pCommand);

private:
    INetCorePOP3ConnectionContext* m_pContext;
};

} // namespace inet
