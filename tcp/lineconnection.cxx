#include "tcp/lineconnection.hxx"

#include "tcp/linebase.hxx"

#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <cstring>

namespace inet::line
{

namespace
{
const INetSocketEventHandler s_pSocketHandler = &INetClientConnection_Impl::onSocketEvent;
} // namespace

LineCommand::LineCommand(const char* pText, std::uint32_t nLen)
    : m_nState(1), m_nResult(0), m_nNextState(-2), m_nExpected(0), m_pText(nullptr), m_nTextLen(0),
      m_nTextSent(0)
{
    if (pText)
    {
        m_pText = copyText(pText, nLen);
        m_nTextLen = m_pText ? nLen : 0;
    }
}

LineCommand::~LineCommand()
{
    wipeAndFree(m_pText, m_nTextLen);
}

LineContext::LineContext(INetClientConnection_Impl* pConnection, const char* pScheme,
                         unsigned short nDefaultPort, std::uint32_t nBufferSize)
    : m_pConnection(pConnection), m_pCommand(nullptr), m_pResolver(new INetCoreDNSResolver()),
      m_nTransferCount(0), m_nBufferSize(nBufferSize ? nBufferSize : 4096),
      m_pBuffer(static_cast<char*>(sys::allocate(m_nBufferSize))), m_pFillEnd(m_pBuffer),
      m_pSendPos(m_pBuffer), m_pScheme(pScheme), m_nDefaultPort(nDefaultPort), m_pHost(nullptr),
      m_bClosing(false)
{
}

LineContext::~LineContext()
{
    dropSocket(m_xSocket, s_pSocketHandler);
    delete m_pResolver; // cancels a pending look-up
    delete m_pCommand;
    wipeAndFree(m_pBuffer, m_nBufferSize);
    if (m_pHost)
        wipeAndFree(m_pHost, std::strlen(m_pHost));
}

bool LineContext::open(const char* pHost, unsigned short nPort, LineCommand* pConnect)
{
    // A running command (also an earlier Open still resolving or connecting)
    // owns the host entry and the socket.
    if (!pConnect || m_bOpen || !pHost || !*pHost || m_pCommand || !m_pBuffer)
    {
        delete pConnect;
        return false;
    }
    if (nPort == 0)
        nPort = m_nDefaultPort;
    // A socket left from an opening that failed (say, a refused greeting)
    // goes now; the new open makes its own.
    dropSocket(m_xSocket, s_pSocketHandler);
    m_bClosing = false;
    if (m_pHost)
        wipeAndFree(m_pHost, std::strlen(m_pHost));
    m_pHost = copyText(pHost, std::strlen(pHost));
    pConnect->m_nState = 0;
    m_pCommand = pConnect;
    m_aHostEntry = INetCoreDNSHostEntry(pHost, nPort);
    if (!m_pResolver->GetHostByName(&m_aHostEntry, &INetClientConnection_Impl::onResolverEvent,
                                    m_pConnection))
    {
        m_pCommand = nullptr;
        delete pConnect;
        return false;
    }
    return true;
}

bool LineContext::startCommand(LineCommand* pCommand)
{
    if (!pCommand || !m_bOpen || m_bDestroyed || m_pCommand || !m_xSocket.is() || m_bClosing)
    {
        delete pCommand;
        return false;
    }
    m_pCommand = pCommand;
    m_nTransferCount = 0;
    m_pFillEnd = m_pSendPos = m_pBuffer;
    if (pCommand->m_nState == 1 && pCommand->m_pText && pCommand->m_nTextLen > 0)
    {
        // The line usually fits the socket at once: send it now and wait for
        // the reply, saving a trip through the event threads. Sending calls
        // nothing back; anything short of a complete send is left to the
        // posted write event.
        long n = m_xSocket->send(pCommand->m_pText, pCommand->m_nTextLen);
        if (n > 0)
            pCommand->m_nTextSent = static_cast<std::uint32_t>(n);
        if (pCommand->m_nTextSent >= pCommand->m_nTextLen)
        {
            pCommand->m_nState = 2;
            m_xSocket->enableEvent(INetSocket::EVENT_READ);
            return true;
        }
    }
    if (m_xSocket->postEvent(INetSocket::EVENT_WRITE))
        return true;
    m_pCommand = nullptr;
    delete pCommand;
    return false;
}

void LineContext::destroy()
{
    m_bDestroyed = true;
    if (m_pCommand)
        forgetCommand(*m_pCommand);
    forgetCallbacks();
    dropSocket(m_xSocket, s_pSocketHandler);
    m_bClosing = false;
}

void LineContext::closeSocket()
{
    // The socket posts EVENT_CLOSE; it arrives as a close event later.
    m_bOpen = false;
    if (!m_xSocket.is() || m_bClosing)
        return;
    m_bClosing = true;
    m_xSocket->close();
}

void LineContext::endCommand()
{
    LineCommand* pCommand = m_pCommand;
    m_pCommand = nullptr;
    if (pCommand)
    {
        deliver(*pCommand);
        delete pCommand;
    }
}

bool LineContext::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    LineCommand* pCommand = m_pCommand;
    // Only the connect step waits for the resolver, and only before it has
    // a socket.
    if (!pCommand || pCommand->m_nState != 0 || m_xSocket.is())
        return true;
    if (m_bDestroyed)
        nStatus = -1;
    if (nStatus == 0)
    {
        reportEvent(*pCommand, -2);
        return true;
    }
    if ((nStatus == 1 || nStatus == 2) && pEntry && hasUsableAddress(pEntry->m_aDottedAddr))
    {
        if (pEntry != &m_aHostEntry)
            m_aHostEntry = *pEntry;
        m_bClosing = false;
        bool bStarted =
            createSocket(m_pScheme, m_pHost ? m_pHost : "", m_aHostEntry.m_nPort, m_xSocket,
                         s_pSocketHandler) &&
            m_xSocket->registerEventHandler(s_pSocketHandler, m_pConnection) &&
            m_xSocket->connect(OInetSocketAddr(m_aHostEntry.m_aDottedAddr, m_aHostEntry.m_nPort));
        if (bStarted)
        {
            reportEvent(*pCommand, -4);
            return true;
        }
        dropSocket(m_xSocket, s_pSocketHandler);
        m_pCommand = nullptr;
        reportEvent(*pCommand, -5);
        delete pCommand;
        return true;
    }
    m_pCommand = nullptr;
    reportEvent(*pCommand, -3);
    delete pCommand;
    return true;
}

bool LineContext::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    // Events of a socket this connection no longer uses are stale.
    if (!rxSocket.is() || !m_xSocket.is() || rxSocket.get() != m_xSocket.get())
        return true;

    if (!m_pCommand)
    {
        if (nEvent & INetSocket::EVENT_CLOSE)
        {
            m_bOpen = false;
            m_bClosing = false;
            dropSocket(m_xSocket, s_pSocketHandler, false);
            reportTerminate();
            return true;
        }
        if (m_bClosing || !(nEvent & INetSocket::EVENT_READ))
            return true;
        // Nothing asked for: read and discard; the end of the stream closes.
        for (unsigned i = 0; i < MaxReadsPerEvent; ++i)
        {
            long n = m_xSocket->recv(m_pBuffer, m_nBufferSize);
            if (n > 0)
                continue;
            if (n != -sys::SOCKET_E_WOULDBLOCK)
                closeSocket();
            return true;
        }
        return true;
    }

    LineCommand& rCmd = *m_pCommand;
    if (nEvent & INetSocket::EVENT_CLOSE)
    {
        m_bOpen = false;
        m_bClosing = false;
        dropSocket(m_xSocket, s_pSocketHandler, false);
        if (rCmd.m_nState >= 0)
        {
            rCmd.m_nState = -1;
            rCmd.m_nResult = -1;
        }
    }
    else if (m_bClosing)
        return true; // the close event is on its way

    std::size_t nRead = 0, nSent = 0;
    unsigned nReads = 0;
    for (;;)
    {
        switch (rCmd.m_nState)
        {
        case 0:
            if (!(nEvent & INetSocket::EVENT_CONNECT))
                return true;
            if (nEvent & INetSocket::EVENT_EXCEPT)
            {
                rCmd.m_nState = -1;
                rCmd.m_nResult = -5;
                dropSocket(m_xSocket, s_pSocketHandler);
                break;
            }
            rCmd.m_nState = 2;
            nEvent = INetSocket::EVENT_READ;
            break;

        case 1:
        {
            if (!(nEvent & INetSocket::EVENT_WRITE))
                return true;
            if (!rCmd.m_pText || rCmd.m_nTextSent >= rCmd.m_nTextLen)
            {
                rCmd.m_nState = 2;
                nEvent = INetSocket::EVENT_READ;
                break;
            }
            long n = m_xSocket->send(rCmd.m_pText + rCmd.m_nTextSent,
                                     rCmd.m_nTextLen - rCmd.m_nTextSent);
            if (n == -sys::SOCKET_E_WOULDBLOCK)
                return true;
            if (n > 0)
            {
                // A partial send keeps its offset and stays in state 1.
                rCmd.m_nTextSent += static_cast<std::uint32_t>(n);
                if (rCmd.m_nTextSent >= rCmd.m_nTextLen)
                {
                    rCmd.m_nState = 2;
                    nEvent = INetSocket::EVENT_READ;
                }
                break;
            }
            rCmd.m_nState = -1;
            rCmd.m_nResult = -1;
            closeSocket();
            break;
        }

        case 2:
        {
            if (!(nEvent & INetSocket::EVENT_READ))
                return true;
            if (nReads >= MaxReadsPerEvent || nRead >= MaxReadBytesPerEvent)
                return true; // reading stays armed after a positive read
            long n = m_xSocket->recv(m_pBuffer, m_nBufferSize);
            ++nReads;
            if (n == -sys::SOCKET_E_WOULDBLOCK)
            {
                if (hasDataStream(rCmd))
                    reportProgress();
                return true;
            }
            if (n <= 0)
            {
                rCmd.m_nState = -1;
                rCmd.m_nResult = -1;
                closeSocket();
                break;
            }
            nRead += static_cast<std::size_t>(n);
            if (countsReceived())
                m_nTransferCount += static_cast<std::uint64_t>(n);
            bool bClose = false;
            onReceive(rCmd, m_pBuffer, static_cast<std::uint32_t>(n), nEvent, bClose);
            if (bClose)
                closeSocket();
            break;
        }

        case 3:
        {
            if (!(nEvent & INetSocket::EVENT_WRITE))
                return true;
            if (m_pSendPos < m_pFillEnd)
            {
                if (nSent >= MaxSendBytesPerEvent)
                {
                    // Enough for one event: progress, and go on when writable.
                    m_xSocket->enableEvent(INetSocket::EVENT_WRITE);
                    reportProgress();
                    return true;
                }
                long n = m_xSocket->send(m_pSendPos,
                                         static_cast<unsigned long>(m_pFillEnd - m_pSendPos));
                if (n > 0)
                {
                    nSent += static_cast<std::size_t>(n);
                    m_nTransferCount += static_cast<std::uint64_t>(n);
                    m_pSendPos += n;
                    break;
                }
                if (n == -sys::SOCKET_E_WOULDBLOCK)
                {
                    reportProgress();
                    return true;
                }
                rCmd.m_nState = -1;
                rCmd.m_nResult = -1;
                closeSocket();
                break;
            }
            m_pFillEnd = m_pSendPos = m_pBuffer;
            int n = readData(rCmd, m_pBuffer, m_nBufferSize);
            if (n > 0)
            {
                m_pFillEnd = m_pBuffer + (static_cast<std::uint32_t>(n) > m_nBufferSize
                                              ? m_nBufferSize
                                              : static_cast<std::uint32_t>(n));
                break;
            }
            if (n == 0)
            {
                rCmd.m_nState = 2;
                nEvent = INetSocket::EVENT_READ;
                break;
            }
            // The data failed part-way: never send the terminator; closing
            // makes the server drop the unfinished transaction.
            rCmd.m_nState = -1;
            rCmd.m_nResult = 0;
            closeSocket();
            break;
        }

        default:
            endCommand();
            return true;
        }
    }
}

} // namespace inet::line
