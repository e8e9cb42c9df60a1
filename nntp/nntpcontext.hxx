// The NNTP connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/nntp/nntpconnection.hxx>

#include "nntp/nntpstream.hxx"
#include "tcp/lineconnection.hxx"

namespace inet
{

class INetCoreNNTPCmdContext
    : public line::StatusCommand<INetCoreNNTPCallback, INetCoreNNTPReplyStream,
                                 INetCoreNNTPOutputStream>
{
public:
    // Copies the text (null for the connect step); owns the streams (the
    // input and output stream may be null).
    // A reply of the class of nExpected takes the command to eNext, where
    // a reply of class 2 is expected.
    INetCoreNNTPCmdContext(const String* pText, INetCoreNNTPReplyStream* pReply,
                           INetCoreNNTPInputStream* pInput, INetCoreNNTPOutputStream* pOutput,
                           INetCoreNNTPCallback pCallback, void* pData, line::State eNext,
                           int nExpected)
        : StatusCommand(pText, pReply, pOutput, pCallback, pData, eNext, nExpected, 220),
          m_pInputStream(pInput)
    {
    }
    ~INetCoreNNTPCmdContext() override { delete m_pInputStream; }

    INetCoreNNTPInputStream* m_pInputStream;
};

class INetCoreNNTPConnectionContext
    : public line::LineClient<INetCoreNNTPConnection, INetCoreNNTPCmdContext>
{
public:
    explicit INetCoreNNTPConnectionContext(INetCoreNNTPConnection* pConnection);

    bool isPostingAllowed() const { return m_bOpen && (m_nProtocolFlags & nntp::PostingFlag); }

protected:
    line::Verdict onReceive(line::LineCommand& rCommand, const char* pData,
                            std::uint32_t nLen) override;
    int readData(line::LineCommand& rCommand, char* pData, std::uint32_t nSize) override;
    bool hasDataStream(const line::LineCommand& rCommand) const override;
    void beginData(line::LineCommand& rCommand) override;
    bool replyText(const INetCoreNNTPCmdContext& rCommand, String& rText) const override;
    void forgetStreams(INetCoreNNTPCmdContext& rCommand) override;
};

} // namespace inet
