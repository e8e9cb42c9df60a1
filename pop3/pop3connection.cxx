#include <inet/pop3/pop3connection.hxx>

#include "pop3/pop3context.hxx"
#include "tcp/linebase.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCorePOP3Connection, "inet.INetCorePOP3Connection",
                      INetClientConnection_Impl)

namespace
{
constexpr unsigned short Pop3Port = 110;
} // namespace

// ---------------------------------------------------------------- contexts

INetCorePOP3CmdContext::INetCorePOP3CmdContext(const String* pText, INetCorePOP3ReplyStream* pReply,
                                               INetCorePOP3OutputStream* pOutput,
                                               INetCorePOP3Callback pCallback, void* pData)
    : line::LineCommand(pText ? pText->GetBuffer() : nullptr, pText ? pText->Len() : 0),
      m_pReplyStream(pReply), m_pOutputStream(pOutput), m_pCallback(pCallback), m_pData(pData)
{
    m_pReplyStream->SetOutputStream(pOutput);
}

INetCorePOP3CmdContext::~INetCorePOP3CmdContext()
{
    delete m_pOutputStream;
    delete m_pReplyStream;
}

INetCorePOP3ConnectionContext::INetCorePOP3ConnectionContext(INetCorePOP3Connection* pConnection)
    : line::LineContext(pConnection, "pop3://", Pop3Port, 4096), m_pRetrieveCallback(nullptr),
      m_pRetrieveData(nullptr), m_pTerminateCallback(nullptr), m_pTerminateData(nullptr),
      m_pConnection(pConnection)
{
}

void INetCorePOP3ConnectionContext::onReceive(line::LineCommand& rCommand, const char* pData,
                                              std::uint32_t nLen, long&, bool& rbClose)
{
    auto& rCmd = static_cast<INetCorePOP3CmdContext&>(rCommand);
    int r = rCmd.m_pReplyStream->Write(pData, nLen, static_cast<line::LineStatus*>(this));
    if (r == -2)
        return;
    rCmd.m_nState = -1;
    rCmd.m_nResult = 0;
    if (r != -4)
    {
        // Unparsable or over-long status line, or data after a single-line
        // reply: the stream is out of step.
        rbClose = true;
        return;
    }
    int nStatus = rCmd.m_pReplyStream->GetStatus();
    if (rCmd.m_pReplyStream->Malformed() ||
        (rCmd.m_pOutputStream && rCmd.m_pOutputStream->Failed()))
        nStatus = 0;
    rCmd.m_nResult = nStatus;
    if (nStatus == 1)
        rCmd.m_nState = -2;
    // POP3 has no pipelining: bytes after a complete reply cannot belong to
    // the next one, so the stream is out of step.
    if (rCmd.m_pReplyStream->GetRest() > 0)
    {
        rCmd.m_nState = -1;
        rCmd.m_nResult = 0;
        rbClose = true;
    }
}

bool INetCorePOP3ConnectionContext::hasDataStream(const line::LineCommand& rCommand) const
{
    return static_cast<const INetCorePOP3CmdContext&>(rCommand).m_pOutputStream != nullptr;
}

void INetCorePOP3ConnectionContext::deliver(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCorePOP3CmdContext&>(rCommand);
    if (!rCmd.m_pCallback)
        return;
    const String& rText = rCmd.m_pReplyStream->GetStatusText();
    if (rCmd.m_nResult < 0 || rText.IsEmpty() || !rCmd.m_pReplyStream->StatusSeen())
    {
        rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, nullptr, rCmd.m_pData);
        return;
    }
    String aText(rText);
    rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, &aText, rCmd.m_pData);
}

void INetCorePOP3ConnectionContext::reportEvent(line::LineCommand& rCommand, int nCode)
{
    auto& rCmd = static_cast<INetCorePOP3CmdContext&>(rCommand);
    if (rCmd.m_pCallback)
        rCmd.m_pCallback(m_pConnection, nCode, nullptr, rCmd.m_pData);
}

void INetCorePOP3ConnectionContext::reportProgress()
{
    if (m_pRetrieveCallback)
        m_pRetrieveCallback(m_pConnection, -6, nullptr, m_pRetrieveData);
}

void INetCorePOP3ConnectionContext::reportTerminate()
{
    m_nProtocolFlags = 0;
    if (m_pTerminateCallback)
        m_pTerminateCallback(m_pConnection, -1, nullptr, m_pTerminateData);
}

void INetCorePOP3ConnectionContext::forgetCommand(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCorePOP3CmdContext&>(rCommand);
    rCmd.m_pCallback = nullptr;
    rCmd.m_pData = nullptr;
}

void INetCorePOP3ConnectionContext::forgetCallbacks()
{
    m_pRetrieveCallback = nullptr;
    m_pRetrieveData = nullptr;
    m_pTerminateCallback = nullptr;
    m_pTerminateData = nullptr;
}

// ---------------------------------------------------------------- connection

INetCorePOP3Connection::INetCorePOP3Connection()
    : m_pContext(new INetCorePOP3ConnectionContext(this))
{
}

INetCorePOP3Connection::~INetCorePOP3Connection()
{
    delete m_pContext;
}

bool INetCorePOP3Connection::Open(const String& rHost, unsigned short nPort,
                                  INetCorePOP3Callback pCallback, void* pData)
{
    ORef<INetCorePOP3Connection> xHold(this);
    INetCorePOP3ConnectionContext* c = m_pContext;
    if (!c || c->m_bOpen || c->m_bDestroyed || rHost.IsEmpty() || !pCallback)
        return false;
    c->m_nProtocolFlags = 0;
    auto* pCommand = new INetCorePOP3CmdContext(nullptr, new INetCorePOP3ConnectReplyStream,
                                                nullptr, pCallback, pData);
    return c->open(rHost.GetBuffer(), nPort, pCommand);
}

bool INetCorePOP3Connection::IsOpen() const
{
    return m_pContext && m_pContext->m_bOpen;
}

bool INetCorePOP3Connection::IsLoggedIn() const
{
    return m_pContext && m_pContext->isLoggedIn();
}

bool INetCorePOP3Connection::StartCommand(INetCorePOP3CmdContext* pCommand)
{
    ORef<INetCorePOP3Connection> xHold(this);
    if (!m_pContext)
    {
        delete pCommand;
        return false;
    }
    return m_pContext->startCommand(pCommand);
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
    if (!c || (bNeedCallback && !pCallback) || !c->m_bOpen || c->m_bDestroyed || c->getCommand() ||
        !pop3::buildCommand(pVerb, pArg, aLine))
    {
        delete pOutput;
        delete pReply;
        return nullptr;
    }
    auto* pCommand = new INetCorePOP3CmdContext(&aLine, pReply, pOutput, pCallback, pData);
    line::wipeString(aLine);
    return pCommand;
}
} // namespace

bool INetCorePOP3Connection::LoginUser(const String& rUser, INetCorePOP3Callback pCallback,
                                       void* pData)
{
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

bool INetCorePOP3Connection::GetMailListEntry(INetCorePOP3MailListEntry& rEntry,
                                              INetCorePOP3Callback pCallback, void* pData)
{
    if (rEntry.m_nNumber == 0)
        return false;
    String aNumber = String::CreateFromNumber(static_cast<unsigned long>(rEntry.m_nNumber));
    return StartCommand(makeCommand(m_pContext, "LIST", &aNumber,
                                    new INetCorePOP3EntryReplyStream(rEntry), nullptr, pCallback,
                                    pData));
}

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

bool INetCorePOP3Connection::GetMailHeader(unsigned long nNumber, INetCoreMessageOStream& rMessage,
                                           INetCorePOP3Callback pCallback, void* pData)
{
    if (nNumber == 0 || nNumber > 0xFFFFFFFFul)
        return false;
    String aArg = String::CreateFromNumber(nNumber);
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
    return StartCommand(makeCommand(m_pContext, "QUIT", nullptr,
                                    new INetCorePOP3ConnectReplyStream(true), nullptr, pCallback,
                                    pData, false));
}

void INetCorePOP3Connection::Destroy()
{
    if (!m_pContext)
        return;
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
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pRetrieveCallback = pCallback;
    m_pContext->m_pRetrieveData = pData;
    return true;
}

bool INetCorePOP3Connection::SetTerminateCallback(INetCorePOP3Callback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pTerminateCallback = pCallback;
    m_pContext->m_pTerminateData = pData;
    return true;
}

bool INetCorePOP3Connection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (!m_pContext)
        return false;
    ORef<INetCorePOP3Connection> xHold(this);
    return m_pContext->handleResolverEvent(nStatus, pEntry);
}

bool INetCorePOP3Connection::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    if (!m_pContext)
        return false;
    ORef<INetCorePOP3Connection> xHold(this);
    return m_pContext->handleSocketEvent(rxSocket, nEvent);
}

} // namespace inet
