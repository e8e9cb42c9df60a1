// INetIMAPClient_Impl, command and connection side: the state machine, the
// command methods, the argument factories and the TCP connection callbacks.
#include "imap/imapclient_parser.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include "imap/imapcommand.hxx"
#include <inet/platform/stream.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include "imap/imapargchar.hxx"

#include <memory>
#include <string>

namespace inet
{

namespace
{
// Indexed by state minus STATE_CAPABILITY in startCommand, so the order must match the command
// states of the State enumeration. A new command needs its entry at the same place in both.
const char* const aCommandNames[] = {
    "CAPABILITY", "NOOP",   "LOGOUT",    "LOGIN",       "SELECT",   "EXAMINE",    "CREATE",
    "DELETE",     "RENAME", "SUBSCRIBE", "UNSUBSCRIBE", "LIST",     "LSUB",       "STATUS",
    "APPEND",     "CHECK",  "CLOSE",     "EXPUNGE",     "SEARCH",   "UID SEARCH", "FETCH",
    "UID FETCH",  "STORE",  "UID STORE", "COPY",        "UID COPY", "NAMESPACE"};

constexpr unsigned short IMAP_PORT = 143;

// True while the top bit of the reference count is clear. The callbacks take a temporary reference
// on the client just in that case; otherwise their xHold stays empty.
bool isCounted(const DmRefBase& r)
{
    return (r.GetRefCount() & 0x80000000u) == 0;
}

// A host name or address literal that can go into scheme://host:port: letters,
// digits, '-', '.', '_' and ':' (IPv6), at most 253 characters, not starting
// with '-' or '.'.
bool isHostName(const String& rHost)
{
    std::string_view s = imap::view(rHost);
    if (s.empty() || s.size() > 253 || s[0] == '-' || s[0] == '.')
        return false;
    for (char c : s)
    {
        // A '/', '@', blank or line break would change how the address is read, so this is a list
        // of what may pass, in plain ASCII ranges that do not depend on the locale.
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == ':';
        if (!bOk)
            return false;
    }
    return true;
}

} // namespace

// The scanner as the connection's receive target, holding a count on the
// client for the whole of each write (a Link may drop the last one).
class INetIMAPClientFeed : public DmLockBytes
{
public:
    explicit INetIMAPClientFeed(INetIMAPClient_Impl* pClient) : m_pClient(pClient) {}
    // Called from the client's destructor; a write that comes later finds no client and is
    // dropped.
    void detach() { m_pClient = nullptr; }

    ErrCode WriteAt(std::uint64_t nPos, const void* p, std::size_t nCount,
                    std::size_t* pWritten) override
    {
        INetIMAPClient_Impl* pClient = m_pClient;
        if (!pClient)
        {
            // The client is gone: what still arrives is dropped.
            if (pWritten)
                *pWritten = nCount;
            // All bytes were reported as taken, so the connection does not see the short write
            // that connectionReceiveCallback treats as an error.
            return ERRCODE_NONE;
        }
        (void)nPos;
        DmRef<INetIMAPClient_Impl> xHold(isCounted(*pClient) ? pClient : nullptr);
        // The scanner gets its own reference because xHold is empty for an uncounted client: if a
        // Link destroys that client during the write, the scanner must still last until WriteAt
        // returns.
        INetIMAPScannerRef xScanner(&pClient->getScanner());
        // The scanner's own position is passed instead of nPos, so the bytes continue where the
        // scanner stopped.
        return xScanner->WriteAt(xScanner->getPosition(), p, nCount, pWritten);
    }

private:
    // Not a counted reference: the client holds the feed, and a count in return would keep both
    // alive for good.
    INetIMAPClient_Impl* m_pClient;
};

// The scanner and the feed both get a plain pointer back to the client, which is why the
// destructor has to detach each of them.
INetIMAPClient_Impl::INetIMAPClient_Impl()
    : m_xScanner(new INetIMAPScanner(scannerCallback, this)), m_xFeed(new INetIMAPClientFeed(this))
{
    m_pPort = this;
}

INetIMAPClient_Impl::~INetIMAPClient_Impl()
{
    // Must come first: Abort below may bring a callback, and the callbacks test this flag before
    // they take a reference on the client or call a Link.
    m_bDestroying = true;
    // A write in progress may hold the scanner longer than the client lives, so it is stopped and
    // its pointer back to the client is cut before anything else goes.
    m_xScanner->stop();
    m_xScanner->detach();
    static_cast<INetIMAPClientFeed&>(*m_xFeed).detach();
    if (m_xConnection)
        m_xConnection->Abort();
    destroyLineState();
    m_xCommand.clear();
    m_xConnection.clear();
}

bool INetIMAPClient_Impl::hasOpenConnection() const
{
    OGuard aGuard(m_aMutex);
    // Relies on the order of the State values: STATE_IDLE and whatever lies between it and
    // STATE_CLOSED count as open.
    return m_eState >= STATE_IDLE && m_eState < STATE_CLOSED;
}

bool INetIMAPClient_Impl::hasClosedConnection() const
{
    OGuard aGuard(m_aMutex);
    return m_eState == STATE_CLOSED;
}

// Kept for the next openConnection; a connection that already exists is not changed. Until this is
// called the connection keeps its own default times.
void INetIMAPClient_Impl::setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
{
    m_nConnectTimeout = nConnectMs;
    m_nIdleTimeout = nIdleMs;
    m_bTimeoutsSet = true;
}

// Starts connecting and returns IO_PENDING; progress and failure then arrive at rOpening through
// connectionOpenCallback. It works from STATE_DISCONNECTED alone, so a client that reached
// STATE_CLOSED cannot be opened again. The second host and port are ignored.
unsigned long INetIMAPClient_Impl::openConnection(const String& rHost, unsigned short nPort,
                                                  const String&, unsigned short,
                                                  const Link& rUnsolicited, void* pUnsolicitedData,
                                                  const Link& rOpening, void* pOpeningData)
{
    if (!isHostName(rHost))
        return IO_INVALID_PARAMETER;
    if (nPort == 0)
        nPort = IMAP_PORT;
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        if (m_eState != STATE_DISCONNECTED)
            return IO_ACCESS_DENIED;
        // Test and change happen under one guard, so of two calls at the same time just one goes
        // on.
        m_eState = STATE_CONNECTING;
        m_xConnection = new INetCoreTCPConnection(4096);
        // The local reference keeps the connection alive through Open, even if a callback clears
        // the member meanwhile.
        xConnection = m_xConnection;
    }
    xConnection->SetTerminateCallback(connectionTerminationCallback, this);
    if (m_bTimeoutsSet)
        xConnection->SetTimeouts(m_nConnectTimeout, m_nIdleTimeout);
    setUnsolicitedLink(rUnsolicited, pUnsolicitedData);
    // The links must be in place before Open, because the open callback reports through them.
    m_aCommandLink = rOpening;
    m_pCommandData = pOpeningData;
    if (xConnection->Open("imap://", rHost, nPort, connectionOpenCallback, this))
        return IO_PENDING;
    // Nothing started: disconnected again, so the call may be repeated.
    {
        OGuard aGuard(m_aMutex);
        m_eState = STATE_DISCONNECTED;
        m_xConnection.clear();
    }
    return IO_ACCESS_DENIED;
}

// Common part of abortConnection and cancelCommand. With bCommandOnly it refuses while no command
// is running. Either way the whole connection is closed: cancelling one command ends the session
// too.
unsigned long INetIMAPClient_Impl::abortIf(bool bCommandOnly)
{
    ORef<INetCoreTCPConnection> xConnection;
    State eWas;
    {
        OGuard aGuard(m_aMutex);
        eWas = m_eState;
        if (eWas == STATE_DISCONNECTED || eWas == STATE_CLOSED)
            return IO_ACCESS_DENIED;
        if (bCommandOnly && (eWas == STATE_CONNECTING || eWas == STATE_IDLE))
            return IO_ACCESS_DENIED;
        // Set before the connection is aborted: a termination callback then finds STATE_CLOSED in
        // endedWhile and returns, so an abort the caller asked for is not reported as a lost
        // connection.
        m_eState = STATE_CLOSED;
        xConnection = m_xConnection;
        m_xCommand.clear();
        // commandSelect stores the new name before the server has agreed, so it must not outlive
        // an unfinished SELECT.
        if (eWas == STATE_SELECT)
            m_aSelectedMailbox.Clear();
    }
    // Done outside the guard on a local reference, so that a callback which needs m_aMutex finds
    // it free.
    m_xScanner->stop();
    if (xConnection)
        xConnection->Abort();
    return ERRCODE_NONE;
}

unsigned long INetIMAPClient_Impl::abortConnection()
{
    return abortIf(false);
}

unsigned long INetIMAPClient_Impl::cancelCommand()
{
    return abortIf(true);
}

// Tags count up: an empty tag leads to "T0", and "T7" is followed by "T8".
void INetIMAPClient_Impl::freshTag()
{
    unsigned long n = 0;
    bool bNext = false;
    // The length test is needed twice over: for an empty tag Len() - 1 would wrap, and isNumber
    // takes an empty rest as 0, which would make the count begin at 1.
    if (m_aTag.Len() > 1)
    {
        String aRest(m_aTag, 1, m_aTag.Len() - 1);
        bNext = INetIMAPASCII::isNumber(aRest, n);
    }
    m_aTag = "T";
    m_aTag.AppendNumber(bNext ? n + 1 : 0ul);
}

// Claims the client for one command and prepares its tag and stream. The caller then adds the
// arguments and must finish with sendCommand or abandonCommand, or the client stays busy. When the
// client is not idle nothing is changed.
unsigned long INetIMAPClient_Impl::startCommand(const Link& rDone, void* pData, State eState)
{
    {
        OGuard aGuard(m_aMutex);
        if (m_eState != STATE_IDLE)
            return IO_ACCESS_DENIED;
        // Set under the same guard as the test, so two commands cannot both find the client idle.
        m_eState = eState;
    }
    // Kept so that abandonCommand can give back the tag of a command that was not sent.
    m_aPreviousTag = m_aTag;
    freshTag();
    String aPrefix(m_aTag);
    aPrefix += ' ';
    aPrefix += aCommandNames[eState - STATE_CAPABILITY];
    // Until the capabilities have been determined the stream is told that LITERAL+ is not
    // available, since the server has not yet offered it.
    bool bLiteralPlus = hasDeterminedCapabilities() && (getCapabilities() & CAP_LITERALPLUS);
    DmRef<INetIMAPCommandStream> xCommand(new INetIMAPCommandStream(aPrefix, bLiteralPlus));
    {
        OGuard aGuard(m_aMutex);
        m_xCommand = xCommand;
    }
    beginCommand(eState, m_aTag, rDone, pData);
    return ERRCODE_NONE;
}

// Takes over pArgument in every case: it is deleted here when there is no command, otherwise
// handed to the stream. The command methods ignore the result because sendCommand asks the stream
// for its error.
ErrCode INetIMAPClient_Impl::appendCommandArgument(INetIMAPCommandArgument* pArgument)
{
    DmRef<INetIMAPCommandStream> xCommand;
    {
        OGuard aGuard(m_aMutex);
        xCommand = m_xCommand;
    }
    if (!xCommand)
    {
        delete pArgument;
        return IO_ACCESS_DENIED;
    }
    return xCommand->appendArgument(pArgument);
}

// Undoes startCommand for a command that did not go out: the client is idle again and the tag is
// restored, so an unsent "T5" is used again by the next command.
unsigned long INetIMAPClient_Impl::abandonCommand(unsigned long nError)
{
    {
        OGuard aGuard(m_aMutex);
        m_xCommand.clear();
        // If the connection ended in the meantime STATE_CLOSED must stay, or the client would look
        // usable again.
        if (m_eState != STATE_CLOSED)
            m_eState = STATE_IDLE;
    }
    m_aTag = m_aPreviousTag;
    return nError;
}

unsigned long INetIMAPClient_Impl::sendCommand()
{
    DmRef<INetIMAPCommandStream> xCommand;
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        xCommand = m_xCommand;
        xConnection = m_xConnection;
    }
    // Errors from any argument show up here, before the first byte is sent, so a bad argument does
    // not cost the connection.
    if (xCommand && xCommand->getError() != ERRCODE_NONE)
        return abandonCommand(xCommand->getError());
    if (xCommand && xConnection)
    {
        // Set before Send so that the idle time-out covers the wait for the answer, and taken back
        // if nothing was sent.
        xConnection->SetAwaitingReply(true);
        // IO_PENDING is the good result; how the command ended is told later through the Link
        // given to startCommand.
        if (xConnection->Send(*xCommand, connectionSendCallback, this))
            return IO_PENDING;
        xConnection->SetAwaitingReply(false);
    }
    // Reached when the command or the connection is already gone, or when Send refuses.
    return abandonCommand(IO_CANT_WRITE);
}

// ---------------------------------------------------------------- port

bool INetIMAPClient_Impl::isWaitingForContinuation()
{
    OGuard aGuard(m_aMutex);
    return m_xCommand && m_xCommand->getState() == INetIMAPCommandStream::STATE_AWAIT_CONTINUATION;
}

bool INetIMAPClient_Impl::continueCommand()
{
    DmRef<INetIMAPCommandStream> xCommand;
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        xCommand = m_xCommand;
        xConnection = m_xConnection;
    }
    // continueWithLiteral moves the stream on to its next part; the same stream is then sent again
    // under the same tag. False tells the caller that nothing was sent.
    if (!xCommand || !xConnection || !xCommand->continueWithLiteral())
        return false;
    return xConnection->Send(*xCommand, connectionSendCallback, this);
}

void INetIMAPClient_Impl::releaseCommand()
{
    DmRef<INetIMAPCommandStream> xCommand;
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        // Moved into a local that is destroyed on return, so the stream and its arguments are
        // freed outside the guard. The state is not changed here.
        xCommand = std::move(m_xCommand);
        xConnection = m_xConnection;
    }
    if (xConnection)
        xConnection->SetAwaitingReply(false);
}

// Unlike abortIf this leaves m_eState alone, so a termination callback that follows still passes
// through endedWhile and reports the close.
void INetIMAPClient_Impl::abortTransport()
{
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        xConnection = m_xConnection;
    }
    if (xConnection)
        xConnection->Abort();
}

// ---------------------------------------------------------------- callbacks

int INetIMAPClient_Impl::connectionOpenCallback(INetCoreTCPConnection*, int nCode, void* pData)
{
    auto* pClient = static_cast<INetIMAPClient_Impl*>(pData);
    if (pClient->m_bDestroying)
        return 0;
    // A Link called below may drop the last reference to the client; this one keeps it alive until
    // the callback returns.
    DmRef<INetIMAPClient_Impl> xHold(isCounted(*pClient) ? pClient : nullptr);
    using P = INetIMAPOpeningResponse;
    switch (nCode)
    {
    case TCP_RESOLVING:
    case TCP_RESOLVED:
    case TCP_CONNECTING:
    {
        P aResponse(nCode == TCP_RESOLVING  ? P::PHASE_RESOLVING
                    : nCode == TCP_RESOLVED ? P::PHASE_RESOLVED
                                            : P::PHASE_CONNECTING);
        pClient->callBack(aResponse, CALLBACK_COMMAND);
        return 0;
    }
    case TCP_NOT_RESOLVED:
    case TCP_CONNECT_FAILED:
    {
        {
            OGuard aGuard(pClient->m_aMutex);
            // An abort may have come first; the state it set must stay and nothing more is
            // reported.
            if (pClient->m_eState != STATE_CONNECTING)
                return 0;
            // Back to STATE_DISCONNECTED rather than STATE_CLOSED, and before the Link is called,
            // so the Link itself may call openConnection again.
            pClient->m_eState = STATE_DISCONNECTED;
        }
        P aResponse(nCode == TCP_NOT_RESOLVED ? P::PHASE_RESOLVE_FAILED : P::PHASE_CONNECT_FAILED);
        pClient->callBack(aResponse, CALLBACK_COMMAND);
        return 0;
    }
    case TCP_CONNECTED:
    {
        P aResponse(P::PHASE_CONNECTED);
        // A false result ends the opening here: neither the greeting nor receiving is started.
        if (!pClient->callBack(aResponse, CALLBACK_COMMAND))
            return 0;
        ORef<INetCoreTCPConnection> xConnection;
        {
            OGuard aGuard(pClient->m_aMutex);
            xConnection = pClient->m_xConnection;
        }
        // The scanner side must expect the greeting before Recv starts, since the server speaks
        // first and its bytes may come at once.
        pClient->beginGreeting(pClient->m_aCommandLink, pClient->m_pCommandData);
        if (xConnection)
        {
            // The greeting is due: the idle time-out runs until it is read.
            xConnection->SetAwaitingReply(true);
            if (xConnection->Recv(*pClient->m_xFeed, connectionReceiveCallback, pClient))
                return 0;
        }
        {
            OGuard aGuard(pClient->m_aMutex);
            // Receiving could not start. The state is set before Abort, so a termination callback
            // stays silent in endedWhile and the Link gets just PHASE_RECEIVE_FAILED.
            pClient->m_eState = STATE_CLOSED;
            pClient->m_xConnection.clear();
        }
        if (xConnection)
            xConnection->Abort();
        pClient->m_xScanner->stop();
        P aFailed(P::PHASE_RECEIVE_FAILED);
        pClient->callBack(aFailed, CALLBACK_COMMAND);
        return 0;
    }
    default:
        // Any other code is handled like a lost connection.
        pClient->endedWhile(STATE_CONNECTING);
        return 0;
    }
}

// Closes the client once after the connection has ended and tells the user. The parameter is not
// used: the state read under the guard decides.
void INetIMAPClient_Impl::endedWhile(State)
{
    State eWas;
    ORef<INetCoreTCPConnection> xConnection;
    {
        OGuard aGuard(m_aMutex);
        eWas = m_eState;
        // Several callbacks can report the same end; the first one closes and the later ones stop
        // here. An end caused by abortIf stops here as well.
        if (eWas == STATE_CLOSED || eWas == STATE_DISCONNECTED)
            return;
        m_eState = STATE_CLOSED;
        m_xCommand.clear();
        xConnection = std::move(m_xConnection);
        if (eWas == STATE_SELECT)
            m_aSelectedMailbox.Clear();
    }
    m_xScanner->stop();
    if (xConnection)
        xConnection->Abort();
    INetIMAPClosedResponse aClosed;
    // In STATE_IDLE no command is waiting for an answer, so the close goes to the unsolicited
    // Link; otherwise it goes to the Link of the opening or the command. It comes last, when the
    // client's state is settled, as the Link may call back into the client.
    callBack(aClosed, eWas == STATE_IDLE ? CALLBACK_UNSOLICITED : CALLBACK_COMMAND);
}

int INetIMAPClient_Impl::connectionReceiveCallback(INetCoreTCPConnection*, int nCode, void* pData)
{
    auto* pClient = static_cast<INetIMAPClient_Impl*>(pData);
    // Other codes need nothing here, because the end of the connection comes through
    // connectionTerminationCallback.
    if (nCode != TCP_TARGET_SHORT || pClient->m_bDestroying)
        return 0;
    // The scanner refused bytes: the stream can no longer be followed.
    DmRef<INetIMAPClient_Impl> xHold(isCounted(*pClient) ? pClient : nullptr);
    State eWas = pClient->getState();
    if (eWas == STATE_CLOSED || eWas == STATE_DISCONNECTED)
        return 0;
    INetIMAPErrorResponse aError(IO_CANT_READ);
    pClient->callBack(aError, eWas == STATE_IDLE ? CALLBACK_UNSOLICITED : CALLBACK_COMMAND);
    // The user sees the read error first and the closed response second. If the Link has already
    // aborted the connection, endedWhile finds STATE_CLOSED and adds nothing.
    pClient->endedWhile(eWas);
    return 0;
}

int INetIMAPClient_Impl::connectionSendCallback(INetCoreTCPConnection*, int, void*)
{
    return 0; // a command's result is its tagged response
}

int INetIMAPClient_Impl::connectionTerminationCallback(INetCoreTCPConnection*, int, void* pData)
{
    auto* pClient = static_cast<INetIMAPClient_Impl*>(pData);
    if (pClient->m_bDestroying)
        return 0;
    DmRef<INetIMAPClient_Impl> xHold(isCounted(*pClient) ? pClient : nullptr);
    pClient->endedWhile(STATE_CLOSED);
    return 0;
}

// ---------------------------------------------------------------- commands

namespace
{
INetIMAPCommandArgument* astring(const String& r)
{
    return new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_ASTRING, r);
}
// For number sets and item lists that helper functions have built and checked. Free text from the
// caller, such as a mailbox name, goes through astring instead.
INetIMAPCommandArgument* raw(std::string s)
{
    return new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_RAW, std::move(s));
}
} // namespace

// Returns from the enclosing method when the client is not idle, and expects that method to name
// its parameters rDone and pData. Whatever can be checked beforehand is checked before this line,
// so that a refusal leaves state and tag untouched.
#define INET_IMAP_START(eState)                                                                    \
    do                                                                                             \
    {                                                                                              \
        unsigned long nStart = startCommand(rDone, pData, eState);                                 \
        if (nStart != ERRCODE_NONE)                                                                \
            return nStart;                                                                         \
    } while (false)

// The pattern of the commands below: claim the client, add arguments, send. IO_PENDING means the
// command is on its way and rDone will hear the result; with any other value it was not sent.
unsigned long INetIMAPClient_Impl::commandCapability(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_CAPABILITY);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandNoOp(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_NOOP);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandLogOut(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_LOGOUT);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandLogIn(const Link& rDone, void* pData, const String& rUser,
                                                const String& rPassword)
{
    // LOGINDISABLED means the server refuses LOGIN, so the password is not sent at all. While the
    // capabilities are undetermined this test cannot apply and the command goes out.
    if (hasDeterminedCapabilities() && (getCapabilities() & CAP_LOGINDISABLED))
        return IO_NOT_SUPPORTED;
    INET_IMAP_START(STATE_LOGIN);
    appendCommandArgument(astring(rUser));
    appendCommandArgument(astring(rPassword));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandSelect(const Link& rDone, void* pData,
                                                 const String& rMailbox)
{
    // Read before the command starts, while the member still names the old mailbox.
    String aPrevious = getSelectedMailbox();
    INET_IMAP_START(STATE_SELECT);
    appendCommandArgument(astring(rMailbox));
    {
        OGuard aGuard(m_aMutex);
        // Stored before sending, so that responses to the SELECT already find the new name. If the
        // connection ends before the answer, abortIf or endedWhile clears it.
        m_aSelectedMailbox = rMailbox;
    }
    unsigned long n = sendCommand();
    if (n != IO_PENDING)
    {
        // Not sent: the mailbox selected before is still the selected one.
        OGuard aGuard(m_aMutex);
        m_aSelectedMailbox = aPrevious;
    }
    return n;
}

// Defines a command whose one argument is a mailbox name.
#define INET_IMAP_MAILBOX_COMMAND(Method, eState)                                                  \
    unsigned long INetIMAPClient_Impl::Method(const Link& rDone, void* pData,                      \
                                              const String& rMailbox)                              \
    {                                                                                              \
        INET_IMAP_START(eState);                                                                   \
        appendCommandArgument(astring(rMailbox));                                                  \
        return sendCommand();                                                                      \
    }

INET_IMAP_MAILBOX_COMMAND(commandExamine, STATE_EXAMINE)
INET_IMAP_MAILBOX_COMMAND(commandCreate, STATE_CREATE)
INET_IMAP_MAILBOX_COMMAND(commandDelete, STATE_DELETE)
INET_IMAP_MAILBOX_COMMAND(commandSubscribe, STATE_SUBSCRIBE)
INET_IMAP_MAILBOX_COMMAND(commandUnSubscribe, STATE_UNSUBSCRIBE)

unsigned long INetIMAPClient_Impl::commandRename(const Link& rDone, void* pData,
                                                 const String& rFrom, const String& rTo)
{
    // The order of the arguments matters: the existing name comes first, then the new one.
    INET_IMAP_START(STATE_RENAME);
    appendCommandArgument(astring(rFrom));
    appendCommandArgument(astring(rTo));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandList(const Link& rDone, void* pData,
                                               const String& rReference, const String& rPattern)
{
    INET_IMAP_START(STATE_LIST);
    appendCommandArgument(astring(rReference));
    // The pattern has its own argument kind because '%' and '*' are wildcards in it; the reference
    // before it is an ordinary string.
    appendCommandArgument(
        new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_LIST_MAILBOX, rPattern));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandLSub(const Link& rDone, void* pData,
                                               const String& rReference, const String& rPattern)
{
    INET_IMAP_START(STATE_LSUB);
    appendCommandArgument(astring(rReference));
    appendCommandArgument(
        new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_LIST_MAILBOX, rPattern));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandStatus(const Link& rDone, void* pData,
                                                 const String& rMailbox,
                                                 INetIMAPStatusAttributes eAttributes)
{
    std::string aItems;
    // Built before the command starts, so refused attributes leave the client idle and the tag
    // unused.
    if (ErrCode n = imap::statusItems(eAttributes, aItems))
        return n;
    INET_IMAP_START(STATE_STATUS);
    appendCommandArgument(astring(rMailbox));
    appendCommandArgument(raw(std::move(aItems)));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandAppend(const Link& rDone, void* pData,
                                                 const String& rMailbox, const String& rHeader,
                                                 const String& rContentType, DmStream* pBody)
{
    // Owns the body from the first line on, so each early return deletes it, including the one
    // inside INET_IMAP_START. Once released it belongs to the argument.
    std::unique_ptr<DmStream> xBody(pBody);
    std::string aText;
    if (ErrCode n = imap::mimeMessageText(rHeader, rContentType, aText))
        return n;
    INET_IMAP_START(STATE_APPEND);
    appendCommandArgument(astring(rMailbox));
    // The prepared header text and the body travel in one argument, the body being encoded as
    // base64.
    appendCommandArgument(new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_BASE64_STREAM,
                                                      std::move(aText), xBody.release()));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandAppend(const Link& rDone, void* pData,
                                                 const String& rMailbox, DmStream* pMessage)
{
    std::unique_ptr<DmStream> xMessage(pMessage);
    // A missing stream is refused before the client is claimed.
    if (!pMessage)
        return IO_INVALID_PARAMETER;
    INET_IMAP_START(STATE_APPEND);
    appendCommandArgument(astring(rMailbox));
    // The message goes as the stream holds it: no text is put in front and no base64 is asked for.
    appendCommandArgument(new INetIMAPCommandArgument(INetIMAPCommandArgument::ARG_STREAM,
                                                      std::string(), xMessage.release()));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandCheck(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_CHECK);
    return sendCommand();
}

// The CLOSE command of IMAP ends the selected mailbox, not the connection; abortConnection does
// the latter.
unsigned long INetIMAPClient_Impl::commandClose(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_CLOSE);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandExpunge(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_EXPUNGE);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandNamespace(const Link& rDone, void* pData)
{
    INET_IMAP_START(STATE_NAMESPACE);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandSearch(const Link& rDone, void* pData, unsigned char bUid,
                                                 const INetIMAPSearchKeyList& rKeys)
{
    // The UID form has a state of its own because the state selects the command name.
    INET_IMAP_START(bUid ? STATE_UID_SEARCH : STATE_SEARCH);
    DmRef<INetIMAPCommandStream> xCommand;
    {
        OGuard aGuard(m_aMutex);
        xCommand = m_xCommand;
    }
    // The keys write straight into the command stream, so unlike in the other commands a bad key
    // shows up after the start, and abandonCommand has to free the client again.
    if (xCommand && !rKeys.appendCommandArguments(*xCommand))
        return abandonCommand(IO_INVALID_PARAMETER);
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandFetch(const Link& rDone, void* pData, unsigned char bUid,
                                                const INetIMAPMessageNumberSet& rSet,
                                                FetchAttributes eAttributes,
                                                const INetIMAPArgumentBodySectionList* pSections,
                                                const INetIMAPHeaderFieldListList* pFieldLists,
                                                const Link& rBodyStream)
{
    // RFC822.PEEK, RFC822.TEXT.PEEK and HEADER.LINES are not taken by every
    // server: the same data goes as BODY.PEEK sections.
    std::uint32_t nAttributes = eAttributes;
    // A list of its own, made of copies and added sections, so the caller's lists are left as they
    // are.
    INetIMAPArgumentBodySectionList aSections;
    auto addPeek = [&](INetIMAPBodySectionDescriptor::SectionText eText,
                       const INetIMAPHeaderFieldList* pFields)
    {
        auto* p = new INetIMAPArgumentBodySection;
        p->m_bPeek = true;
        p->m_eSectionText = eText;
        if (pFields)
            p->m_aHeaderFields = *pFields;
        aSections.Insert(p);
    };
    // Becomes "BODY.PEEK[]", the whole message; the next case becomes "BODY.PEEK[TEXT]".
    if (nAttributes & FETCH_RFC822_PEEK)
        addPeek(INetIMAPBodySectionDescriptor::SECTION_NONE, nullptr);
    if (nAttributes & FETCH_RFC822_TEXT_PEEK)
        addPeek(INetIMAPBodySectionDescriptor::SECTION_TEXT, nullptr);
    // These two are now covered by sections; left in, they would be requested a second time.
    nAttributes &= ~std::uint32_t(FETCH_RFC822_PEEK | FETCH_RFC822_TEXT_PEEK);
    for (std::size_t i = 0; pSections && i < pSections->Count(); ++i)
        aSections.Insert(new INetIMAPArgumentBodySection(*pSections->GetObject(i)));
    for (std::size_t i = 0; pFieldLists && i < pFieldLists->Count(); ++i)
    {
        const INetIMAPHeaderFieldList* pFields = pFieldLists->GetObject(i);
        // Without a name the section would read "HEADER.FIELDS ()", which asks for nothing and is
        // not valid.
        if (!pFields->Count())
            return IO_INVALID_PARAMETER;
        // The copied list brings its m_bNot along, so kind and flag agree: From and To with the
        // flag set give "BODY.PEEK[HEADER.FIELDS.NOT (From To)]".
        addPeek(pFields->m_bNot ? INetIMAPBodySectionDescriptor::SECTION_HEADER_FIELDS_NOT
                                : INetIMAPBodySectionDescriptor::SECTION_HEADER_FIELDS,
                pFields);
    }
    std::string aSet, aItems;
    rSet.appendTo(aSet);
    // A command without message numbers would be malformed, so it is refused before the start.
    if (aSet.empty())
        return IO_INVALID_PARAMETER;
    if (ErrCode n = imap::fetchItems(nAttributes, aSections.Count() ? &aSections : nullptr, nullptr,
                                     aItems))
        return n;
    INET_IMAP_START(bUid ? STATE_UID_FETCH : STATE_FETCH);
    // Set after the start, so that a call refused because another command is running does not
    // replace that command's link, and before sending, so that the first data finds it.
    setBodyStreamLink(rBodyStream);
    appendCommandArgument(raw(std::move(aSet)));
    appendCommandArgument(raw(std::move(aItems)));
    unsigned long n = sendCommand();
    // The fetch did not go out; the link must not be left behind for a later command.
    if (n != IO_PENDING)
        setBodyStreamLink(Link());
    return n;
}

unsigned long INetIMAPClient_Impl::commandStore(const Link& rDone, void* pData, unsigned char bUid,
                                                const INetIMAPMessageNumberSet& rSet,
                                                StoreAttribute eAttribute, INetIMAPFlags eFlags,
                                                const INetIMAPFlagKeywordList* pKeywords)
{
    // An empty FLAGS item would clear every flag: only sendable flags and
    // non-empty keywords count (storeItem refuses what is left).
    std::string aSet, aItem;
    rSet.appendTo(aSet);
    if (aSet.empty())
        return IO_INVALID_PARAMETER;
    // As with the set, a refusal here comes before the client is claimed.
    if (ErrCode n = imap::storeItem(eAttribute, eFlags, pKeywords, aItem))
        return n;
    INET_IMAP_START(bUid ? STATE_UID_STORE : STATE_STORE);
    appendCommandArgument(raw(std::move(aSet)));
    appendCommandArgument(raw(std::move(aItem)));
    return sendCommand();
}

unsigned long INetIMAPClient_Impl::commandCopy(const Link& rDone, void* pData, unsigned char bUid,
                                               const INetIMAPMessageNumberSet& rSet,
                                               const String& rMailbox)
{
    std::string aSet;
    rSet.appendTo(aSet);
    if (aSet.empty())
        return IO_INVALID_PARAMETER;
    INET_IMAP_START(bUid ? STATE_UID_COPY : STATE_COPY);
    // The set is digits and punctuation made by appendTo and can go raw, while the mailbox name is
    // the caller's text and may need quoting.
    appendCommandArgument(raw(std::move(aSet)));
    appendCommandArgument(astring(rMailbox));
    return sendCommand();
}

// ---------------------------------------------------------------- factories

INetIMAPMessageNumberSet* INetIMAPClient::createMessageNumberSet()
{
    // Like the other factories it returns a new object as a plain pointer.
    return new INetIMAPMessageNumberSet;
}

INetIMAPSearchKeyList* INetIMAPClient::createSearchKeyList(INetIMAPSearchKey* pKey)
{
    return new INetIMAPSearchKeyList(pKey);
}

INetIMAPSearchKey* INetIMAPClient::createSimpleSearchKey(INetIMAPSimpleSearchKey::Criterium e)
{
    return new INetIMAPSimpleSearchKey(e);
}

INetIMAPSearchKey* INetIMAPClient::createTextSearchKey(INetIMAPTextSearchKey::Property e,
                                                       const String& rText)
{
    return new INetIMAPTextSearchKey(e, rText);
}

INetIMAPSearchKey*
INetIMAPClient::createRFC822SizeSearchKey(INetIMAPRFC822SizeSearchKey::Conditional e,
                                          unsigned long nSize)
{
    // Where unsigned long has 64 bits, a larger size is capped instead of cut: 4294967297 would
    // otherwise turn into 1 and match quite different messages.
    return new INetIMAPRFC822SizeSearchKey(e, nSize > 0xFFFFFFFFul ? 0xFFFFFFFFu
                                                                   : std::uint32_t(nSize));
}

INetIMAPSearchKey* INetIMAPClient::createDateSearchKey(INetIMAPDateSearchKey::Conditional e,
                                                       const Date& rDate)
{
    return new INetIMAPDateSearchKey(e, rDate);
}

INetIMAPSearchKey* INetIMAPClient::createKeywordSearchKey(INetIMAPKeywordSearchKey::Conditional e,
                                                          const String& rKeyword)
{
    return new INetIMAPKeywordSearchKey(e, rKeyword);
}

INetIMAPSearchKey* INetIMAPClient::createHeaderSearchKey(const String& rField, const String& rValue)
{
    return new INetIMAPHeaderSearchKey(rField, rValue);
}

INetIMAPSearchKey* INetIMAPClient::createSetSearchKey(INetIMAPMessageNumberSet* pSet)
{
    return new INetIMAPSetSearchKey(pSet);
}

INetIMAPSearchKey* INetIMAPClient::createListSearchKey(INetIMAPSearchKey* pKey)
{
    return new INetIMAPListSearchKey(pKey);
}

INetIMAPSearchKey* INetIMAPClient::createNegationSearchKey(INetIMAPSearchKey* pKey)
{
    return new INetIMAPNegationSearchKey(pKey);
}

INetIMAPSearchKey* INetIMAPClient::createDisjunctionSearchKey(INetIMAPSearchKey* pLeft,
                                                              INetIMAPSearchKey* pRight)
{
    return new INetIMAPDisjunctionSearchKey(pLeft, pRight);
}

INetIMAPArgumentBodySection* INetIMAPClient::createArgumentBodySection()
{
    return new INetIMAPArgumentBodySection;
}

INetIMAPArgumentBodySectionList* INetIMAPClient::createArgumentBodySectionList()
{
    return new INetIMAPArgumentBodySectionList;
}

INetIMAPHeaderFieldList* INetIMAPClient::createHeaderFieldList()
{
    return new INetIMAPHeaderFieldList;
}

INetIMAPHeaderFieldListList* INetIMAPClient::createHeaderFieldListList()
{
    return new INetIMAPHeaderFieldListList;
}

} // namespace inet

// Returns a plain pointer and takes no reference; the caller should put it into a counted
// reference, as inet_imap_newClient does.
extern "C" inet::INetIMAPClient* NewINetImapMailer()
{
    return new inet::INetIMAPClient_Impl;
}

// The module reaches the factory by this name (the runtime sits below the
// protocol subsystems); not exported. The caller's reference takes the only
// count: the temporary one goes.
extern "C" bool inet_imap_newClient(inet::INetIMAPClientRef* pClient)
{
    if (!pClient)
        return false;
    inet::INetIMAPClientRef xNew(NewINetImapMailer());
    *pClient = xNew;
    return pClient->Is();
}
