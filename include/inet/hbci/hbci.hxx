// INetHbci: one home-banking exchange over a plain TCP connection. Connect,
// then WriteRequest with the request bytes; the answer is whatever the
// server sends until it closes, collected into a fresh in-memory lock bytes
// (at most SetMaxAnswerSize bytes, 16 MiB by default). No framing is added.
//
// Handler slots are public: set the function (null: skipped) and its data.
//   m_aConnectHdl    (data, code) 0 connected; 1 could not be opened (not
//                    resolved, or the open could not start); 2 the connect
//                    failed or the connection broke while connecting
//   m_aProgressHdl   (data, code) 2 connecting started; 1 request bytes sent
//   m_aReceiveHdl    (data, answer so far)
//   m_aDisconnectHdl (data, this) once per connection that was up; inside
//                    it GetDisconnectReason() says whether the answer is
//                    complete (the server closed after it) or not
// Handlers run on the main thread. The object may be deleted from inside a
// handler; nothing touches it afterwards. Created with NewINetHbci, deleted
// by the application; not counted.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include <cstdint>

class INET_API INetHbci
{
public:
    // The connect and progress handler slots: a function given a code, with its
    // data.
    struct CodeHdl
    {
        void* m_pData = nullptr;
        void (*m_pFn)(void* pData, long nCode) = nullptr;
    };
    // The receive handler slot: a function given the answer collected so far,
    // which stays owned by this object.
    struct ReceiveHdl
    {
        void* m_pData = nullptr;
        void (*m_pFn)(void* pData, inet::DmLockBytes* pResponse) = nullptr;
    };
    // The disconnect handler slot: a function given the transport itself.
    struct DisconnectHdl
    {
        void* m_pData = nullptr;
        void (*m_pFn)(void* pData, INetHbci* pHbci) = nullptr;
    };

    // Why the last connection ended.
    enum class DisconnectReason
    {
        None,     // still connected, or never was
        Complete, // the server closed after sending: the answer is whole
        Error,    // a connection error, a reset or a time-out: the answer is cut
        TooLarge, // the answer passed the size cap and was cut there
        Local,    // Disconnect was called
        Idle      // the server closed a connection with no exchange under way
    };

    INetHbci();
    virtual ~INetHbci();

    virtual bool Connect(const inet::String& rHost, const unsigned short nPort);
    virtual void Disconnect();
    // Sends the request's bytes; refused without a connection and while an
    // exchange is under way (one per connection).
    virtual bool WriteRequest(inet::DmLockBytes* pRequest);
    virtual void dummy1() {}
    virtual void dummy2() {}
    virtual void dummy3() {}

    DisconnectReason GetDisconnectReason() const { return m_eReason; }
    // The cap on the answer's size in bytes (0: none).
    void SetMaxAnswerSize(std::uint64_t nBytes) { m_nMaxAnswer = nBytes; }

    static int ConnectCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData);
    static int SendCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData);
    static int ReceiveCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData);
    static int TerminateCallback(INetCoreTCPConnection* pConnection, int nCode, void* pData);

    CodeHdl m_aConnectHdl;
    CodeHdl m_aProgressHdl;
    ReceiveHdl m_aReceiveHdl;
    DisconnectHdl m_aDisconnectHdl;
    inet::ORef<INetCoreTCPConnection> m_xConnection;
    inet::DmLockBytesRef m_xRequest;
    inet::DmLockBytesRef m_xResponse;
    std::uint32_t m_nSendCount;
    std::uint16_t m_nState;

    INetHbci(const INetHbci&) = delete;
    INetHbci& operator=(const INetHbci&) = delete;

private:
    class Guard;
    void dropConnection();
    // Ends the exchange: state 0, the connection gone, the disconnect
    // handler once. False when a handler deleted this object.
    bool disconnect(DisconnectReason eReason);
    bool reportCode(const CodeHdl& rHdl, long nCode);
    bool reportReceived();

    bool* m_pDeleted = nullptr;    // set by the destructor while a handler runs
    bool m_bExchange = false;      // a request or its answer is under way
    std::uint64_t m_nReported = 0; // answer bytes the receive handler has seen
    std::uint64_t m_nMaxAnswer;
    DisconnectReason m_eReason = DisconnectReason::None;
};

// A new transport, or null when memory is short.
INET_C_API INetHbci* NewINetHbci();
