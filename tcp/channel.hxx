// inet::tcp::Channel: the transport under every client connection. It
// resolves the host, makes the SOCKS decision, creates, registers and
// connects the socket, filters stale events, closes, and reads and writes
// within per-event budgets. A connection owns one Channel, forwards its
// resolver and socket events to it, and hears back through Channel::Owner.
//
// The rules every connection follows, kept here once:
//  1. The socket handler is the registry's trampoline
//     (INetClientConnection_Impl::onSocketEvent) with the connection as its
//     data, and the resolver answers through onResolverEvent: events then
//     reach the connection on the main thread, and never a dead one.
//  2. Events of a socket the connection no longer uses are stale and dropped.
//  3. After close() only EVENT_CLOSE counts; it arrives later, and until then
//     every other event is ignored.
//  4. A socket is deregistered before it is dropped.
//  5. Per event at most MaxReadsPerEvent reads and MaxReadBytesPerEvent bytes
//     are read and MaxSendBytesPerEvent bytes sent, so a fast peer cannot
//     starve the application; after the send budget EVENT_WRITE is re-armed
//     (a positive read re-arms reading by itself).
//  6. While nothing wants the data, what arrives is read and discarded
//     (drain); the end of the stream closes.
//  7. 0.0.0.0 is no address to connect to: such an answer does not resolve.
//  8. The SOCKS decision is made on the host given to open, never on a name
//     from DNS. A gateway given as a dotted quad is used as it is; a name is
//     resolved through the resolver as a step of the open (reported as
//     resolving again), and the open fails only when it does not resolve.
//  9. Entry points of a connection hold a count on it for the call: a
//     callback may drop the caller's last reference.
// 10. Buffers that may have held credentials are wiped before they are
//     freed (tcp/linebase.hxx: wipe, wipeAndFree, wipeString).
//
// TLS lives at the seam: every byte read goes through read() and every byte
// written through write(); nothing else touches the socket's data. With
// setTls() an open does the handshake right after the connect (implicit
// TLS) and reports Connected only once it is done; startTls() secures an
// open connection (STARTTLS), dropping the plaintext that arrived before
// the handshake, and reports through onSecured(). Readiness is mapped
// through the session: a read that needs a write (or the reverse) hears of
// the readiness it waits for, and bytes held inside the session are never
// left waiting for a socket event that will not come. close() and drop()
// send close_notify; an end of stream without it reads as Failed
// (TlsTruncated), never as the end of a reply. A TLS failure in the open
// is ConnectFailed with its reason (TlsHandshake, TlsVerify) and tlsError().
//
// Time-outs live here too, for every connection: a connect time-out from
// open() until the owner calls openDone() (resolving, connecting, the SOCKS
// exchange and the greeting), and an idle time-out while the owner awaits
// a reply (awaitReply) or the socket is full, started afresh by every byte
// of progress. Both come from INetConfig at open() unless setTimeouts()
// overrode them; 0 turns one off. One platform timer per channel fires at
// the nearest deadline (bytes the kernel still drains towards a slow peer
// count as progress); its expiry is posted through the registry like a
// socket event (so it reaches only this live connection, on the main
// thread) and checked there against the deadlines, which progress moves
// without touching the timer. An expiry while opening fails the open
// (ConnectFailed); afterwards the owner hears onTimedOut() and the socket
// closes as after a socket error. reason() tells the ends apart.
//
// Threads: main thread only, except requestWrite(), which any thread may call
// (it posts EVENT_WRITE; the work then runs on the main thread).
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/otimer.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/codes.hxx>

#include "tcp/tls.hxx"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace inet::tcp
{

constexpr unsigned MaxReadsPerEvent = 16;
constexpr std::size_t MaxReadBytesPerEvent = 64 * 1024;
constexpr std::size_t MaxSendBytesPerEvent = 1024 * 1024;
// A data connection that carries bulk bytes and no replies (FTP's) may read
// per event as much as any connection may send: at 64 KiB an event the
// event hop, not the network, sets the pace.
constexpr std::size_t MaxBulkReadBytesPerEvent = MaxSendBytesPerEvent;

// The channel's own clock check, posted like a socket event (beside the
// socket event bits, never one of them).
constexpr long EVENT_CLOCK = 0x1000;

// The steps of an open, as the channel reports them to its owner.
enum class OpenStep
{
    Resolving,        // the host name look-up is under way
    Resolved,         // the host resolved; the socket comes next
    GatewayResolving, // the SOCKS gateway's name is being looked up
    Connecting,       // connect started
    NotResolved,      // the host (or the gateway) did not resolve; the open ended
    ConnectFailed,    // the socket could not be made or the connect failed; ended
    Connected         // the connection is up
};

// The outcome of one read or write.
enum class Io
{
    Ok,         // bytes moved
    WouldBlock, // nothing now; the socket is armed for the next chance
    Budget,     // this event's share is used up; the socket stays armed
    Closed,     // read: the peer ended the stream
    Failed      // a socket error (or no socket)
};

class Channel
{
public:
    class Owner
    {
    public:
        // A step of the open started by Channel::open. After Resolved the
        // owner may abort(); the open then goes no further.
        virtual void onOpenStep(OpenStep eStep) = 0;
        // Readiness (EVENT_READ / EVENT_WRITE bits) of the connected socket,
        // with no close pending. The budgets of this event start afresh.
        virtual void onReady(long nEvent) = 0;
        // EVENT_CLOSE arrived; the socket is already dropped.
        virtual void onClosed() = 0;
        // The idle or connect time-out ran out on an open connection: end
        // what runs as after a socket error. The channel closes the socket
        // afterwards (onClosed follows).
        virtual void onTimedOut() {}
        // The handshake startTls() began is done (bOk) or failed (the
        // reason and tlsError() say why; the owner closes).
        virtual void onSecured(bool) {}
        // EVENT_EXCEPT on the connected socket, before onReady of the same
        // event (which is skipped when the owner dropped or closed the
        // socket here). Owners that do not care leave it as it is.
        virtual void onException() {}

    protected:
        ~Owner() = default;
    };

    // pConnection: the registered connection whose trampolines carry the
    // events (not counted); rOwner hears the outcome.
    Channel(INetClientConnection_Impl* pConnection, Owner& rOwner);
    ~Channel();

    // Starts resolving scheme://host:port/ (the scheme serves the proxy
    // decision only). False when the resolver refuses at once; also when an
    // open is already under way. bGateway false connects without asking
    // about a SOCKS gateway (the host is a proxy the policy already chose).
    bool open(const char* pScheme, const char* pHost, unsigned short nPort, bool bGateway = true);
    bool isOpening() const { return m_ePhase != Phase::Idle; }
    bool hasSocket() const { return m_xSocket.is(); }
    bool isClosing() const { return m_bClosing; }

    // Closes the socket; EVENT_CLOSE follows (onClosed).
    void close();
    // Drops the socket (deregistered and closed) at once, without a report;
    // an open under way ends silently.
    void drop();
    // drop(), and from now on every resolver answer counts as not resolved.
    void abort();

    // Reads into p; rGot is set on Ok.
    Io read(void* p, std::size_t n, std::size_t& rGot);
    // Writes from p; rPut is set on Ok.
    Io write(const void* p, std::size_t n, std::size_t& rPut);
    // Reads and discards within the read budget; end of stream or an error
    // closes. Uses pScratch (n bytes) as the buffer.
    void drain(void* pScratch, std::size_t n);
    // Starts this event's budgets afresh (for work started outside an event).
    void resetBudget();
    // Arms reading, or posts a write event (any thread).
    void armRead();
    bool requestWrite();

    // Time-outs in milliseconds for the next open (0: off), in place of
    // INetConfig's.
    void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs);
    // The opening exchange is complete (or over): the connect clock stops.
    void openDone();
    // The owner awaits bytes (a command or request outstanding): the idle
    // clock runs.
    void awaitReply(bool bAwaiting);
    // Why the connection (or its open) ended; None while it runs.
    CloseReason reason() const { return m_eReason; }

    // TLS for the next open: bImplicit does the handshake after the
    // connect; bVerify checks the certificate and the name.
    void setTls(bool bImplicit, bool bVerify);
    // Starts the handshake on the open connection (STARTTLS): the plaintext
    // received so far is dropped; onSecured() follows. False when it cannot
    // start (no socket, a session already, the stream ended).
    bool startTls(bool bVerify);
    bool isSecure() const { return m_pTls && m_ePhaseTls == TlsPhase::Up; }
    // The cause of the last TLS failure (certificate, handshake); empty
    // when there was none.
    const std::string& tlsError() const { return m_aTlsError; }

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry);
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent);

    // A SOCKS gateway (dotted address or name, port) used for the next
    // open in place of the proxy policy's choice; an empty host or port 0
    // returns the choice to the policy.
    void setSocksGateway(const char* pHost, unsigned short nPort);
    // The connected socket's own and its peer's address (through a gateway:
    // the address the gateway reports, and the target). False without a
    // socket.
    bool addresses(OInetSocketAddr& rLocal, OInetSocketAddr& rPeer);
    // The gateway the socket goes through; false when it goes direct.
    bool gatewayAddress(OInetSocketAddr& rGateway) const;

    INetCoreDNSResolver* resolver() const { return m_pResolver; }
    const INetCoreDNSHostEntry& hostEntry() const { return m_aHostEntry; }

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

private:
    enum class Phase
    {
        Idle,
        Resolving,
        ResolvingGateway,
        Connecting
    };

    // The platform timer behind both time-outs.
    class Clock : public OTimer
    {
    public:
        explicit Clock(Channel& rChannel) : m_rChannel(rChannel) {}
        ~Clock() override { stop(); }

    protected:
        void onShot() override;

    private:
        Channel& m_rChannel;
    };

    enum class TlsPhase
    {
        None,
        Handshaking, // the open's handshake (implicit) or STARTTLS's
        Up
    };

    void setSocket(const ORef<INetActiveTCPSocket>& rxSocket);
    bool beginTls(bool bVerify);
    void handshakeStep();
    void endTls();
    Io tlsRead(void* p, std::size_t n, std::size_t& rGot);
    Io tlsWrite(const void* p, std::size_t n, std::size_t& rPut);
    void sendBlocked();
    void armClock();
    void checkClock();
    void progress();
    bool sendQueueDrains();
    void startSocket();
    bool prepareGateway(bool& rbWaiting);
    void connectSocket();
    void failOpen(OpenStep eStep);

    INetClientConnection_Impl* m_pConnection;
    Owner& m_rOwner;
    INetCoreDNSResolver* m_pResolver;
    INetCoreDNSHostEntry m_aHostEntry;
    INetCoreDNSHostEntry m_aGatewayEntry;
    ORef<INetActiveTCPSocket> m_xSocket;
    std::mutex m_aSocketMutex; // guards m_xSocket against requestWrite
    std::string m_aScheme;
    std::string m_aHost;        // the name given to open (decides the proxy)
    std::string m_aGatewayHost; // setSocksGateway's choice; empty: the policy's
    unsigned short m_nGatewayPort = 0;
    OInetSocketAddr m_aGatewayAddr; // the gateway in use; invalid: direct
    Phase m_ePhase;
    bool m_bClosing; // close() was called; waiting for EVENT_CLOSE
    bool m_bAborted;
    bool m_bGateway; // this open may go through a SOCKS gateway
    unsigned m_nReads;
    std::size_t m_nReadBytes;
    std::size_t m_nSentBytes;
    CloseReason m_eReason;
    bool m_bTimeoutsSet; // setTimeouts() overrides the configuration
    unsigned long m_nConnectTimeout;
    unsigned long m_nIdleTimeout;
    std::int64_t m_nConnectDeadline; // steady-clock ms; 0: not running
    std::int64_t m_nIdleDeadline;
    std::int64_t m_nScheduled; // the deadline the timer is set for; 0: none
    long m_nLastUnsent;        // the kernel's send queue at the last check; -1: unknown
    bool m_bAwaiting;
    bool m_bSendBlocked;
    bool m_bTlsImplicit;    // the next open does the handshake after the connect
    bool m_bTlsVerify;      // ... and checks the certificate
    bool m_bTlsInOpen;      // the running handshake is the open's (else STARTTLS's)
    bool m_bReadWantsWrite; // the session's read waits for write-ready
    bool m_bWriteWantsRead; // the session's write waits for read-ready
    TlsPhase m_ePhaseTls;
    std::unique_ptr<TlsSession> m_pTls;
    std::string m_aTlsError;
    Clock m_aClock; // last: stopped first
};

} // namespace inet::tcp
