// Named result codes of the connections, per family, and describe(), which
// turns a code into a few words for a person (a log line, a tool message).
//
// The line protocols (SMTP, POP3, NNTP) give negative event codes and
// non-negative protocol results; INetCoreTCPConnection gives its own small
// codes; the core streams (INetCoreIStream, INetCoreOStream) report with
// INetCoreStreamStatus (inet/tcp/corestream.hxx). A code means something
// only with its family: -2 is "resolving" to a line protocol and "more
// expected" to a stream.
#pragma once

#include <inet/export.hxx>

namespace inet
{

// Events of the line-protocol callbacks, the same for SMTP, POP3 and NNTP.
enum LineEvent : int
{
    LINE_CLOSED = -1,         // connection closed or socket error; the command ended
    LINE_RESOLVING = -2,      // the host name look-up started (Open goes on)
    LINE_NOT_RESOLVED = -3,   // the host was not resolved, or destroyed first (Open ended)
    LINE_CONNECTING = -4,     // connect started (Open goes on)
    LINE_CONNECT_FAILED = -5, // connect failed (Open ended)
    LINE_PROGRESS = -6        // transfer progress (transfer callback only)
};

// Protocol results besides the server's own codes.
enum LineResult : int
{
    LINE_DATA_FAILED = 0,  // SMTP, NNTP: the message stream failed
    POP3_NEGATIVE = 0,     // POP3: "-ERR"
    POP3_POSITIVE = 1,     // POP3: "+OK"
    NNTP_UNPARSABLE = 501, // NNTP: the reply could not be read
    SMTP_OUT_OF_STEP = 600 // SMTP: a reply that could not be read, or a success the
                           // step did not ask for (250 to DATA); the text starts
                           // with the server's code; the connection closed
};

// Codes of the INetCoreTCPConnection callbacks.
enum TcpCode : int
{
    TCP_CLOSED = -1,        // receive, send, terminate: the connection closed
    TCP_RESOLVING = 0,      // open: resolving started
    TCP_RESOLVED = 1,       // open: resolved, connecting
    TCP_NOT_RESOLVED = 2,   // open: not resolved, or aborted (open ends)
    TCP_CONNECTING = 3,     // open: connect started
    TCP_CONNECTED = 4,      // open: connected (open ends)
    TCP_CONNECT_FAILED = 5, // open: connect failed (open ends)
    TCP_SEND_BLOCKED = 6,   // send: the socket is full for now
    TCP_SENT = 7,           // send: every byte was sent (send ends)
    TCP_RECEIVED = 8,       // receive: all data so far stored
    TCP_TARGET_SHORT = 9    // receive: the target stored fewer bytes (receive ends)
};

// Codes of the INetCoreLDAPConnection callback. Its results carry the
// server's result code (INetCoreLDAPResult::GetResultCode), which describe()
// also names under CodeFamily::Ldap: non-negative codes are result codes.
enum class LdapEvent : int
{
    Resolving = -2,     // the host name look-up started
    NotResolved = -3,   // not resolved, or aborted first (Open ended)
    Resolved = -4,      // resolved; the socket is made
    Connecting = -6,    // connect started
    ConnectFailed = -7, // connect failed (Open ended)
    Connected = -8,     // connected, open (Open ended)
    SendBlocked = -10,  // the socket is full; the request goes on later
    SendFailed = -11,   // a request was not sent
    Sent = -12,         // a request was sent completely
    ReadAll = -14,      // every byte so far was read
    RecvFailed = -15,   // receiving failed or the server closed
    Result = -16,       // a result (INetCoreLDAPResult*)
    Entry = -18,        // a search entry (INetCoreLDAPEntry*)
    Closed = -19        // the connection closed; outstanding IDs are void
};

// Codes of the INetFTPConnection callbacks besides the server's reply codes.
enum FtpCode : int
{
    FTP_CLOSED = -1,          // the connection closed, a socket or data receive error
    FTP_RESOLVING = -2,       // open: the host name look-up started
    FTP_NOT_RESOLVED = -3,    // open: not resolved (open ends)
    FTP_RESOLVED = -4,        // open: resolved
    FTP_CONNECTING = -6,      // open: connect started
    FTP_CONNECT_FAILED = -7,  // open: connect failed (open ends)
    FTP_CONNECTED = -8,       // open: connected, awaiting the greeting
    FTP_SEND_FAILED = -11,    // store: the source failed, or sending data failed
    FTP_TARGET_REFUSED = -15, // retrieve, list: the target refused data
    FTP_TRANSFER = -18,       // transfer callback: data moved
    FTP_UNPARSABLE = 500,     // a reply whose first line had no code
    FTP_TERMINATED = 421      // terminate callback: the control connection ended
};

// Why a connection ended (or its open failed), on every connection.
enum class CloseReason
{
    None,         // still open, or closed by the caller
    PeerClosed,   // the server ended the stream
    SocketError,  // the connect or a read or write failed
    TimedOut,     // the connect or idle time-out ran out
    TlsHandshake, // the TLS handshake failed, or the server would not start TLS
    TlsVerify,    // the server's certificate was refused (unknown issuer, name, expired)
    TlsTruncated, // the TLS stream ended without close_notify (data may be missing)
    TlsError      // a TLS record could not be read or written
};

// The TLS forms of a connection: none (plaintext, the default), implicit
// (TLS from the first byte: smtps 465, pop3s 995, nntps 563) or STARTTLS
// (plaintext port, TLS started by the protocol's command before anything
// else). A connection that asks for TLS gets it or its open fails.
enum class TlsMode
{
    None,
    Implicit,
    StartTls
};

// Codes of the HTTP request callback (INetHTTPRequestCallback): these
// negative progress and failure codes, or the server's status code 100-599
// (0 for a response without a status line).
enum HttpCode : int
{
    HTTP_SOCKET_ERROR = -1,     // socket error while sending or receiving
    HTTP_RESOLVING = -2,        // the host name look-up is under way
    HTTP_NOT_RESOLVED = -3,     // the host name look-up failed
    HTTP_RESOLVED = -4,         // the host name resolved
    HTTP_CONNECTING = -6,       // connect started
    HTTP_CONNECT_FAILED = -7,   // connect failed (also a SOCKS gateway that cannot be used)
    HTTP_CONNECTED = -8,        // connected, sending the request
    HTTP_SEND_BLOCKED = -10,    // sending, waiting for the socket
    HTTP_REQUEST_FAILED = -11,  // the request data could not be read
    HTTP_SENT = -12,            // the request is sent; receiving
    HTTP_RECV_BLOCKED = -14,    // receiving, waiting for the socket
    HTTP_RESPONSE_FAILED = -15, // the response could not be stored or parsed
    HTTP_COMPLETE = -16,        // the response reached its length
    HTTP_CLOSED = -18           // the server closed the connection
};

enum class CodeFamily
{
    Dns, // INetCoreDNSCallback statuses
    Smtp,
    Pop3,
    Nntp,
    Ftp,   // INetFTPConnection
    Tcp,   // INetCoreTCPConnection
    Ldap,  // INetCoreLDAPConnection events (LdapEvent) and result codes
    Http,  // INetHTTPRequestCallback
    Stream // INetCoreStreamStatus
};

// A short text for nCode of eFamily ("connection closed", "not resolved",
// "server reply 550", "no such object"); never null.
INET_API const char* describe(CodeFamily eFamily, int nCode);
INET_API const char* describe(CloseReason eReason);

} // namespace inet
