// Recursive mutex and the process-wide mutex.
#include <inet/platform/omutex.hxx>

namespace inet
{
OMutex::OMutex() {}

OMutex::~OMutex() {}

void OMutex::acquire()
{
    m_aMutex.lock();
}

bool OMutex::tryToAcquire()
{
    return m_aMutex.try_lock();
}

void OMutex::release()
{
    m_aMutex.unlock();
}

OMutex& OMutex::getGlobalMutex()
{
    // Never destroyed: static locks created under it may be used during exit.
    static OMutex* pGlobal = new OMutex;
    return *pGlobal;
}

OMutex& OLazyMutex::get()
{
    OMutex* pMutex = m_pMutex.load(std::memory_order_acquire);
    if (!pMutex)
    {
        OGuard aGuard(OMutex::getGlobalMutex());
        pMutex = m_pMutex.load(std::memory_order_relaxed);
        if (!pMutex)
        {
            pMutex = new OMutex;
            m_pMutex.store(pMutex, std::memory_order_release);
        }
    }
    return *pMutex;
}

} // namespace inet
