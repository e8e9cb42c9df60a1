// The monitor thread: one-shot watch sets turned into dispatcher events.
#include "socket/classlock.hxx"

#include <inet/platform/toolkit.hxx>
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace inet
{

namespace detail
{

OMutex& socketClassLock()
{
    static OLazyMutex s_aLock;
    return s_aLock.get();
}

} // namespace detail

namespace
{
// Ceiling of one readiness wait; watch changes wake the wait at once.
constexpr long WAIT_CEILING_MS = 100;
} // namespace

// ---------------------------------------------------------------- OSocketSet

O_IMPLEMENT_ROOT_CLASSINFO(OSocketSet, "inet.OSocketSet")

OSocketSet::OSocketSet() : m_nCount(0)
{
    m_aMembers.reserve(100);
    m_aByHandle.reserve(100);
}

OSocketSet::~OSocketSet() {}

bool OSocketSet::insert(INetSocket* pSocket)
{
    if (!pSocket)
        return false;
    sys::SocketHandle h = pSocket->getHandle();
    if (h == sys::INVALID_SOCKET_HANDLE)
        return false;
    OGuard aGuard(*this);
    if (m_aMembers.count(pSocket))
        return false;
    // A member left over under the same descriptor number has lost it.
    auto itStale = m_aByHandle.find(h);
    if (itStale != m_aByHandle.end())
    {
        m_aMembers.erase(itStale->second);
        m_aByHandle.erase(itStale);
        m_aNative.remove(h);
    }
    m_aMembers.emplace(pSocket, h);
    m_aByHandle.emplace(h, pSocket);
    m_aNative.add(h);
    m_nCount.store(m_aMembers.size(), std::memory_order_relaxed);
    return true;
}

bool OSocketSet::remove(INetSocket* pSocket)
{
    OGuard aGuard(*this);
    auto it = m_aMembers.find(pSocket);
    if (it == m_aMembers.end())
        return false;
    auto itHandle = m_aByHandle.find(it->second);
    if (itHandle != m_aByHandle.end() && itHandle->second == pSocket)
    {
        m_aByHandle.erase(itHandle);
        m_aNative.remove(it->second);
    }
    m_aMembers.erase(it);
    m_nCount.store(m_aMembers.size(), std::memory_order_relaxed);
    return true;
}

bool OSocketSet::verify(INetSocket* pSocket)
{
    OGuard aGuard(*this);
    return m_aMembers.count(pSocket) != 0;
}

INetSocket* OSocketSet::find(sys::SocketHandle hSocket)
{
    OGuard aGuard(*this);
    auto it = m_aByHandle.find(hSocket);
    return it == m_aByHandle.end() ? nullptr : it->second;
}

sys::SocketHandle OSocketSet::handleOf(INetSocket* pSocket)
{
    OGuard aGuard(*this);
    auto it = m_aMembers.find(pSocket);
    return it == m_aMembers.end() ? sys::INVALID_SOCKET_HANDLE : it->second;
}

void OSocketSet::convert(sys::SocketSet& rSet)
{
    OGuard aGuard(*this);
    rSet = m_aNative;
}

// ---------------------------------------------------------------- OSocketMonitor

O_IMPLEMENT_CLASSINFO(OSocketMonitor, "inet.OSocketMonitor", OThread)

OSocketMonitor* OSocketMonitor::m_pThis = nullptr;

bool OSocketMonitor::getOrCreate(ORef<OSocketMonitor>& rxMonitor)
{
    OGuard aGuard(detail::socketClassLock());
    // A monitor whose last count is gone is being destroyed: never revive it.
    if (m_pThis && m_pThis->tryAcquire())
        rxMonitor = ORef<OSocketMonitor>::adopt(m_pThis);
    else
    {
        OSocketMonitor* pMonitor = new OSocketMonitor;
        m_pThis = pMonitor;
        rxMonitor = pMonitor;
    }
    return rxMonitor.is();
}

OSocketMonitor::OSocketMonitor()
    : m_bInWait(false), m_bWakePending(false), m_bStop(false), m_bMainLeads(false),
      m_bMainWants(false), m_pDispatcherKick(nullptr), m_bMonitorPolling(false), m_bStopLead(false),
#ifdef INET_SOCKET_FORCE_POLL // tests of the fallback
      m_hEpoll(-1)
#else
      m_hEpoll(::epoll_create1(EPOLL_CLOEXEC))
#endif
{
    m_aSockets.reserve(100);
    // The wake-up handle stays outside the epoll set: the main thread waits
    // on the set too and must not be woken by the monitor thread's wake-ups.
    if (m_hEpoll >= 0 && !m_aWakeUp.isValid())
    {
        ::close(m_hEpoll);
        m_hEpoll = -1;
    }
    if (m_hEpoll >= 0)
        Application::SetIdleWait(&OSocketMonitor::idleWait);
    create();
}

OSocketMonitor::~OSocketMonitor()
{
    {
        OGuard aGuard(detail::socketClassLock());
        if (m_pThis == this)
            m_pThis = nullptr;
    }
    kill();
    if (m_hEpoll >= 0)
        ::close(m_hEpoll);
}

void OSocketMonitor::kill()
{
    {
        OGuard aGuard(m_aMutex);
        m_bStop = true;
        m_aCondition.set();
        m_aWakeUp.signal();
    }
    {
        std::lock_guard<std::mutex> aLead(m_aLeadMutex);
        m_bStopLead = true;
        if (m_pDispatcherKick)
            m_pDispatcherKick->signal();
    }
    m_aLeadCond.notify_all();
    OThread::terminate();
    if (OThread::getCurrentIdentifier() != getIdentifier())
        join();
}

bool OSocketMonitor::insert(INetSocket* pSocket)
{
    if (!pSocket)
        return false;
    OGuard aGuard(m_aMutex);
    return m_aSockets.insert(pSocket).second;
}

bool OSocketMonitor::remove(INetSocket* pSocket)
{
    OGuard aGuard(m_aMutex);
    if (m_aSockets.erase(pSocket) == 0)
        return false;
    setEventMask(pSocket, 0);
    return true;
}

long OSocketMonitor::getEventMask(INetSocket* pSocket)
{
    OGuard aGuard(m_aMutex);
    long nMask = 0;
    if (m_aReadSet.verify(pSocket))
        nMask |= EVENT_READ;
    if (m_aWriteSet.verify(pSocket))
        nMask |= EVENT_WRITE;
    if (m_aExceptSet.verify(pSocket))
        nMask |= EVENT_EXCEPT;
    return nMask;
}

bool OSocketMonitor::isWatchedLocked() const
{
    return !m_aReadSet.isEmpty() || !m_aWriteSet.isEmpty() || !m_aExceptSet.isEmpty();
}

void OSocketMonitor::wakeLocked(bool bAdded)
{
    if (isWatchedLocked())
        m_aCondition.set();
    else
        m_aCondition.reset();
    // A waiting thread picks the new watch up at once; one that is not
    // waiting sees it when it next copies the sets.
    if (bAdded && m_bInWait && !m_bWakePending)
    {
        m_bWakePending = true;
        m_aWakeUp.signal();
    }
}

void OSocketMonitor::dropStaleLocked(INetSocket* pSocket)
{
    const sys::SocketHandle h = pSocket->getHandle();
    if (h == sys::INVALID_SOCKET_HANDLE)
        return;
    bool bStale = false;
    for (OSocketSet* pSet : {&m_aReadSet, &m_aWriteSet, &m_aExceptSet})
    {
        INetSocket* pOther = pSet->find(h);
        if (pOther && pOther != pSocket)
        {
            pSet->remove(pOther);
            bStale = true;
        }
    }
    if (!bStale || m_hEpoll < 0)
        return;
    auto it = m_aInterest.find(h);
    if (it != m_aInterest.end())
    {
        // Fails when the kernel already dropped it with the closed descriptor.
        ::epoll_ctl(m_hEpoll, EPOLL_CTL_DEL, h, nullptr);
        m_aInterest.erase(it);
    }
}

void OSocketMonitor::closeHandle(INetSocket* pSocket)
{
    OGuard aGuard(m_aMutex);
    setEventMask(pSocket, 0);
    pSocket->OSocket::close();
}

sys::SocketHandle OSocketMonitor::detachHandle(INetSocket* pSocket)
{
    OGuard aGuard(m_aMutex);
    setEventMask(pSocket, 0);
    return pSocket->releaseHandle();
}

void OSocketMonitor::setEventMask(INetSocket* pSocket, long nMask)
{
    OGuard aGuard(m_aMutex);
    if (nMask)
        dropStaleLocked(pSocket);
    const sys::SocketHandle hOld = m_aReadSet.handleOf(pSocket) != sys::INVALID_SOCKET_HANDLE
                                       ? m_aReadSet.handleOf(pSocket)
                                   : m_aWriteSet.handleOf(pSocket) != sys::INVALID_SOCKET_HANDLE
                                       ? m_aWriteSet.handleOf(pSocket)
                                       : m_aExceptSet.handleOf(pSocket);
    bool bAdded = false;
    if (nMask & EVENT_READ)
        bAdded |= m_aReadSet.insert(pSocket);
    else
        m_aReadSet.remove(pSocket);
    if (nMask & EVENT_WRITE)
        bAdded |= m_aWriteSet.insert(pSocket);
    else
        m_aWriteSet.remove(pSocket);
    if (nMask & EVENT_EXCEPT)
        bAdded |= m_aExceptSet.insert(pSocket);
    else
        m_aExceptSet.remove(pSocket);
    updateAfterChangeLocked(hOld, pSocket);
    wakeLocked(bAdded);
}

void OSocketMonitor::updateAfterChangeLocked(sys::SocketHandle hOld, INetSocket* pSocket)
{
    if (m_hEpoll < 0)
        return;
    if (hOld != sys::INVALID_SOCKET_HANDLE)
        updateInterestLocked(hOld);
    sys::SocketHandle hNow = pSocket->getHandle();
    if (hNow != hOld && hNow != sys::INVALID_SOCKET_HANDLE)
        updateInterestLocked(hNow);
}

void OSocketMonitor::updateInterestLocked(sys::SocketHandle hSocket)
{
    unsigned nWanted = 0;
    if (m_aReadSet.find(hSocket))
        nWanted |= EPOLLIN;
    if (m_aWriteSet.find(hSocket))
        nWanted |= EPOLLOUT;
    if (m_aExceptSet.find(hSocket))
        nWanted |= EPOLLPRI;
    auto it = m_aInterest.find(hSocket);
    const unsigned nHave = it == m_aInterest.end() ? 0 : it->second;
    if (nWanted == nHave)
        return;
    if (nWanted == 0)
    {
        ::epoll_ctl(m_hEpoll, EPOLL_CTL_DEL, hSocket, nullptr);
        m_aInterest.erase(it);
        return;
    }
    epoll_event aEvent{};
    aEvent.events = nWanted;
    aEvent.data.fd = hSocket;
    int nResult = ::epoll_ctl(m_hEpoll, nHave ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, hSocket, &aEvent);
    if (nResult != 0 && errno == (nHave ? ENOENT : EEXIST))
        nResult = ::epoll_ctl(m_hEpoll, nHave ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, hSocket, &aEvent);
    if (nResult == 0)
    {
        m_aInterest[hSocket] = nWanted;
        return;
    }
    // Not a pollable open descriptor: its own socket fails, the rest goes on.
    if (it != m_aInterest.end())
    {
        ::epoll_ctl(m_hEpoll, EPOLL_CTL_DEL, hSocket, nullptr);
        m_aInterest.erase(it);
    }
    Report aReports[3];
    int n = reportLocked(hSocket, true, true, false, aReports);
    for (int i = 0; i < n; ++i)
        post(aReports[i].pSocket, aReports[i].nEvent);
}

void OSocketMonitor::addEventMask(INetSocket* pSocket, long nMask)
{
    OGuard aGuard(m_aMutex);
    // Only registered sockets are watched: a socket being destroyed is not.
    if (!m_aSockets.count(pSocket))
        return;
    dropStaleLocked(pSocket);
    bool bAdded = false;
    if (nMask & EVENT_READ)
        bAdded |= m_aReadSet.insert(pSocket);
    if (nMask & EVENT_WRITE)
        bAdded |= m_aWriteSet.insert(pSocket);
    if (nMask & EVENT_EXCEPT)
        bAdded |= m_aExceptSet.insert(pSocket);
    if (bAdded)
        updateAfterChangeLocked(sys::INVALID_SOCKET_HANDLE, pSocket);
    wakeLocked(bAdded && m_hEpoll < 0);
}

bool OSocketMonitor::post(INetSocket* pSocket, long nEvent)
{
    // Called under m_aMutex: a registered socket's memory is still there, but
    // one whose last count is gone must not be revived. The count taken here
    // travels with the queued event, so the last release of a socket never
    // happens on this thread.
    if (!pSocket->tryAcquire())
        return false;
    if (pSocket->m_xDispatcher && pSocket->m_xDispatcher->postCounted(pSocket, nEvent))
        return true;
    // No dispatcher thread to hand the count to: the socket's owner still
    // holds one (its dispatcher lives as long as the socket), so this is
    // never the last.
    pSocket->OReference::release();
    return false;
}

int OSocketMonitor::reportLocked(sys::SocketHandle hSocket, bool bRead, bool bWrite, bool bExcept,
                                 Report* pReports)
{
    // Report only sockets whose watch was really there: the removal decides.
    int n = 0;
    if (bRead)
    {
        INetSocket* pSocket = m_aReadSet.find(hSocket);
        if (pSocket && m_aReadSet.remove(pSocket))
            pReports[n++] = Report{pSocket, EVENT_READ};
    }
    if (bWrite)
    {
        INetSocket* pSocket = m_aWriteSet.find(hSocket);
        if (pSocket && m_aWriteSet.remove(pSocket))
            pReports[n++] =
                Report{pSocket,
                       m_aExceptSet.remove(pSocket) ? (EVENT_CONNECT | EVENT_WRITE) : EVENT_WRITE};
    }
    if (bExcept)
    {
        INetSocket* pSocket = m_aExceptSet.find(hSocket);
        if (pSocket && m_aExceptSet.remove(pSocket))
            pReports[n++] =
                Report{pSocket,
                       m_aWriteSet.remove(pSocket) ? (EVENT_CONNECT | EVENT_EXCEPT) : EVENT_EXCEPT};
    }
    return n;
}

void OSocketMonitor::reportAndPostLocked(sys::SocketHandle hSocket, bool bRead, bool bWrite,
                                         bool bExcept)
{
    Report aReports[3];
    int n = reportLocked(hSocket, bRead, bWrite, bExcept, aReports);
    // The interest is settled before the events leave: the handlers may
    // operate on the descriptor at once.
    if (m_hEpoll >= 0)
        updateInterestLocked(hSocket);
    for (int i = 0; i < n; ++i)
        post(aReports[i].pSocket, aReports[i].nEvent);
}

void OSocketMonitor::dispatchReady(sys::SocketSet& rRead, sys::SocketSet& rWrite,
                                   sys::SocketSet& rExcept)
{
    OGuard aGuard(m_aMutex);
    for (size_t i = 0; i < rRead.size(); ++i)
        reportAndPostLocked(rRead.at(i), true, false, false);
    for (size_t i = 0; i < rWrite.size(); ++i)
        reportAndPostLocked(rWrite.at(i), false, true, false);
    for (size_t i = 0; i < rExcept.size(); ++i)
        reportAndPostLocked(rExcept.at(i), false, false, true);
    wakeLocked(false);
}

bool OSocketMonitor::waitForWatches()
{
    OClearableGuard aGuard(m_aMutex);
    if (m_bStop)
        return false;
    // Reset and test under one lock: a watch added meanwhile has set the
    // condition after this reset, so the wait returns at once.
    if (!isWatchedLocked())
        m_aCondition.reset();
    aGuard.clear();
    m_aCondition.wait();
    return true;
}

void OSocketMonitor::run()
{
    pthread_setname_np(pthread_self(), "inet-monitor");
    if (m_hEpoll >= 0)
        runEpoll();
    else
        runPoll();
}

bool OSocketMonitor::pauseAfterFailedWait()
{
    OGuard aGuard(m_aMutex);
    if (m_bStop)
        return false;
    m_aCondition.reset();
    m_aMutex.release();
    m_aCondition.wait(WAIT_CEILING_MS);
    m_aMutex.acquire();
    wakeLocked(false);
    return true;
}

int OSocketMonitor::takeReadyLocked(Counted* pOut, int nMax)
{
    constexpr int MAX_EVENTS = 256;
    epoll_event aEvents[MAX_EVENTS];
    // Each event reports at most three conditions.
    const int nReady = ::epoll_wait(m_hEpoll, aEvents, std::min(MAX_EVENTS, nMax / 3), 0);
    int nOut = 0;
    for (int i = 0; i < nReady; ++i)
    {
        const sys::SocketHandle h = aEvents[i].data.fd;
        const unsigned e = aEvents[i].events;
        Report aReports[3];
        int n = reportLocked(h, (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                             (e & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0, (e & EPOLLPRI) != 0,
                             aReports);
        // The interest is settled before the events leave: the handlers may
        // operate on the descriptor at once.
        updateInterestLocked(h);
        for (int j = 0; j < n; ++j)
            // A registered socket's memory is still there, but one whose last
            // count is gone must not be revived.
            if (aReports[j].pSocket->tryAcquire())
                pOut[nOut++] = Counted{aReports[j].pSocket, aReports[j].nEvent};
    }
    return nOut;
}

void OSocketMonitor::runEpoll()
{
    constexpr int MAX_COUNTED = 256 * 3;
    Counted aTaken[MAX_COUNTED];
    while (schedule())
    {
        {
            // While the main thread waits on the sockets itself, this thread
            // keeps out of the way, so no event wakes both.
            std::unique_lock<std::mutex> aLead(m_aLeadMutex);
            m_aLeadCond.wait(aLead, [&] { return !otherLeadsLocked() || m_bStopLead; });
            if (m_bStopLead)
                break;
            m_bMonitorPolling = true;
        }
        bool bWatched;
        {
            OGuard aGuard(m_aMutex);
            if (m_bStop)
                break;
            bWatched = isWatchedLocked();
        }
        // Interest changes made by other threads reach a waiting poll of the
        // epoll set at once, so with nothing watched it sleeps without a
        // time-out (no CPU used); the wake-up handle cuts the wait short for
        // a stop or for the main thread taking the waiting over.
        pollfd aFds[2] = {{m_hEpoll, POLLIN, 0}, {m_aWakeUp.getHandle(), POLLIN, 0}};
        const int nPolled = ::poll(aFds, 2, bWatched ? int(WAIT_CEILING_MS) : -1);
        bool bMainLeads;
        {
            std::lock_guard<std::mutex> aLead(m_aLeadMutex);
            m_bMonitorPolling = false;
            bMainLeads = otherLeadsLocked();
        }
        if (nPolled < 0)
        {
            if (errno == EINTR)
                continue;
            // Not an interruption: pause for the ceiling instead of spinning.
            if (!pauseAfterFailedWait())
                break;
            continue;
        }
        if (aFds[1].revents & POLLIN)
            m_aWakeUp.clear();
        // Another thread waits on the same set now and takes what is ready.
        if (bMainLeads || !(aFds[0].revents & POLLIN))
            continue;
        OGuard aGuard(m_aMutex);
        if (m_bStop)
            break;
        const int n = takeReadyLocked(aTaken, MAX_COUNTED);
        for (int i = 0; i < n; ++i)
        {
            // The count travels with the queued event, so the last release
            // of a socket never happens on this thread.
            INetSocket* pSocket = aTaken[i].pSocket;
            if (!pSocket->m_xDispatcher ||
                !pSocket->m_xDispatcher->postCounted(pSocket, aTaken[i].nEvent))
                pSocket->OReference::release(); // its owner holds one still
        }
        wakeLocked(false);
    }
}

void OSocketMonitor::idleWait(int hReady, int nTimeoutMs)
{
    ORef<OSocketMonitor> xMonitor;
    {
        OGuard aGuard(detail::socketClassLock());
        if (m_pThis && m_pThis->m_hEpoll >= 0 && m_pThis->tryAcquire())
            xMonitor = ORef<OSocketMonitor>::adopt(m_pThis);
    }
    if (xMonitor)
    {
        xMonitor->leadAndWait(hReady, nTimeoutMs);
        return;
    }
    pollfd aFd{hReady, POLLIN, 0};
    ::poll(&aFd, 1, nTimeoutMs);
}

void OSocketMonitor::leadAndWait(int hReady, int nTimeoutMs)
{
    bool bKick = false;
    {
        std::unique_lock<std::mutex> aLead(m_aLeadMutex);
        if (m_pDispatcherKick && !m_bStopLead)
        {
            // The idle dispatcher thread waits on the set: it hands over.
            m_bMainWants = true;
            m_pDispatcherKick->signal();
            m_aLeadCond.wait(aLead, [&] { return !m_pDispatcherKick || m_bStopLead; });
            m_bMainWants = false;
        }
        if (!m_bStopLead)
        {
            m_bMainLeads = true;
            bKick = m_bMonitorPolling;
        }
    }
    // The monitor thread leaves its wait and parks.
    if (bKick)
        m_aWakeUp.signal();
    Counted aTaken[LEAD_COUNTED];
    const int n = pollAsLeader(hReady, nTimeoutMs, aTaken);
    // Watching goes back to the monitor thread before anything runs here, so
    // no handler, however long it runs, stops it.
    {
        std::lock_guard<std::mutex> aLead(m_aLeadMutex);
        m_bMainLeads = false;
    }
    m_aLeadCond.notify_all();
    runTaken(aTaken, n, nullptr);
}

int OSocketMonitor::pollAsLeader(int hOther, int nTimeoutMs, Counted* pTaken)
{
    pollfd aFds[2] = {{m_hEpoll, POLLIN, 0}, {hOther, POLLIN, 0}};
    const int nPolled = ::poll(aFds, 2, nTimeoutMs);
    if (nPolled <= 0 || !(aFds[0].revents & POLLIN))
        return 0;
    OGuard aGuard(m_aMutex);
    if (m_bStop)
        return 0;
    const int n = takeReadyLocked(pTaken, LEAD_COUNTED);
    wakeLocked(false);
    return n;
}

void OSocketMonitor::runTaken(const Counted* pTaken, int n, OSocketDispatcher* pOwnThread)
{
    for (int i = 0; i < n; ++i)
    {
        INetSocket* pSocket = pTaken[i].pSocket; // with the count taken for it
        OSocketDispatcher* pDispatcher = pSocket->m_xDispatcher.get();
        // A dispatcher thread runs only its own sockets' events here.
        if (pDispatcher && (!pOwnThread || pDispatcher == pOwnThread) &&
            pDispatcher->claimInPlace(pSocket))
            pDispatcher->runClaimed(pSocket, pTaken[i].nEvent);
        else if (pDispatcher && pDispatcher->postCounted(pSocket, pTaken[i].nEvent))
            continue; // the queued item holds the count now
        pSocket->OReference::release();
    }
}

bool OSocketMonitor::dispatcherWait(OSocketDispatcher* pDispatcher, sys::WakeUp& rKick)
{
    ORef<OSocketMonitor> xMonitor;
    {
        OGuard aGuard(detail::socketClassLock());
        if (m_pThis && m_pThis->m_hEpoll >= 0 && m_pThis->tryAcquire())
            xMonitor = ORef<OSocketMonitor>::adopt(m_pThis);
    }
    return xMonitor && xMonitor->leadForDispatcher(pDispatcher, rKick);
}

bool OSocketMonitor::leadForDispatcher(OSocketDispatcher* pDispatcher, sys::WakeUp& rKick)
{
    bool bKick;
    {
        std::lock_guard<std::mutex> aLead(m_aLeadMutex);
        if (m_bStopLead || otherLeadsLocked() || m_bMainWants)
            return false;
        m_pDispatcherKick = &rKick;
        bKick = m_bMonitorPolling;
    }
    if (bKick)
        m_aWakeUp.signal();
    // No time-out: interest changes reach the waiting poll at once, and a
    // post, a stop or the main thread wanting the set signal rKick.
    Counted aTaken[LEAD_COUNTED];
    const int n = pollAsLeader(rKick.getHandle(), -1, aTaken);
    // As for the main thread: the watching goes back first.
    {
        std::lock_guard<std::mutex> aLead(m_aLeadMutex);
        m_pDispatcherKick = nullptr;
    }
    m_aLeadCond.notify_all();
    runTaken(aTaken, n, pDispatcher);
    return true;
}

void OSocketMonitor::runPoll()
{
    sys::SocketSet aRead, aWrite, aExcept;
    while (schedule() && waitForWatches())
    {
        {
            OGuard aGuard(m_aMutex);
            if (m_bStop)
                break;
            m_aReadSet.convert(aRead);
            m_aWriteSet.convert(aWrite);
            m_aExceptSet.convert(aExcept);
            m_bInWait = true;
            m_bWakePending = false;
        }
        int nReady = sys::wait(&aRead, &aWrite, &aExcept, WAIT_CEILING_MS, &m_aWakeUp);
        {
            OGuard aGuard(m_aMutex);
            m_bInWait = false;
        }
        if (nReady > 0)
            dispatchReady(aRead, aWrite, aExcept);
        else if (nReady < 0)
        {
            // The wait itself failed (not an interruption): pause for the
            // ceiling instead of spinning; a stop still ends the pause.
            if (!pauseAfterFailedWait())
                break;
        }
    }
}

} // namespace inet
