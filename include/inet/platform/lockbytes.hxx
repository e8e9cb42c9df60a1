// DmRefBase counting and the lock-bytes byte stores.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/errcode.hxx>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace inet
{
class DmStream;

// Reference count base. The count starts at 0x80000000 ("never counted"):
// AddRef clears that mark and adds 1 in one compare-and-swap step; ReleaseRef
// subtracts 1 and calls QueryDelete at 0. An object never counted is never
// freed by ReleaseRef. AddRef/ReleaseRef are safe from any thread.
class INET_API DmRefBase
{
public:
    DmRefBase();
    DmRefBase(const DmRefBase&); // a copy starts uncounted
    DmRefBase& operator=(const DmRefBase&) { return *this; }
    virtual ~DmRefBase();

    void AddRef();
    void ReleaseRef();
    unsigned long GetRefCount() const; // raw value, including the start mark

protected:
    virtual void QueryDelete(); // default: delete this

private:
    std::atomic<uint32_t> mnRefCount;
};

// Counted reference to a DmRefBase-derived object: counts on construction and
// assignment (the new object before the old is dropped), drops on destruction.
template <class T> class DmRef
{
public:
    DmRef() : mp(nullptr) {}
    DmRef(T* p) : mp(p)
    {
        if (mp)
            mp->AddRef();
    }
    DmRef(const DmRef& r) : DmRef(r.mp) {}
    DmRef(DmRef&& r) noexcept : mp(r.mp) { r.mp = nullptr; }
    ~DmRef()
    {
        if (mp)
            mp->ReleaseRef();
    }
    DmRef& operator=(T* p)
    {
        if (p)
            p->AddRef();
        T* pOld = mp;
        mp = p;
        if (pOld)
            pOld->ReleaseRef();
        return *this;
    }
    DmRef& operator=(const DmRef& r) { return *this = r.mp; }
    DmRef& operator=(DmRef&& r) noexcept
    {
        if (this != &r)
        {
            T* pOld = mp;
            mp = r.mp;
            r.mp = nullptr;
            if (pOld)
                pOld->ReleaseRef();
        }
        return *this;
    }
    T* get() const { return mp; }
    T* operator->() const { return mp; }
    T& operator*() const { return *mp; }
    explicit operator bool() const { return mp != nullptr; }
    bool Is() const { return mp != nullptr; }
    void clear() { *this = static_cast<T*>(nullptr); }
    bool operator==(const DmRef& r) const { return mp == r.mp; }
    bool operator!=(const DmRef& r) const { return mp != r.mp; }

private:
    T* mp;
};

// What DmLockBytes::Stat reports: the store's size in bytes.
struct DmLockBytesStat
{
    uint64_t nSize;
};

// A random-access byte store, counted through DmRefBase (a virtual base, so
// that subclasses may combine it with other counted interfaces).
// The default store is in memory; DmLockBytes(DmStream*, bOwner) works on a
// stream instead. Subclasses override the operations. Not locked: one thread
// at a time, except where a subclass says otherwise.
class INET_API DmLockBytes : public virtual DmRefBase
{
public:
    DmLockBytes();
    DmLockBytes(DmStream* pStream, bool bOwner);
    ~DmLockBytes() override;

    // Reads up to nCount bytes at nPos; *pRead (may be null) gets the count.
    // Reading at or past the end gives 0 bytes and ERRCODE_NONE.
    virtual ErrCode ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const;
    // Largest size a store may grow to (1 GiB). Growing beyond it is refused
    // with IO_CANT_WRITE before anything is allocated.
    static constexpr uint64_t MAX_SIZE = uint64_t(1) << 30;

    // Writes at nPos, growing the store (a gap is filled with zero bytes);
    // IO_CANT_WRITE when nPos + nCount passes MAX_SIZE.
    virtual ErrCode WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten);
    virtual ErrCode Flush() const;
    // IO_CANT_WRITE beyond MAX_SIZE.
    virtual ErrCode SetSize(uint64_t nSize);
    virtual ErrCode Stat(DmLockBytesStat* pStat) const;
    // Region locks: the base keeps no locks and accepts them (ERRCODE_NONE).
    virtual ErrCode LockRegion(uint64_t nPos, uint64_t nCount, unsigned nMode);
    virtual ErrCode UnlockRegion(uint64_t nPos, uint64_t nCount, unsigned nMode);

    // Synchronous mode: a hint for readers that they may wait for data
    // (DmOpenLockBytes::WaitForData) instead of getting IO_PENDING back.
    void SetSynchronMode(bool bSync) { mbSync = bSync; }
    bool IsSynchronMode() const { return mbSync; }
    DmStream* GetStream() const { return mpStream; }

private:
    DmLockBytes(const DmLockBytes&) = delete;
    DmLockBytes& operator=(const DmLockBytes&) = delete;

    std::vector<unsigned char> maData;
    DmStream* mpStream;
    bool mbOwner;
    bool mbSync;
};

using DmLockBytesRef = DmRef<DmLockBytes>;

// Lock bytes that are filled while being read: a producer appends with
// FillAppend and ends with Terminate; a reader of bytes not yet written gets
// IO_PENDING until Terminate, after which the end reads as 0 bytes with
// ERRCODE_NONE. All operations are locked and safe across threads.
class INET_API DmOpenLockBytes : public DmLockBytes
{
public:
    DmOpenLockBytes();
    ~DmOpenLockBytes() override;

    ErrCode ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const override;
    ErrCode WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten) override;
    ErrCode Flush() const override;
    ErrCode SetSize(uint64_t nSize) override;
    ErrCode Stat(DmLockBytesStat* pStat) const override;

    // Writes at the append position and moves it on. IO_ACCESS_DENIED once
    // terminated.
    virtual ErrCode FillAppend(const void* p, size_t nCount, size_t* pWritten);
    // No more data will come; wakes waiting readers.
    virtual void Terminate();
    bool IsTerminated() const;
    uint64_t Tell() const; // the append position
    // Moves the append position, at most to the current size; returns it.
    uint64_t Seek(uint64_t nPos);
    // Blocks until more than nPos bytes are there, or it is terminated, or
    // nTimeoutMs passed; true when data at nPos can be read or it is terminated.
    bool WaitForData(uint64_t nPos, unsigned long nTimeoutMs) const;

private:
    mutable std::mutex maMutex;
    mutable std::condition_variable maCond;
    std::vector<unsigned char> maBuf;
    uint64_t mnAppendPos;
    bool mbTerminated;
};

using DmOpenLockBytesRef = DmRef<DmOpenLockBytes>;

} // namespace inet
