// The SMTP connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/smtp/smtpconnection.hxx>

#include "smtp/smtpinput.hxx"
#include "smtp/smtpreply.hxx"
#include "tcp/lineconnection.hxx"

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
};

class INetCoreSMTPConnectionContext
    : public line::LineClient<INetCoreSMTPConnection, INetCoreSMTPCommandContext>
{
public:
    explicit INetCoreSMTPConnectionContext(INetCoreSMTPConnection* pConnection);

    String m_aHeloName; // set by the application; empty: the local host name
    int m_nLastReplyCode = 0; // the last reply alone (0: it could not be read)
    String m_aLastReply;      // its text, one "\n"-terminated line per line

protected:
    line::Verdict onReceive(line::LineCommand& rCommand, const char* pData,
                            std::uint32_t nLen) override;
    int readData(line::LineCommand& rCommand, char* pData, std::uint32_t nSize) override;
    bool replyText(const INetCoreSMTPCommandContext& rCommand, String& rText) const override;
    void forgetStreams(INetCoreSMTPCommandContext& rCommand) override;
};

} // namespace inet
