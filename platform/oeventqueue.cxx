// Event queue with posting-time listener notification.
#include <inet/platform/oeventqueue.hxx>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace inet
{
// Queues handler and data pairs posted by any thread and runs them one per dispatchEvent call, on
// the thread that makes the call. Posting also calls the registered listeners on the posting
// thread. One mutex guards the queue, the listener list and the list of notifications under way,
// and it is released around handler and listener calls so that these can call back into the queue.
// Deregistration waits on aNotified until no other thread is inside the listener.
struct OEventQueue::Impl
{
    std::mutex aMutex;
    std::condition_variable aPosted;
    std::condition_variable aNotified;
    std::deque<std::pair<Link, void*>> aEvents;
    std::vector<OEventListener*> aListeners;
    // Notifications under way: listener and the thread calling it.
    std::vector<std::pair<OEventListener*, std::thread::id>> aInFlight;

    bool isRegistered(OEventListener* p) const
    {
        return std::find(aListeners.begin(), aListeners.end(), p) != aListeners.end();
    }
};

OEventListener::~OEventListener() {}

OEventQueue::OEventQueue() : m_pImpl(new Impl) {}

OEventQueue::~OEventQueue() {}

bool OEventQueue::postEvent(const Link& rHandler, void* pData)
{
    if (!rHandler.IsSet())
        return false;
    Impl& r = *m_pImpl;
    std::unique_lock<std::mutex> aGuard(r.aMutex);
    r.aEvents.emplace_back(rHandler, pData);
    r.aPosted.notify_one();
    if (r.aListeners.empty())
        return true;
    // The lock is dropped during each call, so the list may change meanwhile and cannot be
    // iterated directly. A listener added during the loop is not told of this event.
    std::vector<OEventListener*> aSnapshot = r.aListeners;
    const std::thread::id aSelf = std::this_thread::get_id();
    for (OEventListener* pListener : aSnapshot)
    {
        // Skip listeners deregistered while earlier ones were called.
        if (!r.isRegistered(pListener))
            continue;
        r.aInFlight.emplace_back(pListener, aSelf);
        aGuard.unlock();
        pListener->eventPosted(this);
        aGuard.lock();
        // Search afresh, since other threads may have changed the vector while it was unlocked.
        // Nested posts can leave equal entries; they are interchangeable, so erasing the first is
        // enough.
        auto it =
            std::find(r.aInFlight.begin(), r.aInFlight.end(), std::make_pair(pListener, aSelf));
        r.aInFlight.erase(it);
        r.aNotified.notify_all();
    }
    return true;
}

bool OEventQueue::dispatchEvent(unsigned long nTimeoutMs)
{
    Impl& r = *m_pImpl;
    std::unique_lock<std::mutex> aGuard(r.aMutex);
    if (r.aEvents.empty() && nTimeoutMs > 0)
    {
        const unsigned long nMax = 1000UL * 60 * 60 * 24 * 365;
        // The predicate covers spurious wakeups and an event already taken by another dispatcher.
        // A timeout of 0 skips the wait and just polls.
        r.aPosted.wait_for(aGuard, std::chrono::milliseconds(std::min(nTimeoutMs, nMax)),
                           [&] { return !r.aEvents.empty(); });
    }
    if (r.aEvents.empty())
        return false;
    std::pair<Link, void*> aEvent = r.aEvents.front();
    r.aEvents.pop_front();
    // The event is already off the queue, so the handler may post or dispatch again without
    // deadlock.
    aGuard.unlock();
    aEvent.first.Call(aEvent.second);
    return true;
}

unsigned long OEventQueue::getEventCount() const
{
    std::lock_guard<std::mutex> aGuard(m_pImpl->aMutex);
    return static_cast<unsigned long>(m_pImpl->aEvents.size());
}

void OEventQueue::registerListener(OEventListener* pListener)
{
    if (!pListener)
        return;
    std::lock_guard<std::mutex> aGuard(m_pImpl->aMutex);
    if (!m_pImpl->isRegistered(pListener))
        m_pImpl->aListeners.push_back(pListener);
}

void OEventQueue::deregisterListener(OEventListener* pListener)
{
    Impl& r = *m_pImpl;
    const std::thread::id aSelf = std::this_thread::get_id();
    std::unique_lock<std::mutex> aGuard(r.aMutex);
    r.aListeners.erase(std::remove(r.aListeners.begin(), r.aListeners.end(), pListener),
                       r.aListeners.end());
    // Calls on this thread are left out: a listener that deregisters itself inside eventPosted
    // would otherwise wait for its own return.
    r.aNotified.wait(aGuard,
                     [&]
                     {
                         for (const auto& rEntry : r.aInFlight)
                             if (rEntry.first == pListener && rEntry.second != aSelf)
                                 return false;
                         return true;
                     });
}

} // namespace inet
