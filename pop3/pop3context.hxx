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
    INetCorePOP3ReplyStream* m_pTlsReply = nullptr; // the answer to STLS (owned)
};

class INetCorePOP3ConnectionContext
    : public line::LineClient<INetCorePOP3Connection, INetCorePOP3CmdContext>
{
public:
    explicit INetCorePOP3ConnectionContext(INetCorePOP3Connection* pConnection);

    bool isLoggedIn() const { return m_bOpen && (m_nProtocolFlags & 1u); }

protected:
    line::Verdict onReceive(line::LineCommand& rCommand, const char* pData,
                            std::uint32_t nLen) override;
    bool hasDataStream(const line::LineCommand& rCommand) const override;
    bool replyText(const INetCorePOP3CmdContext& rCommand, String& rText) const override;
    bool afterHandshake(line::LineCommand& rCommand) override;
};

} // namespace inet
