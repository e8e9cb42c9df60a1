/*
 * Turns the numeric codes that the connections report, and the reasons for a close, into short
 * English phrases. One function takes a code family and a number, picks the table for that family
 * and hands shared or large tables to local helpers; the other takes a close reason alone. A
 * number without a phrase gives an "unknown" text, so callers get a non-null pointer on every
 * path. Fixed phrases are literals, but the numbered ones sit in per-thread buffers that the next
 * such call on the same thread overwrites. Copy those before asking again.
 */
#include <inet/tcp/codes.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstdio>

namespace inet
{

namespace
{
// Shared by the SMTP, NNTP and POP3 branches of describe, which send only negative codes here.
// That is why the fallback speaks of an unknown event and not of an unknown reply.
const char* describeLineEvent(int nCode)
{
    switch (nCode)
    {
    case LINE_CLOSED:
        return "connection closed";
    case LINE_RESOLVING:
        return "resolving";
    case LINE_NOT_RESOLVED:
        return "cannot resolve host";
    case LINE_CONNECTING:
        return "connecting";
    case LINE_CONNECT_FAILED:
        return "cannot connect";
    case LINE_PROGRESS:
        return "transfer in progress";
    }
    return "unknown event";
}

// "server reply NNN" for a three-digit code; the buffer is per thread.
const char* serverReply(int nCode)
{
    // Both ends are included: 100 and 999 are formatted, while 99, 1000 and negative numbers are
    // not.
    if (nCode < 100 || nCode > 999)
        return "unknown code";
    // Thread storage lets the pointer outlive the call, at the price of one text per thread. After
    // serverReply(250) and then serverReply(550), both returned pointers read "server reply 550".
    // The longest text needs 17 bytes with its NUL, so 32 are enough.
    thread_local char aText[32];
    std::snprintf(aText, sizeof aText, "server reply %d", nCode);
    return aText;
}
// One switch covers both the client's own LdapEvent values and the result codes sent by the
// server. The two sets must not overlap: a new event with the number of a listed result code would
// be a duplicate case and would not compile.
const char* describeLdap(int nCode)
{
    switch (nCode)
    {
    case int(LdapEvent::Resolving):
        return "resolving";
    case int(LdapEvent::NotResolved):
        return "cannot resolve host";
    case int(LdapEvent::Resolved):
        return "resolved";
    case int(LdapEvent::Connecting):
        return "connecting";
    case int(LdapEvent::ConnectFailed):
        return "cannot connect";
    case int(LdapEvent::Connected):
        return "connected";
    case int(LdapEvent::SendBlocked):
        return "sending, waiting for the socket";
    case int(LdapEvent::SendFailed):
        return "request not sent";
    case int(LdapEvent::Sent):
        return "request sent";
    case int(LdapEvent::ReadAll):
        return "all data so far read";
    case int(LdapEvent::RecvFailed):
        return "receiving failed or closed by the server";
    case int(LdapEvent::Result):
        return "result";
    case int(LdapEvent::Entry):
        return "search entry";
    case int(LdapEvent::Closed):
        return "connection closed";
    // The server's result codes.
    case 0:
        return "success";
    case 1:
        return "operations error";
    case 2:
        return "protocol error";
    case 3:
        return "time limit exceeded";
    case 4:
        return "size limit exceeded";
    case 5:
        return "compare false";
    case 6:
        return "compare true";
    case 7:
        return "authentication method not supported";
    case 8:
        return "strong authentication required";
    case 9:
        return "partial results";
    case 10:
        return "referral";
    case 11:
        return "administrative limit exceeded";
    case 12:
        return "unavailable critical extension";
    case 13:
        return "confidentiality required";
    case 16:
        return "no such attribute";
    case 17:
        return "undefined attribute type";
    case 18:
        return "inappropriate matching";
    case 19:
        return "constraint violation";
    case 20:
        return "attribute or value exists";
    case 21:
        return "invalid attribute syntax";
    case 32:
        return "no such object";
    case 33:
        return "alias problem";
    case 34:
        return "invalid DN syntax";
    case 35:
        return "is leaf";
    case 36:
        return "alias dereferencing problem";
    case 48:
        return "inappropriate authentication";
    case 49:
        return "invalid credentials";
    case 50:
        return "insufficient access rights";
    case 51:
        return "busy";
    case 52:
        return "unavailable";
    case 53:
        return "unwilling to perform";
    case 54:
        return "loop detected";
    case 64:
        return "naming violation";
    case 65:
        return "object class violation";
    case 66:
        return "not allowed on non-leaf";
    case 67:
        return "not allowed on RDN";
    case 68:
        return "entry already exists";
    case 69:
        return "object class modifications prohibited";
    case 71:
        return "affects multiple servers";
    case 80:
        return "other";
    }
    // The sign decides the wording for a number without a case: below zero it is taken for an
    // event, from zero up for a result code, so 15 gives "unknown result code".
    return nCode < 0 ? "unknown event" : "unknown result code";
}
} // namespace

// The family has to be chosen first because the same number means different things: 0 is "look-up
// started" for Dns, "success" for Ldap and "response without status line" for Http. Each family
// returns by itself, so no branch runs on into the next one. The result belongs to this code and
// must not be freed.
const char* describe(CodeFamily eFamily, int nCode)
{
    switch (eFamily)
    {
    // These codes are bare numbers here, not named constants, so a change to the look-up codes
    // must be repeated by hand in this switch.
    case CodeFamily::Dns:
        switch (nCode)
        {
        case 0:
            return "look-up started";
        case 1:
            return "resolved";
        case 2:
            return "resolved (expired record)";
        case 3:
            return "cached with a type that is not resolved";
        case -1:
            return "the look-up could not start";
        case -2:
            return "no answer";
        }
        return "unknown code";
    // The two protocols share their events and the three-digit replies, and differ in one special
    // code each. Negative numbers are settled first, then the special codes, and what is left is
    // treated as a reply from the server.
    case CodeFamily::Smtp:
    case CodeFamily::Nntp:
        if (nCode < 0)
            return describeLineEvent(nCode);
        // The special codes must be tested before serverReply, which knows nothing of them and
        // would print one between 100 and 999 as if the server had sent it.
        if (nCode == LINE_DATA_FAILED)
            return "the message could not be read";
        // The family is checked along with the number, so that the special code of one protocol is
        // not read into a number of the other.
        if (eFamily == CodeFamily::Nntp && nCode == NNTP_UNPARSABLE)
            return "unreadable reply";
        if (eFamily == CodeFamily::Smtp && nCode == SMTP_OUT_OF_STEP)
            return "unexpected or unreadable reply";
        return serverReply(nCode);
    // POP3 replies are +OK or -ERR without a number, so this branch has two outcomes to name and
    // does not go on to serverReply.
    case CodeFamily::Pop3:
        if (nCode < 0)
            return describeLineEvent(nCode);
        if (nCode == POP3_POSITIVE)
            return "positive reply";
        if (nCode == POP3_NEGATIVE)
            return "negative reply";
        return "unknown code";
    // FTP has its own event constants and does not use describeLineEvent. What the switch does not
    // match goes to serverReply, so a reply such as 226 is formatted, while an unlisted negative
    // number ends as "unknown code".
    case CodeFamily::Ftp:
        switch (nCode)
        {
        case FTP_CLOSED:
            return "connection closed";
        case FTP_RESOLVING:
            return "resolving";
        case FTP_NOT_RESOLVED:
            return "cannot resolve host";
        case FTP_RESOLVED:
            return "resolved";
        case FTP_CONNECTING:
            return "connecting";
        case FTP_CONNECT_FAILED:
            return "cannot connect";
        case FTP_CONNECTED:
            return "connected";
        case FTP_SEND_FAILED:
            return "the data could not be read or sent";
        case FTP_TARGET_REFUSED:
            return "the target did not take the data";
        case FTP_TRANSFER:
            return "transfer in progress";
        case FTP_UNPARSABLE:
            return "unreadable reply";
        }
        return serverReply(nCode);
    case CodeFamily::Tcp:
        switch (nCode)
        {
        case TCP_CLOSED:
            return "connection closed";
        case TCP_RESOLVING:
            return "resolving";
        case TCP_RESOLVED:
            return "resolved";
        case TCP_NOT_RESOLVED:
            return "cannot resolve host";
        case TCP_CONNECTING:
            return "connecting";
        case TCP_CONNECTED:
            return "connected";
        case TCP_CONNECT_FAILED:
            return "cannot connect";
        case TCP_SEND_BLOCKED:
            return "sending, waiting for the socket";
        case TCP_SENT:
            return "sent";
        case TCP_RECEIVED:
            return "received";
        case TCP_TARGET_SHORT:
            return "the target did not take all data";
        }
        return "unknown code";
    case CodeFamily::Ldap:
        return describeLdap(nCode);
    case CodeFamily::Http:
        switch (nCode)
        {
        case HTTP_SOCKET_ERROR:
            return "connection failed";
        case HTTP_RESOLVING:
            return "resolving";
        case HTTP_NOT_RESOLVED:
            return "cannot resolve host";
        case HTTP_RESOLVED:
            return "resolved";
        case HTTP_CONNECTING:
            return "connecting";
        case HTTP_CONNECT_FAILED:
            return "cannot connect";
        case HTTP_CONNECTED:
            return "connected";
        case HTTP_SEND_BLOCKED:
            return "sending, waiting for the socket";
        case HTTP_REQUEST_FAILED:
            return "the request data could not be read";
        case HTTP_SENT:
            return "request sent";
        case HTTP_RECV_BLOCKED:
            return "receiving, waiting for the socket";
        case HTTP_RESPONSE_FAILED:
            return "the response could not be stored or parsed";
        case HTTP_COMPLETE:
            return "response complete";
        case HTTP_CLOSED:
            return "connection closed by the server";
        case 0:
            return "response without status line";
        }
        // Narrower than the range in serverReply, as HTTP status classes end at 5xx: 404 gives
        // "HTTP status 404", but 600 gives "unknown code".
        if (nCode >= 100 && nCode <= 599)
        {
            // Separate from the buffer in serverReply, so one HTTP text and one server reply text
            // can be held at the same time on a thread, but not two HTTP texts.
            thread_local char aStatus[32];
            std::snprintf(aStatus, sizeof aStatus, "HTTP status %d", nCode);
            return aStatus;
        }
        return "unknown code";
    case CodeFamily::Stream:
        switch (nCode)
        {
        case INETCORESTREAM_STATUS_ERROR:
            return "stream error";
        case INETCORESTREAM_STATUS_LOADPENDING:
            return "more data expected";
        case INETCORESTREAM_STATUS_NODATASTREAM:
            return "no data stream";
        case INETCORESTREAM_STATUS_LOADED:
            return "complete";
        }
        // The status constants are matched first; another number from zero up counts as data, and
        // only an unlisted negative one is unknown.
        return nCode >= 0 ? "data" : "unknown code";
    }
    // Reached only when eFamily holds a value outside the cases above, for example one cast from
    // an integer.
    return "unknown code";
}

// Returns literals only, so unlike the numbered texts of the other overload these pointers stay
// valid and can be kept. Without a default label, compilers can warn when a new enumerator has no
// case here.
const char* describe(CloseReason eReason)
{
    switch (eReason)
    {
    case CloseReason::None:
        return "no failure";
    case CloseReason::PeerClosed:
        return "closed by the server";
    case CloseReason::SocketError:
        return "socket error";
    case CloseReason::TimedOut:
        return "timed out";
    case CloseReason::TlsHandshake:
        return "TLS handshake failed";
    case CloseReason::TlsVerify:
        return "certificate verification failed";
    // Kept apart from PeerClosed because close_notify is what marks a proper end in TLS; without
    // it the data received may be incomplete.
    case CloseReason::TlsTruncated:
        return "TLS stream cut short (no close_notify)";
    case CloseReason::TlsError:
        return "TLS protocol error";
    }
    return "unknown reason";
}

} // namespace inet
