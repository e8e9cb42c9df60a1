// Bulk receive of 1 GiB from a local sender through the socket events,
// against socat receiving the same from the same sender in the same run.
#include <inet/socket/dispatcher.hxx>
#include <inet/socket/monitor.hxx>
#include <inet/socket/socket.hxx>

#include "support.hxx"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Two receivers are timed in turn, each against a fresh Sender that streams a fixed amount from
// its own thread over loopback. On the library side, socket events drive Receiver::onEvent, which
// drains the socket and finally sets a flag that libraryReceive waits for under a mutex. On the
// other side a child process is spawned and its exit ends the measurement. Both functions return
// bytes per second, and the benchmark turns the pair into a ratio and checks it against a goal.
extern char** environ;

using namespace inet;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr size_t TOTAL = size_t(1) << 30; // 1 GiB
// Used for the sender's writes, the library's receive buffer and socat's block size alike, so
// neither receiver gains from larger blocks.
constexpr size_t CHUNK = 256 * 1024;

// Accepts one connection and sends TOTAL bytes on it, then closes.
class Sender
{
public:
    Sender()
    {
        m_hListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one; getsockname below reads it back for
        // port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_hListen, 4);
        socklen_t n = sizeof(a);
        ::getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &n);
        m_nPort = ntohs(a.sin_port);
        // The socket is already listening when the thread starts, so a client may connect before
        // accept is reached; the connection waits in the backlog.
        m_aThread = std::thread(
            [this]
            {
                int h = ::accept(m_hListen, nullptr, nullptr);
                std::vector<char> aChunk(CHUNK, 'x');
                size_t nLeft = TOTAL;
                while (nLeft)
                {
                    // MSG_NOSIGNAL turns a connection closed by the peer into an error return
                    // instead of a SIGPIPE that would end the process. A send may take less than
                    // asked, so nLeft falls by the count returned; with full sends the loop runs
                    // 4,096 times.
                    long r = ::send(h, aChunk.data(), nLeft < CHUNK ? nLeft : CHUNK, MSG_NOSIGNAL);
                    if (r <= 0)
                        break;
                    nLeft -= static_cast<size_t>(r);
                }
                ::close(h);
            });
    }
    ~Sender()
    {
        // The thread uses the listening socket, so it is joined before that is closed. The join
        // returns once a client has connected and the transfer has ended or failed.
        m_aThread.join();
        ::close(m_hListen);
    }
    unsigned short port() const { return m_nPort; }

private:
    int m_hListen;
    unsigned short m_nPort;
    std::thread m_aThread;
};

struct Receiver
{
    std::vector<char> aBuffer = std::vector<char>(CHUNK);
    size_t nReceived = 0;
    std::mutex aMutex;
    std::condition_variable aCond;
    bool bDone = false;

    // Runs as the socket's event handler, with the Receiver passed through pData. A completed
    // connect switches reading on; a read event empties the socket; an exception without a read
    // event ends the run.
    static unsigned char onEvent(const inet::ORef<INetSocket>& rxSocket, long nEvent, void* pData)
    {
        Receiver* p = static_cast<Receiver*>(pData);
        if (nEvent == (EVENT_CONNECT | EVENT_WRITE))
        {
            rxSocket->enableEvent(EVENT_READ);
            return 1;
        }
        if (!(nEvent & EVENT_READ))
        {
            if (nEvent & EVENT_EXCEPT)
                p->finish();
            return 1;
        }
        // Reads until the socket has nothing more to give, so one event can cover many chunks. The
        // data is overwritten each time, as just the count matters.
        for (;;)
        {
            long n = rxSocket->recv(p->aBuffer.data(), p->aBuffer.size());
            if (n > 0)
            {
                p->nReceived += static_cast<size_t>(n);
                continue;
            }
            if (n != -inet::sys::SOCKET_E_WOULDBLOCK) // end of stream or failure
                p->finish();
            return 1; // would block: reading was re-armed
        }
    }
    void finish()
    {
        // The notify happens with the lock held, so the waiter cannot return and destroy this
        // object while it is still in use here. The lock also makes the final nReceived visible to
        // the waiting thread. A second call changes nothing.
        std::lock_guard<std::mutex> g(aMutex);
        bDone = true;
        aCond.notify_all();
    }
};

double libraryReceive()
{
    Sender aSender;
    Receiver aReceiver;
    inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
    // The handler is registered before connect, so the connect event that switches reading on
    // cannot be missed.
    xSocket->registerEventHandler(&Receiver::onEvent, &aReceiver);
    auto t0 = Clock::now();
    xSocket->connect(inet::OInetSocketAddr("127.0.0.1", aSender.port()));
    {
        std::unique_lock<std::mutex> g(aReceiver.aMutex);
        // The predicate covers a transfer that finishes before the wait begins, as well as
        // spurious wake-ups.
        aReceiver.aCond.wait(g, [&] { return aReceiver.bDone; });
    }
    double nSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    xSocket->close();
    xSocket->deregisterEventHandler(&Receiver::onEvent);
    if (aReceiver.nReceived != TOTAL)
        std::printf("library received %zu of %zu bytes\n", aReceiver.nReceived, TOTAL);
    // A short transfer is reported above, and the rate uses the bytes that really arrived.
    return double(aReceiver.nReceived) / nSeconds;
}

double socatReceive()
{
    Sender aSender;
    std::string aFrom = "TCP:127.0.0.1:" + std::to_string(aSender.port());
    std::string aBlock = std::to_string(CHUNK);
    // "-u" makes the copy one-way, from the TCP address to /dev/null. The pointers refer to aBlock
    // and aFrom, which must stay alive until the spawn.
    const char* aArgs[] = {"socat",          "-u",   "-b", aBlock.c_str(), aFrom.c_str(),
                           "OPEN:/dev/null", nullptr};
    auto t0 = Clock::now();
    pid_t nPid;
    if (posix_spawnp(&nPid, "socat", nullptr, nullptr, const_cast<char**>(aArgs), environ) != 0)
        return 0;
    int nStatus = 0;
    ::waitpid(nPid, &nStatus, 0);
    // The time runs from the spawn to the exit, so it includes socat's process start-up.
    double nSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(TOTAL) / nSeconds;
}

} // namespace

static void BM_BulkReceive1GiB(benchmark::State& rState)
{
    for (auto _ : rState)
    {
        double nSocat = socatReceive();
        double nLibrary = libraryReceive();
        // A socat rate of 0 gives a ratio of 0 instead of a division by zero, and that is below
        // the goal.
        double nRatio = nSocat > 0 ? nLibrary / nSocat : 0;
        std::printf("bulk receive 1 GiB: library %.0f MiB/s, socat %.0f MiB/s, ratio %.2f\n",
                    nLibrary / (1 << 20), nSocat / (1 << 20), nRatio);
        inet::bench::checkGoal("bulk receive 1 GiB", nRatio >= 0.7, "ratio >= 0.7");
        rState.counters["library_MiBps"] = nLibrary / (1 << 20);
        rState.counters["socat_MiBps"] = nSocat / (1 << 20);
        rState.counters["ratio"] = nRatio;
    }
}
// Real time is used because the work happens largely in other threads and a child process, which
// this thread's CPU time would not show.
BENCHMARK(BM_BulkReceive1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
