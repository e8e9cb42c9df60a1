/*
 * Hands blocking look-ups to background threads that are started on demand. submitLookup passes
 * each executor to one process-wide queue, from which the workers take jobs in order of arrival
 * and call run on them. One mutex guards the queue and both thread counts, and the condition
 * variable wakes a waiting worker.
 */
#include "dns/workers.hxx"

#include <inet/platform/omutex.hxx>
#include <inet/platform/othread.hxx>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace inet::dns
{

namespace
{

// Lives for the whole process: its threads are detached and may still sit in
// a system look-up at exit.
class LookupPool
{
public:
    bool submit(INetDNSRequest_Impl::executor* pJob)
    {
        std::lock_guard<std::mutex> aLock(m_aMutex);
        if (m_aJobs.size() >= LOOKUP_QUEUE)
            return false;
        // A thread is added only when none is counted idle. The mutex stays held here, so the new
        // thread cannot get past the lock in work before both counts include it.
        if (m_nIdle == 0 && m_nThreads < LOOKUP_THREADS)
        {
            Worker* pWorker = new Worker(*this);
            if (pWorker->create())
            {
                ++m_nThreads;
                ++m_nIdle;
            }
            else
            {
                delete pWorker;
                // While other threads exist a failed start is no error: the job waits for one of
                // them.
                if (m_nThreads == 0)
                    return false;
            }
        }
        m_aJobs.push_back(pJob);
        m_aWake.notify_one();
        return true;
    }

private:
    // One look-up thread; it serves the pool until the process ends.
    class Worker : public OThread
    {
    public:
        explicit Worker(LookupPool& rPool) : m_rPool(rPool) {}

    protected:
        void run() override { m_rPool.work(); }

    private:
        LookupPool& m_rPool;
    };

    void work()
    {
        std::unique_lock<std::mutex> aLock(m_aMutex);
        for (;;)
        {
            m_aWake.wait(aLock, [this] { return !m_aJobs.empty(); });
            INetDNSRequest_Impl::executor* pJob = m_aJobs.front();
            m_aJobs.pop_front();
            --m_nIdle;
            // The job runs without the mutex; a blocking look-up would otherwise stop submit and
            // the other workers.
            aLock.unlock();
            pJob->run();
            aLock.lock();
            ++m_nIdle;
        }
    }

    std::mutex m_aMutex;
    std::condition_variable m_aWake;
    std::deque<INetDNSRequest_Impl::executor*> m_aJobs;
    size_t m_nThreads = 0;
    size_t m_nIdle = 0;
};

LookupPool& pool()
{
    static LookupPool* pPool = nullptr;
    OGuard aGuard(OMutex::getGlobalMutex());
    if (!pPool)
        pPool = new LookupPool;
    return *pPool;
}

} // namespace

bool submitLookup(INetDNSRequest_Impl::executor* pExecutor)
{
    return pExecutor && pool().submit(pExecutor);
}

} // namespace inet::dns
