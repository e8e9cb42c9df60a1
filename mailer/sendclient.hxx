// inet::mail::SendClient_Impl: the Send group of the mail facade over one
// SMTP connection. sendMail runs MAIL FROM, one RCPT TO per recipient
// (To, CC, BCC), DATA with the generated message, and reports every
// recipient's reply negated before the final code. A transaction that ends
// before its end of data is reset (RSET) first; a refused RSET closes the
// connection. Main thread only; counted.
#pragma once

#include "mailer/clientbase.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/smtp/smtpconnection.hxx>

namespace inet::smtp
{

// sendMail: the message stream, the recipients and the result kept while
// RSET runs.
class MessageContext_Impl : public mail::ClientContext_Impl
{
public:
    MessageContext_Impl(INetCoreMailerCallback pCallback, void* pData)
        : ClientContext_Impl(pCallback, pData), m_aStream(2048)
    {
        m_aStream.SetGenerateBcc(false);
    }
    INetCoreMIMEMessageStream m_aStream;
    String m_aRecipients;
    StrLen m_nCount = 0;
    StrLen m_nNext = 0;
    bool m_bAccepted = false;
    // The code reported once the reset is answered, and its text.
    int m_nFinalCode = 0;
    bool m_bFinalText = false;
    String m_aFinalText;
};

} // namespace inet::smtp

namespace inet::mail
{

class SendClient_Impl : public ClientBase_Impl<SendClient_Impl, INetCoreSMTPConnection>
{
public:
    using ClientManager = SendingManagerBase<SendClient_Impl>;

    // States besides idle, busy and opening.
    enum : int
    {
        Closing = 3,
        MailFromSent = 4,
        RcptToSent = 5,
        DataSent = 6,
        ResetSent = 7
    };

    explicit SendClient_Impl(ClientManager& rManager);

    bool openConnection(const String& rHost, unsigned short nPort, INetCoreMailerCallback pCallback,
                        void* pData);
    unsigned long getTransferCount() const;
    bool closeConnection(INetCoreMailerCallback pCallback, void* pData);
    bool sendMail(INetCoreMIMEMessage& rMessage, INetCoreMailerCallback pCallback, void* pData);

protected:
    bool mailFrom_Impl(const String& rFrom);
    bool mailTo_Impl(const String& rTo);
    bool transferData_Impl(INetCoreMessageIStream& rStream);
    void handleConnectionEvent(int nState, INetCoreSMTPConnection* pConnection, int nCode,
                               String* pText) override;

private:
    // RCPT TO for the next recipient, or DATA after the last; the
    // transaction is reset when neither can go on.
    void nextRecipient(const ORef<smtp::MessageContext_Impl>& rxContext);
    // Resets the transaction, then reports nCode.
    void endTransaction(const ORef<smtp::MessageContext_Impl>& rxContext, int nCode, String* pText);
    void closeBroken();
};

} // namespace inet::mail
