// The process-wide resolver behind every INetCoreDNSResolver, its pending
// requests and the system look-up workers.
#pragma once

#include "dns/cache.hxx"

#include <inet/dns/resolver.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/platform/otimer.hxx>
#include <inet/socket/socket.hxx>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace inet
{

class INetDNSRequest_Impl;

// What a system look-up found (passed as the executor's host address).
struct INetDNSHostAddr_Impl
{
    uint32_t m_nAddr;
    const char* m_pCanonical; // may be null
};

// Called by a request's executor (result or null) and by its timer (null);
// pRequest names the request so that a reused id cannot end another one.
typedef unsigned char (*INetDNSExecuteCallback)(unsigned short nId, const void* pHostAddr,
                                                void* pData, INetDNSRequest_Impl* pRequest);

class INetDNSRequest_Impl : public OTimer, public OReference, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    // Runs the system look-up of one request as a job on the worker pool.
    class executor
    {
    public:
        executor() : m_nId(0), m_pExecuteCallback(nullptr), m_pExecuteData(nullptr) {}
        // Queues the look-up of pName; false when the pool refused it.
        bool getHostByName(INetDNSRequest_Impl* pRequest, const char* pName);
        // The result is not delivered after this (the job may still run).
        void terminate() { m_bTerminated.store(true); }
        bool isTerminated() const { return m_bTerminated.load(); }
        // The job's body, on a worker thread.
        void run();

        ORef<INetDNSRequest_Impl> m_pRequest; // counted while the job is queued or runs
        unsigned short m_nId;
        std::string m_pHostName;
        INetDNSExecuteCallback m_pExecuteCallback;
        void* m_pExecuteData;
        std::atomic<bool> m_bTerminated{false};
    };

    explicit INetDNSRequest_Impl(unsigned short nId);
    ~INetDNSRequest_Impl() override;

    // Where the executor and the timer report; set before the look-up starts.
    void setExecuteCallback(INetDNSExecuteCallback pCallback, void* pData);
    // System look-up: arms the request's timer to end it after nTimeoutMs.
    void start(unsigned long nTimeoutMs);
    // UDP query: the resolver's sweep timer watches m_nDeadlineMs instead
    // (one timer for all queries, not one arm per query). The first
    // retransmission is due nFirstMs after nNowMs, the end nTimeoutMs after.
    void schedule(unsigned long nTimeoutMs, unsigned long nFirstMs, int64_t nNowMs);
    // At the deadline: true with the next deadline set when the query is to
    // go out again (at most four times, waits doubling), false at the end.
    bool advance(int64_t nNowMs);
    int64_t getDeadline() const { return m_nDeadlineMs; }
    // Starts the system look-up of pName.
    bool getHostByName(const char* pName);

    // The id is given when the request goes out (a waiting one has none yet).
    void setId(unsigned short nId)
    {
        m_nId = nId;
        m_aExecutor.m_nId = nId;
    }
    // True once the timer ended a system look-up.
    bool isTimedOut() const { return m_bTimedOut.load(); }

    // Set before the request is enqueued, read-only afterwards.
    unsigned short m_nId;
    uint16_t m_nType;
    std::string m_aQuestion;       // the name asked, as sent
    INetCoreDNSHostEntry m_aEntry; // the request's own copy of the caller's entry
    INetCoreDNSCallback m_pCallback;
    void* m_pData;
    const void* m_pOwner;  // the facade that started it (null: the resolver itself)
    int64_t m_nAcceptedMs; // when the caller asked (monotonic), for the time-out
    executor m_aExecutor;

    // Own UDP path: where the query went, for retransmissions.
    ORef<INetUDPSocket> m_xSocket;
    OInetSocketAddr m_aServerAddr;
    std::vector<unsigned char> m_aQuery;

protected:
    void onShot() override;

private:
    // UDP schedule, guarded by the resolver's m_aMutex.
    unsigned long m_nTimeoutMs;
    unsigned long m_nRetryMs;   // current wait
    unsigned long m_nElapsedMs; // waited so far
    int m_nRetries;
    int64_t m_nDeadlineMs;
    std::atomic<bool> m_bTimedOut{false};
};

class INetDNSResolver_Impl : public INetDNSCache_Impl, public OReference, public OObject
{
    O_DECLARE_CLASSINFO();

public:
    // The live resolver, created if there is none; no count is taken.
    static INetDNSResolver_Impl* getOrCreate();
    // As above, counted into rxResolver in one step under the class lock.
    static bool getOrCreate(ORef<INetDNSResolver_Impl>& rxResolver);

    // Brings the bits of nRequest about: 0x01 sockets, 0x02 name server,
    // 0x04 local host name, 0x08 local domain (and its look-up, 0x10).
    // 1 all requested bits set, 0 some missing, -1 no usable socket.
    long configure(unsigned long nRequest);
    // The name server as a dotted address, queried on UDP port nPort.
    void setNameServer(const char* pName, long nLen, unsigned short nPort = 53);
    void setLocalHostname(const char* pName, long nLen);
    bool getLocalHostname(INetCoreDNSHostEntry* pEntry);

    bool getHostByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback, void* pData,
                       const void* pOwner = nullptr);
    bool getHostByAddr(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback, void* pData,
                       const void* pOwner = nullptr);
    // 0 pending, -1 not started.
    long query(unsigned short nType, const char* pName, const INetCoreDNSHostEntry* pEntry,
               INetCoreDNSCallback pCallback, void* pData, const void* pOwner = nullptr);

    // Adds rpRequest under nId (false if the id is taken or MAX_PENDING are
    // on the wire) / removes the request of nId if it is pRequest (any request
    // of nId when pRequest is null) and hands over the map's count.
    bool enqueue(unsigned short nId, INetDNSRequest_Impl*& rpRequest);
    bool dequeue(unsigned short nId, INetDNSRequest_Impl* pRequest,
                 INetDNSRequest_Impl*& rpRequest);
    // Drops, without callbacks, every pending or waiting request pOwner
    // started, and waits for a callback of pOwner's running on another
    // thread (one running on the calling thread is not waited for).
    void cancel(const void* pOwner);

    // A count on the live resolver when pData names it (a callback's data
    // pointer); false when it is gone or being destroyed.
    static bool acquireLive(void* pData, ORef<INetDNSResolver_Impl>& rxThis);
    static unsigned char ExecuteCallback(unsigned short nId, const void* pHostAddr, void* pData,
                                         INetDNSRequest_Impl* pRequest);
    static unsigned char RequestCallback(const ORef<INetSocket>& rxSocket, long nEvent,
                                         void* pData);
    static unsigned char ConfigCallback(long nStatus, INetCoreDNSHostEntry* pEntry, void* pData);

    void RequestHandler(const ORef<INetSocket>& rxSocket, long nEvent);
    // Ends request nId with a system result (pHostAddr) or with -2 (null).
    void onResponse(unsigned short nId, const void* pHostAddr, INetDNSRequest_Impl* pRequest);
    // A datagram of nLen bytes from rFrom on rxSocket.
    void onDatagram(const ORef<INetSocket>& rxSocket, const OInetSocketAddr& rFrom,
                    const unsigned char* pMsg, size_t nLen, bool bTruncated);
    // Reads the errors the kernel queued on rxSocket (ICMP reports); ends
    // at once each request whose query could not reach the name server.
    void onSocketErrors(const ORef<INetSocket>& rxSocket);
    void ConfigHandler(long nStatus, INetCoreDNSHostEntry* pEntry);

    // Tuning, mainly for tests: the end of a request and the first
    // retransmission wait (doubled each time, four times).
    void setTimeouts(unsigned long nTimeoutMs, unsigned long nRetryMs);
    // Tuning, mainly for tests: a pool socket is replaced by a fresh one (on
    // a new random port) after nQueries queries or nMs milliseconds.
    void setRotation(unsigned long nQueries, unsigned long nMs);
    // Requests on the wire (or with the system look-up) / accepted and
    // waiting for one of those to end.
    size_t getPendingCount();
    size_t getWaitingCount();
    // The pool socket in slot nIndex (empty reference past the end).
    ORef<INetUDPSocket> getSocket(size_t nIndex);
    unsigned long getFlags();
    void clearCache();

    enum : unsigned long
    {
        FLAG_SOCKET = 0x01,
        FLAG_NAMESERVER = 0x02,
        FLAG_HOSTNAME = 0x04,
        FLAG_DOMAIN = 0x08,
        FLAG_CONFIGLOOKUP = 0x10
    };
    static constexpr size_t SOCKET_POOL = 4;
    // Queries on the wire at most; later look-ups wait, MAX_WAITING at most.
    static constexpr size_t MAX_PENDING = 512;
    static constexpr size_t MAX_WAITING = 65536;
    // A pool socket's port changes after this many queries or milliseconds.
    static constexpr unsigned long ROTATE_QUERIES = 64;
    static constexpr unsigned long ROTATE_MS = 60000;
    // Datagrams read per read event, so one busy socket cannot hold the
    // dispatcher thread.
    static constexpr unsigned READ_BUDGET = 64;
    // Error reports read per read event.
    static constexpr unsigned BATCH_ERRORS = 64;
    static constexpr int64_t SYSTEM_TTL = 172800; // system results: two days

private:
    INetDNSResolver_Impl();
    ~INetDNSResolver_Impl() override;

    // The one timer behind every pending UDP query's retransmissions and end.
    class Sweeper : public OTimer
    {
    public:
        explicit Sweeper(INetDNSResolver_Impl* pResolver) : m_pResolver(pResolver) {}
        ~Sweeper() override { stop(); }

    protected:
        void onShot() override;

    private:
        INetDNSResolver_Impl* m_pResolver;
    };

    // Under m_aMutex: makes the sweep timer fire by nDeadlineMs.
    void armSweep(int64_t nDeadlineMs);
    // Timer thread: retransmits due queries, ends those out of time with -2.
    void sweep();
    static int64_t nowMs();
    static OMutex& getClassMutex();
    static int64_t now();
    // Under m_aMutex, when a request is taken out of the map or the waiting
    // list to be ended on this thread: its owner's callback is in flight.
    void takeLocked(INetDNSRequest_Impl* pRequest);
    // Ends a taken request: stops its timer (outside m_aMutex), calls back,
    // clears the in-flight mark and drops the count.
    void finish(INetDNSRequest_Impl* pRequest, long nStatus);
    // Under m_aMutex: gives the request an id, enqueues and sends it (or
    // starts its system look-up). False (request not enqueued) on failure.
    bool launchLocked(INetDNSRequest_Impl* pRequest);
    // Under m_aMutex: sends waiting requests while fewer than MAX_PENDING
    // are out; those that cannot start are taken into rFailed.
    void pumpLocked(std::vector<INetDNSRequest_Impl*>& rFailed);
    // Under m_aMutex: retired sockets no request uses any more, into rClose.
    void collectRetiredLocked(std::vector<ORef<INetUDPSocket>>& rClose);
    // Outside m_aMutex: ends the failed with -1 and closes the retired.
    void afterRemoval(std::vector<INetDNSRequest_Impl*>& rFailed,
                      std::vector<ORef<INetUDPSocket>>& rClose);
    // A new pool socket with its handler and error reports; empty on failure.
    ORef<INetUDPSocket> makeSocket();
    static void closeSocket(const ORef<INetUDPSocket>& rxSocket);
    bool hasAll(unsigned long nBits) const { return (m_nFlags & nBits) == nBits; }
    bool ownPath() const
    {
        return hasAll(FLAG_SOCKET | FLAG_NAMESERVER | FLAG_DOMAIN) && !m_aSockets.empty();
    }
    bool ownsSocket(const INetSocket* pSocket) const;
    // Delivers 0, the immediate status when not pending, returns status != -1.
    bool lookupByName(INetCoreDNSHostEntry* pEntry, INetCoreDNSCallback pCallback, void* pData,
                      const void* pOwner);

    static INetDNSResolver_Impl* m_pThis;

    OMutex m_aMutex;
    std::vector<ORef<INetUDPSocket>> m_aSockets;
    std::vector<unsigned long> m_aSocketQueries; // queries sent per pool slot
    std::vector<int64_t> m_aSocketBorn;          // when the slot's socket was made
    // Replaced pool sockets, kept open until their last request ends.
    std::vector<ORef<INetUDPSocket>> m_aRetired;
    unsigned long m_nRotateQueries;
    unsigned long m_nRotateMs;
    OInetSocketAddr m_aServerAddr;
    unsigned short m_nServerPort;
    INetCoreDNSHostEntry m_aConfigEntry;
    std::string m_pNameServer;
    std::string m_pLocalHostname;
    std::string m_pLocalDomain;
    unsigned long m_nFlags;
    std::map<unsigned short, INetDNSRequest_Impl*> m_aRequests;
    std::deque<INetDNSRequest_Impl*> m_aWaiting; // each holds a count

    // Owners whose callback runs now, and on which thread.
    std::mutex m_aFlightMutex;
    std::condition_variable m_aFlightDone;
    std::vector<std::pair<const void*, std::thread::id>> m_aInFlight;
    unsigned long m_nTimeoutMs;
    unsigned long m_nRetryMs;
    Sweeper m_aSweeper;
    int64_t m_nSweepAt; // deadline the sweep timer is armed for, 0 when idle
};

} // namespace inet
