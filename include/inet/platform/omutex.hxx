// OMutex: recursive mutex, usable from any thread; the owner may acquire it
// again and must release it as often. getGlobalMutex() is the process-wide
// mutex under which static locks and singletons are created lazily (it lives
// until process exit and is never destroyed).
#pragma once

#include <inet/export.hxx>

#include <atomic>
#include <mutex>

namespace inet
{
class INET_API OMutex
{
public:
    OMutex();
    ~OMutex();

    void acquire();
    bool tryToAcquire();
    void release();

    static OMutex& getGlobalMutex();

    OMutex(const OMutex&) = delete;
    OMutex& operator=(const OMutex&) = delete;

private:
    std::recursive_mutex m_aMutex;
};

// A class lock: the mutex is made on first use under the global mutex and
// never destroyed, so destructors running at process exit can still take it.
// Declare it at namespace scope or as a static member: its constant
// initialisation makes it usable before any constructor has run.
class INET_API OLazyMutex
{
public:
    constexpr OLazyMutex() = default;
    OMutex& get();

    OLazyMutex(const OLazyMutex&) = delete;
    OLazyMutex& operator=(const OLazyMutex&) = delete;

private:
    std::atomic<OMutex*> m_pMutex{nullptr};
};

// Holds the mutex from construction to destruction.
class INET_API OGuard
{
public:
    explicit OGuard(OMutex& rMutex) : m_rMutex(rMutex) { m_rMutex.acquire(); }
    ~OGuard() { m_rMutex.release(); }

    OGuard(const OGuard&) = delete;
    OGuard& operator=(const OGuard&) = delete;

private:
    OMutex& m_rMutex;
};

// Like OGuard, but clear() releases early; the destructor then does nothing.
class INET_API OClearableGuard
{
public:
    explicit OClearableGuard(OMutex& rMutex) : m_pMutex(&rMutex) { m_pMutex->acquire(); }
    ~OClearableGuard() { clear(); }

    void clear()
    {
        if (m_pMutex)
        {
            OMutex* p = m_pMutex;
            m_pMutex = nullptr;
            p->release();
        }
    }

    OClearableGuard(const OClearableGuard&) = delete;
    OClearableGuard& operator=(const OClearableGuard&) = delete;

private:
    OMutex* m_pMutex;
};

} // namespace inet
