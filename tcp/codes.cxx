#include <inet/tcp/codes.hxx>
#include <inet/tcp/corestream.hxx>

#include <cstdio>

namespace inet
{

namespace
{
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
    if (nCode < 100 || nCode > 999)
        return "unknown code";
    thread_local char aText[32];
    std::snprintf(aText, sizeof aText, "server reply %d", nCode);
    return aText;
}
} // namespace

const char* describe(CodeFamily eFamily, int nCode)
{
    switch (eFamily)
    {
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
    case CodeFamily::Smtp:
    case CodeFamily::Nntp:
        if (nCode < 0)
            return describeLineEvent(nCode);
        if (nCode == LINE_DATA_FAILED)
            return "the message could not be read";
        if (eFamily == CodeFamily::Nntp && nCode == NNTP_UNPARSABLE)
            return "unreadable reply";
        if (eFamily == CodeFamily::Smtp && nCode == SMTP_OUT_OF_STEP)
            return "unexpected or unreadable reply";
        return serverReply(nCode);
    case CodeFamily::Pop3:
        if (nCode < 0)
            return describeLineEvent(nCode);
        if (nCode == POP3_POSITIVE)
            return "positive reply";
        if (nCode == POP3_NEGATIVE)
            return "negative reply";
        return "unknown code";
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
        return nCode >= 0 ? "data" : "unknown code";
    }
    return "unknown code";
}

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
    }
    return "unknown reason";
}

} // namespace inet
