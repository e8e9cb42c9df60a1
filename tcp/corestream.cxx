// Core stream interfaces: buffer ownership and the forwarding Read/Write.
#include <inet/tcp/corestream.hxx>

#include <new>

namespace
{

// Returns null instead of throwing when memory runs out, so the constructors must check the
// result. The first byte is set to NUL so that an unused buffer reads as an empty string.
char* allocBuffer(unsigned long nSize)
{
    // A request of 0 still gives a valid (empty) allocation.
    char* p = new (std::nothrow) char[nSize ? nSize : 1];
    if (p)
        p[0] = 0;
    return p;
}

} // namespace

// A failed allocation leaves a size of 0 beside the null pointer. The size is worked out from
// m_pBuffer, so the class must declare m_pBuffer before m_nBufSiz.
INetCoreIStream::INetCoreIStream(unsigned long nBufferSize)
    : m_pBuffer(allocBuffer(nBufferSize)), m_nBufSiz(m_pBuffer ? std::uint32_t(nBufferSize) : 0),
      m_nBufLen(0)
{
}

INetCoreIStream::~INetCoreIStream()
{
    delete[] m_pBuffer;
}

int INetCoreIStream::Read(char* pData, unsigned long nSize, void* pCtx)
{
    return GetData(pData, nSize, pCtx);
}

INetCoreOStream::INetCoreOStream(unsigned long nBufferSize)
    : m_pBuffer(allocBuffer(nBufferSize)), m_nBufSiz(m_pBuffer ? std::uint32_t(nBufferSize) : 0),
      m_nBufLen(0)
{
}

INetCoreOStream::~INetCoreOStream()
{
    delete[] m_pBuffer;
}

int INetCoreOStream::Write(const char* pData, unsigned long nLen, void* pCtx)
{
    return PutData(pData, nLen, pCtx);
}

// Each direction gets a buffer of its own, owned and freed by its base class.
INetCoreIOStream::INetCoreIOStream(unsigned long nIBufferSize, unsigned long nOBufferSize)
    : INetCoreIStream(nIBufferSize), INetCoreOStream(nOBufferSize)
{
}

INetCoreIOStream::~INetCoreIOStream() = default;
