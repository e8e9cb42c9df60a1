// inet::INetCoreNNTPConnection: the asynchronous client side of NNTP
// (RFC 977 with MODE READER, AUTHINFO, LIST OVERVIEW.FMT and XOVER).
//
// Open connects and reads the greeting; then one command at a time, each
// started from the callback of the one before. Every operation returns false
// at once when it cannot start (no callback, an empty or unsafe argument, not
// open, a command already running); then nothing is sent and no callback
// follows. A started command ends with exactly one callback.
//
// Arguments: user names and passwords may not hold CR, LF or NUL; a group
// name is printable ASCII without blank or ","; NEWNEWS groups are a wildmat
// list (no blank, CR, LF or NUL); a message id is sent as "<...>" (brackets
// added where missing) and must then be 3-250 printable octets without a
// blank or ">" inside. A command line is at most 512 octets.
//
// Callback: (connection, code, text, user data). Codes:
//   100..599  the server's reply code; success when its class (hundreds
//             digit) is the expected one. Text: the status line after its
//             three digits, with the leading blank, or null when empty
//   501       reply not parseable, bytes where none belong, or a message
//             sink that refused data (the data was read to its end)
//   0         the article source failed while posting; no "." was sent and
//             the connection was closed, so the server drops the article
//   -1        connection closed or socket error
//   -2 / -4   resolving / connecting (Open goes on)
//   -3 / -5   not resolved / connect failed (Open ends)
//   -6        transfer progress (transfer callback only)
//   -7        one overview entry (GetArticleHeaderOverview only): the third
//             argument is an INetCoreNNTPOverviewEntry*, valid for the call
// The terminate callback gets -1 when the server closes an idle connection.
//
// Threads: main thread only; no callback runs before an operation returns.
// Ownership: reference counted (hold it through ORef). Entries and strings
// appended to a caller's List belong to the caller; message streams given to
// a command must stay alive until that command's callback.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/container.hxx>
#include <inet/platform/datetime.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdint>

class INetCoreMessageIStream;
class INetCoreMessageOStream;
class INetCoreDNSHostEntry;

// One line of LIST or NEWGROUPS.
struct INET_API INetCoreNNTPGroupListEntry
{
    inet::String m_aName;
    std::uint32_t m_nCount = 0; // last - first + 1; 0 when last < first
    std::uint32_t m_nFirst = 0;
    std::uint32_t m_nLast = 0;
    std::uint32_t m_nFlags = 0; // bit 0 posting permitted, bit 1 moderated
};

// One line of XOVER.
struct INET_API INetCoreNNTPOverviewEntry
{
    std::uint32_t m_nNumber = 0;
    inet::String m_aFields; // tab-separated, in the order of LIST OVERVIEW.FMT
};

namespace inet
{

class INetCoreNNTPConnection;
class INetCoreNNTPConnectionContext;
class INetCoreNNTPCmdContext;

typedef int (*INetCoreNNTPCallback)(INetCoreNNTPConnection* pConnection, int nCode, String* pText,
                                    void* pData);
typedef int (*INetCoreNNTPOverviewCallback)(INetCoreNNTPConnection* pConnection, int nCode,
                                            INetCoreNNTPOverviewEntry* pEntry, void* pData);

class INET_API INetCoreNNTPConnection : public INetClientConnection_Impl
{
    O_DECLARE_CLASSINFO();

public:
    INetCoreNNTPConnection();

    // Connects to host:port (0 means 119) and reads the greeting (200
    // posting allowed, 201 not).
    bool Open(const String& rHost, unsigned short nPort, INetCoreNNTPCallback pCallback,
              void* pData);
    bool IsOpen() const;
    // From the greeting, updated by the answer to MODE READER.
    bool IsPostingAllowed() const;

    // "QUIT" (205); a null callback is accepted.
    bool Close(INetCoreNNTPCallback pCallback, void* pData);
    void Destroy();

    bool SetModeReader(INetCoreNNTPCallback pCallback, void* pData);
    // 381 asks for AuthinfoPass; 281 is success.
    bool AuthinfoUser(const String& rUser, INetCoreNNTPCallback pCallback, void* pData);
    bool AuthinfoPass(const String& rPassword, INetCoreNNTPCallback pCallback, void* pData);

    // Append new INetCoreNNTPGroupListEntry* (LIST 215, NEWGROUPS 231).
    bool GetGroupList(List& rGroups, INetCoreNNTPCallback pCallback, void* pData);
    bool GetNewGroupsList(const DateTime& rSince, List& rGroups, INetCoreNNTPCallback pCallback,
                          void* pData);
    // Appends new String* message ids (230); empty groups mean "*".
    bool GetNewNewsList(const String& rGroups, const DateTime& rSince, List& rIds,
                        INetCoreNNTPCallback pCallback, void* pData);
    bool SelectGroup(const String& rGroup, INetCoreNNTPCallback pCallback, void* pData);
    // Appends the format lines as new String* (215).
    bool GetArticleHeaderOverviewFormat(List& rFormat, INetCoreNNTPCallback pCallback, void* pData);
    // "XOVER first[-last]": -7 per line (see above), then the final code.
    bool GetArticleHeaderOverview(unsigned long nFirst, unsigned long nLast,
                                  INetCoreNNTPCallback pCallback, void* pData);
    bool GetArticleHeader(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                          INetCoreNNTPCallback pCallback, void* pData);
    bool GetArticleHeader(const String& rMessageId, INetCoreMessageOStream& rMessage,
                          INetCoreNNTPCallback pCallback, void* pData);
    bool RetrieveArticle(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                         INetCoreNNTPCallback pCallback, void* pData);
    bool RetrieveArticle(const String& rMessageId, INetCoreMessageOStream& rMessage,
                         INetCoreNNTPCallback pCallback, void* pData);
    // "POST", 340, the article dot-stuffed with CR LF line ends and ".";
    // success is 240.
    bool PostArticle(INetCoreMessageIStream& rArticle, INetCoreNNTPCallback pCallback, void* pData);

    // Bytes read or written for the current (or last) command.
    unsigned long GetTransferCount() const;
    // False without a context or after Destroy.
    bool SetTransferCallback(INetCoreNNTPCallback pCallback, void* pData);
    bool SetTerminateCallback(INetCoreNNTPCallback pCallback, void* pData);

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
    // (nntps; port 0 means 563). TlsMode::StartTls: on the plaintext port, "STARTTLS"
    // after the greeting, then the handshake (RFC 4642); what the server sent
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
    ~INetCoreNNTPConnection() override;
    bool StartCommand(INetCoreNNTPCmdContext* pCommand);

private:
    INetCoreNNTPConnectionContext* m_pContext;
};

} // namespace inet
