#include "mailer/sendclient.hxx"

#include <inet/tcp/codes.hxx>

#include <cstdlib>

namespace inet::mail
{

namespace
{
// Separator and quote pairs of an address list: commas inside "..." or
// (...) do not separate.
const char* const QuotePairs = "\"\"()";
constexpr char Separator = ',';

bool isBlankOnly(const String& r)
{
    for (StrLen i = 0; i < r.Len(); ++i)
        if (r[i] != ' ' && r[i] != '\t')
            return false;
    return true;
}
} // namespace

SendClient_Impl::SendClient_Impl(ClientManager& rManager)
    : m_pManager(&rManager), m_aState(m_aMutex)
{
}

SendClient_Impl::~SendClient_Impl()
{
    // The connection may outlive this client in the registry: it must not
    // call back into it.
    if (m_xConnection)
        m_xConnection->Destroy();
}

void SendClient_Impl::detach()
{
    OGuard aGuard(m_aMutex);
    m_pManager = nullptr;
}

ORef<INetCoreSMTPConnection> SendClient_Impl::connection() const
{
    OGuard aGuard(m_aMutex);
    return m_xConnection;
}

ORef<ClientContext_Impl> SendClient_Impl::context() const
{
    OGuard aGuard(m_aMutex);
    return m_xContext;
}

bool SendClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    if (!m_aState.step(StateIdle, Opening))
        return false;
    ORef<INetCoreSMTPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        if (!m_xConnection)
        {
            m_xConnection = new INetCoreSMTPConnection();
            m_xConnection->SetTransferCallback(&onConnectionEvent, this);
            m_xConnection->SetTerminateCallback(&onConnectionEvent, this);
        }
        xConnection = m_xConnection;
        m_xContext = new ClientContext_Impl(pCallback, pData);
    }
    if (xConnection->Open(rHost, nPort, &onConnectionEvent, this))
        return true;
    if (!m_aState.step(Opening, StateIdle))
        return true;
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    return false;
}

bool SendClient_Impl::isOpen() const
{
    ORef<INetCoreSMTPConnection> x = connection();
    return x && x->IsOpen();
}

unsigned long SendClient_Impl::getTransferCount() const
{
    ORef<INetCoreSMTPConnection> x = connection();
    return x ? x->GetTransferCount() : 0;
}

bool SendClient_Impl::closeConnection(INetCoreMailerCallback pCallback, void* pData)
{
    if (!m_aState.step(StateIdle, Closing))
        return false;
    ORef<INetCoreSMTPConnection> xConnection = connection();
    if (!xConnection)
    {
        m_aState.set(StateIdle);
        return false;
    }
    {
        OGuard aGuard(m_aMutex);
        m_xContext = new ClientContext_Impl(pCallback, pData);
    }
    if (xConnection->Close(&onConnectionEvent, this))
        return true;
    if (!m_aState.step(Closing, StateIdle))
        return true;
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    return false;
}

void SendClient_Impl::abortConnection()
{
    OGuard aGuard(m_aMutex);
    if (m_xConnection)
        m_xConnection->Destroy();
    m_xConnection.clear();
    if (m_xContext)
        m_xContext->m_pCallback = nullptr;
    m_xContext.clear();
    m_aState.set(StateIdle);
}

bool SendClient_Impl::sendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback,
                               void* pData)
{
    if (!m_aState.step(StateIdle, StateBusy))
        return false;
    ORef<INetCoreSMTPConnection> xConnection = connection();
    ClientManager* pManager;
    {
        OGuard aGuard(m_aMutex);
        pManager = m_pManager;
    }
    if (!xConnection || !pManager || rMessage.GetTo().IsEmpty() ||
        !pManager->prepareMessage(rMessage))
    {
        m_aState.set(StateIdle);
        return false;
    }
    ORef<smtp::MessageContext_Impl> xContext = new smtp::MessageContext_Impl(pCallback, pData);
    // Bcc goes to the envelope only; the stream leaves it out of the header
    // (and the caller's message keeps it).
    String aList = rMessage.GetTo();
    if (!rMessage.GetCC().IsEmpty())
    {
        aList += Separator;
        aList += rMessage.GetCC();
    }
    if (!rMessage.GetBCC().IsEmpty())
    {
        aList += Separator;
        aList += rMessage.GetBCC();
    }
    xContext->m_aRecipients = aList;
    xContext->m_nCount = aList.GetQuotedTokenCount(QuotePairs, Separator);
    xContext->m_nNext = 0;
    // A message without a document has an empty body.
    if (DmStream* pDoc = rMessage.GetDocumentStream())
        pDoc->Seek(0);
    xContext->m_aStream.SetSourceMessage(&rMessage);
    {
        OGuard aGuard(m_aMutex);
        m_xContext = xContext.get();
    }
    if (mailFrom_Impl(rMessage.GetFrom()))
        return true;
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    m_aState.set(StateIdle);
    return false;
}

bool SendClient_Impl::mailFrom_Impl(const String& rFrom)
{
    if (!m_aState.step(StateBusy, MailFromSent))
        return false;
    ORef<INetCoreSMTPConnection> x = connection();
    if (x && x->MailFrom(rFrom, &onConnectionEvent, this))
        return true;
    m_aState.step(MailFromSent, StateBusy);
    return false;
}

bool SendClient_Impl::mailTo_Impl(const String& rTo)
{
    if (!m_aState.step(StateBusy, RcptToSent))
        return false;
    ORef<INetCoreSMTPConnection> x = connection();
    if (x && x->MailTo(rTo, &onConnectionEvent, this))
        return true;
    m_aState.step(RcptToSent, StateBusy);
    return false;
}

bool SendClient_Impl::transferData_Impl(INetCoreMessageIStream& rStream)
{
    if (!m_aState.step(StateBusy, DataSent))
        return false;
    ORef<INetCoreSMTPConnection> x = connection();
    if (x && x->TransferData(rStream, &onConnectionEvent, this))
        return true;
    m_aState.step(DataSent, StateBusy);
    return false;
}

int SendClient_Impl::onConnectionEvent(INetCoreSMTPConnection* pConnection, int nCode,
                                       String* pText, void* pData)
{
    if (auto* pClient = static_cast<SendClient_Impl*>(pData))
    {
        ORef<SendClient_Impl> xHold(pClient);
        pClient->handleConnectionEvent(pConnection, nCode, pText);
    }
    return 1;
}

void SendClient_Impl::report(const ORef<ClientContext_Impl>& rxContext, int nCode, String* pText)
{
    INetCoreMailer* pMailer = nullptr;
    {
        OGuard aGuard(m_aMutex);
        if (!m_pManager || m_xContext != rxContext)
            return;
        pMailer = *m_pManager;
    }
    if (rxContext && rxContext->m_pCallback)
        rxContext->m_pCallback(pMailer, nCode, pText, rxContext->m_pData);
}

void SendClient_Impl::finish(int nCode, String* pText)
{
    ORef<ClientContext_Impl> xContext = context();
    m_aState.set(StateIdle);
    report(xContext, nCode, pText);
}

void SendClient_Impl::closeBroken()
{
    OGuard aGuard(m_aMutex);
    if (m_xConnection)
        m_xConnection->Destroy();
    m_xConnection.clear();
}

void SendClient_Impl::endTransaction(const ORef<smtp::MessageContext_Impl>& rxContext, int nCode,
                                     String* pText)
{
    rxContext->m_nFinalCode = nCode;
    rxContext->m_bFinalText = pText != nullptr;
    rxContext->m_aFinalText = pText ? *pText : String();
    if (m_aState.step(StateBusy, ResetSent))
    {
        ORef<INetCoreSMTPConnection> x = connection();
        if (x && x->Reset(&onConnectionEvent, this))
            return;
        m_aState.step(ResetSent, StateBusy);
    }
    // The server may still hold the transaction: the connection cannot be
    // used for another one.
    closeBroken();
    finish(nCode, pText);
}

void SendClient_Impl::nextRecipient(const ORef<smtp::MessageContext_Impl>& rxContext)
{
    // Blank items (a trailing comma) are no recipients.
    while (rxContext->m_nNext < rxContext->m_nCount)
    {
        String aTo =
            rxContext->m_aRecipients.GetQuotedToken(rxContext->m_nNext++, QuotePairs, Separator);
        if (isBlankOnly(aTo))
            continue;
        if (!mailTo_Impl(aTo))
            endTransaction(rxContext, 451, nullptr);
        return;
    }
    if (!rxContext->m_bAccepted || !transferData_Impl(rxContext->m_aStream))
        endTransaction(rxContext, 451, nullptr);
}

void SendClient_Impl::handleConnectionEvent(INetCoreSMTPConnection* pConnection, int nCode,
                                            String* pText)
{
    ORef<ClientContext_Impl> xContext = context();
    ORef<smtp::MessageContext_Impl> xMessage(
        dynamic_cast<smtp::MessageContext_Impl*>(xContext.get()));
    switch (m_aState.claim())
    {
    case DataSent:
        if (nCode == LINE_PROGRESS)
        {
            m_aState.set(DataSent);
            report(xContext, nCode, pText);
            return;
        }
        // A refusal of DATA itself (no body went out) leaves the transaction
        // open on the server. Closed connections (-1, 0, 600) need no reset.
        if (xMessage && nCode >= 100 && nCode != SMTP_OUT_OF_STEP &&
            pConnection->GetTransferCount() == 0)
        {
            endTransaction(xMessage, nCode, pText);
            return;
        }
        finish(nCode, pText);
        return;
    case RcptToSent:
        // Events (the connection closed) and an out-of-step reply end the
        // transaction: the connection is gone.
        if (!xMessage || nCode < 0 || nCode == SMTP_OUT_OF_STEP)
        {
            finish(nCode, pText);
            return;
        }
        if (nCode == 250 || nCode == 251)
            xMessage->m_bAccepted = true;
        report(xContext, -std::abs(nCode), pText);
        // The callback may have aborted the client or started nothing else.
        if (context() != xContext || m_aState.get() != StateBusy)
            return;
        nextRecipient(xMessage);
        return;
    case MailFromSent:
        if (nCode != 250 || !xMessage)
        {
            finish(nCode, pText);
            return;
        }
        nextRecipient(xMessage);
        return;
    case ResetSent:
        if (nCode != 250)
            closeBroken();
        if (xMessage)
            finish(xMessage->m_nFinalCode,
                   xMessage->m_bFinalText ? &xMessage->m_aFinalText : nullptr);
        else
            finish(nCode, pText);
        return;
    case Opening:
        if (nCode == LINE_RESOLVING || nCode == LINE_CONNECTING)
        {
            m_aState.set(Opening);
            return;
        }
        finish(nCode, pText);
        return;
    case Closing:
        finish(nCode, pText);
        return;
    default:
        if (nCode == LINE_CLOSED)
        {
            ClientManager* pManager;
            {
                OGuard aGuard(m_aMutex);
                pManager = m_pManager;
            }
            if (pManager)
                pManager->terminated(this);
        }
        return;
    }
}

} // namespace inet::mail
