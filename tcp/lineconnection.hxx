// The connection scheme shared by the SMTP, POP3 and NNTP clients: one
// connection context per connection, one command context at a time, and a
// command state machine driven by resolver and socket events.
//
// A protocol derives its connection context from LineContext and its command
// context from LineCommand, and supplies the hooks: the reply parsing of a
// received chunk, the data stream of a command, and the delivery of results
// and events to its typed callbacks. Everything else (resolving, connecting
// through the SOCKS decision, sending the command line, reading, sending
// data, the close and destroy rules) lives here.
//
// Command states: 0 connecting, 1 sending the command line, 2 reading the
// reply (and data after it), 3 sending data from the input stream, -1 ended
// with a failure code or an unexpected reply, -2 ended successfully.
// Event codes: -1 closed or socket error, -2 resolving, -3 not resolved,
// -4 connecting, -5 connect failed, -6 transfer progress.
//
// Main thread only. The streams of a command see the context as a
// LineStatus* through their void* context argument.
#pragma once

#include <inet/dns/hostentry.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/socket.hxx>

#include "tcp/linestatus.hxx"

#include <cstdint>

namespace inet::line
{

class LineCommand
{
public:
    // Copies the command line (with its CR LF); null text for a step that
    // only reads (a connect without an opening command).
    LineCommand(const char* pText, std::uint32_t nLen);
    // Wipes the text before freeing it (it may have carried a password).
    virtual ~LineCommand();

    std::int32_t m_nState;
    std::int32_t m_nResult;
    std::int32_t m_nNextState;
    std::int32_t m_nExpected;
    char* m_pText;
    std::uint32_t m_nTextLen;
    std::uint32_t m_nTextSent; // bytes of the line already sent

    LineCommand(const LineCommand&) = delete;
    LineCommand& operator=(const LineCommand&) = delete;
};

class LineContext : public LineStatus
{
public:
    LineContext(INetClientConnection_Impl* pConnection, const char* pScheme,
                unsigned short nDefaultPort, std::uint32_t nBufferSize = 4096);
    virtual ~LineContext();

    // Open: refused (false, pConnect deleted) unless closed, idle, not
    // opening, host non-empty; port 0 means the default port.
    bool open(const char* pHost, unsigned short nPort, LineCommand* pConnect);
    // Refused (false, pCommand deleted) unless open, not destroyed and idle.
    // Sends the command line at once when the socket takes all of it (else
    // the rest goes with a posted write event); no callback runs before it
    // returns.
    bool startCommand(LineCommand* pCommand);
    // Ends all activity without callbacks.
    void destroy();

    bool handleResolverEvent(long nStatus, INetCoreDNSHostEntry* pEntry);
    bool handleSocketEvent(const ORef<INetSocket>& rxSocket, long nEvent);

    std::uint64_t getTransferCount() const { return m_nTransferCount; }
    LineCommand* getCommand() const { return m_pCommand; }
    INetCoreDNSResolver* getResolver() const { return m_pResolver; }

protected:
    // A chunk received in state 2: parse it and set the command's state and
    // result. Return true to go on with rEvent (set it to EVENT_WRITE when
    // the new state sends); rbClose asks for the socket to be closed.
    virtual void onReceive(LineCommand& rCommand, const char* pData, std::uint32_t nLen,
                           long& rEvent, bool& rbClose) = 0;
    // State 3: the next data bytes (> 0), 0 at the end, < 0 on failure.
    virtual int readData(LineCommand& rCommand, char* pData, std::uint32_t nSize) = 0;
    // True when the command has a data stream (progress -6 is reported).
    virtual bool hasDataStream(const LineCommand& rCommand) const = 0;
    // The command ended: call its callback with its result. The engine has
    // detached it and deletes it afterwards.
    virtual void deliver(LineCommand& rCommand) = 0;
    // An event code (-2 .. -5) for the connect command's callback.
    virtual void reportEvent(LineCommand& rCommand, int nCode) = 0;
    // -6 to the transfer callback, -1 to the terminate callback.
    virtual void reportProgress() = 0;
    virtual void reportTerminate() = 0;
    // Destroy: forget the running command's callback and data streams.
    virtual void forgetCommand(LineCommand& rCommand) = 0;
    virtual void forgetCallbacks() = 0;
    // Received bytes count as transferred (POP3, NNTP; not SMTP).
    virtual bool countsReceived() const { return false; }

private:
    void closeSocket();
    void endCommand();

    INetClientConnection_Impl* m_pConnection; // the owner; not counted

public:
    LineCommand* m_pCommand;
    INetCoreDNSResolver* m_pResolver;
    INetCoreDNSHostEntry m_aHostEntry;
    ORef<INetActiveTCPSocket> m_xSocket;
    std::uint64_t m_nTransferCount;
    std::uint32_t m_nBufferSize;
    char* m_pBuffer;
    char* m_pFillEnd;
    char* m_pSendPos;

private:
    const char* m_pScheme;
    unsigned short m_nDefaultPort;
    char* m_pHost; // the name given to open (decides the proxy)
    bool m_bClosing;
};

} // namespace inet::line
