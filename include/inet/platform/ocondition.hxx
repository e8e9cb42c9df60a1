// OCondition: manual-reset event. set() releases every waiter and keeps wait()
// returning at once until reset(). OSemaphore: counting semaphore. Both are
// usable from any thread.
#pragma once

#include <inet/export.hxx>

#include <condition_variable>
#include <mutex>

namespace inet
{
class INET_API OCondition
{
public:
    OCondition();
    ~OCondition();

    void set();
    void reset();
    // Blocks until set (returns at once while set).
    void wait();
    // Waits at most nMilliseconds; true when set.
    bool wait(unsigned long nMilliseconds);
    bool check() const;

    OCondition(const OCondition&) = delete;
    OCondition& operator=(const OCondition&) = delete;

private:
    mutable std::mutex m_aMutex;
    std::condition_variable m_aCond;
    bool m_bSet;
};

// A counting semaphore: release adds one, acquire waits for a count and
// takes it. Any thread.
class INET_API OSemaphore
{
public:
    explicit OSemaphore(unsigned nInitial = 0);
    ~OSemaphore();

    // Blocks until the count is positive, then decrements it.
    void acquire();
    // Decrements a positive count; false (and no change) at 0.
    bool tryToAcquire();
    void release();

    OSemaphore(const OSemaphore&) = delete;
    OSemaphore& operator=(const OSemaphore&) = delete;

private:
    std::mutex m_aMutex;
    std::condition_variable m_aCond;
    unsigned long m_nCount;
};

} // namespace inet
