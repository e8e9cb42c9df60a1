// Ping-pong latency over loopback through the whole event path (monitor ->
// dispatcher -> handler), with 0 and with 1,000 idle watched sockets, against
// a blocking C ping-pong with the same echo server in the same run.
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace inet;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int ROUNDS = 20000;

// A blocking echo server thread: one connection at a time, byte for byte.
class EchoServer
{
public:
    EchoServer()
    {
        m_hListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_hListen, 16);
        socklen_t n = sizeof(a);
        ::getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &n);
        m_nPort = ntohs(a.sin_port);
        m_aThread = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        ::shutdown(m_hListen, SHUT_RDWR);
        ::close(m_hListen);
        m_aThread.join();
    }
    unsigned short port() const { return m_nPort; }

private:
    void serve()
    {
        for (;;)
        {
            int h = ::accept(m_hListen, nullptr, nullptr);
            if (h < 0)
                return;
            int nOn = 1;
            ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
            char aBuf[64];
            long n;
            while ((n = ::recv(h, aBuf, sizeof(aBuf), 0)) > 0)
                ::send(h, aBuf, static_cast<size_t>(n), MSG_NOSIGNAL);
            ::close(h);
        }
    }
    int m_hListen;
    unsigned short m_nPort;
    std::thread m_aThread;
};

double median(std::vector<double>& rSamples)
{
    std::sort(rSamples.begin(), rSamples.end());
    return rSamples[rSamples.size() / 2];
}

// Microseconds per round trip, blocking send/recv.
double blockingPingPong(unsigned short nPort)
{
    int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(nPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    std::vector<double> aSamples;
    aSamples.reserve(ROUNDS);
    char c = 'x';
    for (int i = 0; i < ROUNDS; ++i)
    {
        auto t0 = Clock::now();
        ::send(h, &c, 1, MSG_NOSIGNAL);
        ::recv(h, &c, 1, 0);
        aSamples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(h);
    return median(aSamples);
}

// The library side: the handler answers each echo with the next ping, on the
// dispatcher thread, re-armed by the positive recv.
struct Pinger
{
    inet::ORef<INetActiveTCPSocket> xSocket{new INetActiveTCPSocket};
    std::mutex aMutex;
    std::condition_variable aCond;
    bool bConnected = false;
    bool bDone = false;
    int nRound = 0;
    Clock::time_point aSent;
    std::vector<double> aSamples;

    static unsigned char onEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent, void* pData)
    {
        Pinger* p = static_cast<Pinger*>(pData);
        if (nEvent == (EVENT_CONNECT | EVENT_WRITE))
        {
            std::lock_guard<std::mutex> g(p->aMutex);
            p->bConnected = true;
            p->aCond.notify_all();
            return 1;
        }
        if (!(nEvent & EVENT_READ))
            return 1;
        char c;
        long n = rxSocket->recv(&c, 1);
        if (n != 1)
            return 1;
        p->aSamples.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - p->aSent).count());
        if (++p->nRound >= ROUNDS)
        {
            std::lock_guard<std::mutex> g(p->aMutex);
            p->bDone = true;
            p->aCond.notify_all();
            return 1;
        }
        p->aSent = Clock::now();
        rxSocket->send(&c, 1);
        return 1;
    }
};

double libraryPingPong(unsigned short nPort)
{
    Pinger aPinger;
    aPinger.aSamples.reserve(ROUNDS);
    aPinger.xSocket->registerEventHandler(&Pinger::onEvent, &aPinger);
    int nOn = 1;
    ::setsockopt(aPinger.xSocket->getHandle(), IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    aPinger.xSocket->connect(inet::OInetSocketAddr("127.0.0.1", nPort));
    {
        std::unique_lock<std::mutex> g(aPinger.aMutex);
        aPinger.aCond.wait(g, [&] { return aPinger.bConnected; });
    }
    char c = 'x';
    aPinger.aSent = Clock::now();
    aPinger.xSocket->enableEvent(EVENT_READ);
    aPinger.xSocket->send(&c, 1);
    {
        std::unique_lock<std::mutex> g(aPinger.aMutex);
        aPinger.aCond.wait(g, [&] { return aPinger.bDone; });
    }
    aPinger.xSocket->close();
    aPinger.xSocket->deregisterEventHandler(&Pinger::onEvent);
    return median(aPinger.aSamples);
}

void runPingPong(benchmark::State& rState, int nIdle)
{
    for (auto _ : rState)
    {
        EchoServer aEcho;
        // Idle sockets watched for reading the whole time.
        std::vector<inet::ORef<INetUDPSocket>> aIdle;
        for (int i = 0; i < nIdle; ++i)
        {
            aIdle.push_back(new INetUDPSocket);
            aIdle.back()->bind(inet::OInetSocketAddr("127.0.0.1", 0));
            aIdle.back()->enableEvent(EVENT_READ);
        }
        double nBlocking = blockingPingPong(aEcho.port());
        double nLibrary = libraryPingPong(aEcho.port());
        double nRatio = nLibrary / nBlocking;
        std::printf("ping-pong, %d idle watched sockets: library median %.1f us, blocking C "
                    "median %.1f us, ratio %.2f (goal <= 3)\n",
                    nIdle, nLibrary, nBlocking, nRatio);
        rState.counters["library_us"] = nLibrary;
        rState.counters["blocking_us"] = nBlocking;
        rState.counters["ratio"] = nRatio;
    }
}

} // namespace

static void BM_PingPong_NoIdle(benchmark::State& rState)
{
    runPingPong(rState, 0);
}
static void BM_PingPong_1000Idle(benchmark::State& rState)
{
    runPingPong(rState, 1000);
}
BENCHMARK(BM_PingPong_NoIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPong_1000Idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
