/*
 * Drives an FTP client connection without blocking: one command runs at a time, and its outcome
 * goes to the callback given when it was started. Lines go out through queueLine() and flush(),
 * replies come back through readReplies() to onReply(), and tryFinish() decides when finish() may
 * report. m_nOwed links the two directions by counting the final replies still due. Transfers add
 * a listener and a data socket, stepping through PORT, an optional REST and the data command. The
 * connection must be opened, and greeted with 220, before any command but QUIT is accepted.
 */
#include "ftp/connection.hxx"

#include "tcp/linebase.hxx"

#include <inet/platform/charclass.hxx>
#include <inet/platform/system.hxx>

#include <cstdio>

namespace inet
{

namespace
{
// Sockets are registered and deregistered with this same pointer, so a handler added here can be
// taken off again by dropSocket().
const INetSocketEventHandler s_pSocketHandler = &INetClientConnection_Impl::onSocketEvent;

// A command line may not pass this (verb, argument, CR LF).
constexpr std::size_t MaxCommandLine = 4096;
constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t DataChunk = 256 * 1024;

// Covers 200 to 299 only. A 331 after USER or a 350 after REST or RNFR is a final reply too, but
// not a positive one.
bool isPositive(int nCode)
{
    return nCode >= 200 && nCode < 300;
}

// Empties the caller's reference before the socket is closed, so handleSocketEvent() can no longer
// match a late event to it. The local reference keeps the socket alive until close() has returned.
// An empty reference is left as it is, which lets closeData() run any number of times.
void dropSocket(ORef<INetPassiveTCPSocket>& rx)
{
    if (!rx.is())
        return;
    ORef<INetPassiveTCPSocket> x(rx);
    rx.clear();
    x->deregisterEventHandler(s_pSocketHandler);
    x->close();
}

void dropSocket(ORef<INetTCPSocket>& rx)
{
    if (!rx.is())
        return;
    ORef<INetTCPSocket> x(rx);
    rx.clear();
    x->deregisterEventHandler(s_pSocketHandler);
    x->close();
}
} // namespace

bool INetFTPConnection::createInstance(ORef<INetFTPConnection>& rxConnection)
{
    rxConnection = new INetFTPConnection_Impl();
    return rxConnection.is();
}

INetFTPConnection_Impl::INetFTPConnection_Impl()
    : m_aChannel(this, *this), m_aDataBuffer(DataChunk), m_aReadBuffer(ReadChunk)
{
}

// The command goes first and without a callback, so nothing is reported from a half-destroyed
// object. closeData() still talks to the channel through updateAwaiting() and therefore comes
// before drop(). Unsent output is wiped because it may hold a PASS line.
INetFTPConnection_Impl::~INetFTPConnection_Impl()
{
    m_pCommand.reset();
    closeData();
    m_aChannel.drop();
    if (!m_aOut.empty())
        line::wipe(&m_aOut[0], m_aOut.size());
}

// Guesses the server's path style from a directory name; the order of the tests matters. "C:/pub"
// has to meet the drive letter test before the slash test, or it would count as UNIX. "/pub/[x]"
// is UNIX because the slash is tested before the closing bracket, while "DISK:[USER]" reaches the
// bracket test and is VMS. An empty name leaves the type not known, so a later PWD may still
// settle it.
INetFTPConnection::ListType INetFTPConnection_Impl::listTypeOf(const std::string& r)
{
    if (r.empty())
        return LISTTYPE_NOTKNOWN;
    if (r.find('\\') != std::string::npos)
        return LISTTYPE_DOS;
    if (r.size() >= 2 && sys::isAlpha(static_cast<unsigned char>(r[0])) && r[1] == ':' &&
        (r.size() == 2 || r[2] == '/'))
        return LISTTYPE_DOS;
    if (r.find('/') != std::string::npos)
        return LISTTYPE_UNIX;
    if (r.back() == ']')
        return LISTTYPE_VMS;
    return LISTTYPE_UNKNOWN;
}

// ---------------------------------------------------------------- starting

bool INetFTPConnection_Impl::open(const String& rHost, unsigned short nPort,
                                  INetFTPCallback pCallback, void* pData)
{
    // Opening is itself a command: its stream sends nothing and waits for the greeting. A host
    // with a line break or NUL is refused along with an empty one, and so is a second open while a
    // command runs or the channel is in use.
    ORef<INetFTPConnection_Impl> xHold(this);
    if (m_pCommand || !pCallback || rHost.IsEmpty() || m_aChannel.hasSocket() ||
        m_aChannel.isOpening() || line::hasLineBreakOrNul(rHost))
        return false;
    auto pCommand = std::make_unique<Command>();
    pCommand->pStream =
        std::make_unique<INetFTPCommandStream>(nullptr, INetFTPCommandStream::COMMAND_OPEN);
    pCommand->pCallback = pCallback;
    pCommand->pData = pData;
    pCommand->nSerial = ++m_nSerial;
    pCommand->bOpen = true;
    // Installed before the channel opens, because the open steps report through m_pCommand in
    // progress() and finish().
    m_pCommand = std::move(pCommand);
    // Nothing of an earlier connection may carry over: a reply still counted as owed would keep
    // tryFinish() from ever ending the open.
    m_bOpen = m_bLoggedIn = m_bQuitting = false;
    m_nOwed = 0;
    m_aChannel.setSocksGateway(m_aGatewayHost.c_str(), m_nGatewayPort);
    // Port 0 selects 21, the standard FTP control port. If the channel refuses, the command is
    // taken back without finish(), and the false result tells the caller.
    if (!m_aChannel.open("ftp", rHost.GetBuffer(), nPort ? nPort : 21))
    {
        m_pCommand.reset();
        return false;
    }
    return true;
}

// The common gate for every command but open() and close(). m_bOpen needs a 220 greeting, so a
// server that greeted with another code can only be sent QUIT.
bool INetFTPConnection_Impl::canStart(INetFTPCallback pCallback) const
{
    return !m_pCommand && pCallback && m_bOpen && !m_bQuitting && m_aChannel.hasSocket() &&
           !m_aChannel.isClosing();
}

// Builds a plain command line from verb and argument. A null argument means the verb stands alone,
// but an empty one is refused, so "DELE" can never go out without its name.
bool INetFTPConnection_Impl::startCommand(const char* pVerb, const String* pArg,
                                          INetFTPCommandStream::Command e,
                                          INetFTPCallback pCallback, void* pData)
{
    if (!canStart(pCallback) || (pArg && pArg->IsEmpty()))
        return false;
    String aLine;
    if (!line::buildCommand(pVerb, pArg, MaxCommandLine, aLine))
        return false;
    auto pStream = std::make_unique<INetFTPCommandStream>(aLine.GetBuffer(), e);
    // The stream has its own copy by now, which it wipes itself; this one may hold a password as
    // well.
    line::wipeString(aLine);
    return startCommand(std::move(pStream), nullptr, nullptr, std::string(), pCallback, pData);
}

// Installs the command and sets it going; callers have already checked that none is running. A
// true result means only that the command was taken: the first write may fail and bring the
// callback before this returns. The local reference keeps the object alive if that callback
// releases it.
bool INetFTPConnection_Impl::startCommand(std::unique_ptr<INetFTPCommandStream> pStream,
                                          std::unique_ptr<INetFTPInputStream> pInput,
                                          std::unique_ptr<INetFTPOutputStream> pOutput,
                                          const std::string& rDataLine, INetFTPCallback pCallback,
                                          void* pData)
{
    ORef<INetFTPConnection_Impl> xHold(this);
    auto pCommand = std::make_unique<Command>();
    pCommand->pStream = std::move(pStream);
    pCommand->pInput = std::move(pInput);
    pCommand->pOutput = std::move(pOutput);
    pCommand->pCallback = pCallback;
    pCommand->pData = pData;
    // The serial tells this command from a later one. Code that has run a callback compares it,
    // since m_pCommand may by then hold a command the callback started.
    pCommand->nSerial = ++m_nSerial;
    pCommand->aDataLine = rDataLine;
    bool bData = pCommand->pInput || pCommand->pOutput;
    m_pCommand = std::move(pCommand);
    m_aChannel.resetBudget();
    if (bData)
        m_pCommand->eStep = DataStep::Listen; // PORT once the listener is up
    else
        queueLine(m_pCommand->pStream->text());
    return true;
}

bool INetFTPConnection_Impl::loginUsername(const String& rName, INetFTPCallback pCallback,
                                           void* pData)
{
    return startCommand("USER", &rName, INetFTPCommandStream::COMMAND_LOGIN, pCallback, pData);
}

bool INetFTPConnection_Impl::loginPassword(const String& rPassword, INetFTPCallback pCallback,
                                           void* pData)
{
    return startCommand("PASS", &rPassword, INetFTPCommandStream::COMMAND_LOGIN, pCallback, pData);
}

bool INetFTPConnection_Impl::loginAccount(const String& rAccount, INetFTPCallback pCallback,
                                          void* pData)
{
    return startCommand("ACCT", &rAccount, INetFTPCommandStream::COMMAND_LOGIN, pCallback, pData);
}

// Unlike the other commands this does not ask for m_bOpen, so a connection with a refused greeting
// can still be ended politely. The callback may be null, as finish() checks it.
bool INetFTPConnection_Impl::close(INetFTPCallback pCallback, void* pData)
{
    if (m_pCommand || !m_bConnected || m_bQuitting || !m_aChannel.hasSocket() ||
        m_aChannel.isClosing())
        return false;
    ORef<INetFTPConnection_Impl> xHold(this);
    auto pStream =
        std::make_unique<INetFTPCommandStream>("QUIT\r\n", INetFTPCommandStream::COMMAND_OPEN);
    return startCommand(std::move(pStream), nullptr, nullptr, std::string(), pCallback, pData);
}

bool INetFTPConnection_Impl::noop(INetFTPCallback pCallback, void* pData)
{
    return startCommand("NOOP", nullptr, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::setCurDir(const String& rDirectory, INetFTPCallback pCallback,
                                       void* pData)
{
    if (!startCommand("CWD", &rDirectory, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData))
        return false;
    // Forgotten as soon as CWD is accepted for sending, whatever the server answers; completed()
    // fills it again from the next PWD reply.
    m_aCurDir.clear();
    return true;
}

bool INetFTPConnection_Impl::getCurDir(INetFTPCallback pCallback, void* pData)
{
    // Checked here because the overload that takes a finished stream does no checks of its own.
    if (!canStart(pCallback))
        return false;
    return startCommand(std::make_unique<INetFTPPwdCommandStream>(), nullptr, nullptr,
                        std::string(), pCallback, pData);
}

bool INetFTPConnection_Impl::makeDir(const String& rName, INetFTPCallback pCallback, void* pData)
{
    return startCommand("MKD", &rName, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::removeDir(const String& rName, INetFTPCallback pCallback, void* pData)
{
    return startCommand("RMD", &rName, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::remove(const String& rName, INetFTPCallback pCallback, void* pData)
{
    return startCommand("DELE", &rName, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::renameFrom(const String& rName, INetFTPCallback pCallback, void* pData)
{
    return startCommand("RNFR", &rName, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::renameTo(const String& rName, INetFTPCallback pCallback, void* pData)
{
    return startCommand("RNTO", &rName, INetFTPCommandStream::COMMAND_OTHER, pCallback, pData);
}

bool INetFTPConnection_Impl::setTypeAscii(INetFTPCallback pCallback, void* pData)
{
    return startCommand("TYPE A", nullptr, INetFTPCommandStream::COMMAND_TYPE_A, pCallback, pData);
}

bool INetFTPConnection_Impl::setTypeImage(INetFTPCallback pCallback, void* pData)
{
    return startCommand("TYPE I", nullptr, INetFTPCommandStream::COMMAND_TYPE_I, pCallback, pData);
}

// Shared start of the three transfers. Everything that can fail without side effects is tested
// before the listener is opened. Once this returns true the state is Listening, and the caller
// must go straight on to startCommand(). rxHold gives the caller a reference that lasts through
// that call.
bool INetFTPConnection_Impl::beginTransfer(const char* pVerb, const String* pArg,
                                           INetFTPCallback pCallback, std::string& rDataLine,
                                           ORef<INetFTPConnection_Impl>& rxHold)
{
    String aLine;
    if (!canStart(pCallback) || !line::buildCommand(pVerb, pArg, MaxCommandLine, aLine))
        return false;
    rDataLine.assign(aLine.GetBuffer(), aLine.Len());
    rxHold = this;
    return startListening();
}

bool INetFTPConnection_Impl::getNameList(const String& rPath, List& rList,
                                         INetFTPCallback pCallback, void* pData)
{
    // LIST output can be parsed only if its style is known, so without a useful PWD answer the
    // plainer NLST is asked for. After a PWD reply of "/home" the type is UNIX and LIST is sent.
    // An empty path sends the verb alone.
    bool bKnown = m_eListType != LISTTYPE_NOTKNOWN && m_eListType != LISTTYPE_UNKNOWN;
    std::string aDataLine;
    ORef<INetFTPConnection_Impl> xHold;
    if (!beginTransfer(bKnown ? "LIST" : "NLST", rPath.IsEmpty() ? nullptr : &rPath, pCallback,
                       aDataLine, xHold))
        return false;
    m_nRetrieveCount = 0;
    auto eDialect = static_cast<INetFTPDirectoryParser::Dialect>(
        m_eListType == LISTTYPE_NOTKNOWN ? LISTTYPE_UNKNOWN : m_eListType);
    return startCommand(
        std::make_unique<INetFTPCommandStream>(nullptr, INetFTPCommandStream::COMMAND_DATA),
        nullptr, std::make_unique<INetFTPDirectoryStream>(rList, eDialect), aDataLine, pCallback,
        pData);
}

bool INetFTPConnection_Impl::retrieve(const String& rPath, DmLockBytes* pTarget, uint64_t nOffset,
                                      INetFTPCallback pCallback, void* pData)
{
    std::string aDataLine;
    ORef<INetFTPConnection_Impl> xHold;
    if (!pTarget || rPath.IsEmpty() || !beginTransfer("RETR", &rPath, pCallback, aDataLine, xHold))
        return false;
    // Counts the bytes of this transfer only. With an offset of 1000 and 500 bytes received it
    // ends at 500, not 1500.
    m_nRetrieveCount = 0;
    // Built only now: the stream cuts the target to the offset.
    return startCommand(
        std::make_unique<INetFTPCommandStream>(nullptr, INetFTPCommandStream::COMMAND_DATA),
        nullptr, std::make_unique<INetFTPRetrieveStream>(*pTarget, nOffset), aDataLine, pCallback,
        pData);
}

bool INetFTPConnection_Impl::store(DmLockBytes* pSource, const String& rPath, uint64_t nOffset,
                                   INetFTPCallback pCallback, void* pData)
{
    std::string aDataLine;
    ORef<INetFTPConnection_Impl> xHold;
    if (!pSource || rPath.IsEmpty() || !beginTransfer("STOR", &rPath, pCallback, aDataLine, xHold))
        return false;
    m_nStoreCount = 0;
    return startCommand(
        std::make_unique<INetFTPCommandStream>(nullptr, INetFTPCommandStream::COMMAND_DATA),
        std::make_unique<INetFTPStoreStream>(*pSource, nOffset), nullptr, aDataLine, pCallback,
        pData);
}

bool INetFTPConnection_Impl::abort()
{
    // Ends the command silently, in contrast to abortTransfer(), where the callback still follows.
    // What happens to the connection depends on how far the command's line has got.
    if (!m_pCommand)
        return false;
    ORef<INetFTPConnection_Impl> xHold(this);
    // Must be read before the reset below, which destroys the command it looks at.
    bool bOpening = m_pCommand->bOpen && m_aChannel.isOpening();
    m_pCommand.reset(); // no callback follows
    closeData();
    if (bOpening)
    {
        // A look-up or connect under way: nothing of it may go on.
        m_aChannel.abort();
        m_nOwed = 0;
    }
    else if (m_nOutPos > 0 && m_nOutPos < m_aOut.size())
        m_aChannel.close(); // half a line is out: the stream cannot be resynchronised
    else
        m_nDiscard = m_nOwed; // read and dropped as they come
    updateAwaiting();
    return true;
}

bool INetFTPConnection_Impl::abortTransfer(bool)
{
    // Works only while the data connection is up. The command stays in place and ends through
    // tryFinish() once the transfer and the ABOR are both answered; its outcome is the first final
    // reply, so 426 followed by 226 reports 426.
    if (!m_pCommand || m_eDataState != DataState::Transferring)
        return false;
    ORef<INetFTPConnection_Impl> xHold(this);
    closeData();
    queueLine("ABOR\r\n");
    return true;
}

bool INetFTPConnection_Impl::setTransferCallback(INetFTPCallback pCallback, void* pData)
{
    m_pTransferCallback = pCallback;
    m_pTransferData = pData;
    return true;
}

bool INetFTPConnection_Impl::setTerminateCallback(INetFTPCallback pCallback, void* pData)
{
    m_pTerminateCallback = pCallback;
    m_pTerminateData = pData;
    return true;
}

void INetFTPConnection_Impl::setSocksGateway(const String& rHost, unsigned short nPort)
{
    // Only remembered here; open() hands it to the channel, so a change does not touch a
    // connection that is already up.
    m_aGatewayHost = rHost.IsEmpty() ? "" : rHost.GetBuffer();
    m_nGatewayPort = nPort;
}

void INetFTPConnection_Impl::setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
{
    m_aChannel.setTimeouts(nConnectMs, nIdleMs);
}

// ---------------------------------------------------------------- events

bool INetFTPConnection_Impl::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    ORef<INetFTPConnection_Impl> xHold(this);
    return m_aChannel.handleResolverEvent(nStatus, pEntry);
}

bool INetFTPConnection_Impl::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    // Callbacks run below this point and may release the last outside reference, so the object
    // holds itself until the event is done.
    ORef<INetFTPConnection_Impl> xHold(this);
    INetSocket* pSocket = rxSocket.is() ? rxSocket.get() : nullptr;
    if (pSocket && m_xListener.is() && pSocket == m_xListener.get())
        listenerEvent(nEvent);
    else if (pSocket && m_xData.is() && pSocket == m_xData.get())
        dataEvent(nEvent);
    else
        m_aChannel.handleSocketEvent(rxSocket, nEvent); // control, clock, or stale
    return true;
}

void INetFTPConnection_Impl::onOpenStep(tcp::OpenStep eStep)
{
    switch (eStep)
    {
    case tcp::OpenStep::Resolving:
        progress(FTP_RESOLVING);
        return;
    case tcp::OpenStep::Resolved:
        progress(FTP_RESOLVED);
        return;
    case tcp::OpenStep::GatewayResolving:
        return;
    case tcp::OpenStep::Connecting:
        progress(FTP_CONNECTING);
        return;
    case tcp::OpenStep::NotResolved:
        finish(FTP_NOT_RESOLVED);
        return;
    case tcp::OpenStep::ConnectFailed:
        finish(FTP_CONNECT_FAILED);
        return;
    case tcp::OpenStep::Connected:
        // From here on the loss of the connection is reported through the terminate callback, and
        // close() is allowed.
        m_bConnected = true;
        // No line was sent for the greeting, so queueLine() has not counted it and it is added by
        // hand.
        m_nOwed = 1; // the greeting
        updateAwaiting();
        m_aChannel.armRead();
        progress(FTP_CONNECTED);
        return;
    }
}

void INetFTPConnection_Impl::progress(int nCode)
{
    if (m_pCommand && m_pCommand->pCallback)
        m_pCommand->pCallback(this, nCode, nullptr, m_pCommand->pData);
}

void INetFTPConnection_Impl::onReady(long nEvent)
{
    if (nEvent & INetSocket::EVENT_WRITE)
        flush();
    if (nEvent & INetSocket::EVENT_READ)
        readReplies();
}

void INetFTPConnection_Impl::onClosed()
{
    // All state is cleared before any callback runs, so a callback meets a connection that is
    // plainly closed. The running command hears FTP_CLOSED first, the terminate callback after it.
    m_bOpen = m_bLoggedIn = false;
    m_bQuitting = false;
    closeData();
    if (!m_aOut.empty())
        line::wipe(&m_aOut[0], m_aOut.size());
    m_aOut.clear();
    m_nOutPos = 0;
    m_nOwed = m_nDiscard = 0;
    m_pDiscard.reset();
    if (m_pCommand)
        finish(FTP_CLOSED);
    if (m_bConnected)
    {
        // Cleared before the call, so one connection is reported as terminated once. An attempt
        // that never connected is not reported here at all.
        m_bConnected = false;
        if (m_pTerminateCallback)
            m_pTerminateCallback(this, FTP_TERMINATED, nullptr, m_pTerminateData);
    }
}

// ---------------------------------------------------------------- control I/O

void INetFTPConnection_Impl::queueLine(const std::string& rLine)
{
    // Each call must pass exactly one command line, because one final reply is counted for it. An
    // empty text, as the streams for the greeting carry, sends and counts nothing.
    if (rLine.empty())
        return;
    // Copied before flush(): a failed write there can end the command that owns rLine.
    m_aOut += rLine;
    ++m_nOwed;
    updateAwaiting();
    flush();
}

void INetFTPConnection_Impl::flush()
{
    // Sent bytes stay in the buffer until all of it is out; abort() needs the position to see
    // whether a line was cut in half. If 3 of the 5 bytes of "PWD\r\n" are taken, the position is
    // 3 and the next write event goes on from there.
    while (m_nOutPos < m_aOut.size())
    {
        std::size_t nPut = 0;
        tcp::Io e = m_aChannel.write(m_aOut.data() + m_nOutPos, m_aOut.size() - m_nOutPos, nPut);
        if (e == tcp::Io::Ok)
        {
            m_nOutPos += nPut;
            continue;
        }
        if (e == tcp::Io::Failed)
            m_aChannel.close();
        return; // WouldBlock, Budget: the socket is armed for the rest
    }
    // Sent: the buffer may have held a password.
    if (!m_aOut.empty())
        line::wipe(&m_aOut[0], m_aOut.size());
    m_aOut.clear();
    m_nOutPos = 0;
}

void INetFTPConnection_Impl::readReplies()
{
    // One read may hold several replies or part of one. The inner loop hands the bytes on reply by
    // reply, each to whichever command is current at that moment.
    for (;;)
    {
        std::size_t nGot = 0;
        tcp::Io e = m_aChannel.read(m_aReadBuffer.data(), m_aReadBuffer.size(), nGot);
        if (e == tcp::Io::WouldBlock || e == tcp::Io::Budget)
            return;
        if (e != tcp::Io::Ok)
        {
            m_aChannel.close(); // onClosed ends what runs
            return;
        }
        const char* p = m_aReadBuffer.data();
        while (nGot > 0)
        {
            // Replies nobody waits for: those of an aborted command, or anything sent while no
            // command runs. They go through a stream of their own, so the following reply still
            // starts at the right byte.
            if (!m_pCommand || m_nDiscard > 0)
            {
                std::size_t nUsed = 0;
                if (!m_pDiscard)
                    m_pDiscard = std::make_unique<INetFTPCommandStream>(
                        nullptr, INetFTPCommandStream::COMMAND_OTHER);
                INetFTPCommandStream::Result r = m_pDiscard->write(p, nGot, nUsed);
                p += nUsed;
                nGot -= nUsed;
                if (r == INetFTPCommandStream::RESULT_COMPLETE)
                {
                    // Only a final reply settles a debt. A 150 followed by a 226 for one aborted
                    // RETR lowers the counts once, at the 226.
                    if (m_pDiscard->replyCode() >= 200 && m_nOwed > 0)
                    {
                        --m_nOwed;
                        if (m_nDiscard > 0)
                            --m_nDiscard;
                    }
                    // A fresh stream for each reply keeps the dropped text from piling up.
                    m_pDiscard.reset();
                    updateAwaiting();
                }
                else if (r == INetFTPCommandStream::RESULT_UNPARSABLE)
                    m_pDiscard.reset();
                continue;
            }
            std::size_t nUsed = 0;
            unsigned long nSerial = m_pCommand->nSerial;
            INetFTPCommandStream::Result r = m_pCommand->pStream->write(p, nGot, nUsed);
            // Advanced before onReply(), since the command and its stream may be gone afterwards.
            p += nUsed;
            nGot -= nUsed;
            if (r == INetFTPCommandStream::RESULT_UNPARSABLE)
            {
                // Out of step: the rest of this read is dropped.
                m_nOwed = m_nDiscard = 0;
                finish(FTP_UNPARSABLE);
                break;
            }
            if (r != INetFTPCommandStream::RESULT_COMPLETE)
                continue;
            int nCode = m_pCommand->pStream->replyCode();
            // Lowered before onReply(), because tryFinish() ends the command only when nothing is
            // owed. For a RETR the count goes to 1 with PORT, 0 at its 200, 1 with RETR, stays 1
            // at the 150 and is 0 at the 226.
            if (nCode >= 200 && m_nOwed > 0)
                --m_nOwed;
            onReply(nCode);
            if (!m_pCommand || m_pCommand->nSerial != nSerial)
                continue; // ended (a callback may have started another)
        }
    }
}

void INetFTPConnection_Impl::onReply(int nCode)
{
    // A 1xx reply announces another one, so the command goes on. 3xx, 4xx and 5xx are final just
    // as 2xx is: USER ends with its 331.
    if (nCode < 200)
        return; // preliminary
    Command& c = *m_pCommand;
    if (c.pInput || c.pOutput)
    {
        onDataReply(nCode);
        return;
    }
    if (!c.nFinal)
        c.nFinal = nCode;
    tryFinish();
}

void INetFTPConnection_Impl::onDataReply(int nCode)
{
    // c refers to *m_pCommand, and queueLine() can end that command through a failed write. The
    // step is therefore set before each queueLine(), and c is not used after it.
    Command& c = *m_pCommand;
    switch (c.eStep)
    {
    case DataStep::Listen:
        return; // not asked for
    case DataStep::Port:
        if (!isPositive(nCode))
        {
            failCommand(nCode);
            return;
        }
        // A non-zero offset has to be announced between PORT and the data command. An offset of
        // 1000 sends "REST 1000"; offset 0 goes straight to the data command. The longest 64-bit
        // number has 20 digits, so the line fits its buffer.
        if (c.pInput ? c.pInput->getOffset() : c.pOutput->getOffset())
        {
            char aRest[48];
            std::snprintf(aRest, sizeof aRest, "REST %llu\r\n",
                          static_cast<unsigned long long>(c.pInput ? c.pInput->getOffset()
                                                                   : c.pOutput->getOffset()));
            c.eStep = DataStep::Rest;
            queueLine(aRest);
            return;
        }
        c.eStep = DataStep::Command;
        queueLine(c.aDataLine);
        return;
    case DataStep::Rest:
        // 350 is the one answer that accepts the restart point. Going on after any other would let
        // the transfer start at the wrong byte.
        if (nCode != 350)
        {
            failCommand(nCode);
            return;
        }
        c.eStep = DataStep::Command;
        queueLine(c.aDataLine);
        return;
    case DataStep::Command:
        // The first final reply is the command's (426 included); a second
        // one answers ABOR.
        if (!c.nFinal)
            c.nFinal = nCode;
        // After a positive reply the data socket stays open: a 226 may overtake the last bytes,
        // and tryFinish() waits until they are read. After a refusal such as 550 no data will
        // come, and closing lets the command end at once.
        if (!isPositive(nCode))
            closeData(); // the server ended the transfer
        tryFinish();
        return;
    }
}

// Ends a transfer before its data command was sent, for a refused PORT or REST or a listener that
// failed. Nothing is under way on the server, so no ABOR is sent, unlike in dataFailed().
void INetFTPConnection_Impl::failCommand(int nCode)
{
    if (!m_pCommand->nFinal)
        m_pCommand->nFinal = nCode;
    closeData();
    tryFinish();
}

// The last reply and the end of the data may come in either order, so both paths call this and the
// later one ends the command. A local error outranks the server's code: a target that refused data
// is reported even if the server answered 226.
void INetFTPConnection_Impl::tryFinish()
{
    if (!m_pCommand || !m_pCommand->nFinal || m_nOwed > 0 || m_eDataState != DataState::Idle)
        return;
    finish(m_pCommand->nLocalError ? m_pCommand->nLocalError : m_pCommand->nFinal);
}

// Carries a command's reply over into the connection's state, before finish() calls the callback,
// which therefore sees the new values.
void INetFTPConnection_Impl::completed(INetFTPCommandStream& rStream)
{
    int nCode = rStream.replyCode();
    switch (rStream.command())
    {
    case INetFTPCommandStream::COMMAND_OPEN:
        // The greeting and QUIT share this kind. 220 opens the connection for commands, while the
        // 221 that answers QUIT sets the flag back to false.
        m_bOpen = nCode == 220;
        break;
    case INetFTPCommandStream::COMMAND_LOGIN:
        // The 331 after USER leaves this false; a 230, whichever of the three login commands it
        // answers, sets it.
        m_bLoggedIn = isPositive(nCode);
        break;
    case INetFTPCommandStream::COMMAND_PWD:
    {
        std::string aDirectory;
        if (isPositive(nCode) &&
            static_cast<INetFTPPwdCommandStream&>(rStream).directory(aDirectory))
        {
            m_aCurDir = aDirectory;
            // Settled once by the first directory name and then kept, even if that name fits no
            // known style.
            if (m_eListType == LISTTYPE_NOTKNOWN)
                m_eListType = listTypeOf(aDirectory);
        }
        break;
    }
    case INetFTPCommandStream::COMMAND_TYPE_A:
        if (isPositive(nCode))
            m_eDataType = DATATYPE_ASCII;
        break;
    case INetFTPCommandStream::COMMAND_TYPE_I:
        if (isPositive(nCode))
            m_eDataType = DATATYPE_IMAGE;
        break;
    case INetFTPCommandStream::COMMAND_DATA:
    case INetFTPCommandStream::COMMAND_OTHER:
        break;
    }
}

void INetFTPConnection_Impl::finish(int nCode)
{
    if (!m_pCommand)
        return;
    ORef<INetFTPConnection_Impl> xHold(this);
    // Moved out before anything else runs. A nested call then finds no command and returns, and
    // the callback may start the next one. The local pointer keeps this command's stream and data
    // alive until the callback is back.
    std::unique_ptr<Command> pCommand = std::move(m_pCommand);
    closeData();
    // Only a code from the server changes the connection's state through completed(). An
    // unparsable reply does not, but it still counts as an answer for the steps below.
    bool bReply = nCode >= 100 && nCode <= 599 && nCode != FTP_UNPARSABLE;
    if (bReply || nCode == FTP_UNPARSABLE)
    {
        if (bReply)
            completed(*pCommand->pStream);
        if (pCommand->bOpen)
            m_aChannel.openDone();
        if (pCommand->pStream->command() == INetFTPCommandStream::COMMAND_OPEN && !pCommand->bOpen)
        {
            // QUIT answered: the client closes; the terminate callback
            // hears 421 when the socket is gone.
            m_bQuitting = true;
            m_aChannel.close();
        }
    }
    updateAwaiting();
    std::string aText = pCommand->pStream->replyText();
    // The streams are destroyed before the callback, so none is still attached to the caller's
    // target, source or list when the caller learns of the end. The text pointer passed below is
    // valid only during the callback.
    pCommand->pInput.reset();
    pCommand->pOutput.reset();
    if (pCommand->pCallback)
        pCommand->pCallback(this, nCode, aText.empty() ? nullptr : aText.c_str(), pCommand->pData);
}

void INetFTPConnection_Impl::updateAwaiting()
{
    // The idle clock runs while a reply is due and no data connection
    // carries the command's progress.
    bool bAwaiting = m_nOwed > 0 && m_eDataState == DataState::Idle;
    // The channel hears of changes only, so this can be called after any step. During a STOR the
    // final reply is owed but the clock rests; when closeData() sets the state to Idle, the wait
    // for the 226 begins.
    if (bAwaiting != m_bAwaiting)
    {
        m_bAwaiting = bAwaiting;
        m_aChannel.awaitReply(bAwaiting);
    }
}

// ---------------------------------------------------------------- data connection

bool INetFTPConnection_Impl::startListening()
{
    // Called before the command exists, so a failure needs no callback: the transfer function just
    // returns false. The state is set last, once the listener is really up.
    OInetSocketAddr aLocal, aPeer;
    if (!m_aChannel.addresses(aLocal, aPeer))
        return false;
    ORef<INetPassiveTCPSocket> xListener(new INetPassiveTCPSocket());
    if (!xListener->isValid() || !xListener->registerEventHandler(s_pSocketHandler, this))
        return false;
    // Stored before listen(), so that the listener's events can be matched in handleSocketEvent().
    m_xListener = xListener;
    OInetSocketAddr aGateway;
    bool bListening;
    if (m_aChannel.gatewayAddress(aGateway))
    {
        // BIND on the gateway for a connection from the server.
        bListening = xListener->setSocksGateway(aGateway) &&
                     xListener->listen(OInetSocketAddr(0u, 0), &aPeer);
    }
    else
    {
        // The control connection's own address, never every interface.
        bListening = xListener->listen(OInetSocketAddr(aLocal.getAddress(), 0));
    }
    if (!bListening)
    {
        dropSocket(m_xListener);
        return false;
    }
    m_aControlLocal = aLocal;
    m_aAcceptFrom = aPeer;
    m_eDataState = DataState::Listening;
    updateAwaiting();
    return true;
}

void INetFTPConnection_Impl::listenerEvent(long nEvent)
{
    if (!m_pCommand || m_eDataState != DataState::Listening)
        return;
    // The listener is up, so its address can be told to the server. The step test lets PORT go out
    // once per command.
    if ((nEvent & INetSocket::EVENT_LISTEN) && m_pCommand->eStep == DataStep::Listen)
    {
        if (nEvent & INetSocket::EVENT_EXCEPT)
        {
            failCommand(FTP_CLOSED);
            return;
        }
        OSocketAddr aBound;
        if (!m_xListener->getMyAddr(aBound))
        {
            failCommand(FTP_CLOSED);
            return;
        }
        OInetSocketAddr aAddr(aBound.getSockAddrIn());
        uint32_t nAddr = aAddr.getAddress();
        // A bound address of 0 names no host the server could connect to, so the control
        // connection's local address is sent instead.
        if (nAddr == 0)
            nAddr = m_aControlLocal.getAddress();
        unsigned nPort = aAddr.getPort();
        char aLine[64];
        // PORT takes the address and the port as single bytes, the highest first. Port 50000 is
        // written as 195,80, since 195 * 256 + 80 = 50000.
        std::snprintf(aLine, sizeof aLine, "PORT %u,%u,%u,%u,%u,%u\r\n", (nAddr >> 24) & 0xFF,
                      (nAddr >> 16) & 0xFF, (nAddr >> 8) & 0xFF, nAddr & 0xFF, (nPort >> 8) & 0xFF,
                      nPort & 0xFF);
        m_pCommand->eStep = DataStep::Port;
        queueLine(aLine);
        return;
    }
    if (!(nEvent & INetSocket::EVENT_ACCEPT))
        return;
    ORef<INetTCPSocket> xData;
    OSocketAddr aFrom;
    OInetSocketAddr aGateway;
    bool bGateway = m_aChannel.gatewayAddress(aGateway);
    if (!m_xListener->accept(xData, aFrom))
    {
        if (!bGateway)
            m_xListener->enableEvent(INetSocket::EVENT_READ); // listen on
        return; // through a gateway: the rest of its reply comes later
    }
    // Only the address is compared; the server may connect from any port. A directly opened
    // listener goes on waiting after a wrong caller, but a gateway's BIND yields a single
    // connection, so there the transfer fails.
    if (OInetSocketAddr(aFrom.getSockAddrIn()).getAddress() != m_aAcceptFrom.getAddress())
    {
        // Not the server: turned away.
        xData->close();
        if (bGateway)
            dataFailed(FTP_CLOSED);
        else
            m_xListener->enableEvent(INetSocket::EVENT_READ);
        return;
    }
    // One transfer uses one connection, so the listener goes as soon as the right one is in.
    dropSocket(m_xListener);
    if (!xData->registerEventHandler(s_pSocketHandler, this))
    {
        xData->close();
        dataFailed(FTP_CLOSED);
        return;
    }
    m_xData = xData;
    m_eDataState = DataState::Transferring;
    m_nDataFill = m_nDataPos = 0;
    // Started by hand rather than by waiting for an event. If the socket is not ready, the first
    // send or receive reports that it would block and arms the event.
    dataEvent(m_pCommand->pInput ? INetSocket::EVENT_WRITE : INetSocket::EVENT_READ);
}

void INetFTPConnection_Impl::dataEvent(long nEvent)
{
    if (!m_pCommand || m_eDataState != DataState::Transferring)
        return;
    // Moving data can end the command, and its callback may start another. The serial keeps the
    // progress call and tryFinish() below from touching that new command.
    unsigned long nSerial = m_pCommand->nSerial;
    if (m_pCommand->pInput && (nEvent & INetSocket::EVENT_WRITE))
        sendData();
    else if (m_pCommand->pOutput && (nEvent & INetSocket::EVENT_READ))
        receiveData();
    else
        return;
    // Progress first, then the end of the command if the data was the last
    // thing it waited for.
    if (m_pTransferCallback && m_pCommand && m_pCommand->nSerial == nSerial)
        m_pTransferCallback(this, FTP_TRANSFER, nullptr, m_pTransferData);
    if (m_pCommand && m_pCommand->nSerial == nSerial)
        tryFinish();
}

void INetFTPConnection_Impl::receiveData()
{
    std::size_t nBytes = 0;
    // Bounded in reads and in bytes, so a fast server cannot keep other sockets waiting. The byte
    // limit is tested before each read and may be passed by up to one buffer.
    for (unsigned i = 0; i < tcp::MaxReadsPerEvent && nBytes < tcp::MaxBulkReadBytesPerEvent; ++i)
    {
        long n = m_xData->recv(m_aDataBuffer.data(), m_aDataBuffer.size());
        if (n > 0)
        {
            nBytes += static_cast<std::size_t>(n);
            m_nRetrieveCount += static_cast<uint64_t>(n);
            if (!m_pCommand->pOutput->putData(m_aDataBuffer.data(), static_cast<std::size_t>(n)))
            {
                dataFailed(FTP_TARGET_REFUSED);
                return;
            }
            continue;
        }
        if (n == 0)
        {
            // The server's closing of the data connection marks the end of the file, so the output
            // is completed here, before the socket is dropped.
            m_pCommand->pOutput->finish();
            closeData(); // the command ends once its reply is in (dataEvent)
            return;
        }
        if (n != -sys::SOCKET_E_WOULDBLOCK)
            dataFailed(FTP_CLOSED);
        return; // would block: reading was re-armed
    }
    // Budget used: the positive reads re-armed reading.
}

void INetFTPConnection_Impl::sendData()
{
    std::size_t nSent = 0;
    for (;;)
    {
        // The buffer outlives the event. If a send takes 100000 of 262144 bytes, the remaining
        // 162144 go out first next time, and only an emptied buffer is refilled from the source.
        if (m_nDataPos == m_nDataFill)
        {
            long n = m_pCommand->pInput->getData(m_aDataBuffer.data(), m_aDataBuffer.size());
            if (n < 0)
            {
                dataFailed(FTP_SEND_FAILED);
                return;
            }
            if (n == 0)
            {
                // The end of the data connection ends the file.
                closeData();
                return;
            }
            m_nDataPos = 0;
            m_nDataFill = static_cast<std::size_t>(n);
        }
        // Tested after the refill, so a source that ends just at the limit closes the connection
        // in this event instead of waiting for another.
        if (nSent >= tcp::MaxSendBytesPerEvent)
        {
            m_xData->enableEvent(INetSocket::EVENT_WRITE);
            return;
        }
        long k = m_xData->send(m_aDataBuffer.data() + m_nDataPos, m_nDataFill - m_nDataPos);
        if (k > 0)
        {
            m_nDataPos += static_cast<std::size_t>(k);
            m_nStoreCount += static_cast<uint64_t>(k);
            nSent += static_cast<std::size_t>(k);
            continue;
        }
        // Any result that is neither progress nor "would block" fails the transfer, a return of 0
        // included.
        if (k != -sys::SOCKET_E_WOULDBLOCK)
            dataFailed(FTP_SEND_FAILED);
        return; // would block: writing was re-armed
    }
}

// For failures on this side once the data command is under way. The first local error is kept.
// queueLine() may lose the connection and with it the command, which tryFinish() allows for.
void INetFTPConnection_Impl::dataFailed(int nCode)
{
    // The local failure is the outcome whatever the server answers; ABOR
    // tells it, and both replies are read before the command ends.
    if (!m_pCommand->nLocalError)
        m_pCommand->nLocalError = nCode;
    closeData();
    queueLine("ABOR\r\n");
    tryFinish();
}

// Brings the transfer back to Idle from any state and may be called when nothing is open. Bytes
// still in the buffer are dropped, so sendData() comes here for the end of the file only after all
// were sent. If a reply is still owed, the idle clock starts now.
void INetFTPConnection_Impl::closeData()
{
    dropSocket(m_xData);
    dropSocket(m_xListener);
    m_eDataState = DataState::Idle;
    m_nDataFill = m_nDataPos = 0;
    updateAwaiting();
}

} // namespace inet

// The module reaches the factory by this name (the runtime sits below the
// protocol subsystems); not exported.
extern "C" bool inet_ftp_createInstance(inet::ORef<inet::INetFTPConnection>* pConnection)
{
    // A null pointer gives false without creating anything.
    return pConnection && inet::INetFTPConnection::createInstance(*pConnection);
}
