// Socket classes driven through the monitor and dispatcher threads.
#include "socket/support.hxx"
#include "support/blocked.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <thread>

using namespace inet;
using namespace inet::test;

namespace
{

inet::OInetSocketAddr loopbackAddr(unsigned short nPort)
{
    return inet::OInetSocketAddr("127.0.0.1", nPort);
}

// An active socket connected to a Listener, with the accepted peer handle.
struct Connected
{
    // Members are destroyed in reverse order, the recorder before the socket and the listener
    // last. The destructor body must therefore detach the recorder while both still exist.
    Listener aListener;
    inet::ORef<INetActiveTCPSocket> xSocket{new INetActiveTCPSocket};
    Recorder aRecorder;
    // Stays -1 until a peer was accepted, which tells the destructor whether there is a handle to
    // close.
    int hPeer = -1;

    // Registers the recorder before connecting so that no event can slip by, then accepts the peer
    // and waits for the connect event. That event is thus already recorded when a test starts, and
    // tests that count events clear the recorder first. The first step that fails ends the call
    // with false.
    bool open()
    {
        if (!xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder))
            return false;
        if (!xSocket->connect(loopbackAddr(aListener.port())))
            return false;
        hPeer = aListener.acceptOne();
        return hPeer >= 0 && aRecorder.waitFor(EVENT_CONNECT | EVENT_WRITE);
    }
    // Works after a failed open() and after a test that closed the socket itself, so close() may
    // run twice on one socket. Deregistering comes before the recorder is destroyed, because a
    // handler may still be running on the dispatcher thread.
    ~Connected()
    {
        xSocket->close();
        xSocket->deregisterEventHandler(&Recorder::onEvent);
        if (hPeer >= 0)
            ::close(hPeer);
    }
};

} // namespace

TEST(Engine, ClassInformationNames)
{
    inet::ORef<INetActiveTCPSocket> xActive(new INetActiveTCPSocket);
    inet::ORef<INetPassiveTCPSocket> xPassive(new INetPassiveTCPSocket);
    inet::ORef<INetUDPSocket> xUdp(new INetUDPSocket);
    EXPECT_STREQ(xActive->getClassInfo().getName(), "inet.INetActiveTCPSocket");
    EXPECT_STREQ(xPassive->getClassInfo().getName(), "inet.INetPassiveTCPSocket");
    EXPECT_STREQ(xUdp->getClassInfo().getName(), "inet.INetUDPSocket");
    EXPECT_TRUE(xActive->isKindOf(*inet::OClassInfo::find("inet.INetTCPSocket")));
    EXPECT_TRUE(xUdp->isKindOf(*inet::OClassInfo::find("inet.INetSocket")));
    EXPECT_FALSE(xUdp->isKindOf(INetTCPSocket::classInfo()));
    // An accepted socket reports the name of its base class, as the comparison below shows. It
    // takes over an existing handle instead of creating one.
    inet::ORef<INetTCPSocket> xAccepted(
        new INetAcceptedTCPSocket(inet::sys::createSocket(SOCK_STREAM)));
    EXPECT_STREQ(xAccepted->getClassInfo().getName(), "inet.INetTCPSocket");
    EXPECT_NE(inet::OClassInfo::find("inet.OSocketMonitor"), nullptr);
    EXPECT_NE(inet::OClassInfo::find("inet.OSocketDispatcher"), nullptr);
    EXPECT_NE(inet::OClassInfo::find("inet.OSocketSet"), nullptr);
}

TEST(Engine, ConnectDeliversExactlyOneConnected)
{
    Connected c;
    ASSERT_TRUE(c.open());
    // The event awaited by open() would also be there if a second one followed. The flush lets
    // such a duplicate arrive before the list is compared.
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(c.aRecorder.events(), std::vector<long>{0x12});
    EXPECT_TRUE(c.xSocket->isConnected());
    inet::OSocketAddr aTo;
    ASSERT_TRUE(c.xSocket->getToAddr(aTo));
    EXPECT_EQ(aTo, loopbackAddr(c.aListener.port()));
}

TEST(Engine, RefusedConnectDeliversExactlyOneFailure)
{
    // A refused loopback connect shows as writable; the outcome must still be 0x14.
    for (int i = 0; i < 20; ++i)
    {
        inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
        // Each round has a new socket and recorder, so an event left from one round cannot be
        // counted in the next.
        Recorder aRecorder;
        ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
        if (!xSocket->connect(loopbackAddr(closedPort())))
            continue; // refused at once: a false result is the report
        ASSERT_TRUE(aRecorder.waitCount(1));
        ASSERT_TRUE(flushEngine());
        EXPECT_EQ(aRecorder.events(), std::vector<long>{0x14});
        EXPECT_FALSE(xSocket->isConnected());
        xSocket->deregisterEventHandler(&Recorder::onEvent);
    }
}

TEST(Engine, OneReadPerArmingAndPositiveRecvRearms)
{
    Connected c;
    ASSERT_TRUE(c.open());
    // Drops the connect event so that the counts below start at zero.
    c.aRecorder.clear();
    // The data is sent before reading is armed, so arming has to report bytes that are already
    // waiting and not only new arrivals.
    ASSERT_TRUE(writeAll(c.hPeer, "abc", 3));
    c.xSocket->enableEvent(EVENT_READ);
    ASSERT_TRUE(c.aRecorder.waitFor(EVENT_READ));
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(c.aRecorder.count(EVENT_READ), 1u) << "data still unread, but not re-armed";

    char aBuf[16];
    EXPECT_EQ(c.xSocket->recv(aBuf, 1), 1); // re-arms: the 2 bytes left are reported
    ASSERT_TRUE(c.aRecorder.waitCount(2));
    // This recv arms reading again, but it also empties the socket, so the count must stay at 2
    // until the peer writes more.
    EXPECT_EQ(c.xSocket->recv(aBuf, sizeof(aBuf)), 2);
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(c.aRecorder.count(EVENT_READ), 2u);
    // Re-armed by the positive recv: new data comes as an event unasked.
    ASSERT_TRUE(writeAll(c.hPeer, "d", 1));
    ASSERT_TRUE(c.aRecorder.waitCount(3));
    EXPECT_EQ(c.xSocket->recv(aBuf, sizeof(aBuf)), 1);
    // A would-block result comes back negated, while getLastError holds the positive code. It does
    // not undo the arming by the recv before it, which is what reports the end of the stream
    // below.
    EXPECT_EQ(c.xSocket->recv(aBuf, sizeof(aBuf)), -inet::sys::SOCKET_E_WOULDBLOCK);
    EXPECT_EQ(c.xSocket->getLastError(), inet::sys::SOCKET_E_WOULDBLOCK);
    // End of stream: reported once (reading is armed), then 0 and no more events.
    ::shutdown(c.hPeer, SHUT_WR);
    ASSERT_TRUE(c.aRecorder.waitCount(4));
    // An ended stream stays readable for good, so a recv of 0 must not arm reading again, or the
    // event would repeat without end. The four reports are those for "abc", for the remaining
    // "bc", for "d" and for the end.
    EXPECT_EQ(c.xSocket->recv(aBuf, sizeof(aBuf)), 0);
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(c.aRecorder.count(EVENT_READ), 4u);
}

TEST(Engine, SendNeverRearmsWriting)
{
    Connected c;
    ASSERT_TRUE(c.open());
    c.aRecorder.clear();
    // The connection can take more data the whole time, so if send armed writing, an event would
    // show up at the flush.
    EXPECT_EQ(c.xSocket->send("hello", 5), 5);
    ASSERT_TRUE(flushEngine());
    EXPECT_TRUE(c.aRecorder.events().empty());
    c.xSocket->enableEvent(EVENT_WRITE);
    ASSERT_TRUE(c.aRecorder.waitFor(EVENT_WRITE));
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(c.aRecorder.events(), std::vector<long>{EVENT_WRITE});
}

TEST(Engine, EnableEventAddsOnlyTheRequestedBits)
{
    // Write readiness is reported and cleared while read is armed again and
    // again: the write condition must not come back.
    Connected c;
    ASSERT_TRUE(c.open());
    c.aRecorder.clear();
    // Writing is possible at once, so the monitor can report and clear this bit while the loop is
    // still changing the same mask from this thread.
    c.xSocket->enableEvent(EVENT_WRITE);
    for (int i = 0; i < 200; ++i)
        c.xSocket->enableEvent(EVENT_READ);
    ASSERT_TRUE(c.aRecorder.waitFor(EVENT_WRITE));
    for (int i = 0; i < 200; ++i)
        c.xSocket->enableEvent(EVENT_READ);
    ASSERT_TRUE(flushEngine());
    // An enableEvent that stored an older copy of the mask plus the read bit would bring the
    // cleared write bit back, and the count would be 2. The read count stays 0 because the peer
    // sent nothing.
    EXPECT_EQ(c.aRecorder.count(EVENT_WRITE), 1u);
    EXPECT_EQ(c.aRecorder.count(EVENT_READ), 0u);
}

TEST(Engine, CloseDeliversCloseThroughTheDispatcher)
{
    std::atomic<inet::OThread::Identifier> nThread{0}; // outlives c, whose end closes again
    Connected c;
    ASSERT_TRUE(c.open());
    c.xSocket->enableEvent(EVENT_READ);
    // Notes the thread on which the close event is handled. It must differ from the one calling
    // close(), so the handler does not run inside that call.
    c.aRecorder.setReaction(
        [&](const inet::ORef<INetSocket>&, long nEvent)
        {
            if (nEvent == EVENT_CLOSE)
                nThread = inet::OThread::getCurrentIdentifier();
        });
    c.xSocket->close();
    ASSERT_TRUE(c.aRecorder.waitFor(EVENT_CLOSE));
    EXPECT_NE(nThread.load(), inet::OThread::getCurrentIdentifier());
    EXPECT_FALSE(c.xSocket->isValid());
    // On a closed socket recv fails before the buffer matters, so a null pointer does no harm
    // here. The result is -1 and not a negated code; the reason is read from getLastError.
    EXPECT_EQ(c.xSocket->recv(nullptr, 0), -1);
    EXPECT_EQ(c.xSocket->send("x", 1), -1);
    EXPECT_EQ(c.xSocket->getLastError(), inet::sys::SOCKET_E_NOTSOCK);
    // Closing is final: the object does not get a new handle for another connect.
    EXPECT_FALSE(c.xSocket->connect(loopbackAddr(c.aListener.port())));
    // The peer sees the shutdown; nothing is watched any more.
    char b;
    EXPECT_EQ(::recv(c.hPeer, &b, 1, 0), 0);
    ASSERT_TRUE(flushEngine());
    // Reading was armed before the close, yet the shutdown must not show up as a read event.
    EXPECT_EQ(c.aRecorder.count(EVENT_READ), 0u);
}

TEST(Engine, CloseThenDestroyClosesTheHandleOnce)
{
    inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
    // Remembered now, since the number can no longer be asked for after close().
    int h = xSocket->getHandle();
    xSocket->close();
    // The descriptor number is reused by a new socket; destroying the old one
    // must leave it alone.
    int hNew = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The system gives out the lowest free number, so getting h again shows that close() had
    // already freed it. Without this match the check below would prove nothing.
    ASSERT_EQ(hNew, h);
    xSocket.clear();
    // F_GETFD fails on a number that is not open, which makes it a harmless probe for the new
    // socket.
    EXPECT_NE(::fcntl(hNew, F_GETFD), -1) << "descriptor was closed a second time";
    ::close(hNew);
}

TEST(Engine, PassiveReportsListenThenAcceptNeverRead)
{
    inet::ORef<INetPassiveTCPSocket> xPassive(new INetPassiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xPassive->registerEventHandler(&Recorder::onEvent, &aRecorder));
    // Port 0 lets the system choose a free port; the client below needs the real one from
    // getMyAddr.
    ASSERT_TRUE(xPassive->listen(loopbackAddr(0)));
    ASSERT_TRUE(aRecorder.waitFor(EVENT_LISTEN));
    inet::OSocketAddr aLocal;
    ASSERT_TRUE(xPassive->getMyAddr(aLocal));
    inet::OInetSocketAddr aInet(aLocal.getSockAddrIn());
    ASSERT_NE(aInet.getPort(), 0);

    int h = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(aInet.getPort());
    ASSERT_EQ(::connect(h, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_TRUE(aRecorder.waitFor(EVENT_ACCEPT));
    ASSERT_TRUE(flushEngine());
    // The waiting connection makes the listening handle readable, but this class reports that as
    // EVENT_ACCEPT. The exact list also rules out an extra read event.
    EXPECT_EQ(aRecorder.events(), (std::vector<long>{EVENT_LISTEN, EVENT_ACCEPT}));

    inet::ORef<INetTCPSocket> xAccepted;
    inet::OSocketAddr aFrom;
    ASSERT_TRUE(xPassive->accept(xAccepted, aFrom));
    ASSERT_TRUE(xAccepted.is());
    sockaddr_in aMine;
    socklen_t n = sizeof(aMine);
    ::getsockname(h, reinterpret_cast<sockaddr*>(&aMine), &n);
    // Address and port must match what the client's own end reports, so accept has to hand out the
    // remote address and not the listening one.
    EXPECT_EQ(aFrom, inet::OSocketAddr(aMine));
    EXPECT_EQ(xAccepted->send("hi", 2), 2);
    char aBuf[2];
    EXPECT_TRUE(readExactly(h, aBuf, 2));

    // accept does not re-arm: a second connection is not reported until asked.
    int h2 = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(h2, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(aRecorder.count(EVENT_ACCEPT), 1u);
    // Arming is asked for with EVENT_READ although the report is EVENT_ACCEPT. The second
    // connection is already queued, so the event follows without a new connect, as the third after
    // listen and the first accept.
    xPassive->enableEvent(EVENT_READ);
    ASSERT_TRUE(aRecorder.waitCount(3));
    EXPECT_EQ(aRecorder.events().back(), EVENT_ACCEPT);

    // accept closes and drops what the reference held before.
    inet::ORef<INetTCPSocket> xFirst = xAccepted;
    ASSERT_TRUE(xPassive->accept(xAccepted, aFrom));
    EXPECT_NE(xAccepted, xFirst);
    // xFirst still refers to the earlier socket, so the object is alive and can be seen to be
    // closed. Dropping the reference alone would not have closed it.
    EXPECT_FALSE(xFirst->isValid());
    EXPECT_EQ(::recv(h, aBuf, 1, 0), 0) << "first connection shut down";
    xPassive->deregisterEventHandler(&Recorder::onEvent);
    ::close(h);
    ::close(h2);
}

TEST(Engine, PassiveWithGatewayNeedsTarget)
{
    inet::ORef<INetPassiveTCPSocket> xPassive(new INetPassiveTCPSocket);
    ASSERT_TRUE(xPassive->setSocksGateway(loopbackAddr(1080)));
    // The gateway has to be told which peer to expect, so listen refuses a null target once a
    // gateway is set. Without a gateway no target is needed.
    EXPECT_FALSE(xPassive->listen(loopbackAddr(0), nullptr));
    EXPECT_FALSE(xPassive->isListening());
}

// A second function to register, so that entries can differ by handler while sharing the same user
// data. It must not record anything.
static unsigned char otherHandler(const inet::ORef<INetSocket>&, long, void*)
{
    return 0;
}

TEST(Engine, RegisterAndDeregisterRules)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder a, b;
    // An entry is identified by handler and user data together. The same pair is refused the
    // second time, while a new pointer with the same handler, or a new handler with the same
    // pointer, is accepted.
    EXPECT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &a));
    EXPECT_FALSE(xSocket->registerEventHandler(&Recorder::onEvent, &a));
    EXPECT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &b));
    EXPECT_TRUE(xSocket->registerEventHandler(&otherHandler, &a));
    EXPECT_TRUE(xSocket->handleEvent(EVENT_WRITE)); // direct: on this thread
    EXPECT_EQ(a.events(), std::vector<long>{EVENT_WRITE});
    EXPECT_EQ(b.events(), std::vector<long>{EVENT_WRITE});
    // One call removes both user data entries of the handler, not the other handler.
    EXPECT_TRUE(xSocket->deregisterEventHandler(&Recorder::onEvent));
    EXPECT_FALSE(xSocket->deregisterEventHandler(&Recorder::onEvent));
    // Only otherHandler is left to receive this event, so the recorder stays at one entry. Its own
    // removal below still succeeds, which shows that it survived the call for onEvent.
    xSocket->handleEvent(EVENT_READ);
    EXPECT_EQ(a.events().size(), 1u);
    EXPECT_TRUE(xSocket->deregisterEventHandler(&otherHandler));
}

TEST(Engine, EventsArriveInPostingOrder)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    std::vector<long> aPosted;
    for (long i = 0; i < 500; ++i)
    {
        // Runs through 1, 2, 4 up to 64 and starts again, so neighbouring events always differ and
        // a swap of two would show. Values recur every seven posts and must not be merged: all 500
        // are expected.
        long nEvent = 1L << (i % 7);
        aPosted.push_back(nEvent);
        // Posting goes straight to the dispatcher's queue, so no readiness of the handle is
        // involved.
        ASSERT_TRUE(xSocket->postEvent(nEvent));
    }
    ASSERT_TRUE(aRecorder.waitCount(aPosted.size()));
    EXPECT_EQ(aRecorder.events(), aPosted);
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

namespace
{
// Every instance lives in the same storage, so a new socket has the address
// of the one destroyed before it.
class ReusedSocket : public INetUDPSocket
{
public:
    // The storage holds one object, so the socket before must be destroyed before the next is
    // created. The size check guards against the class outgrowing the buffer.
    static void* operator new(size_t nSize)
    {
        EXPECT_LE(nSize, sizeof(s_aStorage));
        return s_aStorage;
    }
    // Nothing to free, since the storage is static. The destructor still runs, and it is what has
    // to remove the handlers.
    static void operator delete(void*) {}

private:
    // A plain byte array has no alignment to rely on; this one suits any ordinary object type.
    alignas(std::max_align_t) static unsigned char s_aStorage[1024];
};
alignas(std::max_align_t) unsigned char ReusedSocket::s_aStorage[1024];
} // namespace

TEST(Engine, DestroyedSocketTakesItsHandlersAlong)
{
    // Another socket keeps the engine (and its handler table) alive between
    // the two, so only the removal with the socket can clear the entry.
    inet::ORef<INetUDPSocket> xKeeper(new INetUDPSocket);
    Recorder aRecorder;
    // Kept only to compare addresses, never dereferenced once the socket is gone.
    INetSocket* pOld;
    {
        inet::ORef<INetUDPSocket> xSocket(new ReusedSocket);
        pOld = xSocket.get();
        // The block ends without deregistering, on purpose: removing the entry is left to the
        // destruction of the socket.
        ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    }
    inet::ORef<INetUDPSocket> xNew(new ReusedSocket);
    // Handlers are looked up by socket, so a stale entry could be hit only if the new socket has
    // the same address. This makes sure that the case is really reached.
    ASSERT_EQ(xNew.get(), pOld);
    xNew->handleEvent(EVENT_READ);
    EXPECT_TRUE(aRecorder.events().empty()) << "new socket inherited old handlers";
    // A second sign that the old entry is gone, as registering a pair that is still present would
    // return false.
    EXPECT_TRUE(xNew->registerEventHandler(&Recorder::onEvent, &aRecorder));
    xNew->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Engine, HandlerDeregisteredByAnEarlierHandlerIsSkipped)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aFirst, aSecond;
    // Whichever runs first removes both entries; the other must not run.
    aFirst.setReaction([&](const inet::ORef<INetSocket>& rx, long)
                       { rx->deregisterEventHandler(&Recorder::onEvent); });
    // Both recorders share one reaction, so the test does not depend on which handler is called
    // first.
    aSecond.setReaction(aFirst.reaction());
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aFirst));
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aSecond));
    // Runs the handlers on this thread, so the result is complete on return. A call that went
    // through a copied list without checking each entry again would run both and give 2.
    xSocket->handleEvent(EVENT_WRITE);
    EXPECT_EQ(aFirst.events().size() + aSecond.events().size(), 1u);
}

namespace
{
// A handler that stays inside its call until the test releases it. The flags are atomic because
// the dispatcher thread and the test's threads use them at the same time.
struct SlowHandler
{
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bFinished{false};
    static unsigned char onEvent(const inet::ORef<INetSocket>&, long, void* pData)
    {
        SlowHandler* p = static_cast<SlowHandler*>(pData);
        p->bEntered = true;
        while (!p->bRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set as the last step before returning, so whoever sees it false knows that the call is
        // still going on.
        p->bFinished = true;
        return 1;
    }
};
} // namespace

TEST(Engine, DeregisterWaitsForARunningCall)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    SlowHandler aSlow;
    ASSERT_TRUE(xSocket->registerEventHandler(&SlowHandler::onEvent, &aSlow));
    ASSERT_TRUE(xSocket->postEvent(EVENT_WRITE));
    // The deregistering thread may start only once the handler is running. Otherwise the entry
    // could be removed before the call, and there would be nothing to wait for.
    ASSERT_TRUE(eventually([&] { return aSlow.bEntered.load(); }));
    std::atomic<bool> bReturned{false};
    std::thread aThread(
        [&]
        {
            xSocket->deregisterEventHandler(&SlowHandler::onEvent);
            bReturned = true;
            EXPECT_TRUE(aSlow.bFinished.load()) << "returned while the handler ran";
        });
    // Gives a deregistration that does not wait the time to return. A correct one cannot return
    // before the release below, so a slow machine does not make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bReturned.load());
    aSlow.bRelease = true;
    aThread.join();
    EXPECT_TRUE(bReturned.load());
}

TEST(Engine, DeregisterFromInsideTheHandlerDoesNotWait)
{
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    Recorder aRecorder;
    // Here the call being waited for would be the caller's own, on the same thread, so waiting
    // would never end.
    aRecorder.setReaction([](const inet::ORef<INetSocket>& rx, long)
                          { EXPECT_TRUE(rx->deregisterEventHandler(&Recorder::onEvent)); });
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xSocket->postEvent(EVENT_WRITE));
    ASSERT_TRUE(aRecorder.waitCount(1));
    ASSERT_TRUE(flushEngine());
    // The event is still accepted for posting, but no handler is left to record it, so the count
    // stays at 1.
    ASSERT_TRUE(xSocket->postEvent(EVENT_WRITE));
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(aRecorder.events().size(), 1u);
}

TEST(Engine, MonitorPostsOnlyForWatchedSockets)
{
    // Two sockets on one handle number (as after a gateway accept): only the
    // watched one hears of the readiness.
    Connected c;
    ASSERT_TRUE(c.open());
    c.aRecorder.clear();
    inet::ORef<INetTCPSocket> xOther(new INetAcceptedTCPSocket(c.xSocket->getHandle()));
    Recorder aOther;
    ASSERT_TRUE(xOther->registerEventHandler(&Recorder::onEvent, &aOther));
    // The byte makes the shared handle readable before anything is armed, so the flush shows that
    // readiness alone posts nothing.
    ASSERT_TRUE(writeAll(c.hPeer, "x", 1));
    ASSERT_TRUE(flushEngine());
    EXPECT_TRUE(c.aRecorder.events().empty()) << "nothing was watched";
    EXPECT_TRUE(aOther.events().empty());
    // Only one of the two objects is armed. If the handle number alone decided who is told, the
    // other recorder would get the event as well.
    c.xSocket->enableEvent(EVENT_READ);
    ASSERT_TRUE(c.aRecorder.waitFor(EVENT_READ));
    ASSERT_TRUE(flushEngine());
    EXPECT_TRUE(aOther.events().empty());
    xOther->deregisterEventHandler(&Recorder::onEvent);
    xOther->releaseHandle(); // the handle belongs to c.xSocket
}

TEST(Engine, UdpRoundTrip)
{
    inet::ORef<INetUDPSocket> xA(new INetUDPSocket), xB(new INetUDPSocket);
    ASSERT_TRUE(xA->bind(loopbackAddr(0)));
    ASSERT_TRUE(xB->bind(loopbackAddr(0)));
    inet::OSocketAddr aA, aB;
    ASSERT_TRUE(xA->getMyAddr(aA));
    ASSERT_TRUE(xB->getMyAddr(aB));
    Recorder aRecorder;
    ASSERT_TRUE(xB->registerEventHandler(&Recorder::onEvent, &aRecorder));
    // Armed once for all three datagrams, as each successful recvFrom arms reading again.
    xB->enableEvent(EVENT_READ);
    EXPECT_EQ(xA->sendTo(aB, "ping", 4), 4);
    ASSERT_TRUE(aRecorder.waitFor(EVENT_READ));
    char aBuf[16];
    inet::OSocketAddr aFrom;
    EXPECT_EQ(xB->recvFrom(aFrom, aBuf, sizeof(aBuf)), 4);
    // xB must report the address to which xA was bound, port included.
    EXPECT_EQ(aFrom, aA);
    EXPECT_EQ(std::string(aBuf, 4), "ping");
    // An empty datagram does not stop the reading.
    EXPECT_EQ(xA->sendTo(aB, "", 0), 0);
    ASSERT_TRUE(aRecorder.waitCount(2));
    // On a stream 0 would mean the end, but here it is the length of a valid datagram. Reading
    // must be armed again, or the event for "pong" would never come.
    EXPECT_EQ(xB->recvFrom(aFrom, aBuf, sizeof(aBuf)), 0);
    EXPECT_EQ(xA->sendTo(aB, "pong", 4), 4);
    ASSERT_TRUE(aRecorder.waitCount(3));
    EXPECT_EQ(xB->recvFrom(aFrom, aBuf, sizeof(aBuf)), 4);
    xB->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Engine, InvalidDescriptorFailsOnlyItsOwnSocket)
{
    // A watched handle that is not open: its socket hears of it once, the
    // others keep working, and the monitor does not spin on it.
    inet::ORef<INetTCPSocket> xBroken(new INetAcceptedTCPSocket(3999));
    Recorder aBroken;
    ASSERT_TRUE(xBroken->registerEventHandler(&Recorder::onEvent, &aBroken));
    xBroken->enableEvent(EVENT_READ);
    ASSERT_TRUE(aBroken.waitFor(EVENT_READ));
    char c;
    EXPECT_LT(xBroken->recv(&c, 1), 0);
    // Several flushes give the monitor time to report the bad handle again, were it still watched.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(flushEngine());
    EXPECT_EQ(aBroken.events().size(), 1u);
    xBroken->deregisterEventHandler(&Recorder::onEvent);
    // The socket never owned the number, so it gives it up before destruction and closes nothing.
    xBroken->releaseHandle();
}

namespace
{
// Arms reading from its own postEvent(EVENT_CLOSE): a watch added after
// close() stopped the watching and before the handle is gone, as a handler
// on the dispatcher thread may do while the owner closes.
class RearmingOnCloseSocket : public INetUDPSocket
{
public:
    // Arms first and posts afterwards, so the late watch exists before the close event is queued.
    // Other events pass through unchanged.
    bool postEvent(long nEvent) override
    {
        if (nEvent == EVENT_CLOSE)
            enableEvent(EVENT_READ);
        return INetUDPSocket::postEvent(nEvent);
    }
};

} // namespace

TEST(Engine, WatchArmedWhileClosingDoesNotBlindTheNextOwnerOfTheDescriptor)
{
    inet::ORef<INetUDPSocket> xOld(new RearmingOnCloseSocket);
    ASSERT_TRUE(xOld->bind(loopbackAddr(0)));
    const sys::SocketHandle h = xOld->getHandle();
    // Runs the override above, which arms reading for h during the close. That watch must not be
    // left behind when the number is freed.
    xOld->close();
    // The lowest free number: the one just closed.
    inet::ORef<INetUDPSocket> xNew(new INetUDPSocket);
    ASSERT_EQ(xNew->getHandle(), h) << "descriptor number not reused; the case is not reached";
    ASSERT_TRUE(xNew->bind(loopbackAddr(0)));
    inet::OSocketAddr aTo;
    ASSERT_TRUE(xNew->getMyAddr(aTo));
    Recorder aRecorder;
    ASSERT_TRUE(xNew->registerEventHandler(&Recorder::onEvent, &aRecorder));
    // If the old watch still held h, this arming could go unheard and the datagram below would
    // never be reported.
    xNew->enableEvent(EVENT_READ);
    inet::ORef<INetUDPSocket> xSender(new INetUDPSocket);
    ASSERT_EQ(xSender->sendTo(aTo, "x", 1), 1);
    EXPECT_TRUE(aRecorder.waitFor(EVENT_READ))
        << "the new socket on the reused number was never watched";
    xNew->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Engine, CloseDuringARecvKeepsTheDescriptorUntilTheCallEnds)
{
    // The socket is made blocking so that its recv sits inside the system
    // call while another thread closes it and opens a new socket.
    inet::ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    ASSERT_TRUE(xSocket->bind(loopbackAddr(0)));
    inet::OSocketAddr aTo;
    ASSERT_TRUE(xSocket->getMyAddr(aTo));
    const sys::SocketHandle h = xSocket->getHandle();
    // Changes the handle directly, so recv waits in the system instead of returning would-block.
    ASSERT_TRUE(sys::setNonBlocking(h, false));
    // Atomic because it is polled while the reader runs, with 0 meaning not yet started. nRead and
    // aBuf need no such care, as they are read only after the join.
    std::atomic<pid_t> nReader{0};
    long nRead = 0;
    char aBuf[8] = {};
    std::thread aReader(
        [&]
        {
            nReader = currentTask();
            nRead = xSocket->recv(aBuf, sizeof(aBuf));
        });
    // Waits until the reader is seen blocked in the receive call. Closing any earlier could make
    // recv fail at once and miss the case.
    ASSERT_TRUE(eventually([&] { return nReader && blockedSyscall(nReader) == SYS_recvfrom; }));
    // Returns although the recv is still going on. The socket counts as invalid from here, but the
    // descriptor must stay open until that call ends.
    xSocket->close();
    EXPECT_FALSE(xSocket->isValid());
    inet::ORef<INetUDPSocket> xOther(new INetUDPSocket);
    EXPECT_NE(xOther->getHandle(), h) << "a descriptor in use by a recv was given to a new socket";
    inet::ORef<INetUDPSocket> xSender(new INetUDPSocket);
    // The old socket is still bound, so this datagram reaches the waiting recv and lets it finish
    // with all 4 bytes.
    ASSERT_EQ(xSender->sendTo(aTo, "data", 4), 4);
    aReader.join();
    EXPECT_EQ(nRead, 4);
    EXPECT_EQ(std::string(aBuf, 4), "data");
    // If the new socket did get the number, h is open for a different reason and the probe would
    // say nothing about the old one.
    if (xOther->getHandle() != h)
    {
        EXPECT_EQ(::fcntl(h, F_GETFD), -1) << "the end of the call did not close it";
    }
}

TEST(Engine, ListenQueuesABurstOfConnections)
{
    // The backlog is the system's maximum: a burst of connects far beyond
    // the small traditional values all complete before anything is accepted.
    inet::ORef<INetPassiveTCPSocket> xPassive(new INetPassiveTCPSocket);
    ASSERT_TRUE(xPassive->listen(loopbackAddr(0)));
    inet::OInetSocketAddr aAddr;
    ASSERT_TRUE(xPassive->getLocalAddr(aAddr));
    constexpr int CLIENTS = 300;
    std::vector<pollfd> aClients;
    for (int i = 0; i < CLIENTS; ++i)
    {
        // Non-blocking, so the loop starts all 300 connects without waiting for any. Their results
        // are collected below.
        int hClient = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(hClient, 0);
        sockaddr_in a = loopback(aAddr.getPort());
        ::connect(hClient, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        aClients.push_back(pollfd{hClient, POLLOUT, 0});
    }
    int nConnected = 0;
    // One deadline for all clients together; a limit for each would let a failing run take up to
    // 300 times as long.
    const auto aEnd = std::chrono::steady_clock::now() + HANG_LIMIT;
    for (pollfd& p : aClients)
    {
        auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            aEnd - std::chrono::steady_clock::now());
        // Starts as an error, so a client counts as connected only if getsockopt really stored a
        // 0.
        int nError = -1;
        socklen_t nLen = sizeof(nError);
        // A failed connect also ends the poll, so only an SO_ERROR of 0 tells success. Once the
        // deadline has passed the timeout is 0 and not negative, since a negative value would make
        // poll wait forever.
        if (::poll(&p, 1, nLeft.count() > 0 ? int(nLeft.count()) : 0) == 1 &&
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) == 0 && nError == 0)
            ++nConnected;
    }
    EXPECT_EQ(nConnected, CLIENTS);
    for (pollfd& p : aClients)
        ::close(p.fd);
}
