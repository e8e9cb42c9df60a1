// Lazily created static locks for the runtime's singletons.
#pragma once

#include <inet/platform/omutex.hxx>

#include <atomic>

namespace inet::runtime
{

// Returns *rpMutex, creating it under the global mutex on first use. The
// mutex is never destroyed, so that destructors running at process exit can
// still take it.
inline OMutex& lazyMutex(std::atomic<OMutex*>& rpMutex)
{
    OMutex* pMutex = rpMutex.load(std::memory_order_acquire);
    if (!pMutex)
    {
        OGuard aGuard(OMutex::getGlobalMutex());
        pMutex = rpMutex.load(std::memory_order_relaxed);
        if (!pMutex)
        {
            pMutex = new OMutex;
            rpMutex.store(pMutex, std::memory_order_release);
        }
    }
    return *pMutex;
}

} // namespace inet::runtime
