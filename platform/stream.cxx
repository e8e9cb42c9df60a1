/*
 * Reads and writes bytes and little-endian values through a common stream front end with three
 * kinds of storage: lock bytes, a growing memory block, and a buffer that moves to a temporary
 * file. Read, Write and Seek in the base class handle position, error and end-of-file state, and
 * leave the transfer to GetData, PutData and SeekPos, which work at mnPos but do not advance it.
 * The first error sticks and makes later reads and writes return 0, so a caller can chain
 * operators and check once at the end.
 */
#include <inet/platform/stream.hxx>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace inet
{
// --- DmStream ---

DmStream::DmStream() : mnPos(0), mnError(ERRCODE_NONE), mbEof(false) {}

DmStream::DmStream(DmLockBytes* pLockBytes)
    : mnPos(0), mxLockBytes(pLockBytes), mnError(ERRCODE_NONE), mbEof(false)
{
}

DmStream::~DmStream() = default;

void DmStream::SetError(ErrCode n)
{
    // The first error stays until ResetError.
    if (mnError == ERRCODE_NONE)
        mnError = n;
}

size_t DmStream::Read(void* p, size_t n)
{
    if (mnError || !n)
        return 0;
    if (!p)
    {
        SetError(IO_INVALID_PARAMETER);
        return 0;
    }
    size_t nRead = GetData(p, n);
    if (nRead > n)
        nRead = n;
    mnPos += nRead;
    // End of file is flagged only for a short read without an error; a failed read leaves the flag
    // alone.
    if (nRead < n && !mnError)
        mbEof = true;
    return nRead;
}

size_t DmStream::Write(const void* p, size_t n)
{
    if (mnError || !n)
        return 0;
    if (!p)
    {
        SetError(IO_INVALID_PARAMETER);
        return 0;
    }
    size_t nWritten = PutData(p, n);
    if (nWritten > n)
        nWritten = n;
    mnPos += nWritten;
    // SetError keeps an earlier code, so a more specific error from PutData survives this one.
    if (nWritten < n)
        SetError(IO_CANT_WRITE);
    return nWritten;
}

size_t DmStream::Seek(size_t nPos)
{
    mbEof = false;
    // SeekPos may return less than was asked for, so callers should use the returned position.
    // Seeking clears end of file but not an error.
    mnPos = SeekPos(nPos);
    return mnPos;
}

size_t DmStream::SeekRel(long long nOff)
{
    // Written as -(nOff + 1) because negating the smallest long long would overflow. At position
    // 5, -5 gives 4 >= 5, which is false, and seeks to 0; -6 gives 5 >= 5 and fails.
    if (nOff < 0 && static_cast<unsigned long long>(-(nOff + 1)) >= mnPos)
    {
        SetError(IO_CANT_SEEK); // before the start
        return mnPos;
    }
    if (nOff > 0 && static_cast<unsigned long long>(nOff) >= SIZE_MAX - mnPos)
        return Seek(STREAM_SEEK_TO_END);
    // A negative offset wraps when cast, and the unsigned sum wraps back to the right position.
    return Seek(mnPos + static_cast<size_t>(nOff));
}

bool DmStream::Flush()
{
    if (!FlushData())
    {
        SetError(IO_CANT_WRITE);
        return false;
    }
    return mnError == ERRCODE_NONE;
}

size_t DmStream::GetData(void* p, size_t n)
{
    if (!mxLockBytes)
    {
        SetError(IO_NOT_SUPPORTED);
        return 0;
    }
    size_t nRead = 0;
    ErrCode nErr = mxLockBytes->ReadAt(mnPos, p, n, &nRead);
    // IO_PENDING is kept apart from real read failures, so a caller can tell that data is not
    // there yet.
    if (nErr)
        SetError(nErr == IO_PENDING ? IO_PENDING : IO_CANT_READ);
    return nRead;
}

size_t DmStream::PutData(const void* p, size_t n)
{
    if (!mxLockBytes)
    {
        SetError(IO_NOT_SUPPORTED);
        return 0;
    }
    size_t nWritten = 0;
    if (mxLockBytes->WriteAt(mnPos, p, n, &nWritten))
        SetError(IO_CANT_WRITE);
    return nWritten;
}

size_t DmStream::SeekPos(size_t nPos)
{
    if (!mxLockBytes)
        return 0;
    DmLockBytesStat aStat{0};
    // If the size cannot be obtained, the position stays where it is.
    if (mxLockBytes->Stat(&aStat))
        return mnPos;
    return nPos < aStat.nSize ? nPos : static_cast<size_t>(aStat.nSize);
}

bool DmStream::FlushData()
{
    return !mxLockBytes || mxLockBytes->Flush() == ERRCODE_NONE;
}

bool DmStream::ReadExact(void* p, size_t n)
{
    if (Read(p, n) == n)
        return true;
    // Has no effect if Read already set an error, so IO_PENDING stays visible.
    SetError(IO_CANT_READ);
    return false;
}

namespace
{
// Lowest byte first, whatever the host byte order: 0x1234 in 2 bytes becomes 34 12.
void PutLE(unsigned char* p, uint32_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        p[i] = static_cast<unsigned char>(n >> (8 * i));
}

uint32_t GetLE(const unsigned char* p, int nBytes)
{
    uint32_t n = 0;
    for (int i = 0; i < nBytes; ++i)
        n |= static_cast<uint32_t>(p[i]) << (8 * i);
    return n;
}
} // namespace

// Stored as a 2-byte length followed by the bytes, without a terminator. If the length cannot be
// written, the sticky error stops the second Write too.
DmStream& DmStream::operator<<(const String& r)
{
    unsigned char aLen[2];
    PutLE(aLen, r.Len(), 2);
    Write(aLen, 2);
    Write(r.GetBuffer(), r.Len());
    return *this;
}

DmStream& DmStream::operator>>(String& r)
{
    unsigned char aLen[2];
    // Cleared first, so a failed read leaves an empty string and not the old value.
    r.Clear();
    if (!ReadExact(aLen, 2))
        return *this;
    size_t n = GetLE(aLen, 2);
    // A count of 0xFFFF (never written: a String holds at most STRING_MAXLEN)
    // is read in full and kept saturated, so the stream stays in step.
    std::string aBytes(n, '\0');
    if (n && !ReadExact(&aBytes[0], n))
        return *this;
    r = String::FromBytes(aBytes.data(), aBytes.size());
    return *this;
}

DmStream& DmStream::operator<<(uint32_t n)
{
    unsigned char a[4];
    PutLE(a, n, 4);
    Write(a, 4);
    return *this;
}

DmStream& DmStream::operator>>(uint32_t& n)
{
    // Read into a local buffer, so n keeps its old value on failure. The other numeric operators
    // do the same.
    unsigned char a[4];
    if (ReadExact(a, 4))
        n = GetLE(a, 4);
    return *this;
}

DmStream& DmStream::operator<<(int32_t n)
{
    return *this << static_cast<uint32_t>(n);
}

DmStream& DmStream::operator>>(int32_t& n)
{
    uint32_t u;
    unsigned char a[4];
    if (ReadExact(a, 4))
    {
        u = GetLE(a, 4);
        // Copies the bit pattern, which avoids converting an out-of-range unsigned value: FE FF FF
        // FF reads as -2.
        std::memcpy(&n, &u, 4);
    }
    return *this;
}

DmStream& DmStream::operator<<(long n)
{
    // A long takes 4 bytes in the stream whatever its size in memory, and values out of range are
    // clamped, not cut: 3000000000 is stored as 2147483647.
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    return *this << static_cast<int32_t>(n);
}

DmStream& DmStream::operator>>(long& n)
{
    int32_t m;
    unsigned char a[4];
    if (ReadExact(a, 4))
    {
        uint32_t u = GetLE(a, 4);
        std::memcpy(&m, &u, 4);
        n = m;
    }
    return *this;
}

DmStream& DmStream::operator<<(unsigned long n)
{
    // Clamped likewise: 5000000000 is stored as 4294967295.
    return *this << static_cast<uint32_t>(n > UINT32_MAX ? UINT32_MAX : n);
}

DmStream& DmStream::operator>>(unsigned long& n)
{
    unsigned char a[4];
    if (ReadExact(a, 4))
        n = GetLE(a, 4);
    return *this;
}

DmStream& DmStream::operator<<(uint16_t n)
{
    unsigned char a[2];
    PutLE(a, n, 2);
    Write(a, 2);
    return *this;
}

DmStream& DmStream::operator>>(uint16_t& n)
{
    unsigned char a[2];
    if (ReadExact(a, 2))
        n = static_cast<uint16_t>(GetLE(a, 2));
    return *this;
}

DmStream& DmStream::operator<<(unsigned char n)
{
    Write(&n, 1);
    return *this;
}

DmStream& DmStream::operator>>(unsigned char& n)
{
    unsigned char c;
    if (ReadExact(&c, 1))
        n = c;
    return *this;
}

// --- DmMemoryStream ---

DmMemoryStream::DmMemoryStream() = default;

DmMemoryStream::DmMemoryStream(const void* p, size_t n)
{
    if (p && n && Reserve(n))
    {
        std::memcpy(m_pData, p, n);
        m_nSize = n;
    }
}

DmMemoryStream::~DmMemoryStream()
{
    std::free(m_pData);
}

bool DmMemoryStream::Reserve(size_t nSize)
{
    if (nSize <= m_nCapacity)
        return true;
    // Capacity starts at 256 and doubles, so many small writes cause few reallocations: a request
    // for 1000 gives 1024. When doubling would overflow, the exact size is used.
    size_t nCapacity = m_nCapacity < 256 ? 256 : m_nCapacity;
    while (nCapacity < nSize)
    {
        if (nCapacity > SIZE_MAX / 2)
        {
            nCapacity = nSize;
            break;
        }
        nCapacity *= 2;
    }
    // On failure realloc leaves the old block intact, so the members stay valid and the contents
    // are kept.
    void* pNew = std::realloc(m_pData, nCapacity);
    if (!pNew)
        return false;
    m_pData = static_cast<unsigned char*>(pNew);
    m_nCapacity = nCapacity;
    return true;
}

void DmMemoryStream::SetSize(size_t n)
{
    if (n > m_nSize)
    {
        if (!Reserve(n))
        {
            SetError(IO_CANT_WRITE);
            return;
        }
        // The added range may hold uninitialised bytes, or old data from before a shrink.
        std::memset(m_pData + m_nSize, 0, n - m_nSize);
    }
    m_nSize = n;
    // Shrinking pulls the position back so that it does not lie past the end.
    if (mnPos > n)
        mnPos = n;
}

size_t DmMemoryStream::GetData(void* p, size_t n)
{
    if (mnPos >= m_nSize)
        return 0;
    size_t nAvail = m_nSize - mnPos;
    if (n > nAvail)
        n = nAvail;
    std::memcpy(p, m_pData + mnPos, n);
    return n;
}

size_t DmMemoryStream::PutData(const void* p, size_t n)
{
    // Guards the sum below against overflow. Returning 0 makes Write report IO_CANT_WRITE.
    if (n > SIZE_MAX - mnPos)
        return 0;
    size_t nEnd = mnPos + n;
    if (nEnd > m_nSize)
    {
        if (!Reserve(nEnd))
            return 0;
        // A write past the end after a seek leaves no stale bytes in between.
        if (mnPos > m_nSize)
            std::memset(m_pData + m_nSize, 0, mnPos - m_nSize);
    }
    std::memcpy(m_pData + mnPos, p, n);
    // Overwriting inside the existing data leaves the size as it was.
    if (nEnd > m_nSize)
        m_nSize = nEnd;
    return n;
}

size_t DmMemoryStream::SeekPos(size_t nPos)
{
    return nPos < m_nSize ? nPos : m_nSize;
}

// --- DmCacheStream ---

DmCacheStream::DmCacheStream(size_t nMemoryLimit)
    : mnLimit(nMemoryLimit), mnSize(0), mpFile(nullptr)
{
}

DmCacheStream::~DmCacheStream()
{
    if (mpFile)
        fclose(mpFile);
}

bool DmCacheStream::Spill()
{
    FILE* pFile = tmpfile();
    if (!pFile)
        return false;
    // The buffer is released only after all of it is in the file, so a failed spill loses nothing.
    if (!maBuf.empty() && fwrite(maBuf.data(), 1, maBuf.size(), pFile) != maBuf.size())
    {
        fclose(pFile);
        return false;
    }
    mpFile = pFile;
    // clear() would keep the capacity; swapping with an empty vector gives the memory back.
    std::vector<unsigned char>().swap(maBuf);
    return true;
}

size_t DmCacheStream::GetData(void* p, size_t n)
{
    if (mnPos >= mnSize)
        return 0;
    size_t nAvail = mnSize - mnPos;
    if (n > nAvail)
        n = nAvail;
    if (!mpFile)
    {
        std::memcpy(p, maBuf.data() + mnPos, n);
        return n;
    }
    // The file is shared by reads and writes, so each transfer seeks first. C also requires a
    // repositioning call when switching between the two.
    if (fseeko(mpFile, static_cast<off_t>(mnPos), SEEK_SET) != 0)
    {
        SetError(IO_CANT_READ);
        return 0;
    }
    size_t nRead = fread(p, 1, n, mpFile);
    if (nRead < n)
        SetError(IO_CANT_READ);
    return nRead;
}

size_t DmCacheStream::PutData(const void* p, size_t n)
{
    if (n > SIZE_MAX / 2 - mnPos)
        return 0;
    size_t nEnd = mnPos + n;
    // A limit of 0 means the data stays in memory. With a limit of 4096, a write ending at 4096
    // still fits, while one ending at 4100 moves everything to the file first.
    if (!mpFile && mnLimit && nEnd > mnLimit && !Spill())
    {
        SetError(IO_CANT_WRITE);
        return 0;
    }
    if (!mpFile)
    {
        if (nEnd > maBuf.size())
            maBuf.resize(nEnd);
        std::memcpy(maBuf.data() + mnPos, p, n);
    }
    else
    {
        if (fseeko(mpFile, static_cast<off_t>(mnPos), SEEK_SET) != 0)
            return 0;
        n = fwrite(p, 1, n, mpFile);
        // fwrite may store less than asked, so the end is worked out again from the real count
        // before the size is updated.
        nEnd = mnPos + n;
    }
    if (nEnd > mnSize)
        mnSize = nEnd;
    return n;
}

size_t DmCacheStream::SeekPos(size_t nPos)
{
    return nPos < mnSize ? nPos : mnSize;
}

bool DmCacheStream::FlushData()
{
    return !mpFile || fflush(mpFile) == 0;
}

} // namespace inet
