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
    // Copies the text; owns both streams (pInput may be null).
    INetCoreSMTPCommandContext(const String& rText, INetCoreSMTPReplyStream* pReply,
                               INetCoreSMTPInputStream* pInput, INetCoreSMTPCallback pCallback,
                               void* pData);
    ~INetCoreSMTPCommandContext() override;

    INetCoreSMTPReplyStream* m_pReplyStream;
    INetCoreSMTPInputStream* m_pInputStream;
    INetCoreSMTPCallback m_pCallback;
    void* m_pData;
};

class INetCoreSMTPConnectionContext : public line::LineContext
{
public:
    explicit INetCoreSMTPConnectionContext(INetCoreSMTPConnection* pConnection);

    INetCoreSMTPCallback m_pTransferCallback;
    void* m_pTransferData;
    INetCoreSMTPCallback m_pTerminateCallback;
    void* m_pTerminateData;
    String m_aHeloName; // set by the application; empty: the local host name

protected:
    void onReceive(line::LineCommand& rCommand, const char* pData, std::uint32_t nLen, long& rEvent,
                   bool& rbClose) override;
    int readData(line::LineCommand& rCommand, char* pData, std::uint32_t nSize) override;
    bool hasDataStream(const line::LineCommand&) const override { return false; }
    void deliver(line::LineCommand& rCommand) override;
    void reportEvent(line::LineCommand& rCommand, int nCode) override;
    void reportProgress() override;
    void reportTerminate() override;
    void forgetCommand(line::LineCommand& rCommand) override;
    void forgetCallbacks() override;

private:
    INetCoreSMTPConnection* m_pConnection;
};

} // namespace inet
