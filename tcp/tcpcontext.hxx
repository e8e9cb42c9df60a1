// The state behind an INetCoreTCPConnection: connection, receive and send
// contexts. Main thread only; owned by the connection.
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/string.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include <cstdint>

class INetCoreTCPRecvContext;
class INetCoreTCPSendContext;

class INetCoreTCPConnectionContext
{
public:
    explicit INetCoreTCPConnectionContext(unsigned long nBufferSize);
    ~INetCoreTCPConnectionContext();

    // Opening phases; an Open is refused unless idle.
    enum Phase
    {
        PHASE_IDLE,
        PHASE_RESOLVING,
        PHASE_CONNECTING
    };

    bool m_bOpen;
    bool m_bAborted;
    INetCoreDNSResolver* m_pResolver;
    INetCoreDNSHostEntry m_aHostEntry;
    inet::ORef<inet::INetActiveTCPSocket> m_xSocket;
    inet::String m_aScheme;
    INetCoreTCPRecvContext* m_pRecv;
    INetCoreTCPSendContext* m_pSend;
    std::uint64_t m_nRecvCount;
    std::uint64_t m_nSendCount;
    std::uint32_t m_nBufferSize;
    char* m_pRecvBuffer;
    char* m_pSendBuffer;
    INetCoreTCPCallback m_pOpenCallback;
    void* m_pOpenData;
    INetCoreTCPCallback m_pTermCallback;
    void* m_pTermData;
    Phase m_ePhase;
    bool m_bClosing;      // close() was called; waiting for EVENT_CLOSE
    inet::String m_aHost; // the name given to Open (decides the proxy)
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
