#include "smtp/smtpinput.hxx"

#include "tcp/linestatus.hxx"

#include <inet/message/msgstream.hxx>

#include <inet/platform/system.hxx>

#include <cstdlib>
#include <cstring>

INetCoreSMTPInputStream::INetCoreSMTPInputStream(unsigned long nSourceBufferSize)
    : INetCoreIStream(0),
      m_nSourceSize(static_cast<std::uint32_t>(nSourceBufferSize < 8 ? 8 : nSourceBufferSize)),
      m_pSource(static_cast<char*>(inet::sys::allocate(m_nSourceSize))), m_pFill(m_pSource),
      m_pRead(m_pSource), m_nLineState(0), m_bEndWritten(false), m_bFailed(false), m_bAnyData(false)
{
}

INetCoreSMTPInputStream::~INetCoreSMTPInputStream()
{
    inet::sys::free(m_pSource);
}

int INetCoreSMTPInputStream::GetData(char* pData, unsigned long nSize, void* pCtx)
{
    if (m_bFailed || !m_pSource || !pData)
        return -1;
    unsigned long n = 0;
    while (n < nSize)
    {
        if (m_pRead == m_pFill)
        {
            if (m_bEndWritten)
                break;
            m_pRead = m_pFill = m_pSource;
            int nGot = GetLine(m_pSource, m_nSourceSize, pCtx);
            if (nGot > 0)
            {
                std::uint32_t nTake = static_cast<std::uint32_t>(nGot);
                if (nTake > m_nSourceSize)
                    nTake = m_nSourceSize;
                m_pFill = m_pSource + nTake;
                m_bAnyData = true;
            }
            else if (nGot < 0)
            {
                // Never let a broken source look like the end of the mail.
                m_bFailed = true;
                return -1;
            }
            else
            {
                // Inside a line (or nothing at all): close it with CR LF.
                // After a CR the pending LF is completed by the state machine.
                char* p = m_pSource;
                if (m_nLineState == 1 || (!m_bAnyData && m_nLineState == 0))
                {
                    *p++ = '\r';
                    *p++ = '\n';
                }
                *p++ = '.';
                *p++ = '\r';
                *p++ = '\n';
                m_pFill = p;
                m_bEndWritten = true;
            }
            continue;
        }

        const char c = *m_pRead;
        switch (m_nLineState)
        {
        case 0:
            m_nLineState = 1;
            if (c == '.' && !m_bEndWritten)
                pData[n++] = '.'; // dot-stuffing
            break;
        case 1:
            if (c != '\r' && c != '\n')
            {
                // Copy the run of ordinary bytes up to the next line break.
                std::size_t nRun = static_cast<std::size_t>(m_pFill - m_pRead);
                if (nRun > nSize - n)
                    nRun = nSize - n;
                std::size_t k = 0;
                while (k < nRun && m_pRead[k] != '\r' && m_pRead[k] != '\n')
                    ++k;
                std::memcpy(pData + n, m_pRead, k);
                n += k;
                m_pRead += k;
            }
            else if (c == '\r')
            {
                pData[n++] = c;
                ++m_pRead;
                m_nLineState = 2;
            }
            else
            {
                pData[n++] = '\r'; // a bare LF: taken again in state 2
                m_nLineState = 2;
            }
            break;
        default:
            if (c == '\n')
            {
                pData[n++] = c;
                ++m_pRead;
            }
            else
                pData[n++] = '\n'; // complete a bare CR
            m_nLineState = 0;
            break;
        }
    }
    return static_cast<int>(n);
}

INetCoreSMTPMailInputStream::INetCoreSMTPMailInputStream(INetCoreMessageIStream& rMessage)
    : INetCoreSMTPInputStream(1024), m_rMessage(rMessage)
{
}

int INetCoreSMTPMailInputStream::GetLine(char* pData, unsigned long nSize, void* pCtx)
{
    inet::line::LineStatus* pStatus = inet::line::lineStatus(pCtx);
    if (!pStatus || pStatus->m_bDestroyed)
        return -1;
    return m_rMessage.Read(pData, nSize, nullptr);
}
