/*
 * Provides byte stores that are read and written by position, and a reference count for objects
 * that delete themselves. The basic store works on a stream if it was given one and otherwise on
 * its own buffer. The open store can be filled by one thread while others read: one mutex guards
 * its buffer, append position and end mark, a read past the data so far reports IO_PENDING, and
 * WaitForData sleeps until more arrives or Terminate ends the filling.
 */
#include "platform/deadline.hxx"

#include <inet/platform/lockbytes.hxx>
#include <inet/platform/stream.hxx>

#include <chrono>
#include <cstring>

namespace inet
{
namespace
{
// Marks an object that has not been counted yet, which sets it apart from one whose count has
// dropped to 0.
constexpr uint32_t REF_UNCOUNTED = 0x80000000u;

// True when nPos + nCount stays within the stated bound of a store.
bool FitsBound(uint64_t nPos, uint64_t nCount)
{
    // The first test keeps the subtraction from wrapping, and adding nPos and nCount, which could
    // overflow, is avoided.
    return nPos <= DmLockBytes::MAX_SIZE && nCount <= DmLockBytes::MAX_SIZE - nPos;
}

// Copies up to nCount bytes of rBuf from nPos (below its size) into p.
size_t CopyOut(const std::vector<unsigned char>& rBuf, uint64_t nPos, void* p, size_t nCount)
{
    size_t nStart = static_cast<size_t>(nPos);
    // Would wrap if nPos lay past the size, so callers check that first. With 10 bytes and nPos 8,
    // a request for 5 copies 2.
    size_t n = rBuf.size() - nStart;
    if (n > nCount)
        n = nCount;
    if (n)
        std::memcpy(p, rBuf.data() + nStart, n);
    return n;
}

// Writes nCount bytes at nPos into rBuf, growing it; false when that does not
// fit a vector.
bool CopyIn(std::vector<unsigned char>& rBuf, uint64_t nPos, const void* p, size_t nCount)
{
    if (!FitsBound(nPos, nCount))
        return false;
    size_t nStart = static_cast<size_t>(nPos);
    // The resize fills any gap with zero bytes: writing 3 bytes at 10 into a buffer of 4 makes it
    // 13 long, with 4 to 9 zero.
    if (nStart + nCount > rBuf.size())
        rBuf.resize(nStart + nCount);
    // p may be null when nCount is 0, and memcpy must not be given a null pointer even then.
    if (nCount)
        std::memcpy(rBuf.data() + nStart, p, nCount);
    return true;
}
} // namespace

// --- DmRefBase ---

DmRefBase::DmRefBase() : mnRefCount(REF_UNCOUNTED) {}

// A copy is a new object with no holders yet, so it does not take over the count.
DmRefBase::DmRefBase(const DmRefBase&) : mnRefCount(REF_UNCOUNTED) {}

DmRefBase::~DmRefBase() = default;

void DmRefBase::AddRef()
{
    // A failed exchange below reloads nOld, so each try works from the current value. The first
    // count turns 0x80000000 into 1.
    uint32_t nOld = mnRefCount.load(std::memory_order_relaxed);
    // Clearing the start mark and adding one is a single step, so two first
    // counts taken at once both land.
    while (!mnRefCount.compare_exchange_weak(nOld, (nOld & ~REF_UNCOUNTED) + 1,
                                             std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

void DmRefBase::ReleaseRef()
{
    uint32_t nOld = mnRefCount.load(std::memory_order_relaxed);
    for (;;)
    {
        // Never counted (or already at 0): nothing to drop.
        if ((nOld & REF_UNCOUNTED) || nOld == 0)
            return;
        if (mnRefCount.compare_exchange_weak(nOld, nOld - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
            break;
    }
    // Only the thread that took the count from 1 to 0 gets here with nOld 1, so deletion runs
    // once. The object may be gone afterwards and must not be touched.
    if (nOld == 1)
        QueryDelete();
}

unsigned long DmRefBase::GetRefCount() const
{
    return mnRefCount.load(std::memory_order_acquire);
}

void DmRefBase::QueryDelete()
{
    // A counted object must therefore come from new. One that was never counted may live
    // elsewhere, as ReleaseRef leaves it alone.
    delete this;
}

// --- DmLockBytes ---

DmLockBytes::DmLockBytes() : mpStream(nullptr), mbOwner(false), mbSync(false) {}

DmLockBytes::DmLockBytes(DmStream* pStream, bool bOwner)
    : mpStream(pStream), mbOwner(bOwner), mbSync(false)
{
}

DmLockBytes::~DmLockBytes()
{
    if (mbOwner)
        delete mpStream;
}

ErrCode DmLockBytes::ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const
{
    // Cleared first, so that every early return reports 0 bytes.
    if (pRead)
        *pRead = 0;
    if (!p && nCount)
        return IO_INVALID_PARAMETER;
    if (mpStream)
    {
        // The first test keeps the cast to size_t from cutting the position; a seek that lands
        // elsewhere means that nPos is past the end. Reading there is no error and yields 0 bytes.
        if (nPos >= SIZE_MAX || mpStream->Seek(static_cast<size_t>(nPos)) != nPos)
            return ERRCODE_NONE; // at or past the end
        size_t n = mpStream->Read(p, nCount);
        if (pRead)
            *pRead = n;
        ErrCode nErr = mpStream->GetError();
        // The error is fetched before it is cleared; left set, it would carry over into the next
        // call on the stream.
        mpStream->ResetError();
        if (nErr == IO_PENDING)
            return IO_PENDING;
        return nErr ? IO_CANT_READ : ERRCODE_NONE;
    }
    if (nPos >= maData.size())
        return ERRCODE_NONE;
    size_t n = CopyOut(maData, nPos, p, nCount);
    if (pRead)
        *pRead = n;
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten)
{
    if (pWritten)
        *pWritten = 0;
    if (!p && nCount)
        return IO_INVALID_PARAMETER;
    if (mpStream)
    {
        if (!FitsBound(nPos, nCount))
            return IO_CANT_WRITE;
        size_t nEnd = mpStream->Seek(STREAM_SEEK_TO_END);
        // Fill a gap up to nPos with zero bytes.
        static const unsigned char aZero[512] = {};
        // With the end at 100 and nPos 1300, this writes 512, 512 and 176 zero bytes. An error
        // ends the loop, and the data is then not written.
        while (nEnd < nPos && !mpStream->GetError())
        {
            uint64_t nGap = nPos - nEnd;
            nEnd += mpStream->Write(aZero, nGap < sizeof(aZero) ? static_cast<size_t>(nGap)
                                                                : sizeof(aZero));
        }
        if (!mpStream->GetError())
            mpStream->Seek(static_cast<size_t>(nPos));
        size_t n = mpStream->GetError() ? 0 : mpStream->Write(p, nCount);
        if (pWritten)
            *pWritten = n;
        ErrCode nErr = mpStream->GetError();
        mpStream->ResetError();
        // A short write is a failure even without a stream error; pWritten still tells how much
        // was written.
        return (nErr || n != nCount) ? IO_CANT_WRITE : ERRCODE_NONE;
    }
    if (!CopyIn(maData, nPos, p, nCount))
        return IO_CANT_WRITE;
    if (pWritten)
        *pWritten = nCount;
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::Flush() const
{
    if (mpStream && !mpStream->Flush())
    {
        mpStream->ResetError();
        return IO_CANT_WRITE;
    }
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::SetSize(uint64_t nSize)
{
    if (!FitsBound(nSize, 0))
        return IO_CANT_WRITE;
    if (mpStream)
    {
        // A memory stream can be resized directly in both directions; other streams can only grow,
        // by writing.
        if (DmMemoryStream* pMem = dynamic_cast<DmMemoryStream*>(mpStream))
        {
            pMem->SetSize(static_cast<size_t>(nSize));
            return ERRCODE_NONE;
        }
        size_t nEnd = mpStream->Seek(STREAM_SEEK_TO_END);
        if (nSize == nEnd)
            return ERRCODE_NONE;
        if (nSize < nEnd)
            return IO_NOT_SUPPORTED; // a plain stream cannot be cut
        // Writing one byte at the last position makes WriteAt fill the gap before it. nSize is
        // above nEnd here, so it is at least 1 and the subtraction cannot wrap.
        return WriteAt(nSize - 1, "", 1, nullptr);
    }
    maData.resize(static_cast<size_t>(nSize));
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::Stat(DmLockBytesStat* pStat) const
{
    if (!pStat)
        return IO_INVALID_PARAMETER;
    if (mpStream)
    {
        // The stream's position is put back after measuring, so a caller using the stream itself
        // keeps its place.
        size_t nOld = mpStream->Tell();
        pStat->nSize = mpStream->Seek(STREAM_SEEK_TO_END);
        mpStream->Seek(nOld);
        return ERRCODE_NONE;
    }
    pStat->nSize = maData.size();
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::LockRegion(uint64_t, uint64_t, unsigned)
{
    // Reports success without locking anything, so callers get no exclusion from it.
    return ERRCODE_NONE;
}

ErrCode DmLockBytes::UnlockRegion(uint64_t, uint64_t, unsigned)
{
    return ERRCODE_NONE;
}

// --- DmOpenLockBytes ---

DmOpenLockBytes::DmOpenLockBytes() : mnAppendPos(0), mbTerminated(false) {}

DmOpenLockBytes::~DmOpenLockBytes() = default;

ErrCode DmOpenLockBytes::ReadAt(uint64_t nPos, void* p, size_t nCount, size_t* pRead) const
{
    if (pRead)
        *pRead = 0;
    if (!p && nCount)
        return IO_INVALID_PARAMETER;
    std::lock_guard<std::mutex> aGuard(maMutex);
    // Until Terminate is called, more data may still come, so the reader is told to wait;
    // afterwards the same position is simply the end.
    if (nPos >= maBuf.size())
        return (mbTerminated || !nCount) ? ERRCODE_NONE : IO_PENDING;
    size_t n = CopyOut(maBuf, nPos, p, nCount);
    if (pRead)
        *pRead = n;
    return ERRCODE_NONE;
}

ErrCode DmOpenLockBytes::WriteAt(uint64_t nPos, const void* p, size_t nCount, size_t* pWritten)
{
    if (pWritten)
        *pWritten = 0;
    if (!p && nCount)
        return IO_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> aGuard(maMutex);
        if (mbTerminated)
            return IO_ACCESS_DENIED;
        // The append position stays where it is; only FillAppend, Seek and SetSize change it.
        if (!CopyIn(maBuf, nPos, p, nCount))
            return IO_CANT_WRITE;
        if (pWritten)
            *pWritten = nCount;
    }
    // Notified after the lock is released, so that a woken reader does not at once block on the
    // mutex.
    maCond.notify_all();
    return ERRCODE_NONE;
}

ErrCode DmOpenLockBytes::Flush() const
{
    return ERRCODE_NONE;
}

ErrCode DmOpenLockBytes::SetSize(uint64_t nSize)
{
    std::lock_guard<std::mutex> aGuard(maMutex);
    if (mbTerminated)
        return IO_ACCESS_DENIED;
    if (!FitsBound(nSize, 0))
        return IO_CANT_WRITE;
    maBuf.resize(static_cast<size_t>(nSize));
    // Pulled back to the new end; otherwise the next append would leave a gap of zero bytes.
    if (mnAppendPos > nSize)
        mnAppendPos = nSize;
    return ERRCODE_NONE;
}

ErrCode DmOpenLockBytes::Stat(DmLockBytesStat* pStat) const
{
    if (!pStat)
        return IO_INVALID_PARAMETER;
    std::lock_guard<std::mutex> aGuard(maMutex);
    pStat->nSize = maBuf.size();
    return ERRCODE_NONE;
}

ErrCode DmOpenLockBytes::FillAppend(const void* p, size_t nCount, size_t* pWritten)
{
    if (pWritten)
        *pWritten = 0;
    if (!p && nCount)
        return IO_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> aGuard(maMutex);
        if (mbTerminated)
            return IO_ACCESS_DENIED;
        // Writes at the append position, not at the end of the buffer: after Seek(2) it overwrites
        // from byte 2 on.
        if (!CopyIn(maBuf, mnAppendPos, p, nCount))
            return IO_CANT_WRITE;
        mnAppendPos += nCount;
        if (pWritten)
            *pWritten = nCount;
    }
    maCond.notify_all();
    return ERRCODE_NONE;
}

void DmOpenLockBytes::Terminate()
{
    {
        // Set under the mutex, so that a waiter cannot miss it between testing its condition and
        // falling asleep.
        std::lock_guard<std::mutex> aGuard(maMutex);
        mbTerminated = true;
    }
    maCond.notify_all();
}

bool DmOpenLockBytes::IsTerminated() const
{
    std::lock_guard<std::mutex> aGuard(maMutex);
    return mbTerminated;
}

uint64_t DmOpenLockBytes::Tell() const
{
    std::lock_guard<std::mutex> aGuard(maMutex);
    return mnAppendPos;
}

uint64_t DmOpenLockBytes::Seek(uint64_t nPos)
{
    std::lock_guard<std::mutex> aGuard(maMutex);
    mnAppendPos = nPos < maBuf.size() ? nPos : maBuf.size();
    return mnAppendPos;
}

bool DmOpenLockBytes::WaitForData(uint64_t nPos, unsigned long nTimeoutMs) const
{
    // Reads guarded members, so it may run only with maMutex held, as both waits below ensure. It
    // is also true at termination without data at nPos, so a true result does not promise any
    // bytes.
    auto aReady = [&] { return mbTerminated || nPos < maBuf.size(); };
    std::chrono::steady_clock::time_point aUntil;
    // Taken before locking, so time spent waiting for the mutex counts toward the time-out.
    const bool bDeadline = detail::deadlineAfter(nTimeoutMs, aUntil);
    std::unique_lock<std::mutex> aGuard(maMutex);
    if (!bDeadline)
    {
        maCond.wait(aGuard, aReady);
        return true;
    }
    return maCond.wait_until(aGuard, aUntil, aReady);
}

} // namespace inet
