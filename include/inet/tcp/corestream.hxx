// Core stream interfaces: the common base of every data stream through which
// the line protocols and the message model move bytes.
//
// An input stream is pulled (its owner calls Read for the next bytes); an
// output stream is pushed (its owner calls Write with bytes as they arrive).
// The context pointer is opaque and passed down unchanged to GetData/PutData
// and to the line operations of subclasses; a caller driving a stream directly
// passes null.
//
// Results, binding for every subclass:
//   input side  (Read, GetData, GetLine, GetMsgLine):
//     > 0  bytes placed into the caller's buffer (never more than asked for)
//       0  end of data
//      -1  error (no source attached, or the connection behind ctx is gone)
//   output side (Write, PutData, PutLine, PutMsgLine):
//      -2  all bytes consumed, more input expected
//      -4  end of the expected data recognised; later bytes of the call are
//          not consumed
//      -1  error (cannot parse, no target, or the connection is gone)
//      -3  data arrived but the running command has no stream to take it
// A consumer treats an input result of 0 or below as the end of the source.
//
// Streams are not thread-safe: one thread at a time. A stream is owned by the
// party that created it and deleted through its virtual destructor.
#pragma once

#include <inet/export.hxx>

#include <cstdint>

// Result codes of the core streams (see above).
enum INetCoreStreamStatus
{
    INETCORESTREAM_STATUS_ERROR = -1,
    INETCORESTREAM_STATUS_LOADPENDING = -2,
    INETCORESTREAM_STATUS_NODATASTREAM = -3,
    INETCORESTREAM_STATUS_LOADED = -4
};

// The input side: a source its owner pulls bytes from with Read, which
// subclasses feed through GetData.
class INET_API INetCoreIStream
{
public:
    explicit INetCoreIStream(unsigned long nBufferSize = 0);

    // Places up to nSize bytes of the stream's data into pData.
    virtual int GetData(char* pData, unsigned long nSize, void* pCtx) = 0;
    virtual ~INetCoreIStream();
    // Forwards to GetData and returns its result unchanged; no buffering.
    virtual int Read(char* pData, unsigned long nSize, void* pCtx);

    INetCoreIStream(const INetCoreIStream&) = delete;
    INetCoreIStream& operator=(const INetCoreIStream&) = delete;

protected:
    char* m_pBuffer;         // owned; m_nBufSiz bytes
    std::uint32_t m_nBufSiz; // size requested at construction
    std::uint32_t m_nBufLen; // valid bytes, managed by subclasses
};

// The output side: a sink its owner pushes received bytes into with Write,
// which subclasses take through PutData.
class INET_API INetCoreOStream
{
public:
    explicit INetCoreOStream(unsigned long nBufferSize = 0);

    // Consumes nLen bytes of pData.
    virtual int PutData(const char* pData, unsigned long nLen, void* pCtx) = 0;
    virtual ~INetCoreOStream();
    // Forwards to PutData and returns its result unchanged.
    virtual int Write(const char* pData, unsigned long nLen, void* pCtx);

    INetCoreOStream(const INetCoreOStream&) = delete;
    INetCoreOStream& operator=(const INetCoreOStream&) = delete;

protected:
    char* m_pBuffer;
    std::uint32_t m_nBufSiz;
    std::uint32_t m_nBufLen;
};

// Both directions; each base keeps its own buffer.
class INET_API INetCoreIOStream : public INetCoreIStream, public INetCoreOStream
{
public:
    INetCoreIOStream(unsigned long nIBufferSize = 0, unsigned long nOBufferSize = 0);
    ~INetCoreIOStream() override;
};
