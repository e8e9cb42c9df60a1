/*
 * Implements the client side of NNTP on top of a shared line-protocol engine. Each public request
 * checks its arguments, then has makeCommand pack the command line, a reply parser, optional data
 * streams, the next state and the expected code into one command object for StartCommand; Open
 * hands its object straight to the context instead. The context supplies the protocol-specific
 * hooks: onReceive feeds received bytes to the command's reply stream and turns the outcome into a
 * verdict, and readData supplies the bytes of an article being posted. Requests return a bool at
 * once, while results arrive later through the callback, so the lists and message streams passed
 * in must outlive the command.
 */
#include <inet/nntp/nntpconnection.hxx>

#include "nntp/nntpcontext.hxx"
#include "tcp/linebase.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/codes.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCoreNNTPConnection, "inet.INetCoreNNTPConnection",
                      INetClientConnection_Impl)

// ---------------------------------------------------------------- contexts

namespace
{
constexpr unsigned short NntpPort = 119;

const line::Rules NntpRules = {
    "news://", NntpPort,
    false, // Open is refused after Destroy
    true,  // received bytes count as transferred
    563,   // implicit TLS
};
} // namespace

INetCoreNNTPConnectionContext::INetCoreNNTPConnectionContext(INetCoreNNTPConnection* pConnection)
    : LineClient(pConnection, NntpRules)
{
}

// Parses whatever bytes have arrived and answers with a verdict. While m_pTlsReply is set, the
// bytes belong to the STARTTLS exchange and must not reach m_pReplyStream, which handles the
// command's own reply. Both paths read the stream status the same way: pending asks for more, and
// anything other than loaded means the position in the byte stream is lost.
line::Verdict INetCoreNNTPConnectionContext::onReceive(line::LineCommand& rCommand,
                                                       const char* pData, std::uint32_t nLen)
{
    auto& rCmd = command(rCommand);
    if (rCmd.m_pTlsReply)
    {
        // The answer to STARTTLS (RFC 4642): 382 goes on to the handshake;
        // anything else ends the open, never in plaintext.
        int r = rCmd.m_pTlsReply->Write(pData, nLen, static_cast<line::LineStatus*>(this));
        if (r == INETCORESTREAM_STATUS_LOADPENDING)
            return line::Verdict::more();
        if (r != INETCORESTREAM_STATUS_LOADED)
            return line::Verdict::outOfStep(NNTP_UNPARSABLE);
        // The code is valid only now that the stream has reported the reply as loaded.
        int nCode = rCmd.m_pTlsReply->GetReplyCode();
        if (nCode == 382)
            return line::Verdict::startTls(rCmd.m_nResult); // the greeting's code stays
        std::string aWhy = "the server refused STARTTLS: " + std::to_string(nCode);
        const String& rText = rCmd.m_pTlsReply->GetReplyText();
        aWhy.append(rText.GetBuffer(), rText.Len());
        setFailureText(aWhy.c_str());
        return line::Verdict::refuse();
    }
    int r = rCmd.m_pReplyStream->Write(pData, nLen, static_cast<line::LineStatus*>(this));
    if (r == INETCORESTREAM_STATUS_LOADPENDING)
        return line::Verdict::more();
    // Unparsable or over-long status line, or bytes where none belong: the
    // stream is out of step.
    if (r != INETCORESTREAM_STATUS_LOADED)
        return line::Verdict::outOfStep(NNTP_UNPARSABLE);
    // Counts the bytes of this chunk left over after the reply ended. Every verdict for a finished
    // reply below carries it along.
    unsigned long nRest = rCmd.m_pReplyStream->GetRest();
    // The reply was read to its end but the output stream could not use it. The command therefore
    // fails as a finished reply, with the remaining byte count, instead of being declared out of
    // step like the parse failures above.
    if (rCmd.m_pOutputStream && rCmd.m_pOutputStream->Failed())
        return line::Verdict::reply(NNTP_UNPARSABLE, false, nRest, NNTP_UNPARSABLE);
    int nCode = rCmd.m_pReplyStream->GetReplyCode();
    // Only the hundreds digit is compared, by integer division. Open expects 201, so a greeting of
    // 200 passes too (2 == 2), while 502 does not (5 != 2). The exact code still travels in the
    // verdict.
    bool bGood = nCode / 100 == rCmd.m_nExpected / 100;
    // The upgrade is started only after a good reply, so a rejected greeting is reported as it is.
    // nCode goes along because the success verdict after the handshake has to report the command's
    // own code, not 382. The answer to STARTTLS is then handled by the m_pTlsReply branch above.
    if (bGood && startTlsDue())
        return rCmd.requestTls(new INetCoreNNTPSimpleReplyStream, "STARTTLS\r\n", nCode, nRest,
                               NNTP_UNPARSABLE);
    return line::Verdict::reply(nCode, bGood, nRest, NNTP_UNPARSABLE);
}

// Fills pData with the next piece of the outgoing article. Only PostArticle attaches an input
// stream; for other commands the result is -1.
int INetCoreNNTPConnectionContext::readData(line::LineCommand& rCommand, char* pData,
                                            std::uint32_t nSize)
{
    auto& rCmd = command(rCommand);
    if (!rCmd.m_pInputStream)
        return -1;
    return rCmd.m_pInputStream->Read(pData, nSize, static_cast<line::LineStatus*>(this));
}

// True for a data stream in either direction: an article going out, or a list or message coming
// in. Commands such as GROUP or QUIT carry neither and consist of a reply alone.
bool INetCoreNNTPConnectionContext::hasDataStream(const line::LineCommand& rCommand) const
{
    auto& rCmd = command(rCommand);
    return rCmd.m_pInputStream || rCmd.m_pOutputStream;
}

void INetCoreNNTPConnectionContext::beginData(line::LineCommand& rCommand)
{
    // The next reply starts afresh: no stale 340 survives a split.
    command(rCommand).m_pReplyStream->Reset();
}

// Hands out the server's own wording if there is any. A negative result or an empty text returns
// false and leaves rText untouched, so the caller's previous value survives.
bool INetCoreNNTPConnectionContext::replyText(const INetCoreNNTPCmdContext& rCmd,
                                              String& rText) const
{
    const String& rReply = rCmd.m_pReplyStream->GetReplyText();
    if (rCmd.m_nResult < 0 || rReply.IsEmpty())
        return false;
    rText = rReply;
    return true;
}

// Cuts a command loose from its data streams. The input stream is deleted here, and the pointer is
// cleared so that readData and hasDataStream see it as absent. The output stream is not deleted
// here; the overview stream is told to forget because it was built with the connection, the
// callback and its data. The cast yields null for other stream types and for a missing stream.
void INetCoreNNTPConnectionContext::forgetStreams(INetCoreNNTPCmdContext& rCmd)
{
    delete rCmd.m_pInputStream;
    rCmd.m_pInputStream = nullptr;
    if (auto* pOver = dynamic_cast<INetCoreNNTPOverListOutputStream*>(rCmd.m_pOutputStream))
        pOver->Forget();
}

// ---------------------------------------------------------------- connection

INET_LINE_CONNECTION_MEMBERS(INetCoreNNTPConnection, INetCoreNNTPConnectionContext,
                             INetCoreNNTPCmdContext)

namespace
{
// Builds one command with its next state and expected code; null (streams
// deleted) when it is refused, so a refused argument never reaches the wire.
INetCoreNNTPCmdContext* makeCommand(INetCoreNNTPConnectionContext* c, const char* pVerb,
                                    const String* pArg, INetCoreNNTPReplyStream* pReply,
                                    INetCoreNNTPInputStream* pInput,
                                    INetCoreNNTPOutputStream* pOutput, line::State eNext,
                                    int nExpected, INetCoreNNTPCallback pCallback, void* pData)
{
    String aLine;
    // The order matters: the null test guards canStart, and the line is built only if a command
    // may start now. Callers allocate the streams while evaluating the arguments, before this test
    // runs, so ownership has already passed to this function and a refusal has to delete all
    // three. Deleting a null stream is harmless.
    if (!c || !c->canStart() || !nntp::buildCommand(pVerb, pArg, aLine))
    {
        delete pInput;
        delete pOutput;
        delete pReply;
        return nullptr;
    }
    auto* pCommand = new INetCoreNNTPCmdContext(&aLine, pReply, pInput, pOutput, pCallback, pData,
                                                eNext, nExpected);
    // The line can contain the password from AUTHINFO PASS, so this local buffer is erased. That
    // has to wait until the constructor, which is given its address, has finished.
    line::wipeString(aLine);
    return pCommand;
}
} // namespace

// There is no command line to send, hence the null first argument: an NNTP server speaks first,
// and its greeting is the reply being awaited. Expecting 201 accepts 200 as well, since only the
// hundreds digit counts; IsPostingAllowed is the separate query for posting rights.
bool INetCoreNNTPConnection::Open(const String& rHost, unsigned short nPort,
                                  INetCoreNNTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    return m_pContext->open(rHost.GetBuffer(), nPort,
                            new INetCoreNNTPCmdContext(nullptr, new INetCoreNNTPConnectReplyStream,
                                                       nullptr, nullptr, pCallback, pData,
                                                       line::State::Done, 201));
}

bool INetCoreNNTPConnection::IsPostingAllowed() const
{
    return m_pContext && m_pContext->isPostingAllowed();
}

// Unlike the other requests, a null callback is not rejected here, so a caller may quit without
// waiting for word of the result.
bool INetCoreNNTPConnection::Close(INetCoreNNTPCallback pCallback, void* pData)
{
    return StartCommand(makeCommand(m_pContext, "QUIT", nullptr, new INetCoreNNTPConnectReplyStream,
                                    nullptr, nullptr, line::State::Done, 205, pCallback, pData));
}

// The open flag and the protocol flags are cleared first, and destroy() comes last; nothing here
// touches the context after that call. Without a context this does nothing.
void INetCoreNNTPConnection::Destroy()
{
    if (!m_pContext)
        return;
    m_pContext->m_bOpen = false;
    m_pContext->m_nProtocolFlags = 0;
    m_pContext->destroy();
}

// Expecting 201 lets both usual answers through, 200 (posting allowed) and 201 (posting
// prohibited).
bool INetCoreNNTPConnection::SetModeReader(INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "MODE READER", nullptr,
                                    new INetCoreNNTPSimpleReplyStream(true), nullptr, nullptr,
                                    line::State::Done, 201, pCallback, pData));
}

// Success here means a 2xx code, when the name alone is enough. A 381 asking for the password has
// a different hundreds digit (3 against 2) and so counts as not good, though the verdict keeps the
// code. The password is not sent automatically: AuthinfoPass is a separate call.
bool INetCoreNNTPConnection::AuthinfoUser(const String& rUser, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback || rUser.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "AUTHINFO USER", &rUser,
                                    new INetCoreNNTPSimpleReplyStream, nullptr, nullptr,
                                    line::State::Done, 281, pCallback, pData));
}

bool INetCoreNNTPConnection::AuthinfoPass(const String& rPassword, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback || rPassword.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "AUTHINFO PASS", &rPassword,
                                    new INetCoreNNTPSimpleReplyStream, nullptr, nullptr,
                                    line::State::Done, 281, pCallback, pData));
}

// The group list is a multi-line reply, so it needs an output stream writing into rGroups in
// addition to the status line parser. The same pairing serves the other list and article requests.
bool INetCoreNNTPConnection::GetGroupList(List& rGroups, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "LIST", nullptr, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPGroupListOutputStream(rGroups),
                                    line::State::Done, 215, pCallback, pData));
}

bool INetCoreNNTPConnection::GetNewGroupsList(const DateTime& rSince, List& rGroups,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    String aArg = nntp::formatDate(rSince);
    return StartCommand(makeCommand(m_pContext, "NEWGROUPS", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPGroupListOutputStream(rGroups),
                                    line::State::Done, 231, pCallback, pData));
}

bool INetCoreNNTPConnection::GetNewNewsList(const String& rGroups, const DateTime& rSince,
                                            List& rIds, INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || !nntp::isValidGroupPattern(rGroups))
        return false;
    // NEWNEWS needs a group pattern, so an empty one that passed the check becomes "*", which
    // matches every group. The argument is the pattern, one space, then the formatted date:
    // "comp.*" gives "comp.* " followed by the date.
    String aArg = rGroups.IsEmpty() ? String("*") : rGroups;
    aArg += ' ';
    aArg += nntp::formatDate(rSince);
    return StartCommand(makeCommand(m_pContext, "NEWNEWS", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgListOutputStream(rIds),
                                    line::State::Done, 230, pCallback, pData));
}

bool INetCoreNNTPConnection::SelectGroup(const String& rGroup, INetCoreNNTPCallback pCallback,
                                         void* pData)
{
    // The name is checked before anything is allocated, so a bad one returns false with nothing to
    // release.
    if (!pCallback || !nntp::isValidGroupName(rGroup))
        return false;
    return StartCommand(makeCommand(m_pContext, "GROUP", &rGroup, new INetCoreNNTPSimpleReplyStream,
                                    nullptr, nullptr, line::State::Done, 211, pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeaderOverviewFormat(List& rFormat,
                                                            INetCoreNNTPCallback pCallback,
                                                            void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(
        m_pContext, "LIST OVERVIEW.FMT", nullptr, new INetCoreNNTPReplyStream, nullptr,
        new INetCoreNNTPOverFmtOutputStream(rFormat), line::State::Done, 215, pCallback, pData));
}

// The callback and its data go to both the output stream and the command, and the stream also gets
// this connection. That is the tie forgetStreams cuts. Only nFirst is checked here; nLast goes to
// formatRange as given.
bool INetCoreNNTPConnection::GetArticleHeaderOverview(unsigned long nFirst, unsigned long nLast,
                                                      INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || nFirst == 0)
        return false;
    String aArg = nntp::formatRange(nFirst, nLast);
    return StartCommand(makeCommand(m_pContext, "XOVER", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr,
                                    new INetCoreNNTPOverListOutputStream(this, pCallback, pData),
                                    line::State::Done, 224, pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeader(unsigned long nNumber,
                                              INetCoreMessageOStream& rMessage,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    // Article numbers start at 1, so 0 cannot name an article and is refused before a command is
    // built.
    if (!pCallback || nNumber == 0)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "HEAD", &aArg, new INetCoreNNTPReplyStream, nullptr,
                                    new INetCoreNNTPMsgDataOutputStream(rMessage),
                                    line::State::Done, 221, pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeader(const String& rMessageId,
                                              INetCoreMessageOStream& rMessage,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    String aArg;
    // wrapMessageId both validates the id and fills aArg, so aArg may be used only after this test
    // has passed.
    if (!pCallback || !nntp::wrapMessageId(rMessageId, aArg))
        return false;
    return StartCommand(makeCommand(m_pContext, "HEAD", &aArg, new INetCoreNNTPReplyStream, nullptr,
                                    new INetCoreNNTPMsgDataOutputStream(rMessage),
                                    line::State::Done, 221, pCallback, pData));
}

// Differs from GetArticleHeader in the verb and the expected code, 220 instead of 221. As only the
// hundreds digit is compared, the verb is what decides whether the body comes too.
bool INetCoreNNTPConnection::RetrieveArticle(unsigned long nNumber,
                                             INetCoreMessageOStream& rMessage,
                                             INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || nNumber == 0)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "ARTICLE", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgDataOutputStream(rMessage),
                                    line::State::Done, 220, pCallback, pData));
}

bool INetCoreNNTPConnection::RetrieveArticle(const String& rMessageId,
                                             INetCoreMessageOStream& rMessage,
                                             INetCoreNNTPCallback pCallback, void* pData)
{
    String aArg;
    if (!pCallback || !nntp::wrapMessageId(rMessageId, aArg))
        return false;
    return StartCommand(makeCommand(m_pContext, "ARTICLE", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgDataOutputStream(rMessage),
                                    line::State::Done, 220, pCallback, pData));
}

// The one request whose next state is SendingData instead of Done. The expected 340 is merely the
// server's invitation to send; the article then goes out through readData, and beginData resets
// the reply stream so that the server's final answer is parsed from scratch.
bool INetCoreNNTPConnection::PostArticle(INetCoreMessageIStream& rArticle,
                                         INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "POST", nullptr, new INetCoreNNTPSimpleReplyStream,
                                    new INetCoreNNTPMsgDataInputStream(rArticle), nullptr,
                                    line::State::SendingData, 340, pCallback, pData));
}

// Without a context the count is 0, which a caller cannot tell apart from a connection that has
// moved no bytes yet.
unsigned long INetCoreNNTPConnection::GetTransferCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->getTransferCount()) : 0;
}

bool INetCoreNNTPConnection::SetTransferCallback(INetCoreNNTPCallback pCallback, void* pData)
{
    return m_pContext && m_pContext->setTransferCallback(pCallback, pData);
}

} // namespace inet
