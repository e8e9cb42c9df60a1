/*
 * Runs one command at a time over a line-protocol connection, as a state machine driven by channel
 * events. A command is stored by open or startCommand; socket events then enter the run loop,
 * which sends the line, reads the reply and, where needed, sends a body. The virtual-style hooks
 * onReceive and readData supply the protocol's part, and endCommand delivers the result and
 * deletes the command. Connection, command and channel share one buffer, which holds either
 * received bytes or body data waiting to be sent.
 */
#include "tcp/lineconnection.hxx"

#include "tcp/linebase.hxx"

#include <inet/platform/system.hxx>

namespace inet::line
{

// Keeps its own copy of the line. When the copy fails the length stays 0, so the pointer and the
// length agree.
LineCommand::LineCommand(const char* pText, std::uint32_t nLen, State eNext, std::int32_t nExpected,
                         std::int32_t nThenExpected)
    : m_eState(State::SendingLine), m_nResult(0), m_eNextState(eNext), m_nExpected(nExpected),
      m_nThenExpected(nThenExpected), m_pText(nullptr), m_nTextLen(0), m_nTextSent(0)
{
    if (pText)
    {
        m_pText = copyText(pText, nLen);
        m_nTextLen = m_pText ? nLen : 0;
    }
}

LineCommand::~LineCommand()
{
    // The line may have held a password, so it is wiped before it is freed.
    wipeAndFree(m_pText, m_nTextLen);
}

// Replaces the line and starts again at offset 0. The old text is wiped before the new one is
// copied, so pText must not point into the current line. False means that the copy failed, and the
// command then has no line.
bool LineCommand::setText(const char* pText, std::uint32_t nLen)
{
    wipeAndFree(m_pText, m_nTextLen);
    m_pText = nullptr;
    m_nTextLen = m_nTextSent = 0;
    if (!pText)
        return true; // no line: the command only reads, or it is complete
    m_pText = copyText(pText, nLen);
    m_nTextLen = m_pText ? nLen : 0;
    return m_pText != nullptr;
}

// A size of 0 becomes 4096. The later members are set from the earlier ones, so m_nBufferSize,
// m_pBuffer and the two positions must be declared in that order. The allocation may fail; open
// checks for that.
LineContext::LineContext(INetClientConnection_Impl* pConnection, const Rules& rRules,
                         std::uint32_t nBufferSize)
    : m_pConnection(pConnection), m_aRules(rRules), m_aChannel(pConnection, *this),
      m_pCommand(nullptr), m_nTransferCount(0), m_nBufferSize(nBufferSize ? nBufferSize : 4096),
      m_pBuffer(static_cast<char*>(sys::allocate(m_nBufferSize))), m_pFillEnd(m_pBuffer),
      m_pSendPos(m_pBuffer), m_nEvent(0), m_bOpening(false), m_eTlsMode(TlsMode::None),
      m_bTlsVerify(true)
{
}

LineContext::~LineContext()
{
    // The channel was given a reference to this object, so it is dropped while the command and the
    // buffer still exist.
    m_aChannel.drop();
    delete m_pCommand;
    wipeAndFree(m_pBuffer, m_nBufferSize);
}

// Takes ownership of pConnect whatever the outcome: a refused command is deleted here, so the
// caller must not touch it after false.
bool LineContext::open(const char* pHost, unsigned short nPort, LineCommand* pConnect)
{
    // Callbacks may release the last outside reference to the connection; this one keeps it alive
    // until the call returns.
    ORef<INetClientConnection_Impl> xHold(m_pConnection);
    // A running command (also an earlier Open still resolving or connecting)
    // owns the host entry and the socket.
    if (!pConnect || m_bOpen || (m_bDestroyed && !m_aRules.bOpenWhileDestroyed) || !pHost ||
        !*pHost || m_pCommand || !m_pBuffer)
    {
        delete pConnect;
        return false;
    }
    // Nothing the last connection learnt (logged in, posting) carries over.
    m_nProtocolFlags = 0;
    // The state and m_pCommand are set before the channel opens, because onOpenStep ignores
    // reports unless a command is in the Connecting state.
    pConnect->m_eState = State::Connecting;
    m_pCommand = pConnect;
    m_aFailure.clear();
    m_aChannel.setTls(m_eTlsMode == TlsMode::Implicit, m_bTlsVerify);
    // Port 0 asks for the protocol's usual port, which differs when TLS starts with the
    // connection.
    if (!nPort)
        nPort = m_eTlsMode == TlsMode::Implicit ? m_aRules.nImplicitTlsPort : m_aRules.nDefaultPort;
    if (!m_aChannel.open(m_aRules.pScheme, pHost, nPort))
    {
        m_pCommand = nullptr;
        delete pConnect;
        return false;
    }
    // The greeting is awaited; the connect time-out covers it too.
    m_bOpening = true;
    m_aChannel.awaitReply(true);
    return true;
}

// The condition for a new command: the connection is open and not being closed or destroyed, and
// no other command is running, since replies carry nothing here to match them to a command.
bool LineContext::canStart() const
{
    return m_bOpen && !m_bDestroyed && !m_pCommand && m_aChannel.hasSocket() &&
           !m_aChannel.isClosing();
}

// Owns pCommand from the call on, as open does. False means that it was deleted without its result
// being delivered.
bool LineContext::startCommand(LineCommand* pCommand)
{
    ORef<INetClientConnection_Impl> xHold(m_pConnection);
    if (!pCommand || !canStart())
    {
        delete pCommand;
        return false;
    }
    m_pCommand = pCommand;
    m_nTransferCount = 0;
    // Equal positions mean that no body data is waiting, so sendData will ask readData first.
    m_pFillEnd = m_pSendPos = m_pBuffer;
    m_aChannel.awaitReply(true);
    if (pCommand->m_eState == State::SendingLine && pCommand->m_pText && pCommand->m_nTextLen > 0)
    {
        // The line usually fits the socket at once: send it now and wait for
        // the reply, saving a trip through the event threads. Sending calls
        // nothing back; anything short of a complete send is left to the
        // posted write event.
        std::size_t nPut = 0;
        m_aChannel.resetBudget();
        if (m_aChannel.write(pCommand->m_pText, pCommand->m_nTextLen, nPut) == tcp::Io::Ok)
            pCommand->m_nTextSent = static_cast<std::uint32_t>(nPut);
        if (pCommand->m_nTextSent >= pCommand->m_nTextLen)
        {
            // The line is out, so only the reply is missing and no write event is needed.
            setState(*pCommand, State::ReadingReply);
            m_aChannel.armRead();
            return true;
        }
    }
    // Also the way in for a command without a line. If 6 of 10 bytes went out above, the write
    // event resumes in sendLine at offset 6.
    if (m_aChannel.requestWrite())
        return true;
    // Undoes the start, so that canStart is not blocked by a command that no event will drive.
    m_pCommand = nullptr;
    m_aChannel.awaitReply(false);
    delete pCommand;
    return false;
}

// The callbacks are forgotten before the abort, so that the close it causes finds none to call.
// The command itself is not deleted here; endCommand or the destructor does that.
void LineContext::destroy()
{
    m_bDestroyed = true;
    if (m_pCommand)
        forget(*m_pCommand);
    forgetCallbacks();
    m_aChannel.abort();
}

bool LineContext::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)
{
    ORef<INetClientConnection_Impl> xHold(m_pConnection);
    return m_aChannel.handleResolverEvent(nStatus, pEntry);
}

bool LineContext::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)
{
    ORef<INetClientConnection_Impl> xHold(m_pConnection);
    return m_aChannel.handleSocketEvent(rxSocket, nEvent);
}

// ---------------------------------------------------------------- state

void LineContext::setState(LineCommand& rCommand, State eState)
{
    // The event is replaced along with the state so that run can go straight on. After the last
    // byte of a line, readReply would otherwise see only EVENT_WRITE and wait without trying to
    // read.
    rCommand.m_eState = eState;
    // The new state starts on the readiness it waits for.
    if (eState == State::SendingLine || eState == State::SendingData)
        m_nEvent = INetSocket::EVENT_WRITE;
    else if (eState == State::ReadingReply)
        m_nEvent = INetSocket::EVENT_READ;
}

// Only marks the command as failed. Inside run the next turn of the loop sees the Failed state and
// ends it; callers outside the loop must call endCommand themselves.
void LineContext::fail(LineCommand& rCommand, int nResult, bool bClose)
{
    rCommand.m_nResult = nResult;
    setState(rCommand, State::Failed);
    if (bClose)
    {
        // The socket posts EVENT_CLOSE; it arrives as a close event later.
        m_bOpen = false;
        m_aChannel.close();
    }
}

// Moves to the follow-up state once and makes Done the one after it. In a command such as SMTP
// DATA, 354 is expected first and leads to SendingData; the expected code then becomes 250, and
// that reply leads to Done.
void LineContext::advance(LineCommand& rCommand)
{
    State eNext = rCommand.m_eNextState;
    rCommand.m_eNextState = State::Done;
    rCommand.m_nExpected = rCommand.m_nThenExpected;
    setState(rCommand, eNext);
    if (eNext == State::SendingData)
    {
        m_nTransferCount = 0;
        beginData(rCommand);
    }
}

// Detaches the command before delivering its result. The callback can then start the next command,
// which canStart would refuse while m_pCommand is set. The old command lives until deliver
// returns.
void LineContext::endCommand()
{
    LineCommand* pCommand = m_pCommand;
    m_pCommand = nullptr;
    m_aChannel.awaitReply(false);
    // The opening phase lasts past the connect until the first command ends, whether it succeeded
    // or not.
    if (m_bOpening)
    {
        m_bOpening = false;
        m_aChannel.openDone();
    }
    if (pCommand)
    {
        deliver(*pCommand);
        delete pCommand;
    }
}

// ---------------------------------------------------------------- channel reports

void LineContext::onOpenStep(tcp::OpenStep eStep)
{
    // Only the connect step waits for the channel's open.
    LineCommand* pCommand = m_pCommand;
    if (!pCommand || pCommand->m_eState != State::Connecting)
        return;
    switch (eStep)
    {
    case tcp::OpenStep::Resolving:
    case tcp::OpenStep::GatewayResolving:
        report(*pCommand, LINE_RESOLVING);
        return;
    case tcp::OpenStep::Resolved:
        return;
    case tcp::OpenStep::Connecting:
        report(*pCommand, LINE_CONNECTING);
        return;
    case tcp::OpenStep::NotResolved:
        fail(*pCommand, LINE_NOT_RESOLVED, false);
        endCommand();
        return;
    case tcp::OpenStep::ConnectFailed:
        fail(*pCommand, LINE_CONNECT_FAILED, false);
        endCommand();
        return;
    case tcp::OpenStep::Connected:
        // Being connected does not finish the command: the server speaks first, so its greeting is
        // read like any other reply.
        setState(*pCommand, State::ReadingReply);
        run(INetSocket::EVENT_READ);
        return;
    }
}

void LineContext::onReady(long nEvent)
{
    // Bytes that arrive while no command runs are read and thrown away, or they would be taken for
    // the reply to the next command. The buffer is free for this because no command is using it.
    if (m_pCommand)
        run(nEvent);
    else if (nEvent & INetSocket::EVENT_READ)
        m_aChannel.drain(m_pBuffer, m_nBufferSize); // nothing asked for
}

void LineContext::onClosed()
{
    m_bOpen = false;
    m_nProtocolFlags = 0;
    // An idle connection reports the close itself. With a command running, the close is told
    // through that command's result instead.
    if (!m_pCommand)
    {
        reportTerminate();
        return;
    }
    // A command in a state below zero keeps the result it already has; the others end with
    // LINE_CLOSED.
    if (static_cast<std::int32_t>(m_pCommand->m_eState) >= 0)
        fail(*m_pCommand, LINE_CLOSED, false);
    endCommand();
}

// Resumes the command that readReply left in Securing. A failed handshake or a refusal by
// afterHandshake closes the connection, so nothing continues in plain text. A command that holds a
// line goes on to send it over TLS; one without a line is done.
void LineContext::onSecured(bool bOk)
{
    LineCommand* pCommand = m_pCommand;
    if (!pCommand || pCommand->m_eState != State::Securing)
        return;
    if (!bOk || !afterHandshake(*pCommand))
    {
        fail(*pCommand, LINE_CONNECT_FAILED, true);
        endCommand();
        return;
    }
    if (pCommand->m_pText && pCommand->m_nTextLen > 0)
    {
        setState(*pCommand, State::SendingLine);
        run(INetSocket::EVENT_WRITE);
        return;
    }
    setState(*pCommand, State::Done);
    endCommand();
}

bool LineContext::failureText(String& rText) const
{
    // A reason recorded here takes precedence over the channel's TLS error. With neither, rText is
    // left unchanged.
    const std::string& rWhy = m_aFailure.empty() ? m_aChannel.tlsError() : m_aFailure;
    if (rWhy.empty())
        return false;
    rText = String::FromBytes(rWhy.data(), rWhy.size());
    return true;
}

void LineContext::onTimedOut()
{
    // As a socket error: the command ends with -1 at once, and the close
    // that follows reaches the terminate callback.
    if (!m_pCommand)
        return;
    fail(*m_pCommand, LINE_CLOSED, true);
    endCommand();
}

// ---------------------------------------------------------------- the loop

void LineContext::run(long nEvent)
{
    m_nEvent = nEvent;
    // Continue gives the command another turn in its new state, and Wait leaves until the next
    // event. One write event can thus send the line, switch to ReadingReply, try a read, find
    // nothing there and return.
    while (m_pCommand)
    {
        LineCommand& rCommand = *m_pCommand;
        Step eStep = Step::Wait;
        switch (rCommand.m_eState)
        {
        case State::Connecting:
        case State::Securing:
            return; // the channel reports the connect or the handshake
        case State::SendingLine:
            eStep = sendLine(rCommand);
            break;
        case State::ReadingReply:
            eStep = readReply(rCommand);
            break;
        case State::SendingData:
            eStep = sendData(rCommand);
            break;
        case State::Failed:
        case State::Done:
            endCommand();
            // The callback may have started another command or dropped this one's owner. A new
            // command has arranged its own events in startCommand, so the loop stops here.
            return;
        }
        if (eStep == Step::Wait)
            return;
    }
}

LineContext::Step LineContext::sendLine(LineCommand& rCommand)
{
    if (!(m_nEvent & INetSocket::EVENT_WRITE))
        return Step::Wait;
    // With no line to send, the command goes directly to waiting for a reply.
    if (!rCommand.m_pText || rCommand.m_nTextSent >= rCommand.m_nTextLen)
    {
        setState(rCommand, State::ReadingReply);
        return Step::Continue;
    }
    std::size_t nPut = 0;
    switch (m_aChannel.write(rCommand.m_pText + rCommand.m_nTextSent,
                             rCommand.m_nTextLen - rCommand.m_nTextSent, nPut))
    {
    case tcp::Io::Ok:
        // A partial send keeps its offset and stays in this state.
        rCommand.m_nTextSent += static_cast<std::uint32_t>(nPut);
        if (rCommand.m_nTextSent >= rCommand.m_nTextLen)
            setState(rCommand, State::ReadingReply);
        return Step::Continue;
    case tcp::Io::WouldBlock:
    case tcp::Io::Budget:
        return Step::Wait;
    default:
        fail(rCommand, LINE_CLOSED, true);
        return Step::Continue;
    }
}

LineContext::Step LineContext::readReply(LineCommand& rCommand)
{
    if (!(m_nEvent & INetSocket::EVENT_READ))
        return Step::Wait;
    std::size_t nGot = 0;
    switch (m_aChannel.read(m_pBuffer, m_nBufferSize, nGot))
    {
    case tcp::Io::Ok:
        break;
    case tcp::Io::Budget:
        return Step::Wait; // reading stays armed after a positive read
    // Progress is reported once the socket has run dry, not after each chunk, so a burst of reads
    // gives one report.
    case tcp::Io::WouldBlock:
        if (hasDataStream(rCommand))
            reportProgress();
        return Step::Wait;
    default:
        fail(rCommand, LINE_CLOSED, true);
        return Step::Continue;
    }
    if (m_aRules.bCountsReceived)
        m_nTransferCount += nGot;
    // The protocol judges the chunk; the switch below turns its verdict into the next state. More
    // leaves the state alone, so the loop reads again.
    Verdict v = onReceive(rCommand, m_pBuffer, static_cast<std::uint32_t>(nGot));
    switch (v.eKind)
    {
    case Verdict::Kind::More:
        break;
    case Verdict::Kind::OutOfStep:
        fail(rCommand, v.nResult, true);
        break;
    case Verdict::Kind::Reply:
    case Verdict::Kind::Next:
        // With nothing left over, Next sends another line of the same command and an advancing
        // Reply moves to the following state. Any other Reply ends the command as failed but
        // leaves the connection open, as the server has answered in step.
        rCommand.m_nResult = v.nResult;
        if (v.nRest > 0)
        {
            // No pipelining: bytes after a complete reply cannot belong to
            // the next one, so the stream is out of step.
            fail(rCommand, v.nOutOfStepResult, true);
        }
        else if (v.eKind == Verdict::Kind::Next)
            setState(rCommand, State::SendingLine);
        else if (v.bAdvance)
            advance(rCommand);
        else
            fail(rCommand, v.nResult, false);
        break;
    case Verdict::Kind::StartTls:
        // What follows the reply in this chunk is dropped with it; the
        // channel drops what the socket still holds.
        rCommand.m_nResult = v.nResult;
        // In Securing, run returns at once, and the command stays put until onSecured is called.
        if (m_aChannel.startTls(m_bTlsVerify))
            setState(rCommand, State::Securing);
        else
        {
            if (m_aFailure.empty() && m_aChannel.tlsError().empty())
                m_aFailure = "TLS could not start";
            fail(rCommand, LINE_CONNECT_FAILED, true);
        }
        break;
    case Verdict::Kind::Refuse:
        fail(rCommand, LINE_CONNECT_FAILED, true);
        break;
    }
    return Step::Continue;
}

LineContext::Step LineContext::sendData(LineCommand& rCommand)
{
    if (!(m_nEvent & INetSocket::EVENT_WRITE))
        return Step::Wait;
    // Waiting bytes go first; the buffer is refilled only when it is empty. If 1000 of 4096 bytes
    // were accepted, m_pSendPos moves up by 1000 and the next write offers the other 3096.
    if (m_pSendPos < m_pFillEnd)
    {
        std::size_t nPut = 0;
        switch (
            m_aChannel.write(m_pSendPos, static_cast<std::size_t>(m_pFillEnd - m_pSendPos), nPut))
        {
        case tcp::Io::Ok:
            m_nTransferCount += nPut;
            m_pSendPos += nPut;
            return Step::Continue;
        case tcp::Io::WouldBlock:
        case tcp::Io::Budget:
            reportProgress(); // goes on when writable
            return Step::Wait;
        default:
            fail(rCommand, LINE_CLOSED, true);
            return Step::Continue;
        }
    }
    m_pFillEnd = m_pSendPos = m_pBuffer;
    int n = readData(rCommand, m_pBuffer, m_nBufferSize);
    if (n > 0)
    {
        // The count is capped at the buffer size, so m_pFillEnd cannot point past the allocation.
        m_pFillEnd = m_pBuffer + (static_cast<std::uint32_t>(n) > m_nBufferSize
                                      ? m_nBufferSize
                                      : static_cast<std::uint32_t>(n));
        return Step::Continue;
    }
    // The source has ended and all its bytes were accepted by the channel, so the server's verdict
    // on the data comes next.
    if (n == 0)
    {
        setState(rCommand, State::ReadingReply);
        return Step::Continue;
    }
    // The data failed part-way: never send the terminator; closing makes
    // the server drop the unfinished transaction.
    fail(rCommand, LINE_DATA_FAILED, true);
    return Step::Continue;
}

} // namespace inet::line
