// POP3 against a private dovecot, the library, curl and Python's poplib on
// the same work in one run: RETR of one 20 MiB message, and UIDL of 20,000
// messages. Each side runs a whole session (connect, USER, PASS, the
// command, QUIT); curl reports its own time_total and poplib times itself,
// so process start-up is not counted against them. Prints each side's
// figures and the ratio of the library to the fastest peer (above 1 means
// faster).
#include <inet/message/msgstream.hxx>
#include <inet/platform/toolkit.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace
{

using inet::INetCorePOP3Connection;
using Clock = std::chrono::steady_clock;

std::string sourceDir()
{
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/bench/"));
}

const size_t kLarge = 20u << 20;
const int kMany = 20000;

std::string run(const std::string& rCmd)
{
    std::string aOut;
    if (std::FILE* p = popen(rCmd.c_str(), "r"))
    {
        char aBuf[4096];
        size_t n;
        while ((n = std::fread(aBuf, 1, sizeof aBuf, p)) > 0)
            aOut.append(aBuf, n);
        pclose(p);
    }
    return aOut;
}

// The dovecot of this run: carol holds the large message, bench the many.
struct Dovecot
{
    std::string aDir, aHost, aPort, aRoot;
    bool bUp = false;

    Dovecot()
    {
        char aTemplate[] = "/tmp/inet-bench-pop3-XXXXXX";
        if (!mkdtemp(aTemplate))
            return;
        aDir = aTemplate;
        std::system(("chmod 755 " + aDir).c_str());
        if (std::system((sourceDir() + "/tests/peers/peer start dovecot " + aDir + " >/dev/null")
                            .c_str()) != 0)
            return;
        std::ifstream in(aDir + "/dovecot.env");
        std::string aLine;
        while (std::getline(in, aLine))
        {
            if (aLine.rfind("HOST=", 0) == 0)
                aHost = aLine.substr(5);
            if (aLine.rfind("PORT=", 0) == 0)
                aPort = aLine.substr(5);
            if (aLine.rfind("MAILROOT=", 0) == 0)
                aRoot = aLine.substr(9);
        }
        // One large message; lines as a mail client writes them.
        {
            std::ofstream f(aRoot + "/carol/new/1.M1P1.bench", std::ios::binary);
            f << "From: bench@inet.test\nTo: carol@inet.test\nSubject: large\n\n";
            std::string aLine(74, 'x');
            aLine += '\n';
            for (size_t n = 0; n < kLarge; n += aLine.size())
                f << aLine;
        }
        for (int i = 0; i < kMany; ++i)
        {
            std::ofstream f(aRoot + "/bench/new/" + std::to_string(100000 + i) + ".M" +
                                std::to_string(i) + "P1.bench",
                            std::ios::binary);
            f << "From: bench@inet.test\nSubject: small " << i << "\n\nbody " << i << "\n";
        }
        std::system(("chmod -R a+rw " + aRoot).c_str());
        bUp = !aHost.empty() && !aPort.empty();
    }
    ~Dovecot()
    {
        if (aDir.empty())
            return;
        std::system((sourceDir() + "/tests/peers/peer stop dovecot " + aDir).c_str());
        std::system(("rm -rf " + aDir).c_str());
    }
};

Dovecot& dovecot()
{
    static Dovecot s_aDovecot;
    return s_aDovecot;
}

// Counts the message bytes it is given.
class CountingStream : public INetCoreMessageOStream
{
public:
    int PutData(const char*, unsigned long n, void*) override
    {
        m_nBytes += n;
        return -2;
    }
    int PutMsgLine(const char*, unsigned long, void*) override { return -2; }
    size_t m_nBytes = 0;
};

struct Step
{
    bool bDone = false;
    int nCode = 0;
    static int on(INetCorePOP3Connection*, int nCode, String*, void* p)
    {
        if (nCode == -2 || nCode == -4)
            return 0;
        auto* s = static_cast<Step*>(p);
        s->nCode = nCode;
        s->bDone = true;
        return 0;
    }
    bool ok(bool bStarted)
    {
        if (!bStarted || !Application::RunUntil([&] { return bDone; }, 300000))
            return false;
        bDone = false;
        return nCode == 1;
    }
};

// A whole session: rCommand runs the command between login and QUIT.
template <class F> bool session(const char* pUser, F&& rCommand)
{
    Step s;
    ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    const Dovecot& d = dovecot();
    std::string aPass = std::string(pUser) + "-pw";
    bool bOk =
        s.ok(x->Open(d.aHost.c_str(), static_cast<unsigned short>(std::atoi(d.aPort.c_str())),
                     &Step::on, &s)) &&
        s.ok(x->LoginUser(pUser, &Step::on, &s)) &&
        s.ok(x->LoginPassword(aPass.c_str(), &Step::on, &s)) && rCommand(*x, s) &&
        s.ok(x->Close(&Step::on, &s));
    x->Destroy();
    return bOk;
}

std::map<std::string, double> s_aFigures;

void keepBest(const std::string& rKey, double nValue)
{
    double& r = s_aFigures[rKey];
    if (nValue > r)
        r = nValue;
}

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string curlCmd(const char* pUser, const std::string& rPath, const char* pExtra)
{
    const Dovecot& d = dovecot();
    return std::string("curl -s -o /dev/null -w '%{time_total}' ") + pExtra + " -u " + pUser + ":" +
           pUser + "-pw 'pop3://" + d.aHost + ":" + d.aPort + "/" + rPath + "'";
}

std::string poplibCmd(const char* pUser, const char* pCall)
{
    const Dovecot& d = dovecot();
    return "python3 -c '\nimport poplib, time\nt0 = time.monotonic()\np = poplib.POP3(\"" +
           d.aHost + "\", " + d.aPort + ")\np.user(\"" + pUser + "\")\np.pass_(\"" + pUser +
           "-pw\")\nr = p." + pCall + "\np.quit()\nprint(time.monotonic() - t0)\n'";
}

bool up(benchmark::State& state)
{
    if (dovecot().bUp)
        return true;
    state.SkipWithError("dovecot did not start");
    return false;
}

void BM_RetrLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    size_t nBytes = 0;
    for (auto _ : state)
    {
        CountingStream aSink;
        auto t0 = Clock::now();
        bool bOk = session("carol", [&](INetCorePOP3Connection& c, Step& s)
                           { return s.ok(c.RetrieveMail(1, aSink, &Step::on, &s)); });
        double d = seconds(t0);
        if (!bOk || aSink.m_nBytes < kLarge)
            state.SkipWithError("RETR failed");
        nBytes = aSink.m_nBytes;
        state.SetIterationTime(d);
        keepBest("retr.library", nBytes / d / (1 << 20));
    }
    state.SetBytesProcessed(int64_t(nBytes) * state.iterations());
}

void BM_RetrCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        double d = std::atof(run(curlCmd("carol", "1", "")).c_str());
        if (d <= 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest("retr.curl", kLarge / (d > 0 ? d : 1e9) / (1 << 20));
    }
}

void BM_RetrPoplib(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        double d = std::atof(run(poplibCmd("carol", "retr(1)")).c_str());
        if (d <= 0)
            state.SkipWithError("poplib failed");
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest("retr.poplib", kLarge / (d > 0 ? d : 1e9) / (1 << 20));
    }
}

void BM_UidlLibrary(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        List aList;
        auto t0 = Clock::now();
        bool bOk = session("bench", [&](INetCorePOP3Connection& c, Step& s)
                           { return s.ok(c.GetUniqueIdList(aList, &Step::on, &s)); });
        double d = seconds(t0);
        if (!bOk || aList.Count() != size_t(kMany))
            state.SkipWithError("UIDL failed");
        for (size_t i = 0; i < aList.Count(); ++i)
            delete static_cast<String*>(aList.GetObject(i));
        state.SetIterationTime(d);
        keepBest("uidl.library", kMany / d);
    }
}

void BM_UidlCurl(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        double d = std::atof(run(curlCmd("bench", "", "-X UIDL")).c_str());
        if (d <= 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest("uidl.curl", kMany / (d > 0 ? d : 1e9));
    }
}

void BM_UidlPoplib(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
    {
        double d = std::atof(run(poplibCmd("bench", "uidl()")).c_str());
        if (d <= 0)
            state.SkipWithError("poplib failed");
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest("uidl.poplib", kMany / (d > 0 ? d : 1e9));
    }
}

void BM_Ratio(benchmark::State& state)
{
    for (auto _ : state)
    {
    }
    auto f = [](const char* k) { return s_aFigures.count(k) ? s_aFigures[k] : 0.0; };
    auto ratio = [&](const char* a, const char* b, const char* c)
    {
        double nBest = std::max(f(b), f(c));
        return nBest > 0 ? f(a) / nBest : 0.0;
    };
    std::printf("RETR 20 MiB: library %.1f MiB/s, curl %.1f MiB/s, poplib %.1f MiB/s, "
                "ratio to fastest peer %.2f\n",
                f("retr.library"), f("retr.curl"), f("retr.poplib"),
                ratio("retr.library", "retr.curl", "retr.poplib"));
    std::printf("UIDL 20000: library %.0f ids/s, curl %.0f ids/s, poplib %.0f ids/s, "
                "ratio to fastest peer %.2f\n",
                f("uidl.library"), f("uidl.curl"), f("uidl.poplib"),
                ratio("uidl.library", "uidl.curl", "uidl.poplib"));
    std::fflush(stdout);
}

// Warm-up: dovecot builds its index of the 20,000 messages once.
void BM_Warmup(benchmark::State& state)
{
    if (!up(state))
        return;
    for (auto _ : state)
        run(curlCmd("bench", "", "-X UIDL") + " >/dev/null");
}

// The sides of each row take turns, round by round, so that drift in the
// machine's load does not favour one of them; the best round counts.
int registerAll()
{
    benchmark::RegisterBenchmark("BM_Warmup", BM_Warmup)->Iterations(1);
    for (int i = 0; i < 3; ++i)
    {
        benchmark::RegisterBenchmark("BM_RetrLibrary", BM_RetrLibrary)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RetrCurl", BM_RetrCurl)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RetrPoplib", BM_RetrPoplib)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_UidlLibrary", BM_UidlLibrary)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_UidlCurl", BM_UidlCurl)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_UidlPoplib", BM_UidlPoplib)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Ratio", BM_Ratio)->Iterations(1);
    return 0;
}

const int s_nRegistered = registerAll();

} // namespace
