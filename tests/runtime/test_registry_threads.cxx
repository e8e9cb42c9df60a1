// Client connection registry across threads: events from producer threads
// and from the socket dispatcher arrive on the main thread; events of a
// connection replaced meanwhile never reach its successor.
#include "registry_support.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace inet::test
{
namespace
{

// Waits (bounded) until rCount reached n.
bool waitPosts(const std::atomic<long>& rCount, long n)
{
    auto aEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rCount.load() < n)
    {
        if (std::chrono::steady_clock::now() > aEnd)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using RegistryThreadsTest = RegistryFixture;

TEST_F(RegistryThreadsTest, ProducerThreadEventsRunOnTheMainThreadInOrder)
{
    ORef<TestConnection> xConn(new TestConnection);
    ORef<INetSocket> xSocket(new INetUDPSocket);
    long nBase = xSocket->getReferenceCount();

    std::thread aProducer(
        [&]
        {
            for (long n = 1; n <= 50; ++n)
                EXPECT_EQ(1, INetClientConnection_Impl::onSocketEvent(xSocket, n, xConn.get()));
        });
    aProducer.join();
    // Each queued record holds a count on the socket.
    EXPECT_EQ(nBase + 50, xSocket->getReferenceCount());
    EXPECT_TRUE(xConn->m_aSeen.empty());

    EXPECT_EQ(50u, Application::ProcessPendingEvents());
    ASSERT_EQ(50u, xConn->m_aSeen.size());
    for (long n = 1; n <= 50; ++n)
    {
        const SeenEvent& r = xConn->m_aSeen[n - 1];
        EXPECT_EQ(n, r.nCode);
        EXPECT_TRUE(r.bSocket);
        EXPECT_TRUE(r.bOnMainThread);
        EXPECT_EQ(xSocket.get(), r.pSocket);
    }
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
}

TEST_F(RegistryThreadsTest, SocketDispatcherEventsReachTheConnection)
{
    ORef<TestConnection> xConn(new TestConnection);
    ORef<INetSocket> xSocket(new INetUDPSocket);
    ASSERT_TRUE(
        xSocket->registerEventHandler(&INetClientConnection_Impl::onSocketEvent, xConn.get()));
    ASSERT_TRUE(xSocket->postEvent(EVENT_WRITE));
    EXPECT_TRUE(Application::RunUntil([&] { return !xConn->m_aSeen.empty(); }, 20000));
    ASSERT_EQ(1u, xConn->m_aSeen.size());
    EXPECT_EQ(EVENT_WRITE, xConn->m_aSeen[0].nCode);
    EXPECT_EQ(xSocket.get(), xConn->m_aSeen[0].pSocket);
    EXPECT_TRUE(xConn->m_aSeen[0].bOnMainThread);
    xSocket->deregisterEventHandler(&INetClientConnection_Impl::onSocketEvent);
}

// A producer posts to whatever connection is current, the way a socket
// handler does (a connection stops its handlers before it goes); the main
// thread keeps replacing the connection by a new one at the same address
// while events are still queued. Every event carries the generation it was
// posted for: a connection must only ever see its own.
TEST_F(RegistryThreadsTest, ReplacedConnectionsNeverReceiveOldEvents)
{
    TestConnection::s_bPooled = true;
    ORef<INetSocket> xSocket(new INetUDPSocket);
    long nBase = xSocket->getReferenceCount();

    std::mutex aTargetMutex;
    TestConnection* pTarget = nullptr;
    long nGeneration = 0;
    std::atomic<bool> bStop{false};
    std::atomic<long> nPosted{0};

    std::thread aProducer(
        [&]
        {
            while (!bStop)
            {
                {
                    std::lock_guard<std::mutex> aGuard(aTargetMutex);
                    if (pTarget &&
                        INetClientConnection_Impl::onSocketEvent(xSocket, nGeneration, pTarget))
                        ++nPosted;
                }
                std::this_thread::yield();
            }
        });

    long nDelivered = 0;
    long nWrong = 0;
    for (long nGen = 1; nGen <= 300; ++nGen)
    {
        ORef<TestConnection> xConn(new TestConnection);
        {
            std::lock_guard<std::mutex> aGuard(aTargetMutex);
            pTarget = xConn.get();
            nGeneration = nGen;
        }
        // Delivers what is left of the previous connection's events and
        // some of its own; what is posted after that stays queued for the
        // successor.
        ASSERT_TRUE(waitPosts(nPosted, nPosted.load() + 1));
        Application::ProcessPendingEvents();
        ASSERT_TRUE(waitPosts(nPosted, nPosted.load() + 1));
        {
            std::lock_guard<std::mutex> aGuard(aTargetMutex);
            pTarget = nullptr;
        }
        for (const SeenEvent& r : xConn->m_aSeen)
        {
            ++nDelivered;
            if (r.nCode != nGen)
                ++nWrong;
        }
    }
    bStop = true;
    aProducer.join();
    Application::ProcessPendingEvents();
    EXPECT_EQ(0, nWrong);
    EXPECT_GT(nPosted.load(), 0);
    EXPECT_LE(nDelivered, nPosted.load());
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
}

// The main thread delivers events while a producer posts and connections
// die and are made; under the sanitizers this catches a connection counted
// after its destruction began.
TEST_F(RegistryThreadsTest, DeliveryRacesWithDestruction)
{
    ORef<INetSocket> xSocket(new INetUDPSocket);
    std::atomic<bool> bStop{false};
    std::mutex aTargetMutex;
    std::vector<TestConnection*> aTargets;

    std::thread aProducer(
        [&]
        {
            INetCoreDNSHostEntry aEntry("h.example", 80);
            while (!bStop)
            {
                {
                    std::lock_guard<std::mutex> aGuard(aTargetMutex);
                    for (TestConnection* p : aTargets)
                    {
                        INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, p);
                        INetClientConnection_Impl::onResolverEvent(1, &aEntry, p);
                    }
                }
                std::this_thread::yield();
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        std::vector<ORef<TestConnection>> aConns;
        for (int k = 0; k < 4; ++k)
            aConns.emplace_back(new TestConnection);
        {
            std::lock_guard<std::mutex> aGuard(aTargetMutex);
            for (auto& x : aConns)
                aTargets.push_back(x.get());
        }
        Application::ProcessPendingEvents();
        {
            std::lock_guard<std::mutex> aGuard(aTargetMutex);
            aTargets.clear();
        }
        aConns.clear(); // queued events now point at dead connections
        Application::ProcessPendingEvents();
    }
    bStop = true;
    aProducer.join();
    Application::ProcessPendingEvents();
    EXPECT_EQ(0, TestConnection::s_nLive.load());
    EXPECT_EQ(0u, Application::GetPendingCount());
}

} // namespace
} // namespace inet::test
