// The SMTP connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/smtp/smtpconnection.hxx>

#include "smtp/smtpinput.hxx"
#include "smtp/smtpreply.hxx"
#include "tcp/lineconnection.hxx"

#include <string>
#include <vector>

namespace inet
{

class INetCoreSMTPCommandContext : public line::LineCommand
{
public:
    // Copies the text; owns both streams (pInput may be null). A reply of
    // nExpected takes the command to eNext, where 250 is expected.
    INetCoreSMTPCommandContext(const String& rText, INetCoreSMTPReplyStream* pReply,
                               INetCoreSMTPInputStream* pInput, INetCoreSMTPCallback pCallback,
                               void* pData, line::State eNext, int nExpected);
    ~INetCoreSMTPCommandContext() override;

    INetCoreSMTPReplyStream* m_pReplyStream;
    INetCoreSMTPInputStream* m_pInputStream;
    INetCoreSMTPCallback m_pCallback;
    void* m_pData;
    int m_nUnexpectedCode; // a success reply the step did not ask for

    // Where a command of several lines stands (the opening exchange, AUTH).
    enum class Step
    {
        Single,     // one line, one reply (HELO, MAIL, ...)
        Hello,      // the greeting, then EHLO (or HELO)
        StartTls,   // STARTTLS sent
        HelloAgain, // EHLO after the handshake
        AuthPlain,  // AUTH PLAIN with its initial response
        AuthLogin,  // AUTH LOGIN: the user name goes next
        AuthUser,   // the user name sent: the password goes next
        AuthPassword
    };
    Step m_eStep = Step::Single;
    bool m_bEhlo = false;    // the hello sent is EHLO
    std::string m_aAuthUser; // AUTH LOGIN: base64 lines yet to send (wiped)
    std::string m_aAuthPassword;
};

class INetCoreSMTPConnectionContext
    : public line::LineClient<INetCoreSMTPConnection, INetCoreSMTPCommandContext>
{
public:
    explicit INetCoreSMTPConnectionContext(INetCoreSMTPConnection* pConnection);

    String m_aHeloName;                     // set by the application; empty: the local host name
    String m_aHelloName;                    // the name the open greets with
    std::vector<std::string> m_aExtensions; // of the last EHLO reply
    bool m_bPlaintextAuth = false;          // AUTH allowed without TLS
    int m_nLastReplyCode = 0;               // the last reply alone (0: it could not be read)
    String m_aLastReply;                    // its text, one "\n"-terminated line per line

protected:
    line::Verdict onReceive(line::LineCommand& rCommand, const char* pData,
                            std::uint32_t nLen) override;
    int readData(line::LineCommand& rCommand, char* pData, std::uint32_t nSize) override;
    bool replyText(const INetCoreSMTPCommandContext& rCommand, String& rText) const override;
    void forgetStreams(INetCoreSMTPCommandContext& rCommand) override;
    bool afterHandshake(line::LineCommand& rCommand) override;

private:
    // A reply of the opening exchange or of AUTH that decides the next line.
    bool nextStep(INetCoreSMTPCommandContext& rCmd, int nCode, unsigned long nRest,
                  line::Verdict& rVerdict);
    String helloLine(bool bEhlo) const;
};

} // namespace inet
