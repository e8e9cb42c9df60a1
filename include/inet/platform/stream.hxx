// DmStream: a seekable byte stream with a sticky error state, and its memory
// kinds. One thread at a time per stream.
//
// Stored forms (little-endian, fixed width):
//   unsigned char: 1 byte; uint16_t: 2 bytes; int32_t/uint32_t: 4 bytes;
//   long/unsigned long: 4 bytes (32-bit; a value outside the range is stored
//   saturated); String: uint16_t byte count, then the bytes (no NUL).
// A load that runs out of data sets IO_CANT_READ and leaves the target as it
// was (a String load that fails leaves the String empty).
// While an error is set, Read and Write transfer nothing; ResetError clears it.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/errcode.hxx>
#include <inet/platform/lockbytes.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace inet
{
constexpr size_t STREAM_SEEK_TO_END = SIZE_MAX;

class INET_API DmStream
{
public:
    DmStream(); // no backing store: reads and writes fail with IO_NOT_SUPPORTED
    // A stream over lock bytes, from position 0; takes a count on them.
    explicit DmStream(DmLockBytes* pLockBytes);
    virtual ~DmStream();

    size_t Read(void* p, size_t n);        // bytes read; fewer at the end (IsEof)
    size_t Write(const void* p, size_t n); // bytes written
    size_t Seek(size_t nPos);              // absolute; STREAM_SEEK_TO_END; returns the new position
    size_t SeekRel(long long nOff);
    size_t Tell() const { return mnPos; }
    bool Flush();
    ErrCode GetError() const { return mnError; }
    void ResetError() { mnError = ERRCODE_NONE; }
    void SetError(ErrCode n);
    bool IsEof() const { return mbEof; }
    DmLockBytes* GetLockBytes() const { return mxLockBytes.get(); }

    DmStream& operator<<(const String& r);
    DmStream& operator>>(String& r);
    DmStream& operator<<(uint32_t n);
    DmStream& operator>>(uint32_t& n);
    DmStream& operator<<(int32_t n);
    DmStream& operator>>(int32_t& n);
    DmStream& operator<<(long n);
    DmStream& operator>>(long& n);
    DmStream& operator<<(unsigned long n);
    DmStream& operator>>(unsigned long& n);
    DmStream& operator<<(uint16_t n);
    DmStream& operator>>(uint16_t& n);
    DmStream& operator<<(unsigned char n);
    DmStream& operator>>(unsigned char& n);

protected:
    // Transfer at Tell(); the base uses the lock bytes given at construction.
    virtual size_t GetData(void* p, size_t n);
    virtual size_t PutData(const void* p, size_t n);
    // Moves to nPos (STREAM_SEEK_TO_END: the end) and returns the new position;
    // a position past the end is limited to the end.
    virtual size_t SeekPos(size_t nPos);
    virtual bool FlushData();

    size_t mnPos;

private:
    DmStream(const DmStream&) = delete;
    DmStream& operator=(const DmStream&) = delete;

    bool ReadExact(void* p, size_t n);

    DmLockBytesRef mxLockBytes;
    ErrCode mnError;
    bool mbEof;
};

// A growing stream in memory.
class INET_API DmMemoryStream : public DmStream
{
public:
    DmMemoryStream();
    DmMemoryStream(const void* p, size_t n); // a copy of the bytes, positioned at 0
    ~DmMemoryStream() override;

    DmMemoryStream(const DmMemoryStream&) = delete;
    DmMemoryStream& operator=(const DmMemoryStream&) = delete;

    const void* GetData() const { return m_pData; }
    size_t GetSize() const { return m_nSize; }
    void SetSize(size_t n); // cuts or zero-fills; the position stays within it

protected:
    size_t GetData(void* p, size_t n) override;
    size_t PutData(const void* p, size_t n) override;
    size_t SeekPos(size_t nPos) override;
    bool FlushData() override { return true; }

private:
    // Grows the capacity geometrically with realloc (large blocks are
    // remapped rather than copied); false when out of memory.
    bool Reserve(size_t nSize);

    unsigned char* m_pData = nullptr;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
};

// A growing stream kept in memory until it passes nMemoryLimit bytes, then
// moved to an anonymous temporary file (removed when closed). A limit of 0
// keeps everything in memory.
class INET_API DmCacheStream : public DmStream
{
public:
    explicit DmCacheStream(size_t nMemoryLimit = 0);
    ~DmCacheStream() override;

    size_t GetSize() const { return mnSize; }
    bool IsOnDisk() const { return mpFile != nullptr; }

protected:
    size_t GetData(void* p, size_t n) override;
    size_t PutData(const void* p, size_t n) override;
    size_t SeekPos(size_t nPos) override;
    bool FlushData() override;

private:
    bool Spill();

    size_t mnLimit;
    size_t mnSize;
    std::vector<unsigned char> maBuf;
    FILE* mpFile;
};

} // namespace inet
