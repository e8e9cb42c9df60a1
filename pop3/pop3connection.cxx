/*
 * Runs a POP3 session over the shared line engine. Each request method checks its arguments, pairs
 * a reply stream with an optional output stream, lets makeCommand build the command and passes it
 * to StartCommand. Incoming bytes reach onReceive, which feeds them to the command's reply stream
 * and turns the stream's state into a verdict for the engine. Open differs in that it sends no
 * line and waits for the greeting, after which a switch to TLS by STLS may follow. Results arrive
 * later through the callback, so objects passed by reference to be filled must live until then.
 */
#include <inet/pop3/pop3connection.hxx>

#include "pop3/pop3context.hxx"
#include "tcp/linebase.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/codes.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCorePOP3Connection, "inet.INetCorePOP3Connection",
                      INetClientConnection_Impl)

// ---------------------------------------------------------------- contexts

namespace
{
constexpr unsigned short Pop3Port = 110;

const line::Rules Pop3Rules = {
    "pop3://", Pop3Port,
    false, // Open is refused after Destroy
    true,  // received bytes count as transferred
    995,   // implicit TLS
};
} // namespace

INetCorePOP3ConnectionContext::INetCorePOP3ConnectionContext(INetCorePOP3Connection* pConnection)
    : LineClient(pConnection, Pop3Rules)
{
}

// One command can pass through here in two phases. At first its own reply stream takes the bytes;
// once STLS has been requested m_pTlsReply is set and takes them instead. In both phases
// LOADPENDING asks for more data and LOADED means that the reply is complete.
line::Verdict INetCorePOP3ConnectionContext::onReceive(line::LineCommand& rCommand,
                                                       const char* pData, std::uint32_t nLen)
{
    auto& rCmd = command(rCommand);
    if (rCmd.m_pTlsReply)
    {
        // The answer to STLS (RFC 2595): "+OK" goes on to the handshake;
        // anything else ends the open, never in plaintext.
        int r = rCmd.m_pTlsReply->Write(pData, nLen, static_cast<line::LineStatus*>(this));
        if (r == INETCORESTREAM_STATUS_LOADPENDING)
            return line::Verdict::more();
        if (r == INETCORESTREAM_STATUS_LOADED && rCmd.m_pTlsReply->GetStatus() == POP3_POSITIVE)
            return line::Verdict::startTls(rCmd.m_nResult); // the greeting's status stays
        std::string aWhy = "the server refused STLS";
        // Only a complete reply has text worth quoting. ParseStatus stores it without its sign, so
        // the '-' is put back: "-ERR no TLS" gives "the server refused STLS: -ERR no TLS".
        if (r == INETCORESTREAM_STATUS_LOADED)
        {
            const String& rText = rCmd.m_pTlsReply->GetStatusText();
            aWhy += ": -";
            aWhy.append(rText.GetBuffer(), rText.Len());
        }
        setFailureText(aWhy.c_str());
        return line::Verdict::refuse();
    }
    // The cast to LineStatus* has to be made here, while the type is still known: the streams
    // receive an untyped pointer and turn it back into exactly that type.
    int r = rCmd.m_pReplyStream->Write(pData, nLen, static_cast<line::LineStatus*>(this));
    if (r == INETCORESTREAM_STATUS_LOADPENDING)
        return line::Verdict::more();
    // Unparsable or over-long status line, or data after a single-line
    // reply: the stream is out of step.
    if (r != INETCORESTREAM_STATUS_LOADED)
        return line::Verdict::outOfStep(POP3_NEGATIVE);
    int nStatus = rCmd.m_pReplyStream->GetStatus();
    // The reply was read to its end, so the connection is still in step. A "+OK" whose entry could
    // not be parsed, or whose data the output stream failed to take, is therefore reported as a
    // negative result and not as a protocol error.
    if (rCmd.m_pReplyStream->Malformed() ||
        (rCmd.m_pOutputStream && rCmd.m_pOutputStream->Failed()))
        nStatus = POP3_NEGATIVE;
    // Only a positive reply leads on to STLS. nStatus goes along because it remains the result of
    // the command: after the handshake the caller is to see the status of the greeting, not that
    // of STLS.
    if (nStatus == POP3_POSITIVE && startTlsDue())
        return rCmd.requestTls(new INetCorePOP3SimpleReplyStream, "STLS\r\n", nStatus,
                               rCmd.m_pReplyStream->GetRest(), POP3_NEGATIVE);
    return line::Verdict::reply(nStatus, nStatus == POP3_POSITIVE, rCmd.m_pReplyStream->GetRest(),
                                POP3_NEGATIVE);
}

bool INetCorePOP3ConnectionContext::hasDataStream(const line::LineCommand& rCommand) const
{
    return command(rCommand).m_pOutputStream != nullptr;
}

bool INetCorePOP3ConnectionContext::replyText(const INetCorePOP3CmdContext& rCmd,
                                              String& rText) const
{
    const String& rStatus = rCmd.m_pReplyStream->GetStatusText();
    // rText is left untouched when there is nothing to report: a negative result code, an empty
    // text, or a status line that has not arrived.
    if (rCmd.m_nResult < 0 || rStatus.IsEmpty() || !rCmd.m_pReplyStream->StatusSeen())
        return false;
    rText = rStatus;
    return true;
}

// ---------------------------------------------------------------- connection

INET_LINE_CONNECTION_MEMBERS(INetCorePOP3Connection, INetCorePOP3ConnectionContext,
                             INetCorePOP3CmdContext)

bool INetCorePOP3Connection::Open(const String& rHost, unsigned short nPort,
                                  INetCorePOP3Callback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    // The command line is null because in POP3 the server speaks first. The connect stream reads
    // the greeting and marks the connection open if it is positive.
    return m_pContext->open(rHost.GetBuffer(), nPort,
                            new INetCorePOP3CmdContext(nullptr, new INetCorePOP3ConnectReplyStream,
                                                       nullptr, pCallback, pData));
}

bool INetCorePOP3Connection::IsLoggedIn() const
{
    return m_pContext && m_pContext->isLoggedIn();
}

namespace
{
// Builds one command; null (and the streams deleted) when it is refused, so
// a refused argument never reaches the wire.
INetCorePOP3CmdContext* makeCommand(INetCorePOP3ConnectionContext* c, const char* pVerb,
                                    const String* pArg, INetCorePOP3ReplyStream* pReply,
                                    INetCorePOP3OutputStream* pOutput,
                                    INetCorePOP3Callback pCallback, void* pData,
                                    bool bNeedCallback = true)
{
    String aLine;
    // The order matters: c is tested for null before canStart is called on it, and the line is
    // built only once a command may start.
    if (!c || (bNeedCallback && !pCallback) || !c->canStart() ||
        !pop3::buildCommand(pVerb, pArg, aLine))
    {
        // The caller has already allocated the streams, and no command exists yet to own them, so
        // they are deleted here. pOutput may be null, which delete accepts.
        delete pOutput;
        delete pReply;
        return nullptr;
    }
    auto* pCommand = new INetCorePOP3CmdContext(&aLine, pReply, pOutput, pCallback, pData);
    // The line may hold the argument of PASS, so the local copy is wiped as soon as the command
    // has been built from it.
    line::wipeString(aLine);
    return pCommand;
}
} // namespace

bool INetCorePOP3Connection::LoginUser(const String& rUser, INetCorePOP3Callback pCallback,
                                       void* pData)
{
    // Returning here, before the reply stream is allocated, leaves nothing to clean up.
    if (rUser.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "USER", &rUser, new INetCorePOP3LoginReplyStream,
                                    nullptr, pCallback, pData));
}

bool INetCorePOP3Connection::LoginPassword(const String& rPassword, INetCorePOP3Callback pCallback,
                                           void* pData)
{
    if (rPassword.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "PASS", &rPassword,
                                    new INetCorePOP3LoginReplyStream, nullptr, pCallback, pData));
}

bool INetCorePOP3Connection::LoginSecure(const String&, const String&, INetCorePOP3Callback, void*)
{
    return false;
}

// rEntry carries both the question and the answer. Its number is read now to form the command,
// "LIST 5" for number 5; number and size are written when a positive reply has been parsed.
bool INetCorePOP3Connection::GetMailListEntry(INetCorePOP3MailListEntry& rEntry,
                                              INetCorePOP3Callback pCallback, void* pData)
{
    // POP3 numbers messages from 1, so 0 marks an entry that was not filled in.
    if (rEntry.m_nNumber == 0)
        return false;
    String aNumber = String::CreateFromNumber(static_cast<unsigned long>(rEntry.m_nNumber));
    return StartCommand(makeCommand(m_pContext, "LIST", &aNumber,
                                    new INetCorePOP3EntryReplyStream(rEntry), nullptr, pCallback,
                                    pData));
}

// LIST without an argument has a reply of many lines, hence the plain reply stream plus an output
// stream. New entries are appended; whatever rEntries already holds stays.
bool INetCorePOP3Connection::GetMailList(List& rEntries, INetCorePOP3Callback pCallback,
                                         void* pData)
{
    return StartCommand(makeCommand(m_pContext, "LIST", nullptr, new INetCorePOP3ReplyStream,
                                    new INetCorePOP3ListOutputStream(rEntries), pCallback, pData));
}

bool INetCorePOP3Connection::GetUniqueIdList(List& rEntries, INetCorePOP3Callback pCallback,
                                             void* pData)
{
    return StartCommand(makeCommand(m_pContext, "UIDL", nullptr, new INetCorePOP3ReplyStream,
                                    new INetCorePOP3UIDListOutputStream(rEntries), pCallback,
                                    pData));
}

// Sends the same command as GetUniqueIdList, but the list receives INetCorePOP3UniqueIdEntry
// objects with number and id in place of bare strings. Readers of the list must cast its items
// accordingly.
bool INetCorePOP3Connection::GetUniqueIdEntryList(List& rEntries, INetCorePOP3Callback pCallback,
                                                  void* pData)
{
    return StartCommand(makeCommand(m_pContext, "UIDL", nullptr, new INetCorePOP3ReplyStream,
                                    new INetCorePOP3UIDListOutputStream(rEntries, true), pCallback,
                                    pData));
}

bool INetCorePOP3Connection::GetMailHeader(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                                           INetCorePOP3Callback pCallback, void* pData)
{
    // Where unsigned long has 64 bits a larger number would fit the argument; the limit matches
    // the 32-bit message numbers that the list parsers produce.
    if (nNumber == 0 || nNumber > 0xFFFFFFFFul)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    // The second argument of TOP is the number of body lines: message 3 gives "TOP 3 1", the
    // header and one line of the body.
    aArg += " 1";
    return StartCommand(makeCommand(m_pContext, "TOP", &aArg, new INetCorePOP3ReplyStream,
                                    new INetCorePOP3MailOutputStream(rMessage), pCallback, pData));
}

bool INetCorePOP3Connection::RetrieveMail(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                                          INetCorePOP3Callback pCallback, void* pData)
{
    if (nNumber == 0 || nNumber > 0xFFFFFFFFul)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "RETR", &aArg, new INetCorePOP3ReplyStream,
                                    new INetCorePOP3MailOutputStream(rMessage), pCallback, pData));
}

// The server only marks the message; it is removed when the session ends with QUIT. A connection
// that drops before that leaves it in the mailbox.
bool INetCorePOP3Connection::DeleteMail(unsigned long nNumber, INetCorePOP3Callback pCallback,
                                        void* pData)
{
    if (nNumber == 0 || nNumber > 0xFFFFFFFFul)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "DELE", &aArg, new INetCorePOP3SimpleReplyStream,
                                    nullptr, pCallback, pData));
}

bool INetCorePOP3Connection::Close(INetCorePOP3Callback pCallback, void* pData)
{
    // This is the one command built without requiring a callback. The stream created with true
    // marks the connection closed once the reply is complete, whether it is positive or not.
    return StartCommand(makeCommand(m_pContext, "QUIT", nullptr,
                                    new INetCorePOP3ConnectReplyStream(true), nullptr, pCallback,
                                    pData, false));
}

void INetCorePOP3Connection::Destroy()
{
    if (!m_pContext)
        return;
    // The state is cleared before destroy() runs, so IsLoggedIn already answers false for anything
    // that is called from there.
    m_pContext->m_bOpen = false;
    m_pContext->m_nProtocolFlags = 0;
    m_pContext->destroy();
}

unsigned long INetCorePOP3Connection::GetRetrieveCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->getTransferCount()) : 0;
}

bool INetCorePOP3Connection::SetRetrieveCallback(INetCorePOP3Callback pCallback, void* pData)
{
    return m_pContext && m_pContext->setTransferCallback(pCallback, pData);
}

} // namespace inet
