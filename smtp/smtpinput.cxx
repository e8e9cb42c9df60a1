/*
 * Produces the body of a DATA command by pulling raw text through GetLine into a private buffer
 * and passing it through the dot stuffer, with the mail variant reading that text from a message
 * stream.
 */
#include "smtp/smtpinput.hxx"

#include "tcp/linestatus.hxx"

#include <inet/message/msgstream.hxx>

#include <inet/platform/system.hxx>

// A source size below 8 is raised to 8.
INetCoreSMTPInputStream::INetCoreSMTPInputStream(unsigned long nSourceBufferSize)
    : INetCoreIStream(0),
      m_nSourceSize(static_cast<std::uint32_t>(nSourceBufferSize < 8 ? 8 : nSourceBufferSize)),
      m_pSource(static_cast<char*>(inet::sys::allocate(m_nSourceSize))),
      m_aStuffer(true) // an empty body still gets its line break
{
}

INetCoreSMTPInputStream::~INetCoreSMTPInputStream()
{
    inet::sys::free(m_pSource);
}

int INetCoreSMTPInputStream::GetData(char* pData, unsigned long nSize, void* pCtx)
{
    return m_aStuffer.read(m_pSource, m_nSourceSize, pData, nSize,
                           [&](char* pBuf, std::size_t nBuf)
                           { return GetLine(pBuf, static_cast<unsigned long>(nBuf), pCtx); });
}

INetCoreSMTPMailInputStream::INetCoreSMTPMailInputStream(INetCoreMessageIStream& rMessage)
    : INetCoreSMTPInputStream(1024), m_rMessage(rMessage)
{
}

int INetCoreSMTPMailInputStream::GetLine(char* pData, unsigned long nSize, void* pCtx)
{
    inet::line::LineStatus* pStatus = inet::line::lineStatus(pCtx);
    // Tested before every read, so a destroyed connection makes the body fail instead of ending
    // early as if complete.
    if (!pStatus || pStatus->m_bDestroyed)
        return -1;
    return m_rMessage.Read(pData, nSize, nullptr);
}
