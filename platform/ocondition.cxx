// Manual-reset event and counting semaphore.
#include <inet/platform/ocondition.hxx>

#include <algorithm>
#include <chrono>

namespace inet
{
OCondition::OCondition() : m_bSet(false) {}

OCondition::~OCondition() {}

void OCondition::set()
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    m_bSet = true;
    // Wakes every waiter, since the flag stays set until reset() and lets all of them through.
    m_aCond.notify_all();
}

void OCondition::reset()
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    m_bSet = false;
}

void OCondition::wait()
{
    std::unique_lock<std::mutex> aGuard(m_aMutex);
    // The predicate returns at once if the flag is already set and goes back to sleep after a
    // spurious wake-up.
    m_aCond.wait(aGuard, [this] { return m_bSet; });
}

bool OCondition::wait(unsigned long nMilliseconds)
{
    // Bounded so that adding the time-out to the clock cannot overflow.
    const unsigned long nMax = 1000UL * 60 * 60 * 24 * 365;
    std::unique_lock<std::mutex> aGuard(m_aMutex);
    // False means that the time ran out with the flag still clear; a time-out of 0 just tests it.
    return m_aCond.wait_for(aGuard, std::chrono::milliseconds(std::min(nMilliseconds, nMax)),
                            [this] { return m_bSet; });
}

bool OCondition::check() const
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    return m_bSet;
}

OSemaphore::OSemaphore(unsigned nInitial) : m_nCount(nInitial) {}

OSemaphore::~OSemaphore() {}

void OSemaphore::acquire()
{
    std::unique_lock<std::mutex> aGuard(m_aMutex);
    // The count is tested and lowered under one lock, so two threads cannot take the same unit.
    m_aCond.wait(aGuard, [this] { return m_nCount > 0; });
    --m_nCount;
}

bool OSemaphore::tryToAcquire()
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    if (m_nCount == 0)
        return false;
    --m_nCount;
    return true;
}

void OSemaphore::release()
{
    std::lock_guard<std::mutex> aGuard(m_aMutex);
    ++m_nCount;
    // One unit can satisfy only one waiter, so waking one is enough.
    m_aCond.notify_one();
}

} // namespace inet
