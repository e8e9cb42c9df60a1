// OEventQueueDispatcher: a thread that drains an OEventQueue.
//
// Whenever an event is posted to the queue, the thread wakes up and
// dispatches the queued events one by one on its own thread, then sleeps
// until the next post. The queue is not owned and must outlive the
// dispatcher. The dispatcher may be destroyed on any thread, also from one of
// its own events; destroying it stops the thread without dispatching what is
// still queued.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/oeventqueue.hxx>
#include <inet/platform/othread.hxx>

#include <atomic>

namespace inet
{

class INET_API OEventQueueDispatcher : public OEventListener, public OThread
{
    O_DECLARE_CLASSINFO();

public:
    // Starts the thread asleep and listens to rQueue.
    explicit OEventQueueDispatcher(OEventQueue& rQueue);
    ~OEventQueueDispatcher() override;

    // Called by the queue on every post, on the posting thread: wakes the
    // thread.
    void eventPosted(OEventQueue* pQueue) override;

    // True while the thread sleeps (or is about to) because the queue was
    // found empty; false while it dispatches.
    bool isIdle() const { return m_bIdle.load(); }

protected:
    void run() override;

private:
    OEventQueue* m_pQueue;
    std::atomic<bool> m_bIdle;
    // Set by run(): tells it that an event it dispatched destroyed the object.
    bool* m_pDestroyed;
};

} // namespace inet
