// Resolver benchmarks against dnsmasq (tests/peers/dnsmasq.sh, started here):
// cold look-ups of distinct names with 1 and with 16 in flight, by the
// library's own UDP client and by c-ares on the same server, in alternating
// rounds of one run; free, and pinned with dnsmasq to CPUs 0 and 1. The
// library is driven as an application drives it: look-ups started on the
// main thread, which waits for the answers in Application::Run. And a cache
// hit against getaddrinfo of an /etc/hosts name.
#include "dns/resolver_impl.hxx"
#include "support.hxx"

#include <inet/config/config.hxx>
#include <inet/dns/resolver.hxx>
#include <inet/platform/toolkit.hxx>

#include <ares.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int LOOKUPS = 10000; // per round
constexpr int ROUNDS = 5;      // per side and row

// dnsmasq without its query log.
inet::bench::Peer quietDnsmasq()
{
    setenv("DNSMASQ_QUIET", "1", 1);
    return inet::bench::Peer("dnsmasq", "dns");
}

// dnsmasq for the whole run; stopped at exit.
inet::bench::Peer& peer()
{
    static inet::bench::Peer aPeer = quietDnsmasq();
    return aPeer;
}

std::atomic<int> g_nRun{0};

std::vector<std::string> names(const char* pTag)
{
    std::vector<std::string> a;
    int nRun = ++g_nRun;
    for (int i = 0; i < LOOKUPS; ++i)
        a.push_back(std::string(pTag) + std::to_string(nRun) + "-" + std::to_string(i) +
                    ".bench.example.test");
    return a;
}

// ---- the library: the callback of one look-up starts the next; the last
// one ends the main thread's Run.
struct LibraryRun
{
    INetCoreDNSResolver* pResolver;
    std::vector<std::string> aNames;
    std::atomic<int> nNext{0};
    std::atomic<int> nDone{0}, nFailed{0};

    void startNext();
    static unsigned char callback(long nStatus, INetCoreDNSHostEntry*, void* pData)
    {
        if (nStatus == 0)
            return 1;
        auto* pThis = static_cast<LibraryRun*>(pData);
        if (nStatus != 1)
            ++pThis->nFailed;
        if (++pThis->nDone == int(pThis->aNames.size()))
            inet::Application::Quit();
        else
            pThis->startNext();
        return 1;
    }
};

void LibraryRun::startNext()
{
    int i = nNext++;
    if (i >= int(aNames.size()))
        return;
    INetCoreDNSHostEntry aEntry(aNames[i].c_str(), 0);
    pResolver->GetHostByName(&aEntry, callback, this);
}

// Look-ups per second; 0 when the resolver could not be set up.
double runLibrary(int nDepth, int& rFailed)
{
    INetConfigRef xConfig;
    INetConfig::getOrCreate(xConfig);
    xConfig->setNameServer(inet::String(peer().aHost.c_str()));
    xConfig->setLocalHostName(inet::String("bench.example.test"));
    INetCoreDNSResolver aResolver;
    // The names exist only in dnsmasq: make sure nothing else is asked.
    const unsigned long nOwn = 0x0F;
    inet::INetDNSResolver_Impl* pImpl = inet::INetDNSResolver_Impl::getOrCreate();
    pImpl->configure(nOwn);
    if ((pImpl->getFlags() & nOwn) != nOwn)
    {
        rFailed += LOOKUPS;
        return 0;
    }
    LibraryRun aRun;
    aRun.pResolver = &aResolver;
    aRun.aNames = names("lib");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nDepth; ++i)
        aRun.startNext();
    // Every look-up ends, at the latest by the resolver's time-out, and the
    // last one quits.
    inet::Application::Run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rFailed += aRun.nFailed;
    return LOOKUPS / s;
}

// ---- c-ares on the same server.
struct AresRun
{
    ares_channel hChannel;
    std::vector<std::string> aNames;
    int nNext = 0, nDone = 0, nFailed = 0;

    void startNext()
    {
        if (nNext >= int(aNames.size()))
            return;
        ares_gethostbyname(hChannel, aNames[nNext++].c_str(), AF_INET, callback, this);
    }
    static void callback(void* pArg, int nStatus, int, hostent*)
    {
        auto* pThis = static_cast<AresRun*>(pArg);
        ++pThis->nDone;
        if (nStatus != ARES_SUCCESS)
            ++pThis->nFailed;
        pThis->startNext();
    }
};

// Look-ups per second on the calling thread's own poll loop; 0 when c-ares
// could not be set up.
double runAres(int nDepth, int& rFailed)
{
    ares_options aOptions{};
    int nMask = ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_DOMAINS |
                ARES_OPT_SERVERS;
    char aLookups[] = "b"; // DNS only
    aOptions.lookups = aLookups;
    aOptions.timeout = 1000;
    aOptions.tries = 5;
    aOptions.ndomains = 0;
    in_addr aServer;
    inet_pton(AF_INET, peer().aHost.c_str(), &aServer);
    aOptions.servers = &aServer;
    aOptions.nservers = 1;
    AresRun aRun;
    if (ares_init_options(&aRun.hChannel, &aOptions, nMask) != ARES_SUCCESS)
        return 0;
    aRun.aNames = names("ares");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < nDepth; ++i)
        aRun.startNext();
    while (aRun.nDone < LOOKUPS)
    {
        ares_socket_t aSocks[ARES_GETSOCK_MAXNUM];
        int nBits = ares_getsock(aRun.hChannel, aSocks, ARES_GETSOCK_MAXNUM);
        pollfd aFds[ARES_GETSOCK_MAXNUM];
        int n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
        {
            short nEvents = 0;
            if (ARES_GETSOCK_READABLE(nBits, i))
                nEvents |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(nBits, i))
                nEvents |= POLLOUT;
            if (nEvents)
                aFds[n++] = pollfd{aSocks[i], nEvents, 0};
        }
        timeval tv, *pTv = ares_timeout(aRun.hChannel, nullptr, &tv);
        int nMs = pTv ? int(pTv->tv_sec * 1000 + pTv->tv_usec / 1000) : 1000;
        int nReady = poll(aFds, nfds_t(n), nMs);
        if (nReady <= 0)
        {
            ares_process_fd(aRun.hChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (int i = 0; i < n; ++i)
            ares_process_fd(aRun.hChannel,
                            (aFds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? aFds[i].fd
                                                                             : ARES_SOCKET_BAD,
                            (aFds[i].revents & POLLOUT) ? aFds[i].fd : ARES_SOCKET_BAD);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rFailed += aRun.nFailed;
    ares_destroy(aRun.hChannel);
    return LOOKUPS / s;
}

void BM_ColdLookups(benchmark::State& state)
{
    const int nDepth = int(state.range(0));
    const bool bPinned = state.range(1) != 0;
    // dnsmasq starts before the pinning, so that it gets its former set back.
    if (!peer().bUp)
    {
        state.SkipWithError("dnsmasq did not start");
        return;
    }
    for (auto _ : state)
    {
        inet::bench::PinnedToTwo aPin(bPinned, {pid_t(std::atoi(peer().Value("PID").c_str()))});
        if (bPinned && !aPin.pinned())
        {
            state.SkipWithError("cannot pin to CPUs 0 and 1");
            continue;
        }
        inet::Application::SetMainThread();
        int nLibFailed = 0, nAresFailed = 0;
        auto aRates = inet::bench::alternate(
            ROUNDS, [&] { return runLibrary(nDepth, nLibFailed); },
            [&] { return runAres(nDepth, nAresFailed); });
        if (std::getenv("DNS_BENCH_VERBOSE"))
            for (int i = 0; i < ROUNDS; ++i)
                std::printf("  round %d: library %.0f/s, c-ares %.0f/s\n", i + 1,
                            aRates.first[size_t(i)], aRates.second[size_t(i)]);
        double fLib = inet::bench::median(aRates.first);
        double fAres = inet::bench::median(aRates.second);
        double fRatio = inet::bench::ratio(fLib, fAres);
        std::string aRow =
            "DNS depth " + std::to_string(nDepth) + (bPinned ? ", pinned to 2 CPUs" : ", free");
        std::printf("%s: %d cold look-ups a round, median of %d rounds: library %.0f/s, "
                    "c-ares %.0f/s, ratio %.2f (failed: library %d, c-ares %d)\n",
                    aRow.c_str(), LOOKUPS, ROUNDS, fLib, fAres, fRatio, nLibFailed, nAresFailed);
        if (bPinned)
            inet::bench::checkGoal(aRow, fRatio >= 1.0 && nLibFailed == 0,
                                   ">= 1.0x c-ares, no failed look-up");
        state.counters["library_per_s"] = fLib;
        state.counters["cares_per_s"] = fAres;
        state.counters["ratio"] = fRatio;
        state.counters["library_failed"] = nLibFailed;
        state.counters["cares_failed"] = nAresFailed;
    }
}
// Arguments: look-ups in flight, pinned.
BENCHMARK(BM_ColdLookups)
    ->ArgNames({"depth", "pinned"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- a cache hit against getaddrinfo of an /etc/hosts name.
void BM_CacheHitVsGetaddrinfo(benchmark::State& state)
{
    INetConfigRef xConfig;
    INetConfig::getOrCreate(xConfig);
    xConfig->setNameServer(inet::String(""));
    xConfig->setLocalHostName(inet::String("bench.example.test"));
    INetCoreDNSResolver aResolver;
    inet::INetDNSResolver_Impl::getOrCreate()->configure(0x0F);
    struct Sink
    {
        static unsigned char cb(long, INetCoreDNSHostEntry*, void*) { return 1; }
    };
    // Fill the cache through the system look-up once, then wait for it.
    std::atomic<bool> bDone{false};
    struct Wait
    {
        static unsigned char cb(long nStatus, INetCoreDNSHostEntry*, void* p)
        {
            if (nStatus != 0)
                static_cast<std::atomic<bool>*>(p)->store(true);
            return 1;
        }
    };
    INetCoreDNSHostEntry aWarm("vm", 0);
    aResolver.GetHostByName(&aWarm, Wait::cb, &bDone);
    while (!bDone)
        std::this_thread::yield();

    const int N = 200000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; ++i)
    {
        INetCoreDNSHostEntry aEntry("vm", 0);
        aResolver.GetHostByName(&aEntry, Sink::cb, nullptr);
    }
    double fHitNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / N;

    addrinfo aHints{};
    aHints.ai_family = AF_INET;
    aHints.ai_socktype = SOCK_STREAM;
    const int M = 20000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < M; ++i)
    {
        addrinfo* p = nullptr;
        if (getaddrinfo("vm", nullptr, &aHints, &p) == 0)
            freeaddrinfo(p);
    }
    double fGaiNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / M;
    for (auto _ : state)
    {
    }
    state.counters["hit_ns"] = fHitNs;
    state.counters["getaddrinfo_ns"] = fGaiNs;
    state.counters["ratio"] = fGaiNs / fHitNs;
    std::printf(
        "cache hit %.0f ns, getaddrinfo of an /etc/hosts name %.0f ns: hit is %.1fx faster\n",
        fHitNs, fGaiNs, fGaiNs / fHitNs);
}
BENCHMARK(BM_CacheHitVsGetaddrinfo)->Iterations(1);

} // namespace
