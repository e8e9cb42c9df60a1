// Non-blocking sockets and their events.
//
// Every socket is reference counted (hold it through ORef) and never blocks:
// recv, send, connect and listen return at once and readiness arrives later as
// an event, a small bit set delivered to the handlers registered for the
// socket.
//
// Watching is one-shot: enableEvent(EVENT_READ) yields one EVENT_READ; a
// positive recv re-arms reading by itself, send never re-arms writing.
//
// Addresses are dotted IPv4 addresses (OInetSocketAddr). Host names, also
// those of a SOCKS gateway, are resolved by the caller through the library's
// resolver before a socket is created; this layer never looks names up.
//
// Threading rules of the socket engine (the monitor, the dispatcher and the
// sockets; monitor.hxx and dispatcher.hxx refer here):
// - Socket operations may be called from any thread. A system call on a
//   socket holds its descriptor (OSocket::Use): a close() on another thread
//   makes the socket invalid at once but frees the descriptor number only
//   when the call has returned, so no call reaches a descriptor that was
//   given to another socket meanwhile. Closing stops all watching and gives
//   up the handle in one step under the monitor's lock.
// - One thread at a time waits on the watched sockets: the application's
//   main thread while it is idle in Application::Run or RunUntil, else the
//   dispatcher thread while nothing is queued for it and the main thread is
//   not in (or just out of) those loops, otherwise the monitor thread
//   (parked while another one waits), so no event wakes two threads. The
//   main thread takes the waiting over from an idle dispatcher. The
//   monitor thread never calls a handler and never drops the last count of
//   a socket (the count it takes travels with the queued event).
// - One dispatcher thread takes queued events in posting order and runs the
//   socket's handlers. Handlers registered by applications always run there
//   (or on the calling thread when handleEvent is called directly). Only the
//   library's own handlers that hand the event on or do a bounded piece of
//   work (the client registry's trampolines, the resolver's read handler;
//   OSocketDispatcher::allowInPlace) may instead be run in place by the
//   waiting main thread, and only when nothing of that socket is queued or
//   running; the idle dispatcher thread that waited runs its own sockets'
//   events (any handler) the same way. Either waiter first hands the
//   watching back to the monitor thread, so no handler, however long it
//   runs, stops the watching. Either way the handlers of one socket run one
//   at a time and in posting order, outside every engine lock, from a copy
//   of the socket's handler list.
// - deregisterEventHandler waits until a call of that handler for that socket
//   running on another thread has returned; called from inside the handler
//   itself it does not wait. Never call it while holding a lock the handler
//   takes.
// - The protocol connections' handlers (the client registry's trampolines)
//   only post the event on to the application's main thread, where every
//   protocol callback runs: with the main thread waiting, a reply reaches
//   its callback without waking another thread.
// - Both threads exist exactly while a socket exists: every socket holds a
//   count on each. The release that leaves only the dispatcher thread's own
//   count stops that thread; the last socket's release stops and joins the
//   monitor. A monitor or dispatcher whose last count is gone is never handed
//   out again: the next socket gets new ones.
// - Lock order: the shared class lock before the monitor's lock before a
//   watch set's lock before a socket's descriptor lock; a socket's run lock
//   (held while one of its events runs) is only tried under the monitor's
//   lock, never waited for; the monitor's waiter lock is taken alone; the
//   dispatcher's handler lock is never held while a handler runs or another
//   engine lock is taken.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <atomic>
#include <mutex>

struct zel_socks_context;

namespace inet
{

class INetSocket;
class OSocketMonitor;
class OSocketDispatcher;

// Socket event bits, passed as long.
constexpr long EVENT_READ = 0x01;    // data or the end of the stream can be read
constexpr long EVENT_WRITE = 0x02;   // data can be written
constexpr long EVENT_EXCEPT = 0x04;  // exceptional condition
constexpr long EVENT_ACCEPT = 0x08;  // a listening socket has a connection waiting
constexpr long EVENT_CONNECT = 0x10; // qualifier: 0x12 connected, 0x14 connect failed
constexpr long EVENT_CLOSE = 0x20;   // closed locally by close()
constexpr long EVENT_LISTEN = 0x40;  // qualifier: 0x40 listening, 0x42 via gateway, 0x44 failed

// Handler called with a counted reference to the socket (valid for the call),
// the event bits and the user data given at registration. The result is not
// consulted.
typedef unsigned char (*INetSocketEventHandler)(const ORef<INetSocket>& rxSocket, long nEvent,
                                                void* pData);

// Base of every socket: owns the native handle, stays registered with the
// process's monitor and dispatcher from construction to destruction.
class INET_API INetSocket : public OSocket, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    static constexpr long EVENT_READ = ::inet::EVENT_READ;
    static constexpr long EVENT_WRITE = ::inet::EVENT_WRITE;
    static constexpr long EVENT_EXCEPT = ::inet::EVENT_EXCEPT;
    static constexpr long EVENT_ACCEPT = ::inet::EVENT_ACCEPT;
    static constexpr long EVENT_CONNECT = ::inet::EVENT_CONNECT;
    static constexpr long EVENT_CLOSE = ::inet::EVENT_CLOSE;
    static constexpr long EVENT_LISTEN = ::inet::EVENT_LISTEN;

    enum class Type
    {
        Stream,  // SOCK_STREAM
        Datagram // SOCK_DGRAM
    };

    // A new AF_INET socket of that type, non-blocking.
    explicit INetSocket(Type eType);
    // Takes ownership of an open native handle (switched to non-blocking).
    explicit INetSocket(sys::SocketHandle hSocket);
    ~INetSocket() override;

    // OReference's count (OSocket's handle release is releaseHandle()).
    long acquire() { return OReference::acquire(); }
    long release() { return OReference::release(); }

    // Stops all watching, posts EVENT_CLOSE and closes the handle.
    virtual void close();
    // False without a dispatcher, or when (handler, pData) is registered already.
    virtual bool registerEventHandler(INetSocketEventHandler pHandler, void* pData);
    // Removes every entry of this handler, whatever its user data; true when
    // one was removed. Waits for a call of this handler for this socket that
    // is running on another thread; never call it while holding a lock that
    // handler takes. Called from inside the handler itself, it does not wait.
    virtual bool deregisterEventHandler(INetSocketEventHandler pHandler);
    // Calls the handlers now, on the calling thread.
    virtual bool handleEvent(long nEvent);
    // Queues the event for the dispatcher thread; false when it is not running.
    virtual bool postEvent(long nEvent);
    virtual bool getMyAddr(OSocketAddr& rAddr);
    virtual bool getToAddr(OSocketAddr& rAddr);
    // SOCKET_E_NOTSOCK (1) for an invalid handle, else the folded error of this
    // socket's last failing operation (0 when none failed).
    virtual sys::SocketError getLastError() const;
    // > 0 bytes (re-arms reading), 0 end of stream, -error on failure
    // (-27: would block; reading was re-armed), -1 for an invalid handle.
    virtual long recv(void* pBuffer, unsigned long nBytes, int nFlags = 0);
    // >= 0 bytes, -error on failure (-27: writing was re-armed), -1 invalid.
    virtual long send(const void* pBuffer, unsigned long nBytes, int nFlags = 0);
    // Adds the given bits (EVENT_READ, EVENT_WRITE, EVENT_EXCEPT) to what is
    // watched; never touches the other bits.
    virtual void enableEvent(long nEvents);

protected:
    // Records a failure of the calling operation; returns it.
    sys::SocketError setLastError(sys::SocketError eError) const;
    // Stops watching and forgets the handle without closing it.
    sys::SocketHandle detachHandle();

    ORef<OSocketMonitor> m_xMonitor;
    ORef<OSocketDispatcher> m_xDispatcher;

private:
    friend class OSocketMonitor;    // hands monitor counts to the dispatcher
    friend class OSocketDispatcher; // keeps the socket's events in order
    void init();
    mutable std::atomic<int> m_nLastError;
    // Events queued for the dispatcher or being run (there or in place).
    std::atomic<int> m_nInFlight;
    // Held while the dispatcher thread or a waiter runs one of its events.
    std::mutex m_aRunMutex;
};

// Datagram socket.
class INET_API INetUDPSocket : public INetSocket
{
    O_DECLARE_CLASSINFO();

public:
    INetUDPSocket();
    ~INetUDPSocket() override;

    // As recv, with the sender's address; every datagram received (an empty
    // one too, result 0) re-arms reading.
    virtual long recvFrom(OSocketAddr& rFrom, void* pBuffer, unsigned long nBytes, int nFlags = 0);
    // As send, to rTo.
    virtual long sendTo(const OSocketAddr& rTo, const void* pBuffer, unsigned long nBytes,
                        int nFlags = 0);
};

// Stream socket, optionally through a SOCKS 4 gateway.
class INET_API INetTCPSocket : public INetSocket
{
    O_DECLARE_CLASSINFO();

public:
    INetTCPSocket();
    explicit INetTCPSocket(sys::SocketHandle hSocket);
    ~INetTCPSocket() override;

    // Routes the next connect or listen through the gateway at rGateway (a
    // dotted address; names are resolved by the caller). True when a gateway
    // context exists afterwards. Call before connect or listen.
    virtual bool setSocksGateway(const OSocketAddr& rGateway);
    // Through a gateway: the address the gateway reports (its bound address).
    bool getMyAddr(OSocketAddr& rAddr) override;
    // The connect target, or the peer fetched once.
    bool getToAddr(OSocketAddr& rAddr) override;
    bool setToAddr(const OSocketAddr& rAddr);

protected:
    zel_socks_context* m_pSocksContext;
    OSocketAddr m_aToAddr;
};

// Connects out. Handlers get 0x12 when the connect completes, 0x14 when it
// fails (or connect returns false when the system refuses at once).
class INET_API INetActiveTCPSocket : public INetTCPSocket
{
    O_DECLARE_CLASSINFO();

public:
    INetActiveTCPSocket();
    ~INetActiveTCPSocket() override;

    // Shuts the connection down both ways first.
    void close() override;
    bool handleEvent(long nEvent) override;
    // True when connected or in progress; false on an immediate failure.
    virtual bool connect(const OSocketAddr& rAddr);

    bool isConnected() const { return m_bConnected.load(); }

protected:
    std::atomic<bool> m_bConnected;
};

// Listens and accepts. Handlers get 0x40 (listening), or 0x42/0x44 through a
// gateway, then EVENT_ACCEPT (never EVENT_READ) for each waiting connection.
class INET_API INetPassiveTCPSocket : public INetTCPSocket
{
    O_DECLARE_CLASSINFO();

public:
    INetPassiveTCPSocket();
    ~INetPassiveTCPSocket() override;

    bool handleEvent(long nEvent) override;
    // Closes and drops what rxSocket held, then accepts one connection. Does
    // not re-arm: call enableEvent(EVENT_READ) to hear of the next one.
    // Through a gateway the accepted socket takes over the gateway
    // connection and this socket lets go of its handle.
    virtual bool accept(ORef<INetTCPSocket>& rxSocket, OSocketAddr& rFrom);
    // Binds to rLocalAddr and listens (backlog: the system maximum); through
    // a gateway asks it to listen for a connection from *pTargetAddr (which
    // must be given).
    virtual bool listen(const OSocketAddr& rLocalAddr, const OSocketAddr* pTargetAddr = nullptr);

    bool isListening() const { return m_bListening.load(); }

protected:
    std::atomic<bool> m_bListening;
};

} // namespace inet

// A connection returned by INetPassiveTCPSocket::accept.
class INET_API INetAcceptedTCPSocket : public inet::INetTCPSocket
{
public:
    explicit INetAcceptedTCPSocket(inet::sys::SocketHandle hSocket);
    ~INetAcceptedTCPSocket() override;

    // Shuts the connection down both ways first.
    void close() override;
};
