// Pieces shared by the `inet` subcommands: exit codes, the options every
// command takes, the one URL parser (on the library's INetURLObject),
// passwords, the -v dialogue, the progress meter, checked writes to standard
// output, waiting for one command with the tool's time-outs, and the message
// sinks and sources handed to connections.
#pragma once

#include "command.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/string.hxx>
#include <inet/platform/urlobj.hxx>
#include <inet/tcp/codes.hxx>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace inet::tool
{

// The lines of `inet --help` and each command's --help that list the exit codes.
extern const char* const kExitCodesHelp;
// The lines of each command's --help that describe the options of kCommonOptions.
extern const char* const kCommonOptionsHelp;

// Options every command that talks to a server takes.
struct Options
{
    bool bVerbose = false;
    bool bSilent = false;
    bool bNetrc = false;
    std::string aNetrcFile; // --netrc-file; empty: ~/.netrc
    unsigned long nConnectTimeoutMs = 30000;
    unsigned long nTimeoutMs = 60000;
    bool bStartTls = false; // --starttls
    bool bInsecure = false; // --insecure: no certificate check
    std::string aCaCert;    // --cacert FILE (or folder); empty: the system's
};

// Takes a common option at argv[i] (and its value; i moves past it).
// 1: taken; 0: not a common option; -1: a bad value (message printed).
int takeCommonOption(int argc, char** argv, int& i, Options& rOptions, const char* pTool);

// True when "--help" or "-h" is among argv[1..].
bool wantsHelp(int argc, char** argv);

// Reads a command's arguments from argv[nFirst] on. With pHelp, "--help" or
// "-h" anywhere prints it and ends with kExitOk. The common options go into
// rOptions; each other argument goes to rTake with its index (which it moves
// past a value it takes), and rTake returns 0 or the exit code to end with,
// its message printed. Nothing when every argument was taken.
std::optional<int> readArguments(int argc, char** argv, int nFirst, const char* pTool,
                                 void (*pHelp)(), Options& rOptions,
                                 const std::function<int(int&)>& rTake);

// "inet pop3: " + the formatted text + "\n" on standard error.
void error(const char* pTool, const char* pFormat, ...) __attribute__((format(printf, 2, 3)));
// As error(), then returns kExitUsage.
int usageError(const char* pTool, const char* pFormat, ...) __attribute__((format(printf, 2, 3)));

// Standard output, checked: the first failing write keeps its errno. The
// final flush and close are checked by finishOutput (main does it).
bool out(const char* pData, std::size_t nLen);
void outf(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
// Flushes standard output; false (the errno kept) when that fails.
bool flushOut();
// Flushes standard output: 0, or kExitWrite with the cause printed.
int flushOrReport(const char* pTool);
// errno of the first failed write to standard output; 0 while none failed.
int outputError();
// Flushes and closes standard output; the errno of the first failure, or 0.
int finishOutput();

// A server named by the command line.
struct Server
{
    std::string aUser; // %-decoded; empty when none
    std::string aHost; // without the brackets of an IPv6 literal
    unsigned short nPort = 0;
    std::string aPath; // "" or "/" when none
    // "host:port" ("[v6]:port") for messages.
    std::string name() const;
};

// SCHEME://[USER@]HOST[:PORT][/]: the scheme one of aSchemes (any case), a
// port 1-65535 (else the scheme's default), no password, no query, no
// fragment, and a path only with bPath. False with rError set: a usage error.
bool parseUrl(const std::string& rText, std::initializer_list<INetProtocol> aSchemes, bool bPath,
              Server& rServer, std::string& rError);
// HOST[:PORT] ("[v6]:PORT"), or a URL of eScheme, parsed as parseUrl does.
bool parseHostPort(const std::string& rText, INetProtocol eScheme, Server& rServer,
                   std::string& rError);
// "smtps://", "pop3s://", "nntps://": TLS from the first byte. When rText
// starts with pSecure "://" (any case), it becomes pPlain "://" so that it
// parses as that, and true is returned.
bool takeSecureScheme(std::string& rText, const char* pSecure, const char* pPlain);
// The URL or HOST:PORT text names a port of its own.
bool hasWrittenPort(const std::string& rText);
// The TLS form the command line asks for: implicit for a secure scheme,
// STARTTLS for --starttls, none otherwise; false (message printed) for
// both at once. Sets the trust settings (--cacert) for the connections.
bool tlsMode(const Options& rOptions, const char* pTool, bool bImplicit, TlsMode& rMode);

// The value of a hexadecimal digit; -1 for any other character.
int hexValue(char c);

// A decimal number within [nMin, nMax]; the whole text.
bool parseNumber(const char* pText, unsigned long long nMin, unsigned long long nMax,
                 unsigned long long& rValue);

// The password for rServer: INET_PASSWORD, then with --netrc the machine's
// entry (which may also give the user when rServer has none), then a prompt
// on the terminal that names the user and host. False (message printed)
// when there is none.
bool getPassword(const Options& rOptions, const char* pTool, Server& rServer,
                 std::string& rPassword);

// -v: the dialogue on standard error, "> " for what is sent, "< " for what
// came back, "* " for what the tool does.
class Dialogue
{
public:
    explicit Dialogue(bool bOn) : m_bOn(bOn) {}
    void sent(const std::string& rLine) const;
    void received(const std::string& rLine) const;
    void note(const std::string& rLine) const;
    bool on() const { return m_bOn; }

private:
    void print(const char* pPrefix, const std::string& rLine) const;
    bool m_bOn;
};

// The progress meter: on standard error when it is a terminal and -s was not
// given, once a transfer runs longer than a second; bytes, rate and, when the
// size is known, the percentage.
class Meter
{
public:
    Meter(const Options& rOptions, std::uint64_t nTotal);
    ~Meter() { finish(); }
    void update(std::uint64_t nBytes);
    void finish();

private:
    void show(long long nNowMs);
    bool m_bOn;
    bool m_bShown = false;
    std::uint64_t m_nTotal;
    std::uint64_t m_nBytes = 0;
    long long m_nStartMs;
    long long m_nLastMs = 0;
};

// The end of one command as its callbacks report it.
struct Session
{
    bool bDone = false;
    int nCode = 0;
    std::string aText;
    bool bClosed = false;
};

// A connection callback (pData: the Session): any code but the progress
// reports -2 and -4 ends the command, with the code and its text.
template <class Connection> int onAnswer(Connection*, int nCode, String* pText, void* pData)
{
    auto* s = static_cast<Session*>(pData);
    if (nCode == LINE_RESOLVING || nCode == LINE_CONNECTING || nCode == LINE_PROGRESS)
        return 0;
    s->nCode = nCode;
    s->aText = pText ? std::string(pText->GetBuffer(), pText->Len()) : "";
    s->bDone = true;
    return 0;
}

// The terminate callback (pData: the Session).
template <class Connection> int onClosed(Connection*, int, String*, void* pData)
{
    static_cast<Session*>(pData)->bClosed = true;
    return 0;
}

enum class Wait
{
    Answered,
    NotStarted,
    TimedOut
};

// Runs the main thread until rDone (then clears it), or until nothing moved
// for nIdleMs: rProgress, when given, returns the bytes moved so far, and
// every change restarts the idle time (and feeds pMeter).
Wait waitFor(bool bStarted, bool& rDone, unsigned long nIdleMs,
             const std::function<std::uint64_t()>& rProgress = {}, Meter* pMeter = nullptr);

// The commands of one line-protocol session (SMTP, POP3, NNTP), each waited
// for to its end: the Session its callbacks fill, the -v dialogue, and the
// ends that every protocol tells alike. A protocol's run derives from it
// and reads the reply.
class LineRun
{
public:
    // rProgress: the bytes moved so far, for the idle time-out and the meter.
    LineRun(const char* pTool, const Options& rOptions, const Server& rServer, CodeFamily eFamily,
            std::function<std::uint64_t()> aProgress);

    Session& session() { return m_aSession; }
    const Dialogue& log() const { return m_aLog; }
    bool timedOut() const { return m_bTimedOut; }

protected:
    // Waits for the command's end (pMeter finished then). 0 when a reply
    // came, in session(); otherwise the exit code with the cause printed:
    // nNotStarted when the command could not be started, a time-out after
    // nLimitMs (0: --timeout), or a connection event.
    int await(const char* pName, bool bStarted, int nNotStarted, Meter* pMeter,
              unsigned long nLimitMs);
    // kExitWrite, with the cause printed, once a write to standard output
    // failed; else 0.
    int outputFailed(const char* pName) const;

    const char* m_pTool;
    const Options& m_rOptions;
    const Server& m_rServer;
    CodeFamily m_eFamily;
    std::function<std::uint64_t()> m_aProgress;
    Dialogue m_aLog;
    Session m_aSession;
    bool m_bTimedOut = false;
};

// The exit code and words for a line-protocol event that ended a command
// (-1 closed, -3 not resolved, -5 connect failed); 0 for other codes.
int exitForEvent(int nCode);
// describe()'s words for the event with the server named: "cannot resolve
// host HOST", "cannot connect to HOST:PORT (...)", "connection closed (HOST:PORT)".
// rWhy: the connection's own word on a failure (a refused certificate).
std::string eventText(CodeFamily eFamily, int nCode, const Server& rServer,
                      const std::string& rWhy = std::string());

// A reply text as it may be printed: line breaks become blanks, other
// control characters \xNN; leading and trailing blanks go.
std::string printable(const std::string& rText);

// Message text as it arrives, straight to standard output; a failed write
// refuses the data, and outputError() then tells why.
class PrintStream : public INetCoreMessageOStream
{
public:
    int PutData(const char* pData, unsigned long nLen, void*) override
    {
        return out(pData, nLen) ? -2 : -1;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
};

// The message text of a file, handed to the connection as it asks for it;
// failed() tells a read error from the end.
class FileMessageStream : public INetCoreMessageIStream
{
public:
    explicit FileMessageStream(std::FILE* pFile) : m_pFile(pFile) {}
    int GetData(char* pData, unsigned long nSize, void*) override;
    int GetMsgLine(char*, unsigned long, void*) override { return 0; }
    int failed() const { return m_nErrno; }

private:
    std::FILE* m_pFile;
    int m_nErrno = 0;
};

// Keeps a connection from outliving the sinks declared before it: Destroy
// (no more callbacks, streams refuse data) when the command's scope ends.
template <class Connection> class DestroyGuard
{
public:
    explicit DestroyGuard(Connection* p) : m_p(p) {}
    ~DestroyGuard() { m_p->Destroy(); }
    DestroyGuard(const DestroyGuard&) = delete;
    DestroyGuard& operator=(const DestroyGuard&) = delete;

private:
    Connection* m_p;
};

} // namespace inet::tool
