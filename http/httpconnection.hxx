// INetHTTPConnection_Impl: runs one request context over a tcp::Channel.
// Main thread only.
#pragma once

#include <inet/http/httprequest.hxx>

#include "tcp/channel.hxx"

#include <cstdint>

namespace inet
{

class INetHTTPConnection_Impl final : public INetHTTPConnection, private tcp::Channel::Owner
{
    O_DECLARE_CLASSINFO();

public:
    static constexpr std::uint32_t BufferSize = 16384;

    INetHTTPConnection_Impl();

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry) override;
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent) override;
    bool startRequest(INetHTTPRequestContext* pContext) override;
    bool abortRequest(INetHTTPRequestContext* pContext) override;

protected:
    ~INetHTTPConnection_Impl() override;

private:
    void onOpenStep(tcp::OpenStep eStep) override;
    void onReady(long nEvent) override;
    void onClosed() override;
    void onException() override;
    void onTimedOut() override;

    // Runs the state machine until it waits for the socket or the request
    // ends.
    void run();
    // Sending: false when the request left the sending state or must wait.
    bool send();
    bool receive();
    // A progress callback; false when the request is no longer current
    // afterwards (the callback aborted or dropped it).
    bool report(std::int32_t nCode);
    // The final callback: clears the current request, finishes the context,
    // closes the socket.
    void finish();
    // Ends the current request without a callback.
    void detach(INetHTTPRequestContext::State eState);
    void fail(std::int32_t nStatus);

    tcp::Channel m_aChannel;
    ORef<INetHTTPConnection_Impl> m_xSelf; // held until the open has its outcome
    std::uint32_t m_nBufferSize;
    char* m_pBuffer;
    char* m_pFillEnd;
    char* m_pSendPos;
    std::uint64_t m_nSent; // bytes of the request sent
    INetHTTPRequestContext* m_pCurrent;
};

} // namespace inet
