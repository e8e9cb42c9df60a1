// The NNTP connection and command contexts on the shared line-protocol
// engine. Main thread only; owned by the connection.
#pragma once

#include <inet/nntp/nntpconnection.hxx>

#include "nntp/nntpstream.hxx"
#include "tcp/lineconnection.hxx"

namespace inet
{

class INetCoreNNTPCmdContext : public line::LineCommand
{
public:
    // Copies the text (null for the connect step); owns the streams (the
    // input and output stream may be null) and hands pOutput to the reply
    // stream.
    INetCoreNNTPCmdContext(const String* pText, INetCoreNNTPReplyStream* pReply,
                           INetCoreNNTPInputStream* pInput, INetCoreNNTPOutputStream* pOutput,
                           INetCoreNNTPCallback pCallback, void* pData);
    ~INetCoreNNTPCmdContext() override;

    INetCoreNNTPReplyStream* m_pReplyStream;
    INetCoreNNTPInputStream* m_pInputStream;
    INetCoreNNTPOutputStream* m_pOutputStream;
    INetCoreNNTPCallback m_pCallback;
    void* m_pData;
};

class INetCoreNNTPConnectionContext : public line::LineContext
{
public:
    explicit INetCoreNNTPConnectionContext(INetCoreNNTPConnection* pConnection);

    bool isPostingAllowed() const { return m_bOpen && (m_nProtocolFlags & nntp::PostingFlag); }

    INetCoreNNTPCallback m_pTransferCallback;
    void* m_pTransferData;
    INetCoreNNTPCallback m_pTerminateCallback;
    void* m_pTerminateData;

protected:
    void onReceive(line::LineCommand& rCommand, const char* pData, std::uint32_t nLen, long& rEvent,
                   bool& rbClose) override;
    int readData(line::LineCommand& rCommand, char* pData, std::uint32_t nSize) override;
    bool hasDataStream(const line::LineCommand& rCommand) const override;
    void deliver(line::LineCommand& rCommand) override;
    void reportEvent(line::LineCommand& rCommand, int nCode) override;
    void reportProgress() override;
    void reportTerminate() override;
    void forgetCommand(line::LineCommand& rCommand) override;
    void forgetCallbacks() override;
    bool countsReceived() const override { return true; }

private:
    INetCoreNNTPConnection* m_pConnection;
};

} // namespace inet
