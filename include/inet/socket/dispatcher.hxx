// The socket dispatcher: one process-wide thread that takes queued (socket,
// event) items in posting order and lets each socket handle its event, which
// ends in calls of the handlers registered for that socket.
//
// Threads, counts and lock order: see the engine's rules in socket.hxx.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/oobject.hxx>
#include <inet/platform/oqueue.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/othread.hxx>
#include <inet/platform/system.hxx>
#include <inet/socket/socket.hxx>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace inet
{

// The process's one dispatcher thread: runs each socket's handlers for the
// events queued to it. Counted, got through createInstance; every socket
// holds a count on it.
class INET_API OSocketDispatcher : public OReference, public OThread
{
    O_DECLARE_CLASSINFO();

public:
    // The process's dispatcher, created (thread started) when there is none
    // or the current one is shutting down. True when rxDispatcher holds one.
    static bool createInstance(ORef<OSocketDispatcher>& rxDispatcher);

    ~OSocketDispatcher() override;

    long acquire() { return OReference::acquire(); }
    // The release that leaves only the thread's count and this caller's stops
    // the thread (and makes the next createInstance build a new dispatcher).
    long release();
    long getReferenceCount() const { return OReference::getReferenceCount(); }

    // False when (pSocket, pHandler, pData) is registered already.
    bool registerEventHandler(INetSocket* pSocket, INetSocketEventHandler pHandler, void* pData);
    // Removes every entry of pSocket with pHandler; true when one was removed.
    // Returns only when no call of that pair is running on another thread.
    bool deregisterEventHandler(INetSocket* pSocket, INetSocketEventHandler pHandler);
    // Removes all entries of a socket that is being destroyed.
    void removeSocket(INetSocket* pSocket);
    // Calls pSocket's handlers now, on the calling thread. A handler
    // deregistered meanwhile is skipped.
    bool handleEvent(INetSocket* pSocket, long nEvent);
    // Queues the event (taking a count on the socket); false for a null socket
    // or when the thread is not running.
    bool postEvent(INetSocket* pSocket, long nEvent);
    // Queues the event with a count the caller already holds and hands over.
    // On false the caller keeps its count.
    bool postCounted(INetSocket* pSocket, long nEvent);

    // Requests the stop and wakes the thread.
    void terminate();

    // The library's own handlers that only hand the event on or do a bounded
    // piece of work (the client registry's trampolines, the resolver's read
    // handler) may be run by a waiting main thread in place of the dispatcher
    // thread. Any thread; at most a few handlers.
    static void allowInPlace(INetSocketEventHandler pHandler);
    // True when every handler of pSocket may run in place (on the dispatcher
    // thread itself: any handler), none of its events is queued or running,
    // and the socket's run is now claimed for the caller, who must call
    // runClaimed next.
    bool claimInPlace(INetSocket* pSocket);
    // Runs the claimed event on the calling thread and ends the claim. A
    // handler an application registered meanwhile gets the event queued to
    // the dispatcher thread instead.
    void runClaimed(INetSocket* pSocket, long nEvent);

protected:
    void run() override;
    void onTerminated() override;

private:
    OSocketDispatcher();

    struct Entry
    {
        INetSocketEventHandler pHandler;
        void* pData;
    };
    struct Item
    {
        ORef<INetSocket> xSocket;
        long nEvent = 0;
        // Set: an event already handled by the socket, for this one handler
        // only (an application's handler met during a run in place).
        Entry aOnly{nullptr, nullptr};
    };
    struct Call
    {
        INetSocket* pSocket;
        INetSocketEventHandler pHandler;
        OThread::Identifier nThread;
    };

    // Queues an item and wakes the thread if it waits on the sockets.
    void enqueue(Item aItem);
    // Runs one queued item on this thread (an empty one does nothing).
    void runItem(Item& rItem);
    // The idle thread: takes an item queued meanwhile into rItem, or waits
    // on the sockets itself and runs what became ready (rItem stays empty).
    // False when another thread waits on them: then block on the queue.
    bool waitOnSockets(Item& rItem);
    bool isRegisteredLocked(INetSocket* pSocket, const Entry& rEntry) const;
    // Calls one handler unless it was deregistered meanwhile.
    void callHandler(const ORef<INetSocket>& rxSocket, const Entry& rEntry, long nEvent);
    bool isCalledElsewhereLocked(INetSocket* pSocket, INetSocketEventHandler pHandler) const;

    static OSocketDispatcher* m_pThis;

    OQueue<Item> m_aQueue;
    // While the idle thread waits on the sockets, a post wakes it here.
    sys::WakeUp m_aKick;
    std::atomic<bool> m_bWaitingOnSockets{false};
    std::mutex m_aMutex; // handler table and running calls
    std::condition_variable m_aCallDone;
    std::unordered_multimap<INetSocket*, Entry> m_aHandlers;
    std::vector<Call> m_aCalls;
    bool m_bStopping; // guarded by the class lock
};

} // namespace inet
