// Intrusive reference counting.
#include <inet/platform/oreference.hxx>

namespace inet
{
// Counts references inside the object, starting at 0, and deletes it when release() brings the
// count back to 0.
OReference::OReference() : m_nRefCount(0) {}

OReference::~OReference() {}

long OReference::acquire()
{
    return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

long OReference::release()
{
    // Acquire-release order makes writes by other releasing threads visible before the delete.
    long nCount = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nCount == 0)
        delete this;
    return nCount;
}

bool OReference::tryAcquire()
{
    long nCount = m_nRefCount.load(std::memory_order_relaxed);
    while (nCount > 0)
    {
        // A failed exchange reloads nCount, so the loop ends once the count reaches 0.
        if (m_nRefCount.compare_exchange_weak(nCount, nCount + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
            return true;
    }
    return false;
}

long OReference::getReferenceCount() const
{
    return m_nRefCount.load(std::memory_order_relaxed);
}

} // namespace inet
