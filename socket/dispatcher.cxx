// The dispatcher thread: queued socket events delivered to their handlers.
#include "platform/mainloop.hxx"
#include "socket/classlock.hxx"

#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>

#include <pthread.h>

namespace inet
{

O_IMPLEMENT_CLASSINFO(OSocketDispatcher, "inet.OSocketDispatcher", OThread)

namespace
{
constexpr size_t IN_PLACE_SLOTS = 4;
std::atomic<INetSocketEventHandler> g_aInPlace[IN_PLACE_SLOTS];
// Set while this thread runs an event in place of the dispatcher thread.
thread_local bool t_bInPlace = false;

bool isAllowedInPlace(INetSocketEventHandler pHandler)
{
    for (const std::atomic<INetSocketEventHandler>& rSlot : g_aInPlace)
        if (rSlot.load(std::memory_order_acquire) == pHandler)
            return true;
    return false;
}
} // namespace

OSocketDispatcher* OSocketDispatcher::m_pThis = nullptr;

bool OSocketDispatcher::createInstance(ORef<OSocketDispatcher>& rxDispatcher)
{
    OGuard aGuard(detail::socketClassLock());
    // One that is shutting down has already cleared m_pThis; one whose last
    // count is gone must not be revived.
    if (m_pThis && m_pThis->tryAcquire())
        rxDispatcher = ORef<OSocketDispatcher>::adopt(m_pThis);
    else
        rxDispatcher = new OSocketDispatcher;
    return rxDispatcher.is();
}

OSocketDispatcher::OSocketDispatcher() : m_bStopping(false)
{
    m_aHandlers.reserve(100);
    m_pThis = this;
    if (createSuspended())
    {
        acquire(); // the thread's own count, dropped by onTerminated
        resume();
    }
}

OSocketDispatcher::~OSocketDispatcher()
{
    {
        OGuard aGuard(detail::socketClassLock());
        if (m_pThis == this)
            m_pThis = nullptr;
    }
    Item aItem;
    while (m_aQueue.tryTake(aItem))
        if (aItem.xSocket)
        {
            aItem.xSocket->m_nInFlight.fetch_sub(1, std::memory_order_acq_rel);
            aItem.xSocket.clear();
        }
}

long OSocketDispatcher::release()
{
    OClearableGuard aGuard(detail::socketClassLock());
    const long nCount = OReference::getReferenceCount();
    if (nCount > 1)
    {
        // The thread's count and the caller's are all that is left: stop the
        // thread, and let the next socket get a dispatcher of its own. The
        // test and the drop are one step under the class lock, so two last
        // holders releasing at once cannot both see three counts, and
        // createInstance cannot hand this one out meanwhile.
        if (!m_bStopping && nCount == 2 && isRunning())
        {
            m_bStopping = true;
            if (m_pThis == this)
                m_pThis = nullptr;
            terminate();
        }
        return OReference::release(); // never the last here
    }
    // The last count: the destructor runs outside the class lock.
    aGuard.clear();
    return OReference::release();
}

void OSocketDispatcher::terminate()
{
    OThread::terminate();
    enqueue(Item());
}

void OSocketDispatcher::enqueue(Item aItem)
{
    m_aQueue.add(std::move(aItem));
    // The queue's lock orders this test after the item is there, or the
    // thread's own look at the queue after it set the flag: one of the two
    // sees the other.
    if (m_bWaitingOnSockets.load())
        m_aKick.signal();
}

void OSocketDispatcher::run()
{
    pthread_setname_np(pthread_self(), "inet-dispatch");
    while (schedule())
    {
        Item aItem;
        if (!m_aQueue.tryTake(aItem) && !waitOnSockets(aItem))
            aItem = m_aQueue.take();
        runItem(aItem);
    }
}

bool OSocketDispatcher::waitOnSockets(Item& rItem)
{
    // Not while the main thread runs its loop: it takes the waiting over
    // whenever it is idle, and a hand-over from this thread would cost it a
    // wake-up each time (one entering its loop meanwhile still takes over).
    if (!m_aKick.isValid() || detail::mainThreadInLoop())
        return false;
    m_bWaitingOnSockets.store(true);
    const bool bDone = m_aQueue.tryTake(rItem) || OSocketMonitor::dispatcherWait(this, m_aKick);
    m_bWaitingOnSockets.store(false);
    m_aKick.clear();
    return bDone;
}

void OSocketDispatcher::runItem(Item& rItem)
{
    if (!rItem.xSocket)
        return;
    INetSocket& rSocket = *rItem.xSocket;
    {
        // Waits for an event of this socket that a waiter runs in place.
        std::lock_guard<std::mutex> aRun(rSocket.m_aRunMutex);
        if (rItem.aOnly.pHandler)
            callHandler(rItem.xSocket, rItem.aOnly, rItem.nEvent);
        else
            rSocket.handleEvent(rItem.nEvent);
    }
    rSocket.m_nInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

void OSocketDispatcher::allowInPlace(INetSocketEventHandler pHandler)
{
    for (std::atomic<INetSocketEventHandler>& rSlot : g_aInPlace)
    {
        INetSocketEventHandler pFree = nullptr;
        if (rSlot.load() == pHandler || rSlot.compare_exchange_strong(pFree, pHandler))
            return;
    }
}

bool OSocketDispatcher::claimInPlace(INetSocket* pSocket)
{
    // This dispatcher's own thread may run every handler.
    const bool bOwnThread = OThread::getCurrentIdentifier() == getIdentifier();
    if (!bOwnThread)
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        auto aRange = m_aHandlers.equal_range(pSocket);
        if (aRange.first == aRange.second)
            return false;
        for (auto it = aRange.first; it != aRange.second; ++it)
            if (!isAllowedInPlace(it->second.pHandler))
                return false;
    }
    // Nothing of this socket may be queued or running: its events keep their order.
    int nIdle = 0;
    if (!pSocket->m_nInFlight.compare_exchange_strong(nIdle, 1, std::memory_order_acq_rel))
        return false;
    if (!pSocket->m_aRunMutex.try_lock())
    {
        pSocket->m_nInFlight.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void OSocketDispatcher::runClaimed(INetSocket* pSocket, long nEvent)
{
    t_bInPlace = OThread::getCurrentIdentifier() != getIdentifier();
    pSocket->handleEvent(nEvent);
    t_bInPlace = false;
    pSocket->m_aRunMutex.unlock();
    pSocket->m_nInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

void OSocketDispatcher::onTerminated()
{
    release(); // the thread's own count; usually the last one
}

bool OSocketDispatcher::registerEventHandler(INetSocket* pSocket, INetSocketEventHandler pHandler,
                                             void* pData)
{
    if (!pSocket || !pHandler)
        return false;
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    Entry aEntry{pHandler, pData};
    if (isRegisteredLocked(pSocket, aEntry))
        return false;
    m_aHandlers.emplace(pSocket, aEntry);
    return true;
}

bool OSocketDispatcher::isRegisteredLocked(INetSocket* pSocket, const Entry& rEntry) const
{
    auto aRange = m_aHandlers.equal_range(pSocket);
    for (auto it = aRange.first; it != aRange.second; ++it)
        if (it->second.pHandler == rEntry.pHandler && it->second.pData == rEntry.pData)
            return true;
    return false;
}

bool OSocketDispatcher::isCalledElsewhereLocked(INetSocket* pSocket,
                                                INetSocketEventHandler pHandler) const
{
    OThread::Identifier nSelf = OThread::getCurrentIdentifier();
    for (const Call& rCall : m_aCalls)
        if (rCall.pSocket == pSocket && rCall.pHandler == pHandler && rCall.nThread != nSelf)
            return true;
    return false;
}

bool OSocketDispatcher::deregisterEventHandler(INetSocket* pSocket, INetSocketEventHandler pHandler)
{
    std::unique_lock<std::mutex> aGuard(m_aMutex);
    bool bRemoved = false;
    auto aRange = m_aHandlers.equal_range(pSocket);
    for (auto it = aRange.first; it != aRange.second;)
    {
        if (it->second.pHandler == pHandler)
        {
            it = m_aHandlers.erase(it);
            bRemoved = true;
        }
        else
            ++it;
    }
    // A call already under way on another thread finishes before we return,
    // so the caller may free what the handler uses.
    m_aCallDone.wait(aGuard, [&] { return !isCalledElsewhereLocked(pSocket, pHandler); });
    return bRemoved;
}

void OSocketDispatcher::removeSocket(INetSocket* pSocket)
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    m_aHandlers.erase(pSocket);
}

bool OSocketDispatcher::handleEvent(INetSocket* pSocket, long nEvent)
{
    if (!pSocket)
        return false;
    Entry aLocal[4];
    std::vector<Entry> aMore;
    size_t nCount = 0;
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        auto aRange = m_aHandlers.equal_range(pSocket);
        for (auto it = aRange.first; it != aRange.second; ++it)
        {
            if (nCount < 4)
                aLocal[nCount] = it->second;
            else
                aMore.push_back(it->second);
            ++nCount;
        }
    }
    if (nCount == 0)
        return true;
    ORef<INetSocket> xSocket(pSocket);
    for (size_t i = 0; i < nCount; ++i)
    {
        const Entry& rEntry = i < 4 ? aLocal[i] : aMore[i - 4];
        // Run in place, only the library's own handlers are called here; one
        // an application registered meanwhile gets the event on the
        // dispatcher thread, as all of its events.
        if (t_bInPlace && !isAllowedInPlace(rEntry.pHandler))
        {
            Item aItem;
            aItem.xSocket = pSocket;
            aItem.nEvent = nEvent;
            aItem.aOnly = rEntry;
            pSocket->m_nInFlight.fetch_add(1, std::memory_order_acq_rel);
            enqueue(std::move(aItem));
            continue;
        }
        callHandler(xSocket, rEntry, nEvent);
    }
    return true;
}

void OSocketDispatcher::callHandler(const ORef<INetSocket>& rxSocket, const Entry& rEntry,
                                    long nEvent)
{
    INetSocket* pSocket = rxSocket.get();
    const OThread::Identifier nSelf = OThread::getCurrentIdentifier();
    {
        // Skip a handler deregistered since the copy was made; mark the
        // call as running so a deregistration waits for it.
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        if (!isRegisteredLocked(pSocket, rEntry))
            return;
        m_aCalls.push_back(Call{pSocket, rEntry.pHandler, nSelf});
    }
    rEntry.pHandler(rxSocket, nEvent, rEntry.pData);
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        for (size_t j = m_aCalls.size(); j-- > 0;)
            if (m_aCalls[j].pSocket == pSocket && m_aCalls[j].pHandler == rEntry.pHandler &&
                m_aCalls[j].nThread == nSelf)
            {
                m_aCalls.erase(m_aCalls.begin() + static_cast<long>(j));
                break;
            }
    }
    m_aCallDone.notify_all();
}

bool OSocketDispatcher::postEvent(INetSocket* pSocket, long nEvent)
{
    if (!pSocket || !isRunning())
        return false;
    Item aItem;
    aItem.xSocket = pSocket;
    aItem.nEvent = nEvent;
    pSocket->m_nInFlight.fetch_add(1, std::memory_order_acq_rel);
    enqueue(std::move(aItem));
    return true;
}

bool OSocketDispatcher::postCounted(INetSocket* pSocket, long nEvent)
{
    if (!pSocket || !isRunning())
        return false;
    Item aItem;
    aItem.xSocket = ORef<INetSocket>::adopt(pSocket);
    aItem.nEvent = nEvent;
    pSocket->m_nInFlight.fetch_add(1, std::memory_order_acq_rel);
    enqueue(std::move(aItem));
    return true;
}

} // namespace inet
