// SMTP sending, the library and curl on the same work in one run: against a
// private Postfix one 20 MiB message and 1,000 small messages; against a
// sink in this process that answers every command at once, 1,000 small
// messages in alternating rounds, free and pinned to CPUs 0 and 1 (what is
// left there is the clients' own cost). Prints each side's figures and the
// ratios (library / curl; above 1 means faster).
//
// Small messages go over one connection, one transaction (MAIL, RCPT, DATA)
// each: the library on one connection it opens, curl from one process with
// URL globbing, reusing its connection. The large message is one connection
// each, one curl process. Postfix is started from tests/peers/ for the run.
#include "support.hxx"

#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/smtp/smtpconnection.hxx>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using inet::INetCoreSMTPConnection;
using namespace inet::bench;

// The Postfix of this run, started on first use and stopped at exit.
struct Postfix : Peer
{
    Postfix() : Peer("postfix", "smtp") {}
};

Postfix& postfix()
{
    static Postfix s_aPostfix;
    return s_aPostfix;
}

std::string makeMessage(size_t nBodyBytes, int nIndex)
{
    std::string s = "From: bench@inet.test\r\nTo: sink@inet.test\r\nSubject: bench " +
                    std::to_string(nIndex) + "\r\n\r\n";
    std::string aLine(74, 'x');
    while (s.size() < nBodyBytes)
        s += aLine + "\r\n";
    return s;
}

struct Step : Answer
{
    static int on(INetCoreSMTPConnection* c, int nCode, inet::String* pText, void* p)
    {
        return onAnswer<Step>(c, nCode, pText, p);
    }
    bool wait() { return Answer::wait(120000); }
};

// A connection to host:port, opened and greeted; null on failure.
inet::ORef<INetCoreSMTPConnection> openConnection(Step& s, const std::string& rHost,
                                                  unsigned short nPort)
{
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    x->SetHeloName("bench.inet.test");
    if (!x->Open(rHost.c_str(), nPort, &Step::on, &s) || !s.wait() || s.nCode != 250)
        return inet::ORef<INetCoreSMTPConnection>();
    return x;
}

// A connection to the run's Postfix.
inet::ORef<INetCoreSMTPConnection> openConnection(Step& s)
{
    return openConnection(s, postfix().aHost, postfix().Port());
}

// One transaction (MAIL, RCPT, DATA); true when the server took the mail.
bool transaction(INetCoreSMTPConnection& rConn, Step& s, const std::string& rMessage)
{
    if (!rConn.MailFrom("bench@inet.test", &Step::on, &s) || !s.wait() || s.nCode != 250)
        return false;
    if (!rConn.MailTo("sink@inet.test", &Step::on, &s) || !s.wait() || s.nCode != 250)
        return false;
    MemoryMessage aMsg(rMessage);
    return rConn.TransferData(aMsg, &Step::on, &s) && s.wait() && s.nCode == 250;
}

bool quit(INetCoreSMTPConnection& rConn, Step& s)
{
    bool bOk = rConn.Close(&Step::on, &s) && s.wait() && s.nCode == 221;
    rConn.Destroy();
    return bOk;
}

// One message on a connection of its own.
bool sendOne(const std::string& rMessage)
{
    Step s;
    inet::ORef<INetCoreSMTPConnection> x = openConnection(s);
    return x.is() && transaction(*x, s, rMessage) && quit(*x, s);
}

bool up(benchmark::State& state)
{
    if (postfix().bUp)
        return true;
    state.SkipWithError("postfix did not start");
    return false;
}

const size_t kLarge = 20u << 20;
const int kSmall = 1000;

void BM_LargeLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(kLarge, 0);
    timedRounds(state, "large.library", double(aMsg.size()) / (1 << 20), "send failed",
                [&] { return sendOne(aMsg); });
    state.SetBytesProcessed(int64_t(aMsg.size()) * state.iterations());
}

void BM_LargeCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(kLarge, 0);
    std::string aFile = postfix().aDir + "/large.eml";
    std::ofstream(aFile, std::ios::binary) << aMsg;
    std::string aCmd = "curl -s --url smtp://" + postfix().aHost + ":" + postfix().aPort +
                       "/bench.inet.test --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                       "--upload-file " +
                       aFile;
    timedRounds(state, "large.curl", double(aMsg.size()) / (1 << 20), "curl failed",
                [&] { return std::system(aCmd.c_str()) == 0; });
    state.SetBytesProcessed(int64_t(aMsg.size()) * state.iterations());
}

void BM_SmallLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(600, 1);
    timedRounds(state, "small.library", kSmall, "send failed",
                [&]
                {
                    // One connection, one transaction per message.
                    Step s;
                    inet::ORef<INetCoreSMTPConnection> x = openConnection(s);
                    bool bOk = x.is();
                    for (int i = 0; bOk && i < kSmall; ++i)
                        bOk = transaction(*x, s, aMsg);
                    return bOk && quit(*x, s);
                });
    state.SetItemsProcessed(int64_t(kSmall) * state.iterations());
}

void BM_SmallCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    const std::string aMsg = makeMessage(600, 1);
    std::string aFile = postfix().aDir + "/small.eml";
    std::ofstream(aFile, std::ios::binary) << aMsg;
    std::string aCmd = "curl -s --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                       "--upload-file " +
                       aFile + " 'smtp://" + postfix().aHost + ":" + postfix().aPort + "/bench[1-" +
                       std::to_string(kSmall) + "].inet.test' >/dev/null";
    timedRounds(state, "small.curl", kSmall, "curl failed",
                [&] { return std::system(aCmd.c_str()) == 0; });
    state.SetItemsProcessed(int64_t(kSmall) * state.iterations());
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = figure;
    double fLarge = ratio(f("large.library"), f("large.curl"));
    double fSmall = ratio(f("small.library"), f("small.curl"));
    std::printf("large message: library %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n",
                f("large.library"), f("large.curl"), fLarge);
    checkGoal("SMTP large message, Postfix", fLarge >= 1.0, ">= 1.0x curl");
    // No goal here: both clients wait on Postfix's own time per message, so
    // the ratio sits at 1 give or take the machine's noise; the fast sink's
    // row measures the clients.
    std::printf("small messages: library %.0f msg/s, curl %.0f msg/s, ratio %.2f\n",
                f("small.library"), f("small.curl"), fSmall);
    std::fflush(stdout);
}

// ---- the fast sink

// An SMTP server in this process that answers every command at once and
// keeps nothing: 220 greeting, 250 to HELO, EHLO, MAIL, RCPT, RSET and NOOP,
// 354 to DATA and 250 after the line with the lone dot, 221 to QUIT, 502 to
// anything else. The replies to all commands of one read go out in one
// send. One thread per connection; counts connections and messages.
class FastSink
{
public:
    FastSink()
    {
        m_hListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (m_hListen < 0 || ::bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(m_hListen, 16) != 0 ||
            ::getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_nPort = ntohs(a.sin_port);
        m_aAccept = std::thread([this] { acceptLoop(); });
    }
    ~FastSink()
    {
        ::shutdown(m_hListen, SHUT_RDWR);
        if (m_aAccept.joinable())
            m_aAccept.join();
        ::close(m_hListen);
        {
            // Connections a client left open end now.
            std::lock_guard<std::mutex> g(m_aMutex);
            for (int h : m_aOpen)
                ::shutdown(h, SHUT_RDWR);
        }
        for (std::thread& r : m_aServers)
            r.join();
    }
    FastSink(const FastSink&) = delete;
    FastSink& operator=(const FastSink&) = delete;

    unsigned short port() const { return m_nPort; } // 0: not listening
    int connections() const { return m_nConnections; }
    long messages() const { return m_nMessages; }

private:
    void acceptLoop()
    {
        for (;;)
        {
            int h = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (h < 0)
                return;
            int nOn = 1;
            ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
            ++m_nConnections;
            std::lock_guard<std::mutex> g(m_aMutex);
            m_aOpen.push_back(h);
            m_aServers.emplace_back([this, h] { serve(h); });
        }
    }

    static bool sendAll(int h, const std::string& r)
    {
        for (size_t nDone = 0; nDone < r.size();)
        {
            long n = ::send(h, r.data() + nDone, r.size() - nDone, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            nDone += size_t(n);
        }
        return true;
    }

    // The reply to one command line; bData and bQuit follow what it asked.
    static const char* reply(const char* p, size_t n, bool& rData, bool& rQuit)
    {
        char aVerb[5] = {};
        for (size_t i = 0; i < 4 && i < n; ++i)
            aVerb[i] = char(std::toupper(static_cast<unsigned char>(p[i])));
        if (n > 4 && p[4] != ' ')
            aVerb[0] = 0;
        for (const char* pVerb : {"HELO", "EHLO", "MAIL", "RCPT", "RSET", "NOOP"})
            if (std::strcmp(aVerb, pVerb) == 0)
                return "250 ok\r\n";
        if (std::strcmp(aVerb, "DATA") == 0)
        {
            rData = true;
            return "354 go on\r\n";
        }
        if (std::strcmp(aVerb, "QUIT") == 0)
        {
            rQuit = true;
            return "221 bye\r\n";
        }
        return "502 not here\r\n";
    }

    void serve(int h)
    {
        std::string aIn, aOut = "220 fast sink\r\n";
        bool bData = false, bQuit = false;
        char aBuf[65536];
        while (sendAll(h, aOut) && !bQuit)
        {
            aOut.clear();
            long n = ::recv(h, aBuf, sizeof(aBuf), 0);
            if (n <= 0)
                break;
            aIn.append(aBuf, size_t(n));
            // Every whole line: a command, or a line of message text whose
            // end is a lone dot (a text line starting with a dot has two).
            size_t nPos = 0, nEnd;
            while (!bQuit && (nEnd = aIn.find('\n', nPos)) != std::string::npos)
            {
                size_t nLen = nEnd - nPos;
                if (nLen > 0 && aIn[nEnd - 1] == '\r')
                    --nLen;
                const char* p = aIn.data() + nPos;
                if (!bData)
                    aOut += reply(p, nLen, bData, bQuit);
                else if (nLen == 1 && p[0] == '.')
                {
                    bData = false;
                    ++m_nMessages;
                    aOut += "250 taken\r\n";
                }
                nPos = nEnd + 1;
            }
            aIn.erase(0, nPos);
        }
        std::lock_guard<std::mutex> g(m_aMutex);
        for (int& r : m_aOpen)
            if (r == h)
            {
                r = m_aOpen.back();
                m_aOpen.pop_back();
                break;
            }
        ::close(h);
    }

    int m_hListen = -1;
    unsigned short m_nPort = 0;
    std::atomic<int> m_nConnections{0};
    std::atomic<long> m_nMessages{0};
    std::mutex m_aMutex;
    std::vector<int> m_aOpen;
    std::vector<std::thread> m_aServers;
    std::thread m_aAccept;
};

const int kSinkRounds = 5; // per side and row

// 1,000 small messages to the fast sink, the library and curl in alternating
// rounds; the median rate of each side. Argument: pinned to CPUs 0 and 1.
void BM_SmallFastSink(benchmark::State& state)
{
    const bool bPinned = state.range(0) != 0;
    for (auto _ : state)
    {
        FastSink aSink;
        std::string aDir = "/tmp/inet-bench-sink-XXXXXX";
        if (!aSink.port() || !mkdtemp(&aDir[0]))
        {
            state.SkipWithError("no sink");
            continue;
        }
        // The sink's threads and every curl process run where this process does.
        PinnedToTwo aPin(bPinned);
        if (bPinned && !aPin.pinned())
        {
            state.SkipWithError("cannot pin to CPUs 0 and 1");
            continue;
        }
        inet::Application::SetMainThread();
        const std::string aMsg = makeMessage(600, 1);
        const std::string aHost = "127.0.0.1", aPort = std::to_string(aSink.port());
        std::string aFile = aDir + "/small.eml";
        std::ofstream(aFile, std::ios::binary) << aMsg;
        std::string aCmd = "curl -s --mail-from bench@inet.test --mail-rcpt sink@inet.test "
                           "--upload-file " +
                           aFile + " 'smtp://" + aHost + ":" + aPort + "/bench[1-" +
                           std::to_string(kSmall) + "].inet.test' >/dev/null";
        auto aRates = alternate(
            kSinkRounds,
            [&]
            {
                auto t0 = Clock::now();
                Step s;
                inet::ORef<INetCoreSMTPConnection> x = openConnection(s, aHost, aSink.port());
                bool bOk = x.is();
                for (int i = 0; bOk && i < kSmall; ++i)
                    bOk = transaction(*x, s, aMsg);
                bOk = bOk && quit(*x, s);
                return bOk ? kSmall / seconds(t0) : 0.0;
            },
            [&]
            {
                auto t0 = Clock::now();
                bool bOk = std::system(aCmd.c_str()) == 0;
                return bOk ? kSmall / seconds(t0) : 0.0;
            });
        std::system(("rm -rf " + aDir).c_str());
        double fLib = median(aRates.first), fCurl = median(aRates.second);
        double fRatio = ratio(fLib, fCurl);
        // Same work on both sides: every message taken, one connection a round.
        bool bSame =
            aSink.messages() == 2L * kSinkRounds * kSmall && aSink.connections() == 2 * kSinkRounds;
        std::string aRow = std::string("SMTP small messages, fast sink") +
                           (bPinned ? ", pinned to 2 CPUs" : ", free");
        std::printf("%s: median of %d rounds of %d: library %.0f msg/s, curl %.0f msg/s, "
                    "ratio %.2f (sink took %ld messages on %d connections)\n",
                    aRow.c_str(), kSinkRounds, kSmall, fLib, fCurl, fRatio, aSink.messages(),
                    aSink.connections());
        if (bPinned)
            checkGoal(aRow, bSame && fRatio >= 1.0,
                      ">= 1.0x curl, every message taken, one connection a round");
        state.counters["library_per_s"] = fLib;
        state.counters["curl_per_s"] = fCurl;
        state.counters["ratio"] = fRatio;
    }
}

int registerBenchmarks()
{
    registerAlternating(3, {{"BM_LargeLibrary", BM_LargeLibrary}, {"BM_LargeCurl", BM_LargeCurl}});
    registerAlternating(2, {{"BM_SmallLibrary", BM_SmallLibrary}, {"BM_SmallCurl", BM_SmallCurl}});
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    benchmark::RegisterBenchmark("BM_SmallFastSink", BM_SmallFastSink)
        ->ArgName("pinned")
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    return 0;
}

const int s_nRegistered = registerBenchmarks();

} // namespace
