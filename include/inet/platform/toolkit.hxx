// Application: the main-thread user-event queue.
// PostUserEvent may be called from any thread; the queued Links are called on
// the main thread, in posting order, by whichever of ProcessPendingEvents,
// RunUntil or Run the main thread drives. The queue never owns pData: a
// record still queued at Shutdown (or removed by RemoveUserEvent) is handed
// to the discard hook so that its owner can release it.
//
// An application with an event loop of its own does not call Run: it adds
// GetWaitHandle() to the descriptors its loop waits on and calls
// ProcessReady() on the main thread whenever that descriptor is readable.
// (The sockets are then watched by the library's own threads; in Run and
// RunUntil the idle main thread watches them itself.)
// The descriptor stays readable while events are queued, so a level-
// triggered wait (poll, select, epoll without EPOLLET) never misses one:
//
//     inet::Application::SetMainThread();
//     pollfd aFds[2] = {{inet::Application::GetWaitHandle(), POLLIN, 0},
//                       {hWindowSystem, POLLIN, 0}};
//     for (;;)
//     {
//         ::poll(aFds, 2, -1);
//         if (aFds[0].revents & POLLIN)
//             inet::Application::ProcessReady();
//         if (aFds[1].revents & POLLIN)
//             handleWindowEvents();
//     }
#pragma once

#include <inet/export.hxx>
#include <inet/platform/link.hxx>

#include <cstddef>
#include <functional>

namespace inet
{
class INET_API Application
{
public:
    // Queues a call of rLink with pData. Non-zero id when accepted; 0 when
    // refused (SetAcceptEvents(false), or after Shutdown until events are
    // accepted again).
    static unsigned long PostUserEvent(const Link& rLink, void* pData = nullptr);
    // Takes a queued event out without calling it (nor the discard hook); false
    // when it already ran or is unknown.
    static bool RemoveUserEvent(unsigned long nId);
    // Main thread: runs the events queued at the moment of the call (not those
    // they post); returns how many ran.
    static size_t ProcessPendingEvents();
    // Main thread: runs events until rDone() is true (checked before the first
    // wait, after each event and after each round of the idle wait, which may
    // have run socket handlers in place) or nTimeoutMs passed (a time-out beyond what
    // the clock can reach, ULONG_MAX say, waits without limit); returns
    // rDone()'s last value.
    static bool RunUntil(const std::function<bool()>& rDone, unsigned long nTimeoutMs);
    static void Run(); // main thread: runs events until Quit
    // A descriptor that is readable while events wait for the main thread
    // (made on the first call; the same one afterwards; -1 when the system
    // refuses one). Do not read, write or close it: ProcessReady does the
    // reading.
    static int GetWaitHandle();
    // Main thread: runs the events that are ready, as ProcessPendingEvents;
    // call it when GetWaitHandle() is readable. Returns how many ran.
    static size_t ProcessReady();
    // How the main thread waits in Run and RunUntil while its queue is empty:
    // a function that returns when hReady is readable, nTimeoutMs passed (-1:
    // no limit), or earlier; it may do other work meanwhile. The socket
    // engine installs one that waits on the sockets too. Null: the queue's own
    // wait.
    using IdleWait = void (*)(int hReady, int nTimeoutMs);
    static void SetIdleWait(IdleWait pWait);
    static void Quit(); // any thread: makes Run return (once)
    static bool IsMainThread();
    // True on the main thread. Until SetMainThread is called, the main thread
    // is the first thread that drives the queue; before that, the process's
    // initial thread.
    static void SetMainThread(); // the calling thread becomes the main thread
    static void SetDiscardHook(void (*pHook)(const Link& rLink, void* pData));
    // Discards every queued event through the discard hook and refuses new
    // ones until SetAcceptEvents(true).
    static void Shutdown();
    static void SetAcceptEvents(bool bAccept);
    static size_t GetPendingCount();
};

} // namespace inet
