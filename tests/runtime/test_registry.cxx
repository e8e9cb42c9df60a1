// Client connection registry: registration, posting to the main thread,
// dropping events of dead connections, dispose.
#include "registry_support.hxx"

#include <inet/runtime/module.hxx>

#include <gtest/gtest.h>

#include <cstring>

namespace inet::test
{

namespace
{

// Every event is also delivered by the end of a test.
class RegistryTest : public RegistryFixture
{
protected:
    // The base delivers what is queued; the check after it catches events that were posted during
    // that delivery.
    void TearDown() override
    {
        RegistryFixture::TearDown();
        EXPECT_EQ(0u, Application::GetPendingCount());
    }
};

TEST_F(RegistryTest, ResolverRecordOwnsACopyOfTheEntry)
{
    ORef<TestConnection> xConn(new TestConnection);
    {
        INetCoreDNSHostEntry aEntry("mail.example.org", 25);
        // 1 means posted. aEntry is changed and destroyed before delivery, so the host name
        // checked below can only come from a copy.
        EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(1, &aEntry, xConn.get()));
        // The resolver reuses its entry once the callback returned.
        aEntry.setHostName("overwritten");
    }
    // A null entry is posted too and arrives as an empty host name, with the status kept.
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(-2, nullptr, xConn.get()));
    EXPECT_EQ(2u, Application::ProcessPendingEvents());
    ASSERT_EQ(2u, xConn->m_aSeen.size());
    EXPECT_FALSE(xConn->m_aSeen[0].bSocket);
    EXPECT_EQ(1, xConn->m_aSeen[0].nCode);
    EXPECT_EQ("mail.example.org", xConn->m_aSeen[0].aHost);
    EXPECT_EQ(-2, xConn->m_aSeen[1].nCode);
    EXPECT_EQ("", xConn->m_aSeen[1].aHost);
}

TEST_F(RegistryTest, EventForDestroyedConnectionIsDroppedAndFreesItsSocketCount)
{
    ORef<INetSocket> xSocket(new INetUDPSocket);
    // Taken before posting; a record that kept its count on the socket would show as a higher
    // number at the end.
    long nBase = xSocket->getReferenceCount();
    TestConnection* pRaw = new TestConnection;
    ORef<TestConnection> xConn(pRaw);
    EXPECT_EQ(1, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, pRaw));
    INetCoreDNSHostEntry aEntry("h.example", 80);
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(1, &aEntry, pRaw));
    // Drops the only count, so the connection dies with both events still queued.
    xConn.clear();
    ASSERT_EQ(0, TestConnection::s_nLive.load());

    // Dropped events count as processed too, hence 2 although no handler runs.
    EXPECT_EQ(2u, Application::ProcessPendingEvents());
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
}

// An address alone cannot tell a connection from a later one in the same storage. The registration
// serial differs between the two, so it can.
TEST_F(RegistryTest, SuccessorAtTheSameAddressDoesNotGetTheOldEvents)
{
    TestConnection::s_bPooled = true;
    ORef<INetSocket> xSocket(new INetUDPSocket);
    long nBase = xSocket->getReferenceCount();

    ORef<TestConnection> xOld(new TestConnection);
    INetClientConnection_Impl* pAddress = xOld.get();
    uint64_t nOldSerial = xOld->getRegistrationSerial();
    EXPECT_NE(0u, nOldSerial);
    EXPECT_EQ(1, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_CLOSE, pAddress));
    INetCoreDNSHostEntry aEntry("old.example", 80);
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(1, &aEntry, pAddress));
    xOld.clear();

    ORef<TestConnection> xNew(new TestConnection);
    // Without the shared address the rest would prove nothing, so the test stops here.
    ASSERT_EQ(pAddress, xNew.get());
    EXPECT_NE(nOldSerial, xNew->getRegistrationSerial());

    EXPECT_EQ(2u, Application::ProcessPendingEvents());
    EXPECT_TRUE(xNew->m_aSeen.empty());
    EXPECT_EQ(nBase, xSocket->getReferenceCount());

    // Its own events do arrive.
    EXPECT_EQ(1, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, xNew.get()));
    EXPECT_EQ(1u, Application::ProcessPendingEvents());
    ASSERT_EQ(1u, xNew->m_aSeen.size());
    EXPECT_EQ(EVENT_READ, xNew->m_aSeen[0].nCode);
}

TEST_F(RegistryTest, LateAnswerOfALookUpStartedByTheOldConnectionNeverReachesItsSuccessor)
{
    // The look-up names the registration it was started for; its answer
    // comes after the connection died and another took its address.
    TestConnection::s_bPooled = true;
    ORef<TestConnection> xOld(new TestConnection);
    INetClientConnection_Impl* pAddress = xOld.get();
    // Fetched while the old connection lives; afterwards it is only handed back, as a resolver
    // would do.
    void* pRequest = xOld->getResolverRequestData();
    ASSERT_NE(nullptr, pRequest);
    xOld.clear();
    ORef<TestConnection> xNew(new TestConnection);
    ASSERT_EQ(pAddress, xNew.get());

    INetCoreDNSHostEntry aEntry("old.example", 80);
    // 0, not 1: the answer is turned away on arrival, since its registration is gone. In the test
    // above, the events were posted first and dropped on delivery.
    EXPECT_EQ(0, INetClientConnection_Impl::onResolverRequestEvent(1, &aEntry, pRequest));
    Application::ProcessPendingEvents();
    EXPECT_TRUE(xNew->m_aSeen.empty()) << "the successor got the old look-up's answer";

    // A look-up of its own is answered.
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverRequestEvent(1, &aEntry,
                                                                   xNew->getResolverRequestData()));
    EXPECT_EQ(1u, Application::ProcessPendingEvents());
    ASSERT_EQ(1u, xNew->m_aSeen.size());
    EXPECT_EQ(1, xNew->m_aSeen[0].nCode);
    EXPECT_EQ("old.example", xNew->m_aSeen[0].aHost);
}

TEST_F(RegistryTest, UnregisteredTargetsAreNotPosted)
{
    ORef<INetSocket> xSocket(new INetUDPSocket);
    long nBase = xSocket->getReferenceCount();
    // Not a connection at all, so the callbacks may only compare its address and must not call
    // into it.
    int nStranger = 0;
    // No connection is alive: there is nothing to post to.
    EXPECT_EQ(0, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, &nStranger));
    EXPECT_EQ(0, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, nullptr));
    ORef<TestConnection> xConn(new TestConnection);
    // Asked again with a live connection, so that the search meets a set that is not empty.
    EXPECT_EQ(0, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, &nStranger));
    EXPECT_EQ(0, INetClientConnection_Impl::onResolverEvent(1, nullptr, &nStranger));
    EXPECT_EQ(0u, Application::GetPendingCount());
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
}

TEST_F(RegistryTest, RefusedAndDiscardedEventsFreeTheirRecords)
{
    ORef<INetSocket> xSocket(new INetUDPSocket);
    long nBase = xSocket->getReferenceCount();
    ORef<TestConnection> xConn(new TestConnection);
    INetCoreDNSHostEntry aEntry("h.example", 80);

    Application::SetAcceptEvents(false);
    EXPECT_EQ(0, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, xConn.get()));
    EXPECT_EQ(0, INetClientConnection_Impl::onResolverEvent(1, &aEntry, xConn.get()));
    // A refused post has to free its record at once, and with it the count on the socket.
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
    Application::SetAcceptEvents(true);

    // Queued at shutdown: the toolkit hands the records back to be freed.
    EXPECT_EQ(1, INetClientConnection_Impl::onSocketEvent(xSocket, EVENT_READ, xConn.get()));
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(1, &aEntry, xConn.get()));
    // The queued socket record holds one count; the resolver record holds none on this socket.
    EXPECT_EQ(nBase + 1, xSocket->getReferenceCount());
    Application::Shutdown();
    EXPECT_EQ(nBase, xSocket->getReferenceCount());
    EXPECT_EQ(0u, Application::GetPendingCount());
    Application::SetAcceptEvents(true);
    EXPECT_TRUE(xConn->m_aSeen.empty());
}

TEST_F(RegistryTest, EventForConnectionAtCountZeroIsDropped)
{
    // Never counted (a count of zero): its destruction may have begun.
    TestConnection* pConn = new TestConnection;
    // Still posted, as the connection is registered from its construction on; the event is dropped
    // at delivery.
    EXPECT_EQ(1, INetClientConnection_Impl::onResolverEvent(1, nullptr, pConn));
    EXPECT_EQ(1u, Application::ProcessPendingEvents());
    EXPECT_TRUE(pConn->m_aSeen.empty());
    // The count goes from 0 to 1 and back to 0, which destroys the connection. No reference owns
    // it, and TearDown() expects none alive.
    pConn->acquire();
    pConn->release();
}

TEST_F(RegistryTest, DoubleInsertFailsAndRemoveDeregisters)
{
    ORef<TestConnection> xConn(new TestConnection);
    ORef<INetClientManager_Impl> xManager;
    ASSERT_TRUE(INetClientManager_Impl::getOrCreate(xManager));
    EXPECT_TRUE(xManager->verify(xConn.get()));
    // Construction has registered it already, so this insert is a duplicate.
    EXPECT_FALSE(xManager->insert(xConn.get()));
    EXPECT_FALSE(xManager->insert(nullptr));
    uint64_t nSerial = xConn->getRegistrationSerial();
    EXPECT_TRUE(xManager->verify(xConn.get(), nSerial));
    // The right address with a wrong serial has to fail, or a successor at the same address would
    // pass for the old connection.
    EXPECT_FALSE(xManager->verify(xConn.get(), nSerial + 1));

    EXPECT_TRUE(xManager->remove(xConn.get()));
    EXPECT_FALSE(xManager->remove(xConn.get()));
    EXPECT_FALSE(xManager->verify(xConn.get()));
    // 0 stands for not registered; a live registration has another value.
    EXPECT_EQ(0u, xConn->getRegistrationSerial());
    // Registered again it gets a new serial.
    EXPECT_TRUE(xManager->insert(xConn.get()));
    // A reused serial would let events from before the removal through again.
    EXPECT_NE(nSerial, xConn->getRegistrationSerial());
}

TEST_F(RegistryTest, ManagerLivesWhileConnectionsHoldIt)
{
    ORef<INetClientManager_Impl> xFirst;
    {
        ORef<TestConnection> xConn(new TestConnection);
        ASSERT_TRUE(INetClientManager_Impl::getOrCreate(xFirst));
        ORef<INetClientManager_Impl> xAgain;
        ASSERT_TRUE(INetClientManager_Impl::getOrCreate(xAgain));
        EXPECT_EQ(xFirst.get(), xAgain.get());
        // The connection and the two references.
        EXPECT_EQ(3, xFirst->getReferenceCount());
    }
    // xConn and xAgain went with the block, which leaves xFirst: 3 - 2 = 1. The manager lives on
    // through it, with no connection registered.
    EXPECT_EQ(1, xFirst->getReferenceCount());
    EXPECT_EQ(0u, xFirst->size());
}

TEST_F(RegistryTest, DisposeWithoutConnections)
{
    EXPECT_TRUE(INetClientCleanup_Impl());
}

TEST_F(RegistryTest, DisposeReleasesEachConnectionOnce)
{
    // Held only by the application's count, which dispose drops.
    TestConnection* pOnly = new TestConnection;
    pOnly->acquire();
    // Held twice: it survives with one count and stays registered.
    ORef<TestConnection> xHeld(new TestConnection);
    // xHeld and this call make 2; dispose takes one away and leaves 1.
    xHeld->acquire();

    // False because a connection is still registered after the walk.
    EXPECT_FALSE(INetClientManager_Impl::dispose());
    EXPECT_EQ(1, TestConnection::s_nLive.load());
    EXPECT_EQ(1, xHeld->getReferenceCount());
    EXPECT_NE(0u, xHeld->getRegistrationSerial());
}

TEST_F(RegistryTest, DisposeWithOneConnectionHeldOnce)
{
    TestConnection* pOnly = new TestConnection;
    pOnly->acquire();
    EXPECT_TRUE(INetClientManager_Impl::dispose());
    EXPECT_EQ(0, TestConnection::s_nLive.load());
}

TEST_F(RegistryTest, DisposeToleratesDestructorsThatChangeTheSet)
{
    // A holds a count on B besides the application's; A's destructor drops
    // it and creates a new connection C. Whatever the walk order, A and B go,
    // and C (made during dispose) stays registered.
    TestConnection* pA = new TestConnection;
    TestConnection* pB = new TestConnection;
    pA->acquire();
    pB->acquire();
    // B has two counts: one for dispose, one for A's destructor. If the walk meets A first, B goes
    // from 2 to 1 in A's destructor and to 0 at its own turn; if B comes first, dispose leaves 1
    // and A's destructor takes the last.
    pB->acquire();
    ORef<TestConnection> xC;
    pA->m_aOnDestroy = [&]
    {
        pB->release();
        xC = new TestConnection;
    };
    for (int i = 0; i < 8; ++i) // a few unrelated entries to vary the order
        (new TestConnection)->acquire();

    EXPECT_FALSE(INetClientManager_Impl::dispose());
    ASSERT_TRUE(xC.is());
    // Of the 11 connections made, A, B, the eight others and C, only C is left.
    EXPECT_EQ(1, TestConnection::s_nLive.load());
    EXPECT_NE(0u, xC->getRegistrationSerial());
    xC.clear();
    // With C gone the set is empty, so dispose now reports true.
    EXPECT_TRUE(INetClientManager_Impl::dispose());
}

TEST_F(RegistryTest, ClassInfoNames)
{
    ORef<TestConnection> xConn(new TestConnection);
    ASSERT_NE(nullptr, OClassInfo::find("inet.INetClientConnection_Impl"));
    ASSERT_NE(nullptr, OClassInfo::find("inet.INetClientManager_Impl"));
    EXPECT_TRUE(xConn->isKindOf(INetClientConnection_Impl::classInfo()));
    EXPECT_TRUE(xConn->isKindOf(OObject::classInfo()));
}

} // namespace
} // namespace inet::test
