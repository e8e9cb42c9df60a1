// `inet hbci send hbci://HOST:PORT FILE [-o OUT]`: one home-banking exchange:
// sends the bytes of FILE as they are and collects what the server sends
// until it closes. The answer goes to OUT (or standard output) only when
// the server closed after it, so a cut answer never looks complete.
#include "command.hxx"
#include "common.hxx"

#include <inet/config/config.hxx>
#include <inet/hbci/hbci.hxx>
#include <inet/platform/lockbytes.hxx>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using inet::INetProtocol;
using namespace inet::tool;

// Sends one request through an INetHbci transport and saves the answer. runHbci loads the whole
// request into memory, connects, writes it and waits, while the transport's handlers record their
// events in one Exchange that runHbci reads after each wait. There bDone ends a wait and nProgress
// shows that something still moves. The disconnect reason decides the outcome: with Complete the
// answer is written, with any other the run ends before the output is touched.
constexpr const char* kTool = "inet hbci";

void help()
{
    outf("usage: inet hbci send [OPTIONS] hbci://HOST:PORT FILE [-o OUT]\n"
         "\n"
         "Connects to a home-banking server, sends the bytes of FILE ('-': standard\n"
         "input) as they are, and reads the answer until the server closes the\n"
         "connection. The answer (at most 16 MiB) goes to OUT, or to standard output\n"
         "without -o, and only when the server closed after it; a connection that\n"
         "broke first leaves OUT untouched. Then the line 'received N bytes' goes to\n"
         "standard output with -o, to standard error without it.\n"
         "\n"
         "options:\n"
         "  -o, --output OUT       write the answer to the file OUT\n"
         "%s\n%s",
         kCommonOptionsHelp, kExitCodesHelp);
}

// What the transport's handlers reported.
struct Exchange
{
    bool bDone = false;
    // -1 until onConnect has run; then 0 means connected, 1 that the host was not resolved, and
    // any other value that the connect failed.
    long nConnect = -1;
    bool bDisconnected = false;
    INetHbci::DisconnectReason eReason = INetHbci::DisconnectReason::None;
    std::uint64_t nProgress = 0; // handler calls, for the idle time
    std::uint64_t nReceived = 0;
};

std::uint64_t sizeOf(const inet::DmLockBytes* p)
{
    inet::DmLockBytesStat aStat{0};
    // A null pointer and a failed Stat both count as size 0, so callers need no test of their own.
    return p && p->Stat(&aStat) == inet::ERRCODE_NONE ? aStat.nSize : 0;
}

void onConnect(void* pData, long nCode)
{
    auto* e = static_cast<Exchange*>(pData);
    e->nConnect = nCode;
    e->bDone = true;
    ++e->nProgress;
}

void onProgress(void* pData, long)
{
    ++static_cast<Exchange*>(pData)->nProgress;
}

void onReceive(void* pData, inet::DmLockBytes* pResponse)
{
    auto* e = static_cast<Exchange*>(pData);
    // Takes the full size of pResponse instead of adding to a count. bDone is left alone, since
    // more may follow: the answer ends with the disconnect.
    e->nReceived = sizeOf(pResponse);
    ++e->nProgress;
}

void onDisconnect(void* pData, INetHbci* pHbci)
{
    auto* e = static_cast<Exchange*>(pData);
    e->bDisconnected = true;
    e->eReason = pHbci->GetDisconnectReason();
    e->bDone = true;
    ++e->nProgress;
}

bool readFile(const std::string& rName, std::string& rText, int& rErrno)
{
    std::FILE* f = rName == "-" ? stdin : std::fopen(rName.c_str(), "rb");
    if (!f)
    {
        rErrno = errno;
        return false;
    }
    char aBuf[65536];
    std::size_t n;
    while ((n = std::fread(aBuf, 1, sizeof aBuf, f)) > 0)
        rText.append(aBuf, n);
    bool bOk = !std::ferror(f);
    // Saved before fclose, which may change errno. The value has a meaning for the caller when the
    // result is false.
    rErrno = errno;
    if (f != stdin)
        std::fclose(f);
    return bOk;
}

// Copies the answer to f; the errno of a failed write, or 0.
int writeAnswer(const inet::DmLockBytes& rAnswer, std::FILE* f)
{
    char aBuf[65536];
    std::uint64_t nPos = 0;
    for (;;)
    {
        std::size_t nRead = 0;
        // ReadAt reports by ErrCode and not by errno, so EIO stands in to keep the result nonzero.
        if (rAnswer.ReadAt(nPos, aBuf, sizeof aBuf, &nRead) != inet::ERRCODE_NONE)
            return EIO;
        // Nothing read means the end. With full reads, an answer of 150000 bytes comes as 65536,
        // 65536 and 18928, and the fourth read gives 0.
        if (!nRead)
            return 0;
        nPos += nRead;
        if (f == stdout)
        {
            if (!out(aBuf, nRead))
                return outputError();
        }
        else if (std::fwrite(aBuf, 1, nRead, f) != nRead)
            return errno ? errno : EIO;
    }
}

int runHbci(int argc, char** argv)
{
    Options aOptions;
    std::string aCmd, aUrl, aFile, aOut;
    bool bOut = false;
    const auto take = [&](int& i)
    {
        std::string a = argv[i];
        if (a == "-o" || a == "--output")
        {
            // The name is the next argument, and ++i steps over it through the reference so that
            // it is not taken for the URL or FILE as well. A missing or empty name is refused.
            if (i + 1 >= argc || !*argv[i + 1])
                return usageError(kTool, "%s needs a file name", a.c_str());
            aOut = argv[++i];
            bOut = true;
            return 0;
        }
        if (a.size() > 1 && a[0] == '-')
            return usageError(kTool, "unknown option %s", a.c_str());
        // Each argument goes to the first of command, URL and file that is still empty, so options
        // may stand between them.
        if (aCmd.empty())
            aCmd = a;
        else if (aUrl.empty())
            aUrl = a;
        else if (aFile.empty())
            aFile = a;
        else
            return usageError(kTool, "one FILE only ('%s' is one too many)", a.c_str());
        return 0;
    };
    if (auto nExit = readArguments(argc, argv, 1, kTool, help, aOptions, take))
        return *nExit;
    // Both formats are given aCmd. The first has a %s just to use it up, which adds nothing to the
    // message as aCmd is empty in that case.
    if (aCmd != "send")
        return usageError(kTool, aCmd.empty() ? "no command given%s" : "unknown command '%s'",
                          aCmd.c_str());
    if (aUrl.empty() || aFile.empty())
        return usageError(kTool, "send wants a URL hbci://HOST:PORT and a FILE");
    Server aServer;
    std::string aError;
    if (!parseUrl(aUrl, {INetProtocol::Hbci}, false, aServer, aError))
        return usageError(kTool, "%s", aError.c_str());
    if (!aServer.nPort)
        return usageError(kTool, "'%s' names no port (hbci://HOST:PORT)", aUrl.c_str());
    if (!aServer.aUser.empty())
        return usageError(kTool, "'%s': no user in an hbci URL", aUrl.c_str());

    std::string aRequest;
    int nErrno = 0;
    // Read before connecting, so a missing, unreadable or empty FILE ends the run without any
    // contact with the server.
    if (!readFile(aFile, aRequest, nErrno))
    {
        error(kTool, "cannot read %s: %s", aFile.c_str(), std::strerror(nErrno));
        return kExitFailure;
    }
    if (aRequest.empty())
    {
        error(kTool, "%s is empty: nothing to send", aFile.c_str());
        return kExitFailure;
    }
    inet::DmLockBytesRef xRequest(new inet::DmLockBytes());
    if (xRequest->WriteAt(0, aRequest.data(), aRequest.size(), nullptr) != inet::ERRCODE_NONE)
    {
        error(kTool, "no memory for the request");
        return kExitFailure;
    }

    // The tool keeps the time: the connections' own time-outs would not
    // tell a time-out from a refused connect or a broken connection.
    INetConfigRef xConfig;
    if (!INetConfig::getOrCreate(xConfig))
    {
        error(kTool, "no configuration");
        return kExitFailure;
    }
    xConfig->setConnectTimeout(0);
    xConfig->setIdleTimeout(0);

    Dialogue aLog(aOptions.bVerbose);
    Exchange x;
    // Declared after x and so destroyed before it: the handlers set below hold a pointer to x.
    std::unique_ptr<INetHbci> xHbci(NewINetHbci());
    if (!xHbci)
    {
        error(kTool, "no memory for the transport");
        return kExitFailure;
    }
    xHbci->m_aConnectHdl = {&x, &onConnect};
    xHbci->m_aProgressHdl = {&x, &onProgress};
    xHbci->m_aReceiveHdl = {&x, &onReceive};
    xHbci->m_aDisconnectHdl = {&x, &onDisconnect};

    aLog.note("connecting to " + aServer.name());
    bool bStarted = xHbci->Connect(inet::String(aServer.aHost.c_str()), aServer.nPort);
    // Connect can return false after onConnect has reported an unresolved host. Counting that as
    // started lets the code 1 lead to kExitResolve below and not to the message that the connect
    // could not be started.
    if (!bStarted && x.nConnect == 1)
        x.bDone = true; // refused at once, reported already
    Wait w = waitFor(bStarted || x.bDone, x.bDone, aOptions.nConnectTimeoutMs);
    if (w == Wait::NotStarted)
    {
        error(kTool, "the connect could not be started");
        return kExitFailure;
    }
    if (w == Wait::TimedOut)
    {
        error(kTool, "connect to %s: timed out after %lu s", aServer.name().c_str(),
              aOptions.nConnectTimeoutMs / 1000);
        return kExitTimeout;
    }
    if (x.nConnect == 1)
    {
        error(kTool, "cannot resolve host %s", aServer.aHost.c_str());
        return kExitResolve;
    }
    if (x.nConnect != 0)
    {
        error(kTool, "cannot connect to %s (refused, unreachable or no answer)",
              aServer.name().c_str());
        return kExitConnect;
    }

    aLog.sent(std::to_string(aRequest.size()) + " request bytes");
    if (!xHbci->WriteRequest(xRequest.get()))
    {
        if (x.bDisconnected)
            error(kTool, "the server closed the connection before the request was sent");
        else
            error(kTool, "the request could not be sent");
        return kExitProtocol;
    }
    {
        // The block ends the meter's life before the messages below are printed.
        Meter aMeter(aOptions, 0);
        // The limit is on silence, not on the whole answer, as every handler call raises
        // nProgress. With a limit of 30 s, an answer that takes two minutes still passes if some
        // of it arrives every few seconds.
        w = waitFor(true, x.bDone, aOptions.nTimeoutMs,
                    [&]
                    {
                        aMeter.update(x.nReceived);
                        return x.nProgress;
                    });
    }
    if (w == Wait::TimedOut)
    {
        xHbci->Disconnect();
        error(kTool, "no answer from %s for %lu s (%llu bytes received)", aServer.name().c_str(),
              aOptions.nTimeoutMs / 1000, static_cast<unsigned long long>(x.nReceived));
        return kExitTimeout;
    }
    std::uint64_t nSize = sizeOf(xHbci->m_xResponse.get());
    switch (x.eReason)
    {
    // Complete alone goes on to the output. Idle means here a close with no answer, and the
    // reasons without a case, None among them, count as a broken connection.
    case INetHbci::DisconnectReason::Complete:
        break;
    case INetHbci::DisconnectReason::TooLarge:
        error(kTool, "the answer of %s passed the size cap (16 MiB) and was cut",
              aServer.name().c_str());
        return kExitProtocol;
    case INetHbci::DisconnectReason::Idle:
        error(kTool, "%s closed the connection without an answer", aServer.name().c_str());
        return kExitProtocol;
    default:
        error(kTool,
              "the connection to %s broke before the answer was complete (%llu bytes "
              "received)",
              aServer.name().c_str(), static_cast<unsigned long long>(nSize));
        return kExitProtocol;
    }
    aLog.received(std::to_string(nSize) + " answer bytes, then the server closed");

    if (bOut)
    {
        // Opening with "wb" empties an existing OUT, so it has to wait until the answer is known
        // to be complete.
        std::FILE* f = std::fopen(aOut.c_str(), "wb");
        if (!f)
        {
            error(kTool, "cannot write %s: %s", aOut.c_str(), std::strerror(errno));
            return kExitWrite;
        }
        int e = xHbci->m_xResponse.Is() ? writeAnswer(*xHbci->m_xResponse, f) : 0;
        // fclose writes out what is still buffered, so a full disk may show up as late as here.
        // Clearing errno keeps an old value from being named as the cause, and an earlier error
        // from writeAnswer is kept.
        errno = 0;
        if (std::fclose(f) != 0 && !e)
            e = errno ? errno : EIO;
        if (e)
        {
            error(kTool, "cannot write %s: %s", aOut.c_str(), std::strerror(e));
            return kExitWrite;
        }
        outf("received %llu bytes\n", static_cast<unsigned long long>(nSize));
    }
    else
    {
        int e = xHbci->m_xResponse.Is() ? writeAnswer(*xHbci->m_xResponse, stdout) : 0;
        if (e || !flushOut())
        {
            error(kTool, "cannot write standard output: %s", std::strerror(e ? e : outputError()));
            return kExitWrite;
        }
        // Standard error takes this line so that a redirected standard output holds the bytes of
        // the answer and nothing else.
        std::fprintf(stderr, "received %llu bytes\n", static_cast<unsigned long long>(nSize));
    }
    return kExitOk;
}

} // namespace

INET_TOOL_COMMAND(hbci, "send one home-banking request and save the answer", runHbci);
