// OEventQueue: thread-safe queue of (Link, data) events. postEvent() may be
// called from any thread and notifies every registered listener on the
// posting thread; dispatchEvent() calls one waiting event's handler on the
// calling thread (usually one dispatcher thread). Events still queued when
// the queue is destroyed are dropped without calling their handlers.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/link.hxx>

#include <memory>

namespace inet
{
class OEventQueue;

// Told of every post, on the posting thread, outside the queue's lock.
class INET_API OEventListener
{
public:
    virtual ~OEventListener();
    virtual void eventPosted(OEventQueue* pQueue) = 0;
};

class INET_API OEventQueue
{
public:
    OEventQueue();
    ~OEventQueue();

    // Queues the event; rHandler.Call(pData) runs when it is dispatched.
    // False for an unset handler.
    bool postEvent(const Link& rHandler, void* pData);
    // Dispatches the oldest event, waiting up to nTimeoutMs for one (0: do
    // not wait). False when none arrived in time.
    bool dispatchEvent(unsigned long nTimeoutMs = 0);
    // Number of events waiting.
    unsigned long getEventCount() const;

    // A listener is registered at most once; registering again does nothing.
    void registerListener(OEventListener* pListener);
    // Once this returns, the listener is never called again: waits for a
    // notification in flight on other threads (not for one on the calling
    // thread, so a listener may deregister itself from eventPosted).
    void deregisterListener(OEventListener* pListener);

    struct Impl;

    OEventQueue(const OEventQueue&) = delete;
    OEventQueue& operator=(const OEventQueue&) = delete;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace inet
