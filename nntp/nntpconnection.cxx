#include <inet/nntp/nntpconnection.hxx>

#include "nntp/nntpcontext.hxx"
#include "tcp/linebase.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCoreNNTPConnection, "inet.INetCoreNNTPConnection",
                      INetClientConnection_Impl)

namespace
{
constexpr unsigned short NntpPort = 119;
constexpr int Unparsable = 501;
} // namespace

// ---------------------------------------------------------------- contexts

INetCoreNNTPCmdContext::INetCoreNNTPCmdContext(const String* pText, INetCoreNNTPReplyStream* pReply,
                                               INetCoreNNTPInputStream* pInput,
                                               INetCoreNNTPOutputStream* pOutput,
                                               INetCoreNNTPCallback pCallback, void* pData)
    : line::LineCommand(pText ? pText->GetBuffer() : nullptr, pText ? pText->Len() : 0),
      m_pReplyStream(pReply), m_pInputStream(pInput), m_pOutputStream(pOutput),
      m_pCallback(pCallback), m_pData(pData)
{
    m_pReplyStream->SetOutputStream(pOutput);
}

INetCoreNNTPCmdContext::~INetCoreNNTPCmdContext()
{
    delete m_pInputStream;
    delete m_pOutputStream;
    delete m_pReplyStream;
}

INetCoreNNTPConnectionContext::INetCoreNNTPConnectionContext(INetCoreNNTPConnection* pConnection)
    : line::LineContext(pConnection, "news://", NntpPort, 4096), m_pTransferCallback(nullptr),
      m_pTransferData(nullptr), m_pTerminateCallback(nullptr), m_pTerminateData(nullptr),
      m_pConnection(pConnection)
{
}

void INetCoreNNTPConnectionContext::onReceive(line::LineCommand& rCommand, const char* pData,
                                              std::uint32_t nLen, long& rEvent, bool& rbClose)
{
    auto& rCmd = static_cast<INetCoreNNTPCmdContext&>(rCommand);
    int r = rCmd.m_pReplyStream->Write(pData, nLen, static_cast<line::LineStatus*>(this));
    if (r == -2)
        return;
    if (r != -4)
    {
        // Unparsable or over-long status line, or bytes where none belong:
        // the stream is out of step.
        rCmd.m_nState = -1;
        rCmd.m_nResult = Unparsable;
        rbClose = true;
        return;
    }
    int nCode = rCmd.m_pReplyStream->GetReplyCode();
    rCmd.m_nResult = nCode;
    bool bRest = rCmd.m_pReplyStream->GetRest() > 0;
    if (rCmd.m_pOutputStream && rCmd.m_pOutputStream->Failed())
    {
        rCmd.m_nState = -1;
        rCmd.m_nResult = Unparsable;
    }
    else if (nCode / 100 == rCmd.m_nExpected / 100)
    {
        rCmd.m_nState = rCmd.m_nNextState;
        rCmd.m_nNextState = -2;
        rCmd.m_nExpected = 220; // a second reply must again be of class 2
        if (rCmd.m_nState == 3)
        {
            if (bRest)
            {
                // Nothing may follow 340 before the article is sent.
                rCmd.m_nState = -1;
                rCmd.m_nResult = Unparsable;
                rbClose = true;
                return;
            }
            // The next reply starts afresh: no stale 340 survives a split.
            rCmd.m_pReplyStream->Reset();
            m_nTransferCount = 0;
            rEvent = INetSocket::EVENT_WRITE;
        }
    }
    else
        rCmd.m_nState = -1;
    // No pipelining: bytes after a complete reply cannot belong to the next
    // one, so the stream is out of step.
    if (bRest)
    {
        rCmd.m_nState = -1;
        rCmd.m_nResult = Unparsable;
        rbClose = true;
    }
}

int INetCoreNNTPConnectionContext::readData(line::LineCommand& rCommand, char* pData,
                                            std::uint32_t nSize)
{
    auto& rCmd = static_cast<INetCoreNNTPCmdContext&>(rCommand);
    if (!rCmd.m_pInputStream)
        return -1;
    return rCmd.m_pInputStream->Read(pData, nSize, static_cast<line::LineStatus*>(this));
}

bool INetCoreNNTPConnectionContext::hasDataStream(const line::LineCommand& rCommand) const
{
    auto& rCmd = static_cast<const INetCoreNNTPCmdContext&>(rCommand);
    return rCmd.m_pInputStream || rCmd.m_pOutputStream;
}

void INetCoreNNTPConnectionContext::deliver(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCoreNNTPCmdContext&>(rCommand);
    if (!rCmd.m_pCallback)
        return;
    const String& rText = rCmd.m_pReplyStream->GetReplyText();
    if (rCmd.m_nResult < 0 || rText.IsEmpty())
    {
        rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, nullptr, rCmd.m_pData);
        return;
    }
    String aText(rText);
    rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, &aText, rCmd.m_pData);
}

void INetCoreNNTPConnectionContext::reportEvent(line::LineCommand& rCommand, int nCode)
{
    auto& rCmd = static_cast<INetCoreNNTPCmdContext&>(rCommand);
    if (rCmd.m_pCallback)
        rCmd.m_pCallback(m_pConnection, nCode, nullptr, rCmd.m_pData);
}

void INetCoreNNTPConnectionContext::reportProgress()
{
    if (m_pTransferCallback)
        m_pTransferCallback(m_pConnection, -6, nullptr, m_pTransferData);
}

void INetCoreNNTPConnectionContext::reportTerminate()
{
    m_nProtocolFlags = 0;
    if (m_pTerminateCallback)
        m_pTerminateCallback(m_pConnection, -1, nullptr, m_pTerminateData);
}

void INetCoreNNTPConnectionContext::forgetCommand(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCoreNNTPCmdContext&>(rCommand);
    delete rCmd.m_pInputStream;
    rCmd.m_pInputStream = nullptr;
    if (auto* pOver = dynamic_cast<INetCoreNNTPOverListOutputStream*>(rCmd.m_pOutputStream))
        pOver->Forget();
    rCmd.m_pCallback = nullptr;
    rCmd.m_pData = nullptr;
}

void INetCoreNNTPConnectionContext::forgetCallbacks()
{
    m_pTransferCallback = nullptr;
    m_pTransferData = nullptr;
    m_pTerminateCallback = nullptr;
    m_pTerminateData = nullptr;
}

// ---------------------------------------------------------------- connection

INetCoreNNTPConnection::INetCoreNNTPConnection()
    : m_pContext(new INetCoreNNTPConnectionContext(this))
{
}

INetCoreNNTPConnection::~INetCoreNNTPConnection()
{
    delete m_pContext;
}

namespace
{
// Builds one command with its next state and expected code; null (streams
// deleted) when it is refused, so a refused argument never reaches the wire.
INetCoreNNTPCmdContext* makeCommand(INetCoreNNTPConnectionContext* c, const char* pVerb,
                                    const String* pArg, INetCoreNNTPReplyStream* pReply,
                                    INetCoreNNTPInputStream* pInput,
                                    INetCoreNNTPOutputStream* pOutput, int nNextState,
                                    int nExpected, INetCoreNNTPCallback pCallback, void* pData)
{
    String aLine;
    if (!c || !c->m_bOpen || c->m_bDestroyed || c->getCommand() ||
        !nntp::buildCommand(pVerb, pArg, aLine))
    {
        delete pInput;
        delete pOutput;
        delete pReply;
        return nullptr;
    }
    auto* pCommand = new INetCoreNNTPCmdContext(&aLine, pReply, pInput, pOutput, pCallback, pData);
    line::wipeString(aLine);
    pCommand->m_nNextState = nNextState;
    pCommand->m_nExpected = nExpected;
    return pCommand;
}
} // namespace

bool INetCoreNNTPConnection::Open(const String& rHost, unsigned short nPort,
                                  INetCoreNNTPCallback pCallback, void* pData)
{
    ORef<INetCoreNNTPConnection> xHold(this);
    INetCoreNNTPConnectionContext* c = m_pContext;
    if (!c || c->m_bOpen || c->m_bDestroyed || rHost.IsEmpty() || !pCallback)
        return false;
    c->m_nProtocolFlags = 0;
    auto* pCommand = new INetCoreNNTPCmdContext(nullptr, new INetCoreNNTPConnectReplyStream,
                                                nullptr, nullptr, pCallback, pData);
    pCommand->m_nNextState = -2;
    pCommand->m_nExpected = 201;
    return c->open(rHost.GetBuffer(), nPort, pCommand);
}

bool INetCoreNNTPConnection::IsOpen() const
{
    return m_pContext && m_pContext->m_bOpen;
}

bool INetCoreNNTPConnection::IsPostingAllowed() const
{
    return m_pContext && m_pContext->isPostingAllowed();
}

bool INetCoreNNTPConnection::StartCommand(INetCoreNNTPCmdContext* pCommand)
{
    ORef<INetCoreNNTPConnection> xHold(this);
    if (!m_pContext)
    {
        delete pCommand;
        return false;
    }
    return m_pContext->startCommand(pCommand);
}

bool INetCoreNNTPConnection::Close(INetCoreNNTPCallback pCallback, void* pData)
{
    return StartCommand(makeCommand(m_pContext, "QUIT", nullptr, new INetCoreNNTPConnectReplyStream,
                                    nullptr, nullptr, -2, 205, pCallback, pData));
}

void INetCoreNNTPConnection::Destroy()
{
    if (!m_pContext)
        return;
    m_pContext->m_bOpen = false;
    m_pContext->m_nProtocolFlags = 0;
    m_pContext->destroy();
}

bool INetCoreNNTPConnection::SetModeReader(INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "MODE READER", nullptr,
                                    new INetCoreNNTPSimpleReplyStream(true), nullptr, nullptr, -2,
                                    201, pCallback, pData));
}

bool INetCoreNNTPConnection::AuthinfoUser(const String& rUser, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback || rUser.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "AUTHINFO USER", &rUser,
                                    new INetCoreNNTPSimpleReplyStream, nullptr, nullptr, -2, 281,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::AuthinfoPass(const String& rPassword, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback || rPassword.IsEmpty())
        return false;
    return StartCommand(makeCommand(m_pContext, "AUTHINFO PASS", &rPassword,
                                    new INetCoreNNTPSimpleReplyStream, nullptr, nullptr, -2, 281,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::GetGroupList(List& rGroups, INetCoreNNTPCallback pCallback,
                                          void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "LIST", nullptr, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPGroupListOutputStream(rGroups), -2,
                                    215, pCallback, pData));
}

bool INetCoreNNTPConnection::GetNewGroupsList(const DateTime& rSince, List& rGroups,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    String aArg = nntp::formatDate(rSince);
    return StartCommand(makeCommand(m_pContext, "NEWGROUPS", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPGroupListOutputStream(rGroups), -2,
                                    231, pCallback, pData));
}

bool INetCoreNNTPConnection::GetNewNewsList(const String& rGroups, const DateTime& rSince,
                                            List& rIds, INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || !nntp::isValidGroupPattern(rGroups))
        return false;
    String aArg = rGroups.IsEmpty() ? String("*") : rGroups;
    aArg += ' ';
    aArg += nntp::formatDate(rSince);
    return StartCommand(makeCommand(m_pContext, "NEWNEWS", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgListOutputStream(rIds), -2, 230,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::SelectGroup(const String& rGroup, INetCoreNNTPCallback pCallback,
                                         void* pData)
{
    if (!pCallback || !nntp::isValidGroupName(rGroup))
        return false;
    return StartCommand(makeCommand(m_pContext, "GROUP", &rGroup, new INetCoreNNTPSimpleReplyStream,
                                    nullptr, nullptr, -2, 211, pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeaderOverviewFormat(List& rFormat,
                                                            INetCoreNNTPCallback pCallback,
                                                            void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(
        makeCommand(m_pContext, "LIST OVERVIEW.FMT", nullptr, new INetCoreNNTPReplyStream, nullptr,
                    new INetCoreNNTPOverFmtOutputStream(rFormat), -2, 215, pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeaderOverview(unsigned long nFirst, unsigned long nLast,
                                                      INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || nFirst == 0)
        return false;
    String aArg = nntp::formatRange(nFirst, nLast);
    return StartCommand(makeCommand(
        m_pContext, "XOVER", &aArg, new INetCoreNNTPReplyStream, nullptr,
        new INetCoreNNTPOverListOutputStream(this, pCallback, pData), -2, 224, pCallback, pData));
}

namespace
{
bool articleArg(const String& rId, String& rArg)
{
    return nntp::wrapMessageId(rId, rArg);
}
} // namespace

bool INetCoreNNTPConnection::GetArticleHeader(unsigned long nNumber,
                                              INetCoreMessageOStream& rMessage,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || nNumber == 0)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "HEAD", &aArg, new INetCoreNNTPReplyStream, nullptr,
                                    new INetCoreNNTPMsgDataOutputStream(rMessage), -2, 221,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::GetArticleHeader(const String& rMessageId,
                                              INetCoreMessageOStream& rMessage,
                                              INetCoreNNTPCallback pCallback, void* pData)
{
    String aArg;
    if (!pCallback || !articleArg(rMessageId, aArg))
        return false;
    return StartCommand(makeCommand(m_pContext, "HEAD", &aArg, new INetCoreNNTPReplyStream, nullptr,
                                    new INetCoreNNTPMsgDataOutputStream(rMessage), -2, 221,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::RetrieveArticle(unsigned long nNumber,
                                             INetCoreMessageOStream& rMessage,
                                             INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback || nNumber == 0)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
    return StartCommand(makeCommand(m_pContext, "ARTICLE", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgDataOutputStream(rMessage), -2, 220,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::RetrieveArticle(const String& rMessageId,
                                             INetCoreMessageOStream& rMessage,
                                             INetCoreNNTPCallback pCallback, void* pData)
{
    String aArg;
    if (!pCallback || !articleArg(rMessageId, aArg))
        return false;
    return StartCommand(makeCommand(m_pContext, "ARTICLE", &aArg, new INetCoreNNTPReplyStream,
                                    nullptr, new INetCoreNNTPMsgDataOutputStream(rMessage), -2, 220,
                                    pCallback, pData));
}

bool INetCoreNNTPConnection::PostArticle(INetCoreMessageIStream& rArticle,
                                         INetCoreNNTPCallback pCallback, void* pData)
{
    if (!pCallback)
        return false;
    return StartCommand(makeCommand(m_pContext, "POST", nullptr, new INetCoreNNTPSimpleReplyStream,
                                    new INetCoreNNTPMsgDataInputStream(rArticle), nullptr, 3, 340,
                                    pCallback, pData));
}

unsigned long INetCoreNNTPConnection::GetTransferCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->getTransferCount()) : 0;
}

bool INetCoreNNTPConnection::SetTransferCallback(INetCoreNNTPCallback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pTransferCallback = pCallback;
    m_pContext->m_pTransferData = pData;
    return true;
}

bool INetCoreNNTPConnection::SetTerminateCallback(INetCoreNNTPCallback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pTerminateCallback = pCallback;
    m_pContext->m_pTerminateData = pData;
    return true;
}

bool INetCoreNNTPConnection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (!m_pContext)
        return false;
    ORef<INetCoreNNTPConnection> xHold(this);
    return m_pContext->handleResolverEvent(nStatus, pEntry);
}

bool INetCoreNNTPConnection::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    if (!m_pContext)
        return false;
    ORef<INetCoreNNTPConnection> xHold(this);
    return m_pContext->handleSocketEvent(rxSocket, nEvent);
}

} // namespace inet
