// The POP3 connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/pop3/pop3connection.hxx>

#include "pop3/pop3stream.hxx"
#include "tcp/lineconnection.hxx"

namespace inet
{

// Owns both streams (pOutput may be null).
class INetCorePOP3CmdContext
    : public line::StatusCommand<INetCorePOP3Callback, INetCorePOP3ReplyStream,
                                 INetCorePOP3OutputStream>
{
public:
    using StatusCommand::StatusCommand;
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
};

} // namespace inet
