// Threads over POSIX threads. The control state lives in a block shared with
// the running thread, so the thread never needs the object once
// onTerminated() has been called (the object may be gone by then).
#include <inet/platform/othread.hxx>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace inet
{
struct OThread::State
{
    std::mutex aMutex;
    std::condition_variable aCond;
    Identifier nId = 0;
    pthread_t aThread{};
    bool bStarted = false;
    bool bRunning = false;
    bool bFinished = false;
    bool bTerminate = false;
    bool bSuspendRequested = false;
    bool bJoining = false; // a joiner owns the pthread_join
    bool bJoined = false;
    bool bDetached = false;
    bool bDeleted = false; // the object was destroyed on its own thread
    unsigned long nResumes = 0;

    // Sleeps until a resume is available (and takes it) or a stop was
    // requested. Called with the lock held.
    void sleep(std::unique_lock<std::mutex>& rGuard)
    {
        aCond.wait(rGuard, [this] { return nResumes > 0 || bTerminate; });
        if (nResumes > 0)
            --nResumes;
    }
};

namespace
{
std::atomic<OThread::Identifier> g_nNextIdentifier{1};
thread_local OThread::Identifier t_nCurrentIdentifier = 0;

struct StartBlock
{
    OThread* pThread;
    std::shared_ptr<OThread::State> xState;
    bool bSuspended;
};
} // namespace

O_IMPLEMENT_ROOT_CLASSINFO(OThread, "OThread")

OThread::OThread() : m_xState(std::make_shared<State>()) {}

OThread::~OThread()
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    if (!m_xState->bStarted)
        return;
    if (m_xState->bRunning && t_nCurrentIdentifier == m_xState->nId)
    {
        // Deleted on its own thread: the thread end detaches unless a joiner
        // waits, and onTerminated() is not called on a destroyed object.
        m_xState->bDeleted = true;
        return;
    }
    if (!m_xState->bJoining && !m_xState->bJoined && !m_xState->bDetached)
    {
        // Never joined: let the system reclaim the thread when it ends.
        m_xState->bDetached = true;
        pthread_detach(m_xState->aThread);
    }
}

bool OThread::create()
{
    return start(false);
}

bool OThread::createSuspended()
{
    return start(true);
}

bool OThread::start(bool bSuspended)
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    if (m_xState->bStarted)
        return false;
    m_xState->nId = g_nNextIdentifier.fetch_add(1);
    StartBlock* pStart = new StartBlock{this, m_xState, bSuspended};
    pthread_t aThread;
    auto fnEntry = [](void* p) -> void*
    {
        StartBlock* pBlock = static_cast<StartBlock*>(p);
        OThread* pThis = pBlock->pThread;
        std::shared_ptr<State> xState = std::move(pBlock->xState);
        bool bSuspended = pBlock->bSuspended;
        delete pBlock;
        if (bSuspended)
        {
            std::unique_lock<std::mutex> aGuard(xState->aMutex);
            xState->sleep(aGuard);
        }
        threadMain(pThis, std::move(xState));
        return nullptr;
    };
    if (pthread_create(&aThread, nullptr, fnEntry, pStart) != 0)
    {
        delete pStart;
        m_xState->nId = 0;
        return false;
    }
    m_xState->aThread = aThread;
    m_xState->bStarted = true;
    m_xState->bRunning = true;
    return true;
}

void OThread::threadMain(OThread* pThis, std::shared_ptr<State> xState)
{
    t_nCurrentIdentifier = xState->nId;
    bool bRun;
    {
        std::lock_guard<std::mutex> aGuard(xState->aMutex);
        // A thread stopped before it was first resumed skips run().
        bRun = !xState->bTerminate;
    }
    if (bRun)
        pThis->run();
    bool bDeleted;
    {
        std::lock_guard<std::mutex> aGuard(xState->aMutex);
        bDeleted = xState->bDeleted;
    }
    if (!bDeleted)
        pThis->onTerminated();
    // From here on the object may be gone.
    std::lock_guard<std::mutex> aGuard(xState->aMutex);
    xState->bRunning = false;
    xState->bFinished = true;
    if (xState->bDeleted && !xState->bJoining && !xState->bDetached)
    {
        xState->bDetached = true;
        pthread_detach(pthread_self());
    }
    xState->aCond.notify_all();
}

void OThread::resume()
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    ++m_xState->nResumes;
    m_xState->aCond.notify_all();
}

void OThread::suspend()
{
    std::unique_lock<std::mutex> aGuard(m_xState->aMutex);
    if (m_xState->bRunning && t_nCurrentIdentifier == m_xState->nId)
        m_xState->sleep(aGuard);
    else
        m_xState->bSuspendRequested = true;
}

bool OThread::schedule()
{
    std::unique_lock<std::mutex> aGuard(m_xState->aMutex);
    if (m_xState->bSuspendRequested && t_nCurrentIdentifier == m_xState->nId)
    {
        m_xState->bSuspendRequested = false;
        m_xState->sleep(aGuard);
    }
    return !m_xState->bTerminate;
}

void OThread::terminate()
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    m_xState->bTerminate = true;
    m_xState->aCond.notify_all();
}

void OThread::kill()
{
    terminate();
}

void OThread::join()
{
    // Only the shared block is used from here on: the object may delete
    // itself while we wait.
    std::shared_ptr<State> xState = m_xState;
    std::unique_lock<std::mutex> aGuard(xState->aMutex);
    if (!xState->bStarted || t_nCurrentIdentifier == xState->nId)
        return;
    if (xState->bDetached || xState->bJoining || xState->bJoined)
    {
        xState->aCond.wait(aGuard, [&] { return xState->bFinished && !xState->bJoining; });
        return;
    }
    xState->bJoining = true;
    pthread_t aThread = xState->aThread;
    aGuard.unlock();
    pthread_join(aThread, nullptr);
    aGuard.lock();
    xState->bJoining = false;
    xState->bJoined = true;
    xState->aCond.notify_all();
}

bool OThread::isRunning() const
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    return m_xState->bRunning;
}

OThread::Identifier OThread::getIdentifier() const
{
    std::lock_guard<std::mutex> aGuard(m_xState->aMutex);
    return m_xState->nId;
}

OThread::Identifier OThread::getCurrentIdentifier()
{
    if (t_nCurrentIdentifier == 0)
        t_nCurrentIdentifier = g_nNextIdentifier.fetch_add(1);
    return t_nCurrentIdentifier;
}

void OThread::onTerminated() {}

} // namespace inet
