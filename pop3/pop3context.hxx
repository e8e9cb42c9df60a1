// The POP3 connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/pop3/pop3connection.hxx>

#include "pop3/pop3stream.hxx"
#include "tcp/lineconnection.hxx"

namespace inet
{

class INetCorePOP3CmdContext : public line::LineCommand
{
public:
    // Copies the text (null for the connect step); owns both streams
    // (pOutput may be null) and hands pOutput to the reply stream.
    INetCorePOP3CmdContext(const String* pText, INetCorePOP3ReplyStream* pReply,
                           INetCorePOP3OutputStream* pOutput, INetCorePOP3Callback pCallback,
                           void* pData);
    ~INetCorePOP3CmdContext() override;

    INetCorePOP3ReplyStream* m_pReplyStream;
    INetCorePOP3OutputStream* m_pOutputStream;
    INetCorePOP3Callback m_pCallback;
    void* m_pData;
};

class INetCorePOP3ConnectionContext : public line::LineContext
{
public:
    explicit INetCorePOP3ConnectionContext(INetCorePOP3Connection* pConnection);

    bool isLoggedIn() const { return m_bOpen && (m_nProtocolFlags & 1u); }

    INetCorePOP3Callback m_pRetrieveCallback;
    void* m_pRetrieveData;
    INetCorePOP3Callback m_pTerminateCallback;
    void* m_pTerminateData;

protected:
    void onReceive(line::LineCommand& rCommand, const char* pData, std::uint32_t nLen, long& rEvent,
                   bool& rbClose) override;
    int readData(line::LineCommand&, char*, std::uint32_t) override { return -1; }
    bool hasDataStream(const line::LineCommand& rCommand) const override;
    void deliver(line::LineCommand& rCommand) override;
    void reportEvent(line::LineCommand& rCommand, int nCode) override;
    void reportProgress() override;
    void reportTerminate() override;
    void forgetCommand(line::LineCommand& rCommand) override;
    void forgetCallbacks() override;
    bool countsReceived() const override { return true; }

private:
    INetCorePOP3Connection* m_pConnection;
};

} // namespace inet
