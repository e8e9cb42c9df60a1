// One-shot timers served by one process-wide timer thread.
#include <inet/platform/otimer.hxx>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace inet
{
namespace
{
// Runs one-shot timers on a single detached thread that is started when a timer is first armed.
// The schedule is a set ordered by deadline, and the thread sleeps until the first entry is due,
// removes it and calls onShot() without the lock. One mutex guards the schedule and the timers'
// own fields. Callbacks run one after another, so a slow onShot() delays the other timers. This
// flag marks the timer thread, so that stopping a timer there does not wait for its own callback.
thread_local bool t_bTimerThread = false;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

class OTimerService
{
public:
    // Never destroyed: timers may be stopped during process exit.
    static OTimerService& get()
    {
        static OTimerService* pService = new OTimerService;
        return *pService;
    }

    void arm(OTimer* pTimer, unsigned long nMilliseconds)
    {
        // Bounded so the deadline cannot overflow (about a century).
        const unsigned long nMax = 1000UL * 60 * 60 * 24 * 365 * 100;
        // With a 64-bit long the cap is 3.1536e12 ms, or about 3.15e18 ns, which leaves room below
        // the int64_t limit of about 9.22e18 for the current clock value.
        int64_t nDeadline = nowNs() + static_cast<int64_t>(std::min(nMilliseconds, nMax)) * 1000000;
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        startThread();
        // The set key is built from the deadline and sequence, so the old entry must go before
        // those fields change; afterwards it could not be found.
        if (pTimer->m_bTicking)
            m_aSchedule.erase(key(pTimer));
        pTimer->m_nDeadline = nDeadline;
        // Timers with equal deadlines fire in the order they were armed.
        pTimer->m_nSequence = ++m_nSequence;
        pTimer->m_bTicking = true;
        m_aSchedule.insert(key(pTimer));
        m_aWake.notify_one();
    }

    void disarm(OTimer* pTimer)
    {
        std::unique_lock<std::mutex> aGuard(m_aMutex);
        if (pTimer->m_bTicking)
        {
            m_aSchedule.erase(key(pTimer));
            pTimer->m_bTicking = false;
        }
        // Other threads wait for a callback under way to return. On the timer thread that wait
        // would never end, as the callback is what called here.
        if (!t_bTimerThread)
            m_aDone.wait(aGuard, [&] { return m_pFiring != pTimer; });
    }

    bool isTicking(const OTimer* pTimer)
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        return pTimer->m_bTicking;
    }

private:
    using Key = std::tuple<int64_t, uint64_t, OTimer*>;

    static Key key(OTimer* pTimer) { return Key(pTimer->m_nDeadline, pTimer->m_nSequence, pTimer); }

    void startThread()
    {
        if (m_bStarted)
            return;
        m_bStarted = true;
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        t_bTimerThread = true;
        std::unique_lock<std::mutex> aGuard(m_aMutex);
        for (;;)
        {
            if (m_aSchedule.empty())
            {
                // Needs no predicate: any wakeup, even a spurious one, goes back to check the
                // schedule.
                m_aWake.wait(aGuard);
                continue;
            }
            Key aFirst = *m_aSchedule.begin();
            int64_t nWait = std::get<0>(aFirst) - nowNs();
            if (nWait > 0)
            {
                // Arming wakes this early, so a timer with a nearer deadline is picked up.
                // Disarming does not; the thread then wakes at the old deadline and looks again.
                m_aWake.wait_for(aGuard, std::chrono::nanoseconds(nWait));
                continue;
            }
            OTimer* pTimer = std::get<2>(aFirst);
            // All bookkeeping is done before unlocking, so onShot() finds the timer idle and can
            // arm it again.
            m_aSchedule.erase(m_aSchedule.begin());
            pTimer->m_bTicking = false;
            m_pFiring = pTimer;
            aGuard.unlock();
            pTimer->onShot(); // may re-arm, stop or delete the timer
            aGuard.lock();
            // pTimer may be dangling by now, so it is not dereferenced after onShot().
            m_pFiring = nullptr;
            m_aDone.notify_all();
        }
    }

    std::mutex m_aMutex;
    std::condition_variable m_aWake;
    std::condition_variable m_aDone;
    std::set<Key> m_aSchedule;
    uint64_t m_nSequence = 0;
    OTimer* m_pFiring = nullptr;
    bool m_bStarted = false;
};

OTimer::OTimer() : m_nDeadline(0), m_nSequence(0), m_bTicking(false) {}

OTimer::~OTimer()
{
    stop();
}

void OTimer::start(unsigned long nMilliseconds)
{
    OTimerService::get().arm(this, nMilliseconds);
}

void OTimer::stop()
{
    OTimerService::get().disarm(this);
}

bool OTimer::isTicking() const
{
    return OTimerService::get().isTicking(this);
}

void OTimer::setRemainingTime(unsigned long nMilliseconds)
{
    OTimerService::get().arm(this, nMilliseconds);
}

} // namespace inet
