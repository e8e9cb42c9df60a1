#include "platform/deadline.hxx"
#include "platform/mainloop.hxx"

#include <inet/platform/toolkit.hxx>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace inet
{
namespace
{
struct UserEvent
{
    unsigned long nId;
    unsigned long long nSeq;
    Link aLink;
    void* pData;
};

struct EventQueue
{
    std::mutex aMutex;
    std::condition_variable aCond;
    std::deque<UserEvent> aEvents;
    unsigned long nLastId = 0;
    unsigned long long nLastSeq = 0;
    bool bAccept = true;
    bool bQuit = false;
    bool bHaveMain = false;
    std::thread::id aMain;
    void (*pDiscardHook)(const Link&, void*) = nullptr;
    int hReady = -1; // readable while events are queued (made on first use)
    Application::IdleWait pIdleWait = nullptr;
};

// Makes the ready descriptor if there is none; false when it cannot be had.
bool EnsureReadyLocked(EventQueue& r);

// Keeps the ready descriptor readable exactly while events are queued;
// called under the queue lock after every change of the queue.
void SyncReadyLocked(EventQueue& r)
{
    if (r.hReady < 0)
        return;
    uint64_t n;
    if (r.aEvents.empty())
        while (::read(r.hReady, &n, sizeof(n)) > 0)
        {
        }
    else
    {
        n = 1;
        // A full counter (never reached here) still reads as readable.
        while (::write(r.hReady, &n, sizeof(n)) < 0 && errno == EINTR)
        {
        }
    }
}

// Never destroyed: threads may still post while the process exits.
EventQueue& Queue()
{
    static EventQueue* pQueue = new EventQueue;
    return *pQueue;
}

bool IsInitialThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Run and RunUntil calls under way on the main thread (nested ones count),
// and when the last one ended (steady clock, ms).
std::atomic<int> g_nInLoop{0};
std::atomic<int64_t> g_nLoopLeftMs{INT64_MIN / 2};

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct InLoop
{
    InLoop() { g_nInLoop.fetch_add(1); }
    ~InLoop()
    {
        g_nLoopLeftMs.store(steadyMs());
        g_nInLoop.fetch_sub(1);
    }
    InLoop(const InLoop&) = delete;
    InLoop& operator=(const InLoop&) = delete;
};

// The first thread to drive the queue becomes the main thread; false when the
// caller is not the main thread.
bool ClaimMain()
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    if (!r.bHaveMain)
    {
        r.bHaveMain = true;
        r.aMain = std::this_thread::get_id();
    }
    return r.aMain == std::this_thread::get_id();
}

bool EnsureReadyLocked(EventQueue& r)
{
    if (r.hReady < 0)
    {
        r.hReady = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        SyncReadyLocked(r);
    }
    return r.hReady >= 0;
}

// Milliseconds from now until aUntil, rounded up, at most INT_MAX.
int MillisecondsUntil(std::chrono::steady_clock::time_point aUntil)
{
    using namespace std::chrono;
    const auto nLeft = aUntil - steady_clock::now();
    if (nLeft <= nanoseconds::zero())
        return 0;
    const auto nMs = duration_cast<milliseconds>(nLeft + milliseconds(1) - nanoseconds(1)).count();
    return nMs > INT_MAX ? INT_MAX : static_cast<int>(nMs);
}

// Takes the oldest event up to sequence nMaxSeq, waiting until aUntil for one
// (no deadline when bForever; no wait when bWait is false or a quit is asked
// with bStopOnQuit).
// With bReturnAfterIdleWait, one round of the installed idle wait ends the
// call with an empty event (nId 0): the wait may have run the library's own
// socket handlers in place, and the caller's condition can have changed
// without any event queued.
bool TakeEvent(UserEvent& rOut, unsigned long long nMaxSeq, bool bWait, bool bForever,
               std::chrono::steady_clock::time_point aUntil, bool bStopOnQuit,
               bool bReturnAfterIdleWait = false)
{
    EventQueue& r = Queue();
    std::unique_lock<std::mutex> aGuard(r.aMutex);
    for (;;)
    {
        if (bStopOnQuit && r.bQuit)
            return false;
        if (!r.aEvents.empty() && r.aEvents.front().nSeq <= nMaxSeq)
        {
            rOut = r.aEvents.front();
            r.aEvents.pop_front();
            if (r.aEvents.empty())
                SyncReadyLocked(r);
            return true;
        }
        if (!bWait)
            return false;
        if (r.pIdleWait && EnsureReadyLocked(r))
        {
            // The installed wait watches the ready descriptor beside its own.
            const int nMs = bForever ? -1 : MillisecondsUntil(aUntil);
            if (nMs == 0)
            {
                bWait = false; // one last look
                continue;
            }
            if (r.bQuit)
                SyncReadyLocked(r); // a quit Run has not taken yet wakes nobody here
            Application::IdleWait pWait = r.pIdleWait;
            const int hReady = r.hReady;
            aGuard.unlock();
            pWait(hReady, nMs);
            aGuard.lock();
            if (bReturnAfterIdleWait && r.aEvents.empty())
            {
                rOut = UserEvent{0, 0, Link(), nullptr};
                return true;
            }
        }
        else if (bForever)
            r.aCond.wait(aGuard);
        else if (r.aCond.wait_until(aGuard, aUntil) == std::cv_status::timeout)
            bWait = false; // one last look
    }
}

} // namespace

unsigned long Application::PostUserEvent(const Link& rLink, void* pData)
{
    EventQueue& r = Queue();
    unsigned long nId;
    {
        std::lock_guard<std::mutex> aGuard(r.aMutex);
        if (!r.bAccept)
            return 0;
        nId = ++r.nLastId;
        if (nId == 0) // the id counter wrapped: 0 means refused
            nId = ++r.nLastId;
        r.aEvents.push_back(UserEvent{nId, ++r.nLastSeq, rLink, pData});
        if (r.aEvents.size() == 1)
            SyncReadyLocked(r);
    }
    r.aCond.notify_all();
    return nId;
}

bool Application::RemoveUserEvent(unsigned long nId)
{
    if (!nId)
        return false;
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    for (auto it = r.aEvents.begin(); it != r.aEvents.end(); ++it)
        if (it->nId == nId)
        {
            r.aEvents.erase(it);
            SyncReadyLocked(r);
            return true;
        }
    return false;
}

size_t Application::ProcessPendingEvents()
{
    if (!ClaimMain())
        return 0;
    unsigned long long nMaxSeq;
    {
        EventQueue& r = Queue();
        std::lock_guard<std::mutex> aGuard(r.aMutex);
        nMaxSeq = r.nLastSeq;
    }
    size_t nRun = 0;
    UserEvent aEvent;
    while (TakeEvent(aEvent, nMaxSeq, false, false, {}, false))
    {
        aEvent.aLink.Call(aEvent.pData);
        ++nRun;
    }
    return nRun;
}

bool Application::RunUntil(const std::function<bool()>& rDone, unsigned long nTimeoutMs)
{
    if (!ClaimMain())
        return rDone && rDone();
    InLoop aInLoop;
    std::chrono::steady_clock::time_point aUntil;
    const bool bForever = !detail::deadlineAfter(nTimeoutMs, aUntil);
    UserEvent aEvent;
    for (;;)
    {
        if (rDone && rDone())
            return true;
        if (!TakeEvent(aEvent, ~0ULL, true, bForever, aUntil, false, true))
            return rDone && rDone();
        if (aEvent.nId != 0)
            aEvent.aLink.Call(aEvent.pData);
    }
}

void Application::Run()
{
    if (!ClaimMain())
        return;
    InLoop aInLoop;
    UserEvent aEvent;
    while (TakeEvent(aEvent, ~0ULL, true, true, {}, true))
        aEvent.aLink.Call(aEvent.pData);
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    r.bQuit = false;
    SyncReadyLocked(r);
}

int Application::GetWaitHandle()
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    EnsureReadyLocked(r);
    return r.hReady;
}

void Application::SetIdleWait(IdleWait pWait)
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    r.pIdleWait = pWait;
}

size_t Application::ProcessReady()
{
    return ProcessPendingEvents();
}

void Application::Quit()
{
    EventQueue& r = Queue();
    {
        std::lock_guard<std::mutex> aGuard(r.aMutex);
        r.bQuit = true;
        if (r.hReady >= 0)
        {
            // Readable until Run has seen the quit and the queue is synced.
            uint64_t n = 1;
            while (::write(r.hReady, &n, sizeof(n)) < 0 && errno == EINTR)
            {
            }
        }
    }
    r.aCond.notify_all();
}

bool Application::IsMainThread()
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    if (r.bHaveMain)
        return r.aMain == std::this_thread::get_id();
    return IsInitialThread();
}

void Application::SetMainThread()
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    r.bHaveMain = true;
    r.aMain = std::this_thread::get_id();
}

void Application::SetDiscardHook(void (*pHook)(const Link&, void*))
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    r.pDiscardHook = pHook;
}

void Application::Shutdown()
{
    EventQueue& r = Queue();
    std::deque<UserEvent> aDropped;
    void (*pHook)(const Link&, void*);
    {
        std::lock_guard<std::mutex> aGuard(r.aMutex);
        r.bAccept = false;
        aDropped.swap(r.aEvents);
        SyncReadyLocked(r);
        pHook = r.pDiscardHook;
    }
    if (pHook)
        for (const UserEvent& rEvent : aDropped)
            pHook(rEvent.aLink, rEvent.pData);
}

void Application::SetAcceptEvents(bool bAccept)
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    r.bAccept = bAccept;
}

size_t Application::GetPendingCount()
{
    EventQueue& r = Queue();
    std::lock_guard<std::mutex> aGuard(r.aMutex);
    return r.aEvents.size();
}

bool detail::mainThreadInLoop()
{
    // A program that runs one command after another leaves the loop between
    // them for a moment only: that counts as in it.
    constexpr int64_t GAP_MS = 50;
    return g_nInLoop.load() > 0 || steadyMs() - g_nLoopLeftMs.load() < GAP_MS;
}

} // namespace inet
