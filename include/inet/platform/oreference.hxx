// OReference: intrusive, thread-safe reference count. An object starts at 0,
// acquire/release may be called from any thread, and the release that takes
// the count to 0 deletes the object. ORef<T> holds one count on a T.
#pragma once

#include <inet/export.hxx>

#include <atomic>

namespace inet
{
class INET_API OReference
{
public:
    OReference();
    virtual ~OReference();

    // Returns the new count.
    long acquire();
    // Returns the new count; deletes the object when it reaches 0.
    long release();
    // Increments only a non-zero count: never revives an object whose last
    // count is gone (its destructor may be running). True when a count was
    // taken; hand it to ORef<T>::adopt.
    bool tryAcquire();
    long getReferenceCount() const;

    OReference(const OReference&) = delete;
    OReference& operator=(const OReference&) = delete;

private:
    std::atomic<long> m_nRefCount;
};

// ORef<T>: counted reference to an OReference-derived T. Copying counts;
// assignment counts the new object before dropping the old one, so assigning
// a reference to the object it already holds (or to one the old object owns)
// is safe. An ORef itself is not synchronised: one ORef object must not be
// written by two threads at once; distinct ORefs to one object are fine.
template <class T> class ORef
{
public:
    ORef() : m_pBody(nullptr) {}
    ORef(T* pBody) : m_pBody(pBody)
    {
        if (m_pBody)
            m_pBody->acquire();
    }
    ORef(const ORef& rOther) : m_pBody(rOther.m_pBody)
    {
        if (m_pBody)
            m_pBody->acquire();
    }
    ORef(ORef&& rOther) noexcept : m_pBody(rOther.m_pBody) { rOther.m_pBody = nullptr; }
    template <class U> ORef(const ORef<U>& rOther) : m_pBody(rOther.get())
    {
        if (m_pBody)
            m_pBody->acquire();
    }
    ~ORef()
    {
        if (m_pBody)
            m_pBody->release();
    }

    ORef& operator=(const ORef& rOther) { return set(rOther.m_pBody); }
    ORef& operator=(T* pBody) { return set(pBody); }
    ORef& operator=(ORef&& rOther) noexcept
    {
        if (this != &rOther)
        {
            T* pOld = m_pBody;
            m_pBody = rOther.m_pBody;
            rOther.m_pBody = nullptr;
            if (pOld)
                pOld->release();
        }
        return *this;
    }

    // Takes over a count the caller already holds (e.g. after tryAcquire).
    static ORef adopt(T* pBody)
    {
        ORef aRef;
        aRef.m_pBody = pBody;
        return aRef;
    }

    T* get() const { return m_pBody; }
    T* operator->() const { return m_pBody; }
    T& operator*() const { return *m_pBody; }
    explicit operator bool() const { return m_pBody != nullptr; }
    bool is() const { return m_pBody != nullptr; }
    void clear()
    {
        T* pOld = m_pBody;
        m_pBody = nullptr;
        if (pOld)
            pOld->release();
    }

    bool operator==(const ORef& r) const { return m_pBody == r.m_pBody; }
    bool operator!=(const ORef& r) const { return m_pBody != r.m_pBody; }
    bool operator==(const T* p) const { return m_pBody == p; }
    bool operator!=(const T* p) const { return m_pBody != p; }

private:
    ORef& set(T* pBody)
    {
        if (pBody)
            pBody->acquire();
        T* pOld = m_pBody;
        m_pBody = pBody;
        if (pOld)
            pOld->release();
        return *this;
    }

    T* m_pBody;
};

} // namespace inet
