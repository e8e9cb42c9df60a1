/*
 * Sends a mail as a chain of SMTP commands in which each reply triggers the next one. sendMail
 * gathers recipients and message stream in one context and issues MAIL FROM; from then on
 * handleConnectionEvent advances the chain by state, with nextRecipient walking the recipient list
 * and then starting DATA. The context carries the position in the list, whether a recipient was
 * accepted, and the final result while RSET runs. A step that cannot be issued has no reply to
 * wait for, so it must end the transaction itself.
 */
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

// An empty string counts as blank too, so the empty item between two commas is skipped as well.
bool isBlankOnly(const String& r)
{
    for (StrLen i = 0; i < r.Len(); ++i)
        if (r[i] != ' ' && r[i] != '\t')
            return false;
    return true;
}
} // namespace

SendClient_Impl::SendClient_Impl(ClientManager& rManager) : ClientBase_Impl(rManager) {}

bool SendClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                     INetCoreMailerCallback pCallback, void* pData)
{
    return open(rHost, nPort, new ClientContext_Impl(pCallback, pData),
                &INetCoreSMTPConnection::SetTransferCallback);
}

unsigned long SendClient_Impl::getTransferCount() const
{
    ORef<INetCoreSMTPConnection> x = connection();
    return x ? x->GetTransferCount() : 0;
}

bool SendClient_Impl::closeConnection(INetCoreMailerCallback pCallback, void* pData)
{
    return close(Closing, pCallback, pData);
}

bool SendClient_Impl::sendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback,
                               void* pData)
{
    // Claims the client before anything else is touched; a second sendMail during a running
    // request gets false. Each failure below must set the state back to idle, or the client would
    // stay busy.
    if (!m_aState.step(StateIdle, StateBusy))
        return false;
    ORef<INetCoreSMTPConnection> xConnection = connection();
    ClientManager* pManager = manager();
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
    // The lists are joined with commas and cut again later: To "A" and CC "B,C" give "A,B,C" with
    // a count of 3.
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
    // The stream reads from the caller's message while DATA runs, so the message must stay alive
    // and unchanged until the final callback.
    xContext->m_aStream.SetSourceMessage(&rMessage);
    {
        // The context is stored before MAIL FROM goes out because the reply handler looks it up.
        // The block ends the lock before the command is issued.
        OGuard aGuard(m_aMutex);
        m_xContext = xContext.get();
    }
    if (mailFrom_Impl(rMessage.GetFrom()))
        return true;
    // MAIL FROM was not issued, so the stored context is withdrawn; the caller learns of the
    // failure from the return value.
    OGuard aGuard(m_aMutex);
    m_xContext.clear();
    m_aState.set(StateIdle);
    return false;
}

bool SendClient_Impl::mailFrom_Impl(const String& rFrom)
{
    return step(MailFromSent, [&](INetCoreSMTPConnection& c)
                { return c.MailFrom(rFrom, &onConnectionEvent, this); });
}

bool SendClient_Impl::mailTo_Impl(const String& rTo)
{
    return step(RcptToSent,
                [&](INetCoreSMTPConnection& c) { return c.MailTo(rTo, &onConnectionEvent, this); });
}

bool SendClient_Impl::transferData_Impl(INetCoreMessageIStream& rStream)
{
    return step(DataSent, [&](INetCoreSMTPConnection& c)
                { return c.TransferData(rStream, &onConnectionEvent, this); });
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
    // The result is copied because the reply to RSET arrives in a later event. m_bFinalText
    // records whether there was a text at all, so that a null pText is reported as null and not as
    // an empty string.
    rxContext->m_nFinalCode = nCode;
    rxContext->m_bFinalText = pText != nullptr;
    rxContext->m_aFinalText = pText ? *pText : String();
    if (step(ResetSent,
             [&](INetCoreSMTPConnection& c) { return c.Reset(&onConnectionEvent, this); }))
        return;
    // The server may still hold the transaction: the connection cannot be
    // used for another one.
    closeBroken();
    finish(nCode, pText);
}

// m_nNext moves on before the command is sent, so each call takes up where the last one stopped.
// With "A, ,B" the count is 3: the first call sends A, the second skips the blank item and sends
// B, the third goes on to DATA.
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
    // DATA needs at least one accepted recipient. If all were refused, or DATA cannot be issued,
    // the transaction ends with 451.
    if (!rxContext->m_bAccepted || !transferData_Impl(rxContext->m_aStream))
        endTransaction(rxContext, 451, nullptr);
}

void SendClient_Impl::handleConnectionEvent(int nState, INetCoreSMTPConnection* pConnection,
                                            int nCode, String* pText)
{
    // This reference keeps the context alive while callbacks run, even if one of them makes the
    // client drop it.
    ORef<ClientContext_Impl> xContext = context();
    ORef<smtp::MessageContext_Impl> xMessage(
        dynamic_cast<smtp::MessageContext_Impl*>(xContext.get()));
    switch (nState)
    {
    case DataSent:
        if (progress(DataSent, nCode, pText))
            return;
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
        // A refused recipient does not stop the mail; one acceptance is enough for DATA to follow.
        if (nCode == 250 || nCode == 251)
            xMessage->m_bAccepted = true;
        // The sign separates recipient replies from the final code: 250 is reported as -250 and
        // 550 as -550.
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
        // A refused reset leaves the server's transaction state unknown, so the connection is
        // given up before the result is reported.
        if (nCode != 250)
            closeBroken();
        // The caller gets the result stored by endTransaction, not the reply to RSET, which it
        // never asked for.
        if (xMessage)
            finish(xMessage->m_nFinalCode,
                   xMessage->m_bFinalText ? &xMessage->m_aFinalText : nullptr);
        else
            finish(nCode, pText);
        return;
    case Closing:
        finish(nCode, pText);
        return;
    }
}

} // namespace inet::mail
