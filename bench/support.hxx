// Harness pieces shared by the benchmarks that run the library and a real
// peer on the same work: the peer started from tests/peers/ for the run,
// shell commands whose output is a time, the best figure of the rounds, and
// registering the sides of a row so that they take turns, and pinning the
// run to two CPUs.
#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <inet/message/msgstream.hxx>
#include <inet/platform/string.hxx>
#include <inet/platform/toolkit.hxx>

namespace inet::bench
{

using Clock = std::chrono::steady_clock;

// The checkout the benchmark was built from.
inline std::string sourceDir()
{
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/bench/"));
}

// Standard output of a shell command.
inline std::string run(const std::string& rCmd)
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

inline double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A peer of tests/peers/ started in a fresh folder /tmp/inet-bench-TAG-*,
// stopped and removed with the object; Value gives the KEY=VALUE lines of
// its NAME.env. bUp: started, with a host and a port.
struct Peer
{
    std::string aName, aDir, aHost, aPort;
    std::map<std::string, std::string> aEnv;
    bool bUp = false;

    Peer(const char* pName, const char* pTag) : aName(pName)
    {
        std::string aTemplate = std::string("/tmp/inet-bench-") + pTag + "-XXXXXX";
        if (!mkdtemp(&aTemplate[0]))
            return;
        aDir = aTemplate;
        std::system(("chmod 755 " + aDir).c_str());
        if (std::system(
                (sourceDir() + "/tests/peers/peer start " + aName + " " + aDir + " >/dev/null")
                    .c_str()) != 0)
            return;
        std::ifstream in(aDir + "/" + aName + ".env");
        std::string aLine;
        while (std::getline(in, aLine))
        {
            size_t n = aLine.find('=');
            if (n != std::string::npos)
                aEnv[aLine.substr(0, n)] = aLine.substr(n + 1);
        }
        aHost = Value("HOST");
        aPort = Value("PORT");
        bUp = !aHost.empty() && !aPort.empty();
    }
    ~Peer()
    {
        if (aDir.empty())
            return;
        std::system((sourceDir() + "/tests/peers/peer stop " + aName + " " + aDir).c_str());
        std::system(("rm -rf " + aDir).c_str());
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Value(const std::string& rKey) const
    {
        auto it = aEnv.find(rKey);
        return it == aEnv.end() ? std::string() : it->second;
    }
    unsigned short Port() const { return static_cast<unsigned short>(std::atoi(aPort.c_str())); }
};

// Prints whether a row met its goal. A miss is also appended, one line per
// row, to the file named by INET_BENCH_MISSES when it is set: `./run bench`
// sets it and fails, naming every missed row, once all benchmarks ran.
inline bool checkGoal(const std::string& rRow, bool bMet, const std::string& rGoal)
{
    std::printf("  %s: %s (goal %s)\n", rRow.c_str(), bMet ? "met" : "MISSED", rGoal.c_str());
    if (!bMet)
        if (const char* pFile = std::getenv("INET_BENCH_MISSES"))
        {
            std::ofstream aOut(pFile, std::ios::app);
            aOut << rRow << " (goal " << rGoal << ")\n";
        }
    return bMet;
}

// The best figure of each key over the rounds (higher is better).
inline std::map<std::string, double>& figures()
{
    static std::map<std::string, double> s_aFigures;
    return s_aFigures;
}

inline void keepBest(const std::string& rKey, double nValue)
{
    double& r = figures()[rKey];
    if (nValue > r)
        r = nValue;
}

inline double figure(const char* pKey)
{
    auto it = figures().find(pKey);
    return it == figures().end() ? 0.0 : it->second;
}

// nA / nB, 0 when nB is none.
inline double ratio(double nA, double nB)
{
    return nB > 0 ? nA / nB : 0.0;
}

// Runs rCmd, a peer's client that prints its own time in seconds, once per
// iteration; keeps nAmount per second under pKey.
inline void timedCommand(benchmark::State& state, const std::string& rCmd, const char* pClient,
                         const char* pKey, double nAmount)
{
    for (auto _ : state)
    {
        double d = std::atof(run(rCmd).c_str());
        if (d <= 0)
            state.SkipWithError((std::string(pClient) + " failed").c_str());
        state.SetIterationTime(d > 0 ? d : 1);
        keepBest(pKey, nAmount / (d > 0 ? d : 1e9));
    }
}

// Times rWork (true when it succeeded) once per iteration on the wall clock;
// keeps nAmount per second under pKey. pError: the skip message of a failed
// round.
template <class Work>
void timedRounds(benchmark::State& state, const char* pKey, double nAmount, const char* pError,
                 Work&& rWork)
{
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        if (!rWork())
            state.SkipWithError(pError);
        double d = seconds(t0);
        state.SetIterationTime(d);
        keepBest(pKey, nAmount / d);
    }
}

using BenchFunction = void (*)(benchmark::State&);

// Registers the sides of a row nRounds times in turn, one manually timed
// iteration each, so that drift in the machine's load does not favour one of
// them; the best round counts.
inline void registerAlternating(int nRounds,
                                std::initializer_list<std::pair<const char*, BenchFunction>> aSides)
{
    for (int i = 0; i < nRounds; ++i)
        for (const auto& r : aSides)
            benchmark::RegisterBenchmark(r.first, r.second)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
}

// The end of one command as a connection callback reports it: any code but
// the progress reports -2 and -4.
struct Answer
{
    bool bDone = false;
    int nCode = 0;

    // Runs the main thread until the answer came (clearing bDone); false when
    // nTimeoutMs passed first.
    bool wait(unsigned long nTimeoutMs)
    {
        bool b = Application::RunUntil([&] { return bDone; }, nTimeoutMs);
        bDone = false;
        return b;
    }
};

// A connection callback for an Answer (or a Step derived from it) in p.
template <class Step, class Connection> int onAnswer(Connection*, int nCode, String*, void* p)
{
    if (nCode == -2 || nCode == -4)
        return 0;
    auto* s = static_cast<Step*>(p);
    s->nCode = nCode;
    s->bDone = true;
    return 0;
}

// Message text from memory, handed on as the connection asks for it (the
// text is not copied).
class MemoryMessage : public INetCoreMessageIStream
{
public:
    explicit MemoryMessage(const std::string& r) : m_r(r) {}
    int GetData(char* p, unsigned long n, void*) override
    {
        size_t k = std::min<size_t>(n, m_r.size() - m_nPos);
        m_r.copy(p, k, m_nPos);
        m_nPos += k;
        return static_cast<int>(k);
    }
    int GetMsgLine(char*, unsigned long, void*) override { return 0; }

private:
    const std::string& m_r;
    size_t m_nPos = 0;
};

// The middle figure (the mean of the middle two for an even count); 0 for
// none.
inline double median(std::vector<double> a)
{
    if (a.empty())
        return 0.0;
    std::sort(a.begin(), a.end());
    size_t n = a.size() / 2;
    return a.size() % 2 ? a[n] : (a[n - 1] + a[n]) / 2;
}

// Runs two sides of a row nRounds times each in the order A B B A A B ...,
// so that drift in the machine's load favours neither; rA and rB return a
// round's figure. Returns the figures of A and of B in running order.
template <class A, class B>
std::pair<std::vector<double>, std::vector<double>> alternate(int nRounds, A&& rA, B&& rB)
{
    std::pair<std::vector<double>, std::vector<double>> a;
    for (int i = 0; i < nRounds; ++i)
        if (i % 2 == 0)
        {
            a.first.push_back(rA());
            a.second.push_back(rB());
        }
        else
        {
            a.second.push_back(rB());
            a.first.push_back(rA());
        }
    return a;
}

// Sets the CPUs of every thread of process nPid (0: this one); false when
// none of them could be set.
inline bool setProcessAffinity(pid_t nPid, const cpu_set_t& rSet)
{
    std::string aDir = "/proc/" + (nPid ? std::to_string(nPid) : std::string("self")) + "/task";
    DIR* pDir = opendir(aDir.c_str());
    if (!pDir)
        return false;
    bool bAny = false;
    while (dirent* p = readdir(pDir))
    {
        pid_t nTid = static_cast<pid_t>(std::atoi(p->d_name));
        // A thread that ended meanwhile is no failure.
        if (nTid > 0 && sched_setaffinity(nTid, sizeof(rSet), &rSet) == 0)
            bAny = true;
    }
    closedir(pDir);
    return bAny;
}

// Pins this process (every thread it has, and so those they start) and the
// peer processes aOthers to CPUs 0 and 1 while it lives, as `taskset -a -c
// 0,1` would; gives each its former set back. Nothing when bPin is false.
class PinnedToTwo
{
public:
    explicit PinnedToTwo(bool bPin, std::initializer_list<pid_t> aOthers = {})
    {
        if (!bPin)
            return;
        cpu_set_t aTwo;
        CPU_ZERO(&aTwo);
        CPU_SET(0, &aTwo);
        CPU_SET(1, &aTwo);
        m_bPinned = true;
        std::vector<pid_t> aAll{0};
        aAll.insert(aAll.end(), aOthers.begin(), aOthers.end());
        for (pid_t n : aAll)
        {
            cpu_set_t aOld;
            if (sched_getaffinity(n, sizeof(aOld), &aOld) != 0 || !setProcessAffinity(n, aTwo))
            {
                m_bPinned = false;
                continue;
            }
            m_aOld.emplace_back(n, aOld);
        }
    }
    ~PinnedToTwo()
    {
        for (const auto& r : m_aOld)
            setProcessAffinity(r.first, r.second);
    }
    PinnedToTwo(const PinnedToTwo&) = delete;
    PinnedToTwo& operator=(const PinnedToTwo&) = delete;

    // True when this process and every other one were pinned.
    bool pinned() const { return m_bPinned; }

private:
    bool m_bPinned = false;
    std::vector<std::pair<pid_t, cpu_set_t>> m_aOld;
};

} // namespace inet::bench
