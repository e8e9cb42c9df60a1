// The state behind an INetCoreTCPConnection: connection, receive and send
// contexts. Main thread only; owned by the connection.
#pragma once

#include <inet/platform/lockbytes.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include "tcp/channel.hxx"

#include <cstdint>

class INetCoreTCPRecvContext;
class INetCoreTCPSendContext;

class INetCoreTCPConnectionContext final : private inet::tcp::Channel::Owner
{
public:
    INetCoreTCPConnectionContext(INetCoreTCPConnection* pConnection, unsigned long nBufferSize);
    ~INetCoreTCPConnectionContext();

    // Reads into the pending receive, sends from the pending send, or drains.
    void work(long nEvent);
    // A transfer can start: open, not aborted, the socket there and not
    // closing.
    bool canTransfer() const
    {
        return m_aChannel.hasSocket() && m_bOpen && !m_bAborted && !m_aChannel.isClosing();
    }

    bool m_bOpen;
    bool m_bAborted;
    inet::tcp::Channel m_aChannel; // resolver, host entry and socket
    inet::String m_aScheme;
    INetCoreTCPRecvContext* m_pRecv;
    INetCoreTCPSendContext* m_pSend;
    std::uint64_t m_nRecvCount;
    // Counts the receives started, so that a receive loop notices that its
    // receive was replaced (a new one may sit at the same address).
    std::uint64_t m_nRecvSerial = 0;
    std::uint64_t m_nSendCount;
    std::uint32_t m_nBufferSize;
    char* m_pRecvBuffer;
    char* m_pSendBuffer;
    INetCoreTCPCallback m_pOpenCallback;
    void* m_pOpenData;
    INetCoreTCPCallback m_pTermCallback;
    void* m_pTermData;
    inet::TlsMode m_eTlsMode = inet::TlsMode::None;
    bool m_bTlsVerify = true;

private:
    void onOpenStep(inet::tcp::OpenStep eStep) override;
    void onReady(long nEvent) override { work(nEvent); }
    void onClosed() override;
    void onSecured(bool bOk) override;
    // Ends the open with nCode (the open callback is cleared first).
    void endOpen(int nCode);
    void receive();
    void send();
    void closeSocket();

    INetCoreTCPConnection* m_pConnection;
};

class INetCoreTCPRecvContext
{
public:
    INetCoreTCPRecvContext(INetCoreTCPConnectionContext& rCtx, inet::DmLockBytes& rTarget,
                           INetCoreTCPCallback pCallback, void* pData)
        : m_xTarget(&rTarget), m_nBufferSize(rCtx.m_nBufferSize), m_pBuffer(rCtx.m_pRecvBuffer),
          m_pCallback(pCallback), m_pData(pData)
    {
    }

    inet::DmLockBytesRef m_xTarget;
    std::uint32_t m_nBufferSize;
    char* m_pBuffer;
    INetCoreTCPCallback m_pCallback;
    void* m_pData;
};

class INetCoreTCPSendContext
{
public:
    INetCoreTCPSendContext(INetCoreTCPConnectionContext& rCtx, inet::DmLockBytes& rSource,
                           INetCoreTCPCallback pCallback, void* pData)
        : m_xSource(&rSource), m_pReader(new inet::DmStream(&rSource)),
          m_nBufferSize(rCtx.m_nBufferSize), m_pBufferStart(rCtx.m_pSendBuffer),
          m_pFillEnd(m_pBufferStart), m_pSendPos(m_pBufferStart), m_pCallback(pCallback),
          m_pData(pData)
    {
    }
    ~INetCoreTCPSendContext() { delete m_pReader; }

    inet::DmLockBytesRef m_xSource;
    inet::DmStream* m_pReader;
    std::uint32_t m_nBufferSize;
    char* m_pBufferStart;
    char* m_pFillEnd;
    char* m_pSendPos;
    INetCoreTCPCallback m_pCallback;
    void* m_pData;
};
