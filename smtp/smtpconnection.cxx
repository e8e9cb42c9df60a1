#include <inet/smtp/smtpconnection.hxx>

#include "smtp/smtpcommand.hxx"
#include "smtp/smtpcontext.hxx"

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/socket/socket.hxx>

namespace inet
{

O_IMPLEMENT_CLASSINFO(INetCoreSMTPConnection, "inet.INetCoreSMTPConnection",
                      INetClientConnection_Impl)

namespace
{
constexpr unsigned short SmtpPort = 25;
constexpr unsigned long ReplyLineSize = 512;
} // namespace

// ---------------------------------------------------------------- contexts

INetCoreSMTPCommandContext::INetCoreSMTPCommandContext(const String& rText,
                                                       INetCoreSMTPReplyStream* pReply,
                                                       INetCoreSMTPInputStream* pInput,
                                                       INetCoreSMTPCallback pCallback, void* pData)
    : line::LineCommand(rText.GetBuffer(), rText.Len()), m_pReplyStream(pReply),
      m_pInputStream(pInput), m_pCallback(pCallback), m_pData(pData)
{
}

INetCoreSMTPCommandContext::~INetCoreSMTPCommandContext()
{
    delete m_pInputStream;
    delete m_pReplyStream;
}

INetCoreSMTPConnectionContext::INetCoreSMTPConnectionContext(INetCoreSMTPConnection* pConnection)
    : line::LineContext(pConnection, "out://", SmtpPort, 4096), m_pTransferCallback(nullptr),
      m_pTransferData(nullptr), m_pTerminateCallback(nullptr), m_pTerminateData(nullptr),
      m_pConnection(pConnection)
{
}

void INetCoreSMTPConnectionContext::onReceive(line::LineCommand& rCommand, const char* pData,
                                              std::uint32_t nLen, long& rEvent, bool& rbClose)
{
    auto& rCmd = static_cast<INetCoreSMTPCommandContext&>(rCommand);
    unsigned long nUsed = 0;
    int nRet =
        rCmd.m_pReplyStream->Write(pData, nLen, static_cast<line::LineStatus*>(this), &nUsed);
    if (nRet == -4)
    {
        rCmd.m_nResult = rCmd.m_pReplyStream->GetReplyCode();
        if (nUsed < nLen)
        {
            // More than one reply in a read: SMTP without pipelining never
            // sends that; the stream is out of step, so end here.
            rCmd.m_nState = -1;
            m_bOpen = false;
            rbClose = true;
            return;
        }
        if (rCmd.m_nResult == rCmd.m_nExpected)
        {
            rCmd.m_nState = rCmd.m_nNextState;
            rCmd.m_nNextState = -2;
            rCmd.m_nExpected = 250;
            rEvent = INetSocket::EVENT_WRITE;
        }
        else
            rCmd.m_nState = -1;
    }
    else if (nRet == -1)
    {
        rCmd.m_nState = -1;
        rCmd.m_nResult = 500;
    }
}

int INetCoreSMTPConnectionContext::readData(line::LineCommand& rCommand, char* pData,
                                            std::uint32_t nSize)
{
    auto& rCmd = static_cast<INetCoreSMTPCommandContext&>(rCommand);
    if (!rCmd.m_pInputStream)
        return -1;
    return rCmd.m_pInputStream->Read(pData, nSize, static_cast<line::LineStatus*>(this));
}

void INetCoreSMTPConnectionContext::deliver(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCoreSMTPCommandContext&>(rCommand);
    if (!rCmd.m_pCallback)
        return;
    const char* pText = rCmd.m_pReplyStream ? rCmd.m_pReplyStream->GetReplyText() : "";
    std::uint32_t nText = rCmd.m_pReplyStream ? rCmd.m_pReplyStream->GetReplyTextLength() : 0;
    if (nText == 0 || rCmd.m_nResult <= 0)
    {
        rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, nullptr, rCmd.m_pData);
        return;
    }
    String aText = String::FromBytes(pText, nText);
    rCmd.m_pCallback(m_pConnection, rCmd.m_nResult, &aText, rCmd.m_pData);
}

void INetCoreSMTPConnectionContext::reportEvent(line::LineCommand& rCommand, int nCode)
{
    auto& rCmd = static_cast<INetCoreSMTPCommandContext&>(rCommand);
    if (rCmd.m_pCallback)
        rCmd.m_pCallback(m_pConnection, nCode, nullptr, rCmd.m_pData);
}

void INetCoreSMTPConnectionContext::reportProgress()
{
    if (m_pTransferCallback)
        m_pTransferCallback(m_pConnection, -6, nullptr, m_pTransferData);
}

void INetCoreSMTPConnectionContext::reportTerminate()
{
    if (m_pTerminateCallback)
        m_pTerminateCallback(m_pConnection, -1, nullptr, m_pTerminateData);
}

void INetCoreSMTPConnectionContext::forgetCommand(line::LineCommand& rCommand)
{
    auto& rCmd = static_cast<INetCoreSMTPCommandContext&>(rCommand);
    delete rCmd.m_pInputStream;
    rCmd.m_pInputStream = nullptr;
    rCmd.m_pCallback = nullptr;
    rCmd.m_pData = nullptr;
}

void INetCoreSMTPConnectionContext::forgetCallbacks()
{
    m_pTransferCallback = nullptr;
    m_pTransferData = nullptr;
    m_pTerminateCallback = nullptr;
    m_pTerminateData = nullptr;
}

// ---------------------------------------------------------------- connection

INetCoreSMTPConnection::INetCoreSMTPConnection()
    : m_pContext(new INetCoreSMTPConnectionContext(this))
{
}

INetCoreSMTPConnection::~INetCoreSMTPConnection()
{
    delete m_pContext;
}

bool INetCoreSMTPConnection::Open(const String& rHost, unsigned short nPort,
                                  INetCoreSMTPCallback pCallback, void* pData)
{
    ORef<INetCoreSMTPConnection> xHold(this);
    INetCoreSMTPConnectionContext* c = m_pContext;
    if (!c || c->m_bOpen || rHost.IsEmpty() || !pCallback || smtp::hasLineBreakOrNul(rHost))
        return false;

    String aName = c->m_aHeloName;
    if (aName.IsEmpty())
    {
        INetCoreDNSHostEntry aLocal("localhost", 0);
        if (c->getResolver() && c->getResolver()->GetHostName(&aLocal))
            aName = aLocal.m_pCanonicalName ? aLocal.m_pCanonicalName
                                            : (aLocal.m_pHostName ? aLocal.m_pHostName : "");
        if (!smtp::isValidHeloName(aName))
            aName = "localhost";
    }
    String aText("HELO ");
    aText += aName;
    aText += "\r\n";
    auto* pCommand = new INetCoreSMTPCommandContext(
        aText, new INetCoreSMTPConnectReplyStream(ReplyLineSize), nullptr, pCallback, pData);
    pCommand->m_nNextState = 1;
    pCommand->m_nExpected = 220;
    return c->open(rHost.GetBuffer(), nPort, pCommand);
}

bool INetCoreSMTPConnection::IsOpen() const
{
    return m_pContext && m_pContext->m_bOpen;
}

bool INetCoreSMTPConnection::StartCommand(INetCoreSMTPCommandContext* pCommand)
{
    ORef<INetCoreSMTPConnection> xHold(this);
    if (!m_pContext)
    {
        delete pCommand;
        return false;
    }
    return m_pContext->startCommand(pCommand);
}

bool INetCoreSMTPConnection::startPathCommand(const char* pVerb, const String& rAddress,
                                              INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || rAddress.IsEmpty() || !pCallback)
        return false;
    // Checked before anything is built, so a refused address sends nothing.
    if (!m_pContext->m_bOpen || m_pContext->m_bDestroyed || m_pContext->getCommand())
        return false;
    String aText;
    if (!smtp::buildPathCommand(pVerb, rAddress, aText))
        return false;
    auto* pCommand = new INetCoreSMTPCommandContext(
        aText, new INetCoreSMTPReplyStream(ReplyLineSize), nullptr, pCallback, pData);
    pCommand->m_nState = 1;
    pCommand->m_nNextState = -2;
    pCommand->m_nExpected = 250;
    return StartCommand(pCommand);
}

bool INetCoreSMTPConnection::MailFrom(const String& rAddress, INetCoreSMTPCallback pCallback,
                                      void* pData)
{
    return startPathCommand("MAIL FROM:", rAddress, pCallback, pData);
}

bool INetCoreSMTPConnection::MailTo(const String& rAddress, INetCoreSMTPCallback pCallback,
                                    void* pData)
{
    return startPathCommand("RCPT TO:", rAddress, pCallback, pData);
}

bool INetCoreSMTPConnection::TransferData(INetCoreMessageIStream& rMessage,
                                          INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    auto* pCommand = new INetCoreSMTPCommandContext(
        String("DATA\r\n"), new INetCoreSMTPReplyStream(ReplyLineSize),
        new INetCoreSMTPMailInputStream(rMessage), pCallback, pData);
    pCommand->m_nState = 1;
    pCommand->m_nNextState = 3;
    pCommand->m_nExpected = 354;
    return StartCommand(pCommand);
}

bool INetCoreSMTPConnection::Close(INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || !pCallback)
        return false;
    auto* pCommand = new INetCoreSMTPCommandContext(
        String("QUIT\r\n"), new INetCoreSMTPConnectReplyStream(ReplyLineSize), nullptr, pCallback,
        pData);
    pCommand->m_nState = 1;
    pCommand->m_nNextState = -2;
    pCommand->m_nExpected = 221;
    return StartCommand(pCommand);
}

void INetCoreSMTPConnection::Destroy()
{
    if (m_pContext)
        m_pContext->destroy();
}

unsigned long INetCoreSMTPConnection::GetTransferCount() const
{
    return m_pContext ? static_cast<unsigned long>(m_pContext->getTransferCount()) : 0;
}

bool INetCoreSMTPConnection::SetTransferCallback(INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pTransferCallback = pCallback;
    m_pContext->m_pTransferData = pData;
    return true;
}

bool INetCoreSMTPConnection::SetTerminateCallback(INetCoreSMTPCallback pCallback, void* pData)
{
    if (!m_pContext || m_pContext->m_bDestroyed)
        return false;
    m_pContext->m_pTerminateCallback = pCallback;
    m_pContext->m_pTerminateData = pData;
    return true;
}

bool INetCoreSMTPConnection::SetHeloName(const String& rName)
{
    if (!m_pContext || !smtp::isValidHeloName(rName))
        return false;
    m_pContext->m_aHeloName = rName;
    return true;
}

bool INetCoreSMTPConnection::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    if (!m_pContext)
        return false;
    ORef<INetCoreSMTPConnection> xHold(this);
    return m_pContext->handleResolverEvent(nStatus, pEntry);
}

bool INetCoreSMTPConnection::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    if (!m_pContext)
        return false;
    ORef<INetCoreSMTPConnection> xHold(this);
    return m_pContext->handleSocketEvent(rxSocket, nEvent);
}

} // namespace inet
