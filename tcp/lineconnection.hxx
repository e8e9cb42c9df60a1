// The engine of the SMTP, POP3 and NNTP clients: one connection context per
// connection, one command at a time, and a command state machine driven by
// the channel's resolver and socket reports (tcp/channel.hxx).
//
// A protocol derives its connection context from LineClient (below) and its
// command context from LineCommand. It gives the engine its Rules and parses
// replies into a Verdict; the engine does the rest: resolving and connecting
// through the channel, sending the command line, reading, sending data, the
// busy, destroyed and out-of-step rules, and the one place that changes a
// command's state.
//
// Main thread only. The streams of a command see the context as a
// LineStatus* through their void* context argument.
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/string.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/codes.hxx>

#include "tcp/channel.hxx"
#include "tcp/linestatus.hxx"

#include <cstdint>
#include <cstring>
#include <string>

namespace inet::line
{

// Command states (the values are the model's).
enum class State : std::int32_t
{
    Connecting = 0,   // waits for the connect
    SendingLine = 1,  // waits for write-ready
    ReadingReply = 2, // waits for read-ready: the reply and any data after it
    SendingData = 3,  // waits for write-ready: the input stream
    Securing = 4,     // waits for the TLS handshake STARTTLS agreed to
    Failed = -1,      // ended; the result is the failure code or the unexpected reply
    Done = -2         // ended successfully
};

// What a protocol makes of one received chunk.
struct Verdict
{
    enum class Kind
    {
        More,      // the reply goes on
        Reply,     // a reply is complete
        OutOfStep, // the reply cannot be read, or is none the command can take:
                   // the dialogue is out of step and the connection closes
        Next,      // a reply that asks for another line, which the protocol
                   // put into the command (LineCommand::setText): send it and
                   // read its reply
        StartTls,  // a reply that agreed to TLS: bytes after it are dropped,
                   // the handshake runs, then the protocol's afterHandshake()
        Refuse     // the open cannot give what was asked (TLS not offered or
                   // refused): it ends with LINE_CONNECT_FAILED, the text set
                   // by setFailureText(), and the connection closes
    };
    Kind eKind = Kind::More;
    int nResult = 0;          // the command's result (Reply, OutOfStep)
    bool bAdvance = false;    // Reply: the expected one; go on to the next state
    int nOutOfStepResult = 0; // Reply: the result when bytes follow it
    unsigned long nRest = 0;  // Reply: bytes of the chunk it left unused

    static Verdict more() { return Verdict(); }
    static Verdict reply(int nResult, bool bAdvance, unsigned long nRest, int nOutOfStepResult)
    {
        Verdict v = of(Kind::Reply, nResult);
        v.bAdvance = bAdvance;
        v.nRest = nRest;
        v.nOutOfStepResult = nOutOfStepResult;
        return v;
    }
    static Verdict outOfStep(int nResult) { return of(Kind::OutOfStep, nResult); }
    static Verdict next(int nResult, unsigned long nRest)
    {
        Verdict v = reply(nResult, true, nRest, nResult);
        v.eKind = Kind::Next;
        return v;
    }
    static Verdict startTls(int nResult) { return of(Kind::StartTls, nResult); }
    static Verdict refuse() { return of(Kind::Refuse, LINE_CONNECT_FAILED); }

private:
    static Verdict of(Kind eKind, int nResult)
    {
        Verdict v;
        v.eKind = eKind;
        v.nResult = nResult;
        return v;
    }
};

// The rules a protocol gives the engine.
struct Rules
{
    const char* pScheme;             // for the proxy decision ("out://", "pop3://", "news://")
    unsigned short nDefaultPort;     // for port 0
    bool bOpenWhileDestroyed;        // Open ignores the destroyed flag (SMTP)
    bool bCountsReceived;            // received bytes count as transferred
    unsigned short nImplicitTlsPort; // for port 0 with implicit TLS
};

class LineCommand
{
public:
    // Copies the command line (with its CR LF); null text for a step that
    // only reads (a connect without an opening command). A reply of the
    // expected code takes the command to eNext, which then expects
    // nThenExpected.
    LineCommand(const char* pText, std::uint32_t nLen, State eNext = State::Done,
                std::int32_t nExpected = 0, std::int32_t nThenExpected = 0);
    // Wipes the text before freeing it (it may have carried a password).
    virtual ~LineCommand();
    // The next line of a command of several lines (Verdict::Next); the old
    // text is wiped; null leaves the command without a line. False when it
    // cannot be copied.
    bool setText(const char* pText, std::uint32_t nLen);

    State m_eState;
    std::int32_t m_nResult;
    State m_eNextState;
    std::int32_t m_nExpected;
    std::int32_t m_nThenExpected;
    char* m_pText;
    std::uint32_t m_nTextLen;
    std::uint32_t m_nTextSent; // bytes of the line already sent

    LineCommand(const LineCommand&) = delete;
    LineCommand& operator=(const LineCommand&) = delete;
};

// The command of a protocol whose replies are a status line, maybe with
// dot-terminated data after it (POP3, NNTP). It owns its reply stream, its
// output stream for the data (null without) that it hands to the reply
// stream, and the reply to the open's request for TLS while that runs.
// m_pCallback and m_pData are what LineClient reports to.
template <class Callback, class Reply, class Output> class StatusCommand : public LineCommand
{
public:
    // Copies the text (null for the connect step).
    StatusCommand(const String* pText, Reply* pReply, Output* pOutput, Callback pCallback,
                  void* pData, State eNext = State::Done, std::int32_t nExpected = 0,
                  std::int32_t nThenExpected = 0)
        : LineCommand(pText ? pText->GetBuffer() : nullptr, pText ? pText->Len() : 0, eNext,
                      nExpected, nThenExpected),
          m_pReplyStream(pReply), m_pOutputStream(pOutput), m_pCallback(pCallback), m_pData(pData)
    {
        m_pReplyStream->SetOutputStream(pOutput);
    }
    ~StatusCommand() override
    {
        delete m_pOutputStream;
        delete m_pReplyStream;
        delete m_pTlsReply;
    }
    // The open asks for TLS after a good greeting: the command sends pLine
    // (with its CR LF) and pTlsReply reads the answer. nFailure is the
    // result when the line cannot be set.
    Verdict requestTls(Reply* pTlsReply, const char* pLine, int nResult, unsigned long nRest,
                       int nFailure)
    {
        m_pTlsReply = pTlsReply;
        if (!setText(pLine, static_cast<std::uint32_t>(std::strlen(pLine))))
            return Verdict::outOfStep(nFailure);
        return Verdict::next(nResult, nRest);
    }

    Reply* m_pReplyStream;
    Output* m_pOutputStream;
    Callback m_pCallback;
    void* m_pData;
    Reply* m_pTlsReply = nullptr; // the answer to the request for TLS
};

class LineContext : public LineStatus, private tcp::Channel::Owner
{
public:
    LineContext(INetClientConnection_Impl* pConnection, const Rules& rRules,
                std::uint32_t nBufferSize = 4096);
    virtual ~LineContext();

    // Refused (false, pConnect deleted) when open, destroyed (unless the
    // rules allow it), a command runs or the host is empty; port 0 means the
    // default port. The protocol flags start cleared.
    bool open(const char* pHost, unsigned short nPort, LineCommand* pConnect);
    // A good greeting is to be followed by the request for TLS: the running
    // command is the opening exchange, STARTTLS is asked for and the
    // connection is not secure yet.
    bool startTlsDue() const
    {
        return m_bOpening && m_eTlsMode == TlsMode::StartTls && !isSecure();
    }
    // The busy rule: open, not destroyed, idle and no close pending.
    bool canStart() const;
    // Refused (false, pCommand deleted) unless canStart(). Sends the command
    // line at once when the socket takes all of it (else the rest goes with
    // a posted write event); no callback runs before it returns.
    bool startCommand(LineCommand* pCommand);
    // Ends all activity without callbacks.
    void destroy();

    // The connection's events; each holds a count on the connection while
    // it runs.
    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry);
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent);

    // Time-outs for the next Open in place of INetConfig's, and why the
    // connection (or its open) ended.
    void setTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)
    {
        m_aChannel.setTimeouts(nConnectMs, nIdleMs);
    }
    CloseReason getCloseReason() const { return m_aChannel.reason(); }

    // TLS for the next open (read at open): the form and whether the
    // certificate and the name are checked.
    void setTlsMode(TlsMode eMode) { m_eTlsMode = eMode; }
    void setTlsVerify(bool bVerify) { m_bTlsVerify = bVerify; }
    TlsMode getTlsMode() const { return m_eTlsMode; }
    bool isSecure() const { return m_aChannel.isSecure(); }
    // Why the open failed (TLS refused, a certificate refused), in a few
    // words for the callback's text; false when there is nothing to say.
    bool failureText(String& rText) const;
    void setFailureText(const char* pText) { m_aFailure = pText ? pText : ""; }

    std::uint64_t getTransferCount() const { return m_nTransferCount; }
    LineCommand* getCommand() const { return m_pCommand; }
    INetCoreDNSResolver* getResolver() const { return m_aChannel.resolver(); }

protected:
    // A chunk received while reading the reply.
    virtual Verdict onReceive(LineCommand& rCommand, const char* pData, std::uint32_t nLen) = 0;
    // The next data bytes (> 0), 0 at the end, < 0 on failure.
    virtual int readData(LineCommand&, char*, std::uint32_t) { return -1; }
    // True when the command has a data stream (progress -6 is reported).
    virtual bool hasDataStream(const LineCommand&) const { return false; }
    // The command goes on to send its data.
    virtual void beginData(LineCommand&) {}
    // The STARTTLS handshake is done: the protocol forgets what it learnt
    // before (capabilities) and sets the command's next line (asking
    // again), or leaves it without text when the open is complete now
    // (the result stays the one of the greeting); false ends the open as
    // failed. By default the open is complete: nothing learnt before needs
    // asking again.
    virtual bool afterHandshake(LineCommand& rCommand) { return rCommand.setText(nullptr, 0); }
    // The callbacks (LineClient implements them).
    virtual void deliver(LineCommand& rCommand) = 0;
    virtual void report(LineCommand& rCommand, int nCode) = 0;
    virtual void reportProgress() = 0;
    virtual void reportTerminate() = 0;
    virtual void forget(LineCommand& rCommand) = 0;
    virtual void forgetCallbacks() = 0;

private:
    // Channel::Owner
    void onOpenStep(tcp::OpenStep eStep) override;
    void onReady(long nEvent) override;
    void onClosed() override;
    void onTimedOut() override;
    void onSecured(bool bOk) override;

    enum class Step
    {
        Wait,    // return to the event loop
        Continue // the state (or what it waits for) changed: go on
    };
    void setState(LineCommand& rCommand, State eState);
    void fail(LineCommand& rCommand, int nResult, bool bClose);
    void advance(LineCommand& rCommand);
    void run(long nEvent);
    Step sendLine(LineCommand& rCommand);
    Step readReply(LineCommand& rCommand);
    Step sendData(LineCommand& rCommand);
    void endCommand();

    INetClientConnection_Impl* m_pConnection; // the owner; not counted
    Rules m_aRules;
    tcp::Channel m_aChannel;
    LineCommand* m_pCommand;
    std::uint64_t m_nTransferCount;
    std::uint32_t m_nBufferSize;
    char* m_pBuffer;
    char* m_pFillEnd;
    char* m_pSendPos;
    long m_nEvent;   // the readiness the running loop works on
    bool m_bOpening; // the running command is the opening exchange
    TlsMode m_eTlsMode;
    bool m_bTlsVerify;
    std::string m_aFailure; // the protocol's word on a refused open
};

// The callbacks of a protocol with (Connection*, code, String* text, void*)
// callbacks, and the command's own callback in Command::m_pCallback and
// m_pData. The protocol adds its reply parsing and says what text goes with
// a final result.
template <class Connection, class Command> class LineClient : public LineContext
{
public:
    using Callback = int (*)(Connection*, int, String*, void*);

    LineClient(Connection* pConnection, const Rules& rRules, std::uint32_t nBufferSize = 4096)
        : LineContext(pConnection, rRules, nBufferSize), m_pConnection(pConnection)
    {
    }

    // False (nothing set) after Destroy.
    bool setTransferCallback(Callback pCallback, void* pData)
    {
        if (m_bDestroyed)
            return false;
        m_pTransferCallback = pCallback;
        m_pTransferData = pData;
        return true;
    }
    bool setTerminateCallback(Callback pCallback, void* pData)
    {
        if (m_bDestroyed)
            return false;
        m_pTerminateCallback = pCallback;
        m_pTerminateData = pData;
        return true;
    }

    Callback m_pTransferCallback = nullptr; // progress (-6)
    void* m_pTransferData = nullptr;
    Callback m_pTerminateCallback = nullptr; // an idle connection closed (-1)
    void* m_pTerminateData = nullptr;

protected:
    // The reply text that goes with the command's final result; false: none.
    virtual bool replyText(const Command& rCommand, String& rText) const = 0;
    // Destroy: let go of the command's data streams (its callback is
    // cleared here).
    virtual void forgetStreams(Command&) {}

    static Command& command(LineCommand& r) { return static_cast<Command&>(r); }
    static const Command& command(const LineCommand& r) { return static_cast<const Command&>(r); }

private:
    void deliver(LineCommand& rCommand) final
    {
        Command& c = command(rCommand);
        if (!c.m_pCallback)
            return;
        String aText;
        bool bText = (c.m_nResult < 0 && failureText(aText)) || replyText(c, aText);
        c.m_pCallback(m_pConnection, c.m_nResult, bText ? &aText : nullptr, c.m_pData);
    }
    void report(LineCommand& rCommand, int nCode) final
    {
        Command& c = command(rCommand);
        if (c.m_pCallback)
            c.m_pCallback(m_pConnection, nCode, nullptr, c.m_pData);
    }
    void reportProgress() final
    {
        if (m_pTransferCallback)
            m_pTransferCallback(m_pConnection, LINE_PROGRESS, nullptr, m_pTransferData);
    }
    void reportTerminate() final
    {
        if (m_pTerminateCallback)
            m_pTerminateCallback(m_pConnection, LINE_CLOSED, nullptr, m_pTerminateData);
    }
    void forget(LineCommand& rCommand) final
    {
        Command& c = command(rCommand);
        forgetStreams(c);
        c.m_pCallback = nullptr;
        c.m_pData = nullptr;
    }
    void forgetCallbacks() final
    {
        m_pTransferCallback = nullptr;
        m_pTransferData = nullptr;
        m_pTerminateCallback = nullptr;
        m_pTerminateData = nullptr;
    }

    Connection* m_pConnection;
};

} // namespace inet::line

// Defines the members of the line-protocol connection class Class that only
// hand the call to its context (m_pContext, of class Context, made in the
// constructor and deleted in the destructor): TLS, the open flag, starting
// a command (of class Command), the terminate callback, time-outs, the
// close reason and the channel's events. Each protocol defines its
// commands, Open, Destroy and its progress members itself.
#define INET_LINE_CONNECTION_MEMBERS(Class, Context, Command)                                      \
    Class::Class() : m_pContext(new Context(this)) {}                                              \
    Class::~Class()                                                                                \
    {                                                                                              \
        delete m_pContext;                                                                         \
    }                                                                                              \
    void Class::SetTLS(TlsMode eMode)                                                              \
    {                                                                                              \
        if (m_pContext)                                                                            \
            m_pContext->setTlsMode(eMode);                                                         \
    }                                                                                              \
    void Class::SetTLSVerify(bool bVerify)                                                         \
    {                                                                                              \
        if (m_pContext)                                                                            \
            m_pContext->setTlsVerify(bVerify);                                                     \
    }                                                                                              \
    bool Class::IsSecure() const                                                                   \
    {                                                                                              \
        return m_pContext && m_pContext->isSecure();                                               \
    }                                                                                              \
    bool Class::IsOpen() const                                                                     \
    {                                                                                              \
        return m_pContext && m_pContext->m_bOpen;                                                  \
    }                                                                                              \
    bool Class::StartCommand(Command* pCommand)                                                    \
    {                                                                                              \
        if (!m_pContext)                                                                           \
        {                                                                                          \
            delete pCommand;                                                                       \
            return false;                                                                          \
        }                                                                                          \
        return m_pContext->startCommand(pCommand);                                                 \
    }                                                                                              \
    bool Class::SetTerminateCallback(Context::Callback pCallback, void* pData)                     \
    {                                                                                              \
        return m_pContext && m_pContext->setTerminateCallback(pCallback, pData);                   \
    }                                                                                              \
    void Class::SetTimeouts(unsigned long nConnectMs, unsigned long nIdleMs)                       \
    {                                                                                              \
        if (m_pContext)                                                                            \
            m_pContext->setTimeouts(nConnectMs, nIdleMs);                                          \
    }                                                                                              \
    CloseReason Class::GetCloseReason() const                                                      \
    {                                                                                              \
        return m_pContext ? m_pContext->getCloseReason() : CloseReason::None;                      \
    }                                                                                              \
    bool Class::handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry)                    \
    {                                                                                              \
        return m_pContext && m_pContext->handleResolverEvent(nStatus, pEntry);                     \
    }                                                                                              \
    bool Class::handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent)                   \
    {                                                                                              \
        return m_pContext && m_pContext->handleSocketEvent(rxSocket, nEvent);                      \
    }
