// The socket monitor: one process-wide thread that waits on the watched
// sockets and queues each ready condition as an event on the dispatcher. The
// wait is an epoll set kept in step with the watch sets, so its cost does not
// grow with idle watched sockets; where epoll cannot be had it is the
// platform's poll-backed socket sets, rebuilt per pass. Watching is one-shot:
// a reported condition is removed from its watch set first. A watch added
// from another thread wakes a waiting monitor at once.
//
// Threads, counts and lock order: see the engine's rules in socket.hxx.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/ocondition.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/othread.hxx>
#include <inet/platform/system.hxx>
#include <inet/socket/socket.hxx>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace inet
{

// A watch set of sockets (no counts held) with the native handle each had
// when it was added. The set is its own lock.
class INET_API OSocketSet : public OMutex
{
    O_DECLARE_ROOT_CLASSINFO();

public:
    OSocketSet();
    virtual ~OSocketSet();

    // True when pSocket is non-null, has a valid handle and was not present.
    bool insert(INetSocket* pSocket);
    // True when it was present.
    bool remove(INetSocket* pSocket);
    bool verify(INetSocket* pSocket);
    // The member added with that handle, or null.
    INetSocket* find(sys::SocketHandle hSocket);
    // The handle pSocket had when it was added (INVALID_SOCKET_HANDLE if absent).
    sys::SocketHandle handleOf(INetSocket* pSocket);
    // Fills rSet with the members' handles.
    void convert(sys::SocketSet& rSet);
    bool isEmpty() const { return m_nCount.load(std::memory_order_relaxed) == 0; }

private:
    std::unordered_map<INetSocket*, sys::SocketHandle> m_aMembers;
    std::unordered_map<sys::SocketHandle, INetSocket*> m_aByHandle;
    sys::SocketSet m_aNative;
    std::atomic<size_t> m_nCount;
};

// The process's one monitor thread: waits on the watched sockets and queues
// each ready condition to the dispatcher. Counted, got through getOrCreate;
// every socket holds a count on it.
class INET_API OSocketMonitor : public OReference, public OThread
{
    O_DECLARE_CLASSINFO();

public:
    // The process's monitor, created (and its thread started) when there is
    // none or the current one is already being destroyed. True when rxMonitor
    // holds one afterwards.
    static bool getOrCreate(ORef<OSocketMonitor>& rxMonitor);

    ~OSocketMonitor() override;

    // Registration of live sockets (their constructors and destructors).
    bool insert(INetSocket* pSocket);
    // Unregisters and stops all watching of the socket; true when registered.
    bool remove(INetSocket* pSocket);

    // EVENT_READ | EVENT_WRITE | EVENT_EXCEPT bits being watched.
    long getEventMask(INetSocket* pSocket);
    // Watches exactly the bits of nMask (0 stops all watching).
    void setEventMask(INetSocket* pSocket, long nMask);
    // Adds the bits of nMask, leaving the others as they are.
    void addEventMask(INetSocket* pSocket, long nMask);
    // Stops all watching of the socket and closes its handle in one step, so
    // no watch is armed for a descriptor number that is being freed.
    void closeHandle(INetSocket* pSocket);
    // As closeHandle, but hands the handle to the caller instead of closing it.
    sys::SocketHandle detachHandle(INetSocket* pSocket);

    // Stops the thread: requests the stop, wakes it, joins it (unless called
    // on the monitor thread itself).
    virtual void kill();

    // The monitor thread's identifier (0 when it did not start).
    OThread::Identifier getThreadIdentifier() const { return getIdentifier(); }

    // The application's main thread waiting idle in Run or RunUntil (the
    // toolkit's idle wait): it waits on the sockets itself, with hReady (the
    // toolkit's ready descriptor) beside them, while the monitor thread
    // stays parked; it takes what became ready, hands the watching back to
    // the monitor thread and only then runs the events of sockets whose
    // handlers may run in place (OSocketDispatcher::allowInPlace), posting
    // the others to the dispatcher. Returns when hReady is readable, nTimeoutMs
    // (-1: no limit) passed, or something was taken.
    static void idleWait(int hReady, int nTimeoutMs);
    // The dispatcher thread with nothing queued: when neither the main
    // thread nor another dispatcher waits on the sockets it does so itself,
    // with rKick (signalled by posts to it and by the main thread taking the
    // waiting over) beside them, while the monitor thread stays parked; it
    // hands the watching back before it runs what became ready, every
    // handler of its own sockets right there, the others posted. False when
    // it did not wait (someone else does, or no epoll set).
    static bool dispatcherWait(OSocketDispatcher* pDispatcher, sys::WakeUp& rKick);

protected:
    void run() override;

private:
    OSocketMonitor();
    bool isWatchedLocked() const;
    void wakeLocked(bool bAdded);
    void dispatchReady(sys::SocketSet& rRead, sys::SocketSet& rWrite, sys::SocketSet& rExcept);
    bool post(INetSocket* pSocket, long nEvent);
    struct Report
    {
        INetSocket* pSocket;
        long nEvent;
    };
    // Clears the watched conditions of one handle that are ready; fills in
    // the events to post (at most 3) and returns how many.
    int reportLocked(sys::SocketHandle hSocket, bool bRead, bool bWrite, bool bExcept,
                     Report* pReports);
    void reportAndPostLocked(sys::SocketHandle hSocket, bool bRead, bool bWrite, bool bExcept);
    // Brings the epoll interest of a handle in line with the watch sets.
    void updateInterestLocked(sys::SocketHandle hSocket);
    // Before pSocket is watched under its handle: another member left under
    // that number has lost it, so its watches go and the cached interest of
    // the number is dropped (the kernel forgot it with the old descriptor).
    void dropStaleLocked(INetSocket* pSocket);
    void updateAfterChangeLocked(sys::SocketHandle hOld, INetSocket* pSocket);
    // Waits until something is watched or a stop was requested; false on stop.
    bool waitForWatches();
    // After a failed wait: sleeps for the ceiling unless stopping; false on stop.
    bool pauseAfterFailedWait();
    void runPoll();
    void runEpoll();
    // The main thread's side of idleWait.
    void leadAndWait(int hReady, int nTimeoutMs);
    // The dispatcher thread's side of dispatcherWait.
    bool leadForDispatcher(OSocketDispatcher* pDispatcher, sys::WakeUp& rKick);
    // Someone other than the monitor thread waits on the set; lead lock held.
    bool otherLeadsLocked() const { return m_bMainLeads || m_pDispatcherKick; }
    struct Counted
    {
        INetSocket* pSocket; // a count held
        long nEvent;
    };
    // Takes up to nMax ready events off the epoll set (without waiting) and
    // settles their watches; the reported sockets come back counted.
    int takeReadyLocked(Counted* pOut, int nMax);
    // What a waiting main or dispatcher thread takes at most per wait.
    static constexpr int LEAD_COUNTED = 64 * 3;
    // A waiter's wait on the epoll set and hOther; what became ready is
    // taken into pTaken (LEAD_COUNTED entries), its number returned.
    int pollAsLeader(int hOther, int nTimeoutMs, Counted* pTaken);
    // Runs the taken events that may run on this thread (pOwnThread: the
    // dispatcher whose thread this is, else the main thread's rule) and
    // posts the others.
    void runTaken(const Counted* pTaken, int n, OSocketDispatcher* pOwnThread);

    static OSocketMonitor* m_pThis;

    OMutex m_aMutex; // registry, watch sets and the wait predicate
    std::unordered_set<INetSocket*> m_aSockets;
    OCondition m_aCondition;
    OSocketSet m_aReadSet;
    OSocketSet m_aWriteSet;
    OSocketSet m_aExceptSet;
    sys::WakeUp m_aWakeUp;
    bool m_bInWait;      // the thread sits in the readiness wait
    bool m_bWakePending; // a wake-up was signalled and not yet consumed
    bool m_bStop;
    // Who waits on the epoll set: the monitor thread, the main thread while
    // m_bMainLeads, or the idle dispatcher thread while m_pDispatcherKick is
    // set (then the monitor thread is parked). The main thread takes the
    // waiting over from the dispatcher (m_bMainWants, then the kick).
    std::mutex m_aLeadMutex;
    std::condition_variable m_aLeadCond;
    bool m_bMainLeads;              // guarded by m_aLeadMutex
    bool m_bMainWants;              // guarded so
    sys::WakeUp* m_pDispatcherKick; // guarded so
    bool m_bMonitorPolling;         // the monitor thread sits in its wait; guarded so
    bool m_bStopLead;               // guarded so
    int m_hEpoll;                   // -1: the poll-backed wait is used
    std::unordered_map<sys::SocketHandle, unsigned> m_aInterest; // epoll events per handle
};

} // namespace inet
