// 10,000 concurrently connected sockets in one process, accepted by a peer in
// a separate process; each socket gets its connected event and one read event.
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace inet;
using Clock = std::chrono::steady_clock;

namespace
{

// Shared by both processes: the parent starts this many connects, and the peer accepts exactly
// this many before it looks at the control pipe.
constexpr int SOCKETS = 10000;

// Raises the soft descriptor limit only; false when the hard limit is too low.
bool raiseSoftLimit(rlim_t nWanted)
{
    rlimit aLimit;
    // The hard limit is only checked, since raising it needs privileges.
    if (::getrlimit(RLIMIT_NOFILE, &aLimit) != 0 || aLimit.rlim_max < nWanted)
        return false;
    // A soft limit that is already higher stays as it is, so the call never lowers it.
    if (aLimit.rlim_cur < nWanted)
    {
        aLimit.rlim_cur = nWanted;
        return ::setrlimit(RLIMIT_NOFILE, &aLimit) == 0;
    }
    return true;
}

// The peer process: accepts every connection, then sends one byte on each
// once told to (a byte on the control pipe), and holds them until the pipe closes.
void runPeer(int hListen, int hControl)
{
    // Keeping the descriptors here holds the connections open; they close when the process exits.
    std::vector<int> aAccepted;
    aAccepted.reserve(SOCKETS);
    while (static_cast<int>(aAccepted.size()) < SOCKETS)
    {
        int h = ::accept(hListen, nullptr, nullptr);
        if (h < 0)
            _exit(1);
        aAccepted.push_back(h);
    }
    char c;
    // Blocks until the parent has enabled reading on its sockets and writes its byte. If the pipe
    // closes first, read returns 0 and nothing is sent.
    if (::read(hControl, &c, 1) == 1)
        for (int h : aAccepted)
            ::send(h, "x", 1, MSG_NOSIGNAL);
    // End of file comes only when every write end is closed, which is why the child closes its
    // inherited copy before calling this.
    while (::read(hControl, &c, 1) > 0)
    {
    }
    // _exit skips the exit handlers and static destructors that the fork copied from the parent.
    _exit(0);
}

// One object serves all sockets: the handler counts events, and the benchmark thread sleeps in
// waitUntil until enough have come.
struct Counter
{
    std::atomic<int> nConnected{0};
    std::atomic<int> nFailed{0};
    std::atomic<int> nRead{0};
    std::mutex aMutex;
    std::condition_variable aCond;

    static unsigned char onEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent, void* pData)
    {
        Counter* p = static_cast<Counter*>(pData);
        // Both connect outcomes carry EVENT_CONNECT, so the whole value is compared, not a single
        // bit.
        if (nEvent == (EVENT_CONNECT | EVENT_WRITE))
            ++p->nConnected;
        else if (nEvent == (EVENT_CONNECT | EVENT_EXCEPT))
            ++p->nFailed;
        else if (nEvent & EVENT_READ)
        {
            char c;
            if (rxSocket->recv(&c, 1) == 1)
                ++p->nRead;
        }
        // The counters change outside the mutex. Taking it before notifying means a waiter that
        // has just tested its condition is already asleep, so the wake-up is not lost.
        std::lock_guard<std::mutex> g(p->aMutex);
        p->aCond.notify_all();
        return 1;
    }
    bool waitUntil(const std::atomic<int>& rValue, int nTarget)
    {
        std::unique_lock<std::mutex> g(aMutex);
        // Failures count towards the target, so failed connects do not hold up the connect phase:
        // with 10,000 started, 9,990 connected and 10 failed end the wait. False means 120 seconds
        // passed first.
        return aCond.wait_for(g, std::chrono::seconds(120),
                              [&] { return rValue.load() + nFailed.load() >= nTarget; });
    }
};

} // namespace

static void BM_TenThousandSockets(benchmark::State& rState)
{
    for (auto _ : rState)
    {
        // The extra 1,000 leave room for the listener, the pipe and descriptors already open. The
        // forked peer inherits the limit and needs as many for its accepted sockets.
        if (!raiseSoftLimit(SOCKETS + 1000))
        {
            rState.SkipWithError("hard descriptor limit below 11,000");
            return;
        }
        int hListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(hListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(hListen, 4096);
        // The port was zero at bind, so the kernel chose a free one; it is read back here.
        socklen_t n = sizeof(a);
        ::getsockname(hListen, reinterpret_cast<sockaddr*>(&a), &n);
        int aPipe[2];
        if (::pipe(aPipe) != 0)
            return;
        // Forked before the sockets below exist, so the peer inherits none of them.
        pid_t nPeer = ::fork();
        if (nPeer == 0)
        {
            ::close(aPipe[1]);
            // Does not return, so the child never runs the parent's code below.
            runPeer(hListen, aPipe[0]);
        }
        ::close(aPipe[0]);
        ::close(hListen);

        // Declared before aSockets, so it is destroyed after them; their handlers hold its
        // address.
        Counter aCounter;
        std::vector<inet::ORef<INetActiveTCPSocket>> aSockets;
        aSockets.reserve(SOCKETS);
        auto t0 = Clock::now();
        inet::OInetSocketAddr aPeer(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
        int nStarted = 0;
        for (int i = 0; i < SOCKETS; ++i)
        {
            aSockets.push_back(new INetActiveTCPSocket);
            aSockets.back()->registerEventHandler(&Counter::onEvent, &aCounter);
            // Only connects that report a start are waited for.
            nStarted += aSockets.back()->connect(aPeer) ? 1 : 0;
        }
        bool bConnected = aCounter.waitUntil(aCounter.nConnected, nStarted);
        auto t1 = Clock::now();
        // Armed after t1, so the read time covers enabling all sockets as well as the peer's
        // sends.
        for (auto& rxSocket : aSockets)
            rxSocket->enableEvent(EVENT_READ);
        ::write(aPipe[1], "go", 1);
        bool bRead = aCounter.waitUntil(aCounter.nRead, aCounter.nConnected.load());
        auto t2 = Clock::now();
        double nConnectMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        double nReadMs = std::chrono::duration<double, std::milli>(t2 - t1).count();
        std::printf("%d sockets: %d connected (0x12) in %.0f ms, %d failed, %d got EVENT_READ "
                    "in %.0f ms%s\n",
                    SOCKETS, aCounter.nConnected.load(), nConnectMs, aCounter.nFailed.load(),
                    aCounter.nRead.load(), nReadMs,
                    bConnected && bRead ? "" : " (gave up waiting)");
        rState.counters["connected"] = aCounter.nConnected.load();
        rState.counters["read_events"] = aCounter.nRead.load();
        rState.counters["connect_ms"] = nConnectMs;
        rState.counters["read_ms"] = nReadMs;
        for (auto& rxSocket : aSockets)
        {
            rxSocket->close();
            rxSocket->deregisterEventHandler(&Counter::onEvent);
        }
        aSockets.clear();
        ::close(aPipe[1]);
        // Closing the write end ends the peer's last read loop; waitpid then reaps the child.
        int nStatus;
        ::waitpid(nPeer, &nStatus, 0);
    }
}
// Real time, because much of the work happens outside this thread, whose CPU time would miss it.
BENCHMARK(BM_TenThousandSockets)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
