// `inet http get|head|delete URL [-o FILE]`, `inet http put|post URL FILE`:
// one HTTP/1.0 request. The body of the answer goes to standard output (or
// FILE); -i prints the status line and the header fields first; --proxy and
// --socks name an HTTP proxy or a SOCKS 4 gateway for this request. A
// progress bar goes to standard error while it is a terminal.
#include "command.hxx"
#include "common.hxx"

#include <inet/config/config.hxx>
#include <inet/http/httpmessage.hxx>
#include <inet/http/httprequest.hxx>
#include <inet/platform/stream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/tcp/codes.hxx>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

using inet::INetHTTPMessage;
using inet::INetHTTPRequest;

// Returns the exit code it is given, so callers can write return usage(...). Requested help goes
// to standard output with kExitOk, a bad command line to standard error with kExitUsage.
int usage(std::FILE* pOut, int nExit)
{
    std::fprintf(pOut,
                 "usage: inet http get|head|delete URL [-o FILE] [options]\n"
                 "       inet http put|post URL FILE [options]\n"
                 "One HTTP/1.0 request; the answer's body goes to standard output or FILE.\n"
                 "  -o FILE            store the body in FILE (get, head, delete)\n"
                 "  -i                 print the status line and header fields first\n"
                 "  -s                 no progress bar\n"
                 "  --proxy HOST:PORT  send the request through this HTTP proxy\n"
                 "  --socks HOST:PORT  connect through this SOCKS 4 gateway\n"
                 "  --connect-timeout SECONDS  give up connecting after this long (30)\n"
                 "  --timeout SECONDS  give up when nothing moves for this long (60)\n"
                 "A 1xx-3xx answer exits 0, an error answer (4xx, 5xx) 6.\n"
                 "%s",
                 inet::tool::kExitCodesHelp);
    return nExit;
}

// The document of a PUT or POST: a file, read from the start.
class FileInput : public inet::DmStream
{
public:
    explicit FileInput(std::FILE* p) : m_pFile(p) {}

protected:
    size_t GetData(void* p, size_t n) override
    {
        size_t k = std::fread(p, 1, n, m_pFile);
        // A short count alone only means the end of the file; ferror tells a real read error apart
        // from it.
        if (k < n && std::ferror(m_pFile))
            SetError(inet::IO_CANT_READ);
        return k;
    }
    // This stream is only a source, so it accepts no bytes.
    size_t PutData(const void*, size_t) override { return 0; }
    size_t SeekPos(size_t nPos) override
    {
        if (nPos == inet::STREAM_SEEK_TO_END)
            std::fseek(m_pFile, 0, SEEK_END);
        else
            std::fseek(m_pFile, static_cast<long>(nPos), SEEK_SET);
        // The answer is the position really reached, so seeking to the end yields the file's size;
        // a failed ftell gives 0.
        long n = std::ftell(m_pFile);
        return n < 0 ? 0 : static_cast<size_t>(n);
    }

private:
    // Borrowed: runHttp opens the file and closes it after the stream is gone.
    std::FILE* m_pFile;
};

// The body as it arrives, written to a file or standard output; a write
// error is kept (and makes the request fail at once).
class FileOutput : public inet::DmStream
{
public:
    explicit FileOutput(std::FILE* p) : m_pFile(p) {}
    // 0 while all writes succeeded. runHttp polls it in its wait loop and turns it into
    // kExitWrite.
    int m_nErrno = 0;

protected:
    size_t GetData(void*, size_t) override { return 0; }
    size_t PutData(const void* p, size_t n) override
    {
        size_t k = std::fwrite(p, 1, n, m_pFile);
        // Keeps the first error only, and falls back to EIO so that a short write never leaves the
        // field at 0.
        if (k < n && !m_nErrno)
            m_nErrno = errno ? errno : EIO;
        return k;
    }
    // The file itself is not moved: a seek is answered with the position asked for, or with the
    // current one for the end.
    size_t SeekPos(size_t nPos) override { return nPos == inet::STREAM_SEEK_TO_END ? mnPos : nPos; }

private:
    std::FILE* m_pFile;
};

// Filled by onCode and polled by runHttp. A negative nCode is a failure of the request, otherwise
// it is the server's status; 0 stays until a final code comes.
struct Outcome
{
    bool bDone = false;
    int nCode = 0;
    std::string aReason;
};

bool onCode(INetHTTPRequest*, std::int32_t nCode, const char* pText, void* pData)
{
    auto* o = static_cast<Outcome*>(pData);
    // These codes only report progress. Anything else, a status such as 200 as well as a failure
    // code, ends the wait in runHttp.
    if (nCode == inet::HTTP_RESOLVING || nCode == inet::HTTP_RESOLVED ||
        nCode == inet::HTTP_CONNECTING || nCode == inet::HTTP_CONNECTED ||
        nCode == inet::HTTP_SEND_BLOCKED || nCode == inet::HTTP_SENT ||
        nCode == inet::HTTP_RECV_BLOCKED)
        return true;
    o->bDone = true;
    o->nCode = nCode;
    // The text may be null, which std::string cannot be assigned from.
    o->aReason = pText ? pText : "";
    return true;
}

// HOST:PORT for --proxy and --socks.
bool parseHostPort(const char* pArg, std::string& rHost, unsigned short& rPort)
{
    std::string s = pArg;
    // Splits at the last colon: "proxy:3128" has it at index 5 and gives "proxy" and 3128. An
    // empty host or an empty port is refused.
    std::size_t n = s.rfind(':');
    if (n == std::string::npos || n == 0 || n + 1 == s.size())
        return false;
    char* pEnd = nullptr;
    unsigned long nPort = std::strtoul(s.c_str() + n + 1, &pEnd, 10);
    // Characters left after the digits, port 0 and numbers above 65535 are refused; the results
    // are written only once everything has passed.
    if (*pEnd || nPort == 0 || nPort > 65535)
        return false;
    rHost = s.substr(0, n);
    rPort = static_cast<unsigned short>(nPort);
    return true;
}

// Scales by 1024 and stops at TiB, the last entry of the table: 1536 is divided once and becomes
// "1.5 KiB", while 1023 stays "1023 B".
std::string amount(double f)
{
    const char* aUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int i = 0;
    while (f >= 1024 && i < 4)
    {
        f /= 1024;
        ++i;
    }
    char b[32];
    // Plain bytes get no decimals; both formats take the same two arguments.
    std::snprintf(b, sizeof b, i ? "%.1f %s" : "%.0f %s", f, aUnits[i]);
    return b;
}

// One line of progress on standard error: bytes, rate, percentage when known.
void showProgress(std::uint64_t nDone, std::uint64_t nTotal, double fSeconds, bool bEnd)
{
    std::string s = "\r" + amount(static_cast<double>(nDone));
    // UINT64_MAX stands for an unknown total, and a total of 0 would divide by zero, so both leave
    // the percentage out. 512 of 2048 bytes gives " of 2.0 KiB ( 25%)".
    if (nTotal != UINT64_MAX && nTotal > 0)
    {
        char b[32];
        std::snprintf(b, sizeof b, " of %s (%3.0f%%)", amount(static_cast<double>(nTotal)).c_str(),
                      100.0 * static_cast<double>(nDone) / static_cast<double>(nTotal));
        s += b;
    }
    if (fSeconds > 0)
        s += ", " + amount(static_cast<double>(nDone) / fSeconds) + "/s";
    // The line is redrawn over itself after the carriage return; the spaces cover the tail of a
    // slightly longer previous line.
    s += "   ";
    if (bEnd)
        s += "\n";
    std::fputs(s.c_str(), stderr);
}

// Writes to standard output even when the body goes to a file. The version is fixed text, and
// without a positive code the status line is left out.
void printHeader(const INetHTTPMessage& rResponse, int nCode, const std::string& rReason)
{
    if (nCode > 0)
        std::printf("HTTP/1.0 %d %s\r\n", nCode, rReason.c_str());
    for (std::size_t i = 0; i < rResponse.GetHeaderFieldCount(); ++i)
        std::printf("%s: %s\r\n", rResponse.GetHeaderName(i).c_str(),
                    rResponse.GetHeaderValue(i).c_str());
    std::printf("\r\n");
}

// The exit code for a failed request's final code.
int failureExit(int nCode, inet::CloseReason eReason)
{
    // Checked before the code, so a timeout gets its own exit code in whatever phase it struck.
    if (eReason == inet::CloseReason::TimedOut)
        return inet::tool::kExitTimeout;
    switch (nCode)
    {
    case inet::HTTP_NOT_RESOLVED:
        return inet::tool::kExitResolve;
    case inet::HTTP_CONNECT_FAILED:
        return inet::tool::kExitConnect;
    case inet::HTTP_REQUEST_FAILED:
        return inet::tool::kExitFailure;
    }
    // Any other failure code counts as a protocol error.
    return inet::tool::kExitProtocol;
}

// Parses the arguments, puts timeouts and proxies into the configuration, opens the files, then
// starts the request and runs the event loop until onCode sets bDone or the output fails. The exit
// code is worked out last, from the Outcome, the close reason and the write error.
int runHttp(int argc, char** argv)
{
    // Tested before the argument count, so that help alone is not taken for a usage error.
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")))
        return usage(stdout, inet::tool::kExitOk);
    if (argc < 3)
        return usage(stderr, inet::tool::kExitUsage);
    std::string aMethod = argv[1];
    bool bUpload = aMethod == "put" || aMethod == "post";
    if (!bUpload && aMethod != "get" && aMethod != "head" && aMethod != "delete")
        return usage(stderr, inet::tool::kExitUsage);
    std::string aURL, aFile, aOutput, aProxyHost, aSocksHost;
    unsigned short nProxyPort = 0, nSocksPort = 0;
    // A HEAD answer has no body, so its header is what gets printed. The -1 in the timeouts below
    // means not given, which keeps an explicit 0 distinct.
    bool bInclude = aMethod == "head", bSilent = false;
    long nConnectSeconds = -1, nIdleSeconds = -1;
    // An option that lacks its value matches none of the value branches and ends in the one that
    // refuses a leading '-'; so does -o with put or post.
    for (int i = 2; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return usage(stdout, inet::tool::kExitOk);
        if (a == "-i")
            bInclude = true;
        else if (a == "-s")
            bSilent = true;
        else if (a == "-o" && i + 1 < argc && !bUpload)
            aOutput = argv[++i];
        else if (a == "--proxy" && i + 1 < argc)
        {
            if (!parseHostPort(argv[++i], aProxyHost, nProxyPort))
                return usage(stderr, inet::tool::kExitUsage);
        }
        else if (a == "--socks" && i + 1 < argc)
        {
            if (!parseHostPort(argv[++i], aSocksHost, nSocksPort))
                return usage(stderr, inet::tool::kExitUsage);
        }
        else if ((a == "--connect-timeout" || a == "--timeout") && i + 1 < argc)
        {
            // The whole word must be a number from 0 to 86400: "90" is taken and later passed on
            // as 90000 ms, "90s" stops at the 's' and is refused.
            char* pEnd = nullptr;
            long n = std::strtol(argv[++i], &pEnd, 10);
            if (!*argv[i] || *pEnd || n < 0 || n > 86400)
                return usage(stderr, inet::tool::kExitUsage);
            (a == "--timeout" ? nIdleSeconds : nConnectSeconds) = n;
        }
        else if (!a.empty() && a[0] == '-')
            return usage(stderr, inet::tool::kExitUsage);
        else if (aURL.empty())
            aURL = a;
        else if (bUpload && aFile.empty())
            aFile = a;
        else
            return usage(stderr, inet::tool::kExitUsage);
    }
    if (aURL.empty() || (bUpload && aFile.empty()))
        return usage(stderr, inet::tool::kExitUsage);

    // The configuration is touched only for options that were given, and before the request
    // starts.
    if (nConnectSeconds >= 0 || nIdleSeconds >= 0)
    {
        INetConfigRef xConfig;
        if (!INetConfig::getOrCreate(xConfig))
            return inet::tool::kExitFailure;
        if (nConnectSeconds >= 0)
            xConfig->setConnectTimeout(static_cast<unsigned long>(nConnectSeconds) * 1000);
        if (nIdleSeconds >= 0)
            xConfig->setIdleTimeout(static_cast<unsigned long>(nIdleSeconds) * 1000);
    }
    if (!aProxyHost.empty() || !aSocksHost.empty())
    {
        INetConfigRef xConfig;
        if (!INetConfig::getOrCreate(xConfig))
            return inet::tool::kExitFailure;
        INetProxyConfig aConfig;
        // Starts from the current settings, so --socks alone leaves the HTTP proxy as it was, and
        // the reverse.
        xConfig->getProxyConfig(aConfig);
        if (!aProxyHost.empty())
        {
            // The same proxy is entered for FTP, so an ftp URL has one too; a scheme without a
            // proxy is refused at the start.
            aConfig.m_aHttpProxyName = aProxyHost.c_str();
            aConfig.m_nHttpProxyPort = nProxyPort;
            aConfig.m_aFtpProxyName = aProxyHost.c_str();
            aConfig.m_nFtpProxyPort = nProxyPort;
        }
        if (!aSocksHost.empty())
        {
            aConfig.m_aSocksProxyName = aSocksHost.c_str();
            aConfig.m_nSocksProxyPort = nSocksPort;
        }
        xConfig->setProxyConfig(aConfig);
    }

    std::FILE* pIn = nullptr;
    if (bUpload && !(pIn = std::fopen(aFile.c_str(), "rb")))
    {
        std::fprintf(stderr, "inet http: %s: %s\n", aFile.c_str(), std::strerror(errno));
        return inet::tool::kExitFailure;
    }
    std::FILE* pOut = stdout;
    // The file is created or emptied before the request starts, so a request that fails later
    // leaves it empty or partly written.
    if (!aOutput.empty() && !(pOut = std::fopen(aOutput.c_str(), "wb")))
    {
        std::fprintf(stderr, "inet http: %s: %s\n", aOutput.c_str(), std::strerror(errno));
        if (pIn)
            std::fclose(pIn);
        return inet::tool::kExitFailure;
    }

    // Holds for a request that cannot be started; each other outcome overwrites it. The block
    // below ends the streams' lives before their files are closed.
    int nExit = inet::tool::kExitFailure;
    {
        // The body is kept apart until the header is printed (for -i).
        inet::DmMemoryStream aHeld;
        FileOutput aBody(pOut);
        // Built for every method but attached only for put and post, so standard input is not read
        // otherwise.
        FileInput aUpload(pIn ? pIn : stdin);
        INetHTTPMessage aRequest, aResponse;
        if (bUpload)
            aRequest.SetDocument(&aUpload);
        // Without -i the body streams straight to its target, and only then can aBody record a
        // write error.
        aResponse.SetDocument(bInclude ? static_cast<inet::DmStream*>(&aHeld) : &aBody);

        inet::ORef<INetHTTPRequest> x;
        if (aMethod == "get")
            x = new inet::INetHTTPGetRequest();
        else if (aMethod == "head")
            x = new inet::INetHTTPHeadRequest();
        else if (aMethod == "delete")
            x = new inet::INetHTTPDeleteRequest();
        else if (aMethod == "put")
            x = new inet::INetHTTPPutRequest();
        else
            x = new inet::INetHTTPPostRequest();

        Outcome o;
        bool bBar = !bSilent && isatty(STDERR_FILENO);
        std::uint64_t nUploadSize = 0;
        // Measures the file for the progress bar and rewinds it, as the upload has to read from
        // the start. An unknown size stays 0, and the bar then shows the answer's counters.
        if (bUpload && std::fseek(pIn, 0, SEEK_END) == 0)
        {
            long n = std::ftell(pIn);
            nUploadSize = n > 0 ? static_cast<std::uint64_t>(n) : 0;
            std::rewind(pIn);
        }
        auto tStart = std::chrono::steady_clock::now();
        if (!x->start(aURL.c_str(), aRequest, aResponse, &onCode, &o))
            std::fprintf(stderr,
                         "inet http: cannot start a request for %s (https, or a scheme "
                         "without a proxy, are refused)\n",
                         aURL.c_str());
        else
        {
            while (!o.bDone)
            {
                // Runs the event loop until the request ends or a write fails; the limit of 250
                // brings control back in between to redraw the bar.
                inet::Application::RunUntil([&] { return o.bDone || aBody.m_nErrno; }, 250);
                if (aBody.m_nErrno && !o.bDone)
                {
                    x->abort();
                    break;
                }
                if (bBar)
                {
                    double f =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart)
                            .count();
                    // The bar follows the upload until every byte has been sent, then the answer:
                    // for a 4096-byte file it switches once the count reaches 4096.
                    if (bUpload && x->getRequestDocumentLength() < nUploadSize)
                        showProgress(x->getRequestDocumentLength(), nUploadSize, f, false);
                    else
                        showProgress(x->getResponseDocumentLength(), x->getExpectedResponseLength(),
                                     f, false);
                }
            }
            if (bBar)
            {
                double f = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart)
                               .count();
                showProgress(x->getResponseDocumentLength(), x->getExpectedResponseLength(), f,
                             true);
            }
            if (o.bDone && bInclude)
            {
                // If the request failed after the status line had come, the final code is negative
                // and the status is asked of the request instead.
                printHeader(aResponse, o.nCode >= 0 ? o.nCode : x->getStatusCode(), o.aReason);
                std::fflush(stdout);
                std::fwrite(aHeld.GetData(), 1, aHeld.GetSize(), pOut);
            }
            // Goes before the codes: a request aborted for a write error can leave nCode at 0,
            // which would otherwise pass for success.
            if (aBody.m_nErrno)
            {
                std::fprintf(stderr, "inet http: cannot write the body: %s\n",
                             std::strerror(aBody.m_nErrno));
                nExit = inet::tool::kExitWrite;
            }
            else if (o.nCode < 0)
                std::fprintf(stderr, "inet http: %s: %s\n", aURL.c_str(),
                             x->getCloseReason() == inet::CloseReason::TimedOut
                                 ? "timed out"
                                 : inet::describe(inet::CodeFamily::Http, o.nCode));
            else if (o.nCode >= 400)
                std::fprintf(stderr, "inet http: %s: server answered %d %s\n", aURL.c_str(),
                             o.nCode, o.aReason.c_str());
            if (aBody.m_nErrno)
                nExit = inet::tool::kExitWrite;
            else if (o.nCode < 0)
                nExit = failureExit(o.nCode, x->getCloseReason());
            else if (o.nCode >= 400)
                nExit = inet::tool::kExitRefused;
            else
                nExit = inet::tool::kExitOk;
        }
        // The request was given pointers to the streams, the messages and the Outcome, all of them
        // locals of this block.
        x->abort(); // before the sinks go
    }
    if (pIn)
        std::fclose(pIn);
    // Buffered data may fail to be written only now. The error replaces a success, never an
    // earlier failure code. Standard output is flushed but left open.
    if ((pOut != stdout ? std::fclose(pOut) : std::fflush(pOut)) != 0 &&
        nExit == inet::tool::kExitOk)
    {
        std::fprintf(stderr, "inet http: cannot write the body: %s\n", std::strerror(errno));
        nExit = inet::tool::kExitWrite;
    }
    return nExit;
}

} // namespace

INET_TOOL_COMMAND(http, "HTTP/1.0 requests: get, head, delete, put, post", runHttp);
