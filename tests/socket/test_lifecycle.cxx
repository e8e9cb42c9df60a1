// Lifecycle of the monitor and dispatcher threads, shutdown races and wake-ups.
#include "socket/classlock.hxx"
#include "socket/support.hxx"
#include "support/blocked.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <string>

using namespace inet;
using namespace inet::test;

namespace
{

bool engineThreadsGone()
{
    return threadsNamed("inet-monitor").empty() && threadsNamed("inet-dispatch").empty();
}

long contextSwitches(const std::string& rTask)
{
    std::ifstream aStatus("/proc/self/task/" + rTask + "/status");
    std::string aLine;
    long n = 0;
    while (std::getline(aStatus, aLine))
        if (aLine.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            aLine.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::stol(aLine.substr(aLine.find(':') + 1));
    return n;
}

} // namespace

TEST(Lifecycle, LastSocketStopsBothThreadsAndANewOneStartsThem)
{
    ASSERT_TRUE(eventually(engineThreadsGone));
    Listener aListener;
    for (int i = 0; i < 300; ++i)
    {
        inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
        ASSERT_TRUE(eventually([] { return threadsNamed("inet-monitor").size() == 1; }));
        Recorder aRecorder;
        ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
        ASSERT_TRUE(xSocket->connect(inet::OInetSocketAddr("127.0.0.1", aListener.port())));
        ASSERT_TRUE(aRecorder.waitFor(EVENT_CONNECT | EVENT_WRITE)) << "loop " << i;
        int h = aListener.acceptOne();
        ::close(h);
        xSocket->deregisterEventHandler(&Recorder::onEvent);
        xSocket.clear();
        // The last release (ours, or the dispatcher's for the event it just
        // delivered) joins the monitor; the dispatcher ends on its own thread.
        ASSERT_TRUE(eventually(engineThreadsGone)) << "loop " << i;
    }
}

TEST(Lifecycle, NewSocketDuringDispatcherShutdownStillGetsEvents)
{
    // One thread drops the last socket while another creates a new one: the
    // new socket must never end up with a dispatcher whose thread is gone.
    for (int i = 0; i < 300; ++i)
    {
        inet::ORef<INetUDPSocket> xOld(new INetUDPSocket);
        std::atomic<bool> bGo{false};
        std::thread aDropper(
            [&]
            {
                while (!bGo)
                {
                }
                xOld.clear();
            });
        bGo = true;
        inet::ORef<INetUDPSocket> xNew(new INetUDPSocket);
        aDropper.join();
        Recorder aRecorder;
        ASSERT_TRUE(xNew->registerEventHandler(&Recorder::onEvent, &aRecorder));
        ASSERT_TRUE(xNew->postEvent(EVENT_WRITE)) << "loop " << i;
        ASSERT_TRUE(aRecorder.waitCount(1)) << "loop " << i;
        xNew->enableEvent(EVENT_WRITE);
        ASSERT_TRUE(aRecorder.waitCount(2)) << "loop " << i;
        xNew->deregisterEventHandler(&Recorder::onEvent);
    }
}

namespace
{
// The name of the thread a destructor ran on, written and read under a lock.
struct DeathThread
{
    std::mutex aMutex;
    std::string aName;
    std::string get()
    {
        std::lock_guard<std::mutex> aGuard(aMutex);
        return aName;
    }
};

class NamedDeathSocket : public INetUDPSocket
{
public:
    explicit NamedDeathSocket(DeathThread& rThread) : m_rThread(rThread) {}
    ~NamedDeathSocket() override
    {
        char aName[32] = {};
        pthread_getname_np(pthread_self(), aName, sizeof(aName));
        std::lock_guard<std::mutex> aGuard(m_rThread.aMutex);
        m_rThread.aName = aName;
    }

private:
    DeathThread& m_rThread;
};
} // namespace

TEST(Lifecycle, MonitorThreadNeverMakesTheLastRelease)
{
    // The owner drops the socket while the monitor reports it: the last count
    // goes with the queued event to the dispatcher (or stays with the owner),
    // so the socket and with it the monitor never die on the monitor thread.
    for (int i = 0; i < 300; ++i)
    {
        DeathThread aThread;
        {
            inet::ORef<INetUDPSocket> xSocket(new NamedDeathSocket(aThread));
            xSocket->enableEvent(EVENT_WRITE);
            if (i % 2)
                std::this_thread::yield();
        }
        ASSERT_TRUE(eventually(engineThreadsGone)) << "loop " << i;
        EXPECT_FALSE(aThread.get().empty());
        EXPECT_NE(aThread.get(), "inet-monitor") << "loop " << i;
    }
}

TEST(Lifecycle, WatchEnabledWhileTheMonitorGoesToSleepIsNotLost)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    for (size_t i = 1; i <= 3000; ++i)
    {
        // Nothing else is watched, so each report lets the monitor fall asleep
        // right when the next watch is enabled.
        xSocket->enableEvent(EVENT_WRITE);
        ASSERT_TRUE(aRecorder.waitCount(i)) << "lost wake-up at " << i;
    }
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Lifecycle, WatchesFromManyThreads)
{
    constexpr int THREADS = 8, ROUNDS = 200;
    std::vector<std::thread> aThreads;
    std::atomic<int> nFailures{0};
    for (int t = 0; t < THREADS; ++t)
        aThreads.emplace_back(
            [&]
            {
                inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
                Recorder aRecorder;
                xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder);
                for (size_t i = 1; i <= ROUNDS; ++i)
                {
                    xSocket->enableEvent(EVENT_WRITE);
                    if (!aRecorder.waitCount(i))
                    {
                        ++nFailures;
                        break;
                    }
                }
                xSocket->deregisterEventHandler(&Recorder::onEvent);
                if (aRecorder.count(EVENT_WRITE) != aRecorder.events().size())
                    ++nFailures;
            });
    for (auto& rThread : aThreads)
        rThread.join();
    EXPECT_EQ(nFailures.load(), 0);
}

TEST(Lifecycle, IdleEngineThreadsSleep)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    xSocket->enableEvent(EVENT_WRITE);
    ASSERT_TRUE(aRecorder.waitCount(1));
    // The idle dispatcher may have taken the event before the monitor thread
    // even named itself.
    ASSERT_TRUE(eventually([] { return threadsNamed("inet-monitor").size() == 1; }));
    std::vector<std::string> aThreads = threadsNamed("inet-monitor");
    for (const std::string& r : threadsNamed("inet-dispatch"))
        aThreads.push_back(r);
    ASSERT_EQ(aThreads.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long nBefore = contextSwitches(aThreads[0]) + contextSwitches(aThreads[1]);
    // Whichever of the two waits on the sockets: a polling loop with the
    // 100 ms ceiling would wake several times here.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_EQ(contextSwitches(aThreads[0]) + contextSwitches(aThreads[1]), nBefore);
    // And one new watch wakes it.
    xSocket->enableEvent(EVENT_WRITE);
    EXPECT_TRUE(aRecorder.waitCount(2));
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

#ifndef INET_SOCKET_FORCE_POLL // only the epoll set can be shared
TEST(Lifecycle, IdleDispatcherWaitsOnTheSocketsWhileTheMonitorIsParked)
{
    // With nothing queued and the main thread busy elsewhere, the dispatcher
    // thread waits on the sockets itself and runs an application's handler
    // without the monitor thread in between; the monitor stays parked.
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aRecorder;
    std::mutex aMutex;
    std::vector<bool> aOnDispatcher;
    aRecorder.setReaction(
        [&](const inet::ORef<INetSocket>&, long)
        {
            char aName[16] = {};
            pthread_getname_np(pthread_self(), aName, sizeof(aName));
            std::lock_guard<std::mutex> aGuard(aMutex);
            aOnDispatcher.push_back(std::string(aName) == "inet-dispatch");
        });
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    for (size_t i = 1; i <= 2; ++i)
    {
        xSocket->enableEvent(EVENT_WRITE);
        ASSERT_TRUE(aRecorder.waitCount(i));
        EXPECT_TRUE(eventually(
            [&]
            {
                return soleThreadBlockedIn("inet-dispatch", {SYS_poll, SYS_ppoll}) &&
                       soleThreadBlockedIn("inet-monitor", {SYS_futex});
            }))
            << "round " << i;
    }
    // The reaction runs after the recorder counted the event.
    auto onDispatcher = [&]
    {
        std::lock_guard<std::mutex> aGuard(aMutex);
        return aOnDispatcher;
    };
    EXPECT_TRUE(eventually([&] { return onDispatcher().size() == 2; }));
    EXPECT_EQ(onDispatcher(), (std::vector<bool>{true, true}));
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}
#endif

TEST(Lifecycle, ConcurrentConnectsEachReportOnce)
{
    // Many threads connect at once, so the dispatcher often completes a
    // connect while connect() itself is still returning: one 0x12 each.
    Listener aListener;
    std::atomic<bool> bStop{false};
    std::thread aAcceptor(
        [&]
        {
            std::vector<int> aAccepted;
            while (!bStop)
            {
                pollfd p{aListener.handle(), POLLIN, 0};
                if (::poll(&p, 1, 10) == 1)
                    aAccepted.push_back(::accept4(aListener.handle(), nullptr, nullptr, 0));
            }
            for (int h : aAccepted)
                ::close(h);
        });
    constexpr int THREADS = 8, CONNECTS = 100;
    std::atomic<int> nWrong{0};
    std::vector<std::thread> aThreads;
    for (int t = 0; t < THREADS; ++t)
        aThreads.emplace_back(
            [&]
            {
                std::vector<inet::ORef<INetActiveTCPSocket>> aSockets;
                std::vector<std::unique_ptr<Recorder>> aRecorders;
                for (int i = 0; i < CONNECTS; ++i)
                {
                    aSockets.push_back(new INetActiveTCPSocket);
                    aRecorders.push_back(std::make_unique<Recorder>());
                    aSockets.back()->registerEventHandler(&Recorder::onEvent,
                                                          aRecorders.back().get());
                    aSockets.back()->connect(inet::OInetSocketAddr("127.0.0.1", aListener.port()));
                }
                for (int i = 0; i < CONNECTS; ++i)
                    if (!aRecorders[i]->waitCount(1))
                        ++nWrong;
                ASSERT_TRUE(flushEngine());
                for (int i = 0; i < CONNECTS; ++i)
                {
                    if (aRecorders[i]->events() != std::vector<long>{0x12})
                        ++nWrong;
                    aSockets[i]->close();
                    aSockets[i]->deregisterEventHandler(&Recorder::onEvent);
                }
            });
    for (auto& rThread : aThreads)
        rThread.join();
    bStop = true;
    aAcceptor.join();
    EXPECT_EQ(nWrong.load(), 0);
}

TEST(Lifecycle, LastSocketsDroppedAtOnceStopTheDispatcher)
{
    // Threads drop the last sockets at the same moment: exactly one of the
    // releases leaves the thread's count and its own, so the dispatcher
    // thread must end every time.
    constexpr int THREADS = 4;
    for (int i = 0; i < 300; ++i)
    {
        std::vector<inet::ORef<INetUDPSocket>> aSockets;
        for (int t = 0; t < THREADS; ++t)
            aSockets.emplace_back(new INetUDPSocket);
        std::atomic<int> nReady{0};
        std::vector<std::thread> aThreads;
        for (int t = 0; t < THREADS; ++t)
            aThreads.emplace_back(
                [&, t]
                {
                    ++nReady;
                    while (nReady < THREADS)
                    {
                    }
                    aSockets[t].clear();
                });
        for (std::thread& rThread : aThreads)
            rThread.join();
        ASSERT_TRUE(eventually(engineThreadsGone)) << "loop " << i;
    }
}

TEST(Lifecycle, MonitorWhoseLastCountIsGoneIsNeverHandedOut)
{
    // The last holder's release has begun the destructor, which waits for
    // the class lock held here: a monitor asked for meanwhile is a new one.
    ASSERT_TRUE(eventually(engineThreadsGone));
    inet::ORef<OSocketMonitor> xOld;
    ASSERT_TRUE(OSocketMonitor::getOrCreate(xOld));
    OSocketMonitor* pOld = xOld.get();
    inet::ORef<OSocketMonitor> xNew;
    {
        OClearableGuard aGuard(detail::socketClassLock());
        std::thread aDropper([&] { xOld.clear(); });
        const bool bGone = eventually([&] { return pOld->getReferenceCount() == 0; });
        EXPECT_TRUE(bGone);
        if (bGone)
        {
            EXPECT_TRUE(OSocketMonitor::getOrCreate(xNew));
            EXPECT_NE(xNew.get(), pOld) << "a monitor being destroyed was revived";
            if (xNew.get() == pOld)
                new inet::ORef<OSocketMonitor>(std::move(xNew)); // never released again
        }
        aGuard.clear();
        aDropper.join();
    }
    // The new one works.
    ASSERT_TRUE(xNew);
    EXPECT_EQ(xNew->getEventMask(nullptr), 0);
}
