// Ping-pong latency over loopback through the whole event path, against a
// blocking C ping-pong with the same echo server, in alternating rounds of
// one run. Rows: the answer sent from the handler on the dispatcher thread
// (monitor -> dispatcher), or from the application's main thread as the
// protocol connections do (monitor -> dispatcher -> main thread); with 0 and
// with 1,000 idle watched sockets; free, and pinned with both sides to CPUs
// 0 and 1 (as taskset -a -c 0,1 would).
#include <inet/platform/toolkit.hxx>
#include <inet/runtime/client.hxx>
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>

#include "support.hxx"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace inet;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int ROUNDS = 20000;   // round trips per side and row
constexpr int ALTERNATIONS = 4; // rounds per side, taken in turn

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

// Round trips of blocking send/recv, in microseconds, appended to rSamples.
void blockingPingPong(unsigned short nPort, int nRounds, std::vector<double>& rSamples)
{
    int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int nOn = 1;
    ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(nPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    char c = 'x';
    for (int i = 0; i < nRounds; ++i)
    {
        auto t0 = Clock::now();
        ::send(h, &c, 1, MSG_NOSIGNAL);
        ::recv(h, &c, 1, 0);
        rSamples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(h);
}

// The library side: each echo is answered with the next ping, re-armed by
// the positive recv; either in the handler on the dispatcher thread, or on
// the main thread by a connection of the client registry (whose socket
// events reach the main thread as every protocol connection's do).
struct Pinger
{
    inet::ORef<INetActiveTCPSocket> xSocket{new INetActiveTCPSocket};
    std::mutex aMutex;
    std::condition_variable aCond;
    std::atomic<bool> bConnected{false};
    std::atomic<bool> bDone{false};
    int nRounds = 0;
    int nRound = 0;
    Clock::time_point aSent;
    std::vector<double>* pSamples = nullptr;

    void connected()
    {
        std::lock_guard<std::mutex> g(aMutex);
        bConnected = true;
        aCond.notify_all();
    }

    // Reads the echo, records it and sends the next ping.
    void answer(INetSocket& rSocket)
    {
        char c;
        if (rSocket.recv(&c, 1) != 1)
            return;
        pSamples->push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - aSent).count());
        if (++nRound >= nRounds)
        {
            std::lock_guard<std::mutex> g(aMutex);
            bDone = true;
            aCond.notify_all();
            return;
        }
        aSent = Clock::now();
        rSocket.send(&c, 1);
    }

    void onEvent(INetSocket& rSocket, long nEvent)
    {
        if (nEvent == (EVENT_CONNECT | EVENT_WRITE))
            connected();
        else if (nEvent & EVENT_READ)
            answer(rSocket);
    }

    static unsigned char onDispatcher(const inet::ORef<INetSocket>& rxSocket, long nEvent,
                                      void* pData)
    {
        static_cast<Pinger*>(pData)->onEvent(*rxSocket, nEvent);
        return 1;
    }
};

// Hears its socket's events on the main thread, as the protocol connections do.
class MainPinger : public inet::INetClientConnection_Impl
{
public:
    explicit MainPinger(Pinger& rPinger) : m_rPinger(rPinger) {}
    bool handleResolverEvent(long, INetCoreDNSHostEntry*) override { return false; }
    bool handleSocketEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent) override
    {
        m_rPinger.onEvent(*rxSocket, nEvent);
        return true;
    }

private:
    Pinger& m_rPinger;
};

// Round trips through the engine, in microseconds, appended to rSamples.
void libraryPingPong(unsigned short nPort, bool bOnMain, int nRounds, std::vector<double>& rSamples)
{
    Pinger aPinger;
    aPinger.nRounds = nRounds;
    aPinger.pSamples = &rSamples;
    inet::ORef<MainPinger> xConnection;
    INetSocketEventHandler pHandler = &Pinger::onDispatcher;
    void* pData = &aPinger;
    if (bOnMain)
    {
        xConnection = new MainPinger(aPinger);
        pHandler = &inet::INetClientConnection_Impl::onSocketEvent;
        pData = static_cast<inet::INetClientConnection_Impl*>(xConnection.get());
    }
    aPinger.xSocket->registerEventHandler(pHandler, pData);
    int nOn = 1;
    ::setsockopt(aPinger.xSocket->getHandle(), IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    aPinger.xSocket->connect(inet::OInetSocketAddr("127.0.0.1", nPort));
    if (bOnMain)
        Application::RunUntil([&] { return aPinger.bConnected.load(); }, 600000);
    else
    {
        std::unique_lock<std::mutex> g(aPinger.aMutex);
        aPinger.aCond.wait(g, [&] { return aPinger.bConnected.load(); });
    }
    char c = 'x';
    aPinger.aSent = Clock::now();
    aPinger.xSocket->enableEvent(EVENT_READ);
    aPinger.xSocket->send(&c, 1);
    if (bOnMain)
        Application::RunUntil([&] { return aPinger.bDone.load(); }, 600000);
    else
    {
        std::unique_lock<std::mutex> g(aPinger.aMutex);
        aPinger.aCond.wait(g, [&] { return aPinger.bDone.load(); });
    }
    aPinger.xSocket->close();
    aPinger.xSocket->deregisterEventHandler(pHandler);
    Application::ProcessPendingEvents();
}

void runPingPong(benchmark::State& rState, int nIdle, bool bOnMain, bool bPinned)
{
    for (auto _ : rState)
    {
        inet::bench::PinnedToTwo aPin(bPinned);
        if (bPinned && !aPin.pinned())
        {
            rState.SkipWithError("cannot pin to CPUs 0 and 1");
            continue;
        }
        Application::SetMainThread();
        EchoServer aEcho;
        // Idle sockets watched for reading the whole time.
        std::vector<inet::ORef<INetUDPSocket>> aIdle;
        for (int i = 0; i < nIdle; ++i)
        {
            aIdle.push_back(new INetUDPSocket);
            aIdle.back()->bind(inet::OInetSocketAddr("127.0.0.1", 0));
            aIdle.back()->enableEvent(EVENT_READ);
        }
        std::vector<double> aBlocking, aLibrary;
        aBlocking.reserve(ROUNDS);
        aLibrary.reserve(ROUNDS);
        // Blocking and library in the order A B B A ...
        for (int i = 0; i < ALTERNATIONS; ++i)
        {
            if (i % 2 == 0)
                blockingPingPong(aEcho.port(), ROUNDS / ALTERNATIONS, aBlocking);
            libraryPingPong(aEcho.port(), bOnMain, ROUNDS / ALTERNATIONS, aLibrary);
            if (i % 2 == 1)
                blockingPingPong(aEcho.port(), ROUNDS / ALTERNATIONS, aBlocking);
        }
        double nBlocking = inet::bench::median(aBlocking);
        double nLibrary = inet::bench::median(aLibrary);
        double nRatio = nLibrary / nBlocking;
        std::string aRow = std::string("ping-pong ") +
                           (bOnMain ? "to the main thread" : "on the dispatcher") + ", " +
                           std::to_string(nIdle) + " idle watched sockets" +
                           (bPinned ? ", pinned to 2 CPUs" : "");
        std::printf("%s: library median %.1f us, blocking C median %.1f us, ratio %.2f\n",
                    aRow.c_str(), nLibrary, nBlocking, nRatio);
        if (bPinned)
            inet::bench::checkGoal(aRow, nRatio <= 2.0, "median engine round trip <= 2x blocking");
        else
            inet::bench::checkGoal(aRow, nRatio <= 3.0, "ratio <= 3");
        rState.counters["library_us"] = nLibrary;
        rState.counters["blocking_us"] = nBlocking;
        rState.counters["ratio"] = nRatio;
    }
}

} // namespace

static void BM_PingPong(benchmark::State& rState)
{
    runPingPong(rState, int(rState.range(0)), rState.range(1) != 0, rState.range(2) != 0);
}
// Arguments: idle watched sockets, answered on the main thread, pinned.
BENCHMARK(BM_PingPong)
    ->ArgNames({"idle", "main", "pinned"})
    ->ArgsProduct({{0, 1000}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
