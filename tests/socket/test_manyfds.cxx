// A socket whose descriptor is far above 1024 still gets its events.
#include "socket/support.hxx"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

using namespace inet;
using namespace inet::test;

// Opens 1100 descriptors first, so that the socket created next gets a number above 1024, since
// the system hands out the lowest free one. That is past what a select() set usually holds.
// Connect, write and read events must still arrive.
TEST(ManyDescriptors, SocketAbove1024GetsEvents)
{
    rlimit aLimit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &aLimit), 0);
    rlimit aRaised = aLimit;
    if (aRaised.rlim_cur < 2100)
        aRaised.rlim_cur = aRaised.rlim_max < 2100 ? aRaised.rlim_max : 2100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &aRaised), 0); // soft limit only
    // Room for the 1100 fillers plus the sockets; a hard limit below 1200 stops the test here.
    ASSERT_GE(aRaised.rlim_cur, 1200u);

    std::vector<int> aFiller;
    for (int i = 0; i < 1100; ++i)
    {
        int h = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(h, 0);
        aFiller.push_back(h);
    }
    {
        Listener aListener;
        inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
        ASSERT_GT(xSocket->getHandle(), 1024);
        Recorder aRecorder;
        ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
        ASSERT_TRUE(xSocket->connect(inet::OInetSocketAddr("127.0.0.1", aListener.port())));
        ASSERT_TRUE(aRecorder.waitFor(EVENT_CONNECT | EVENT_WRITE));
        int hPeer = aListener.acceptOne();
        ASSERT_GE(hPeer, 0);
        xSocket->enableEvent(EVENT_READ);
        ASSERT_TRUE(writeAll(hPeer, "x", 1));
        ASSERT_TRUE(aRecorder.waitFor(EVENT_READ));
        char c;
        EXPECT_EQ(xSocket->recv(&c, 1), 1);
        // The handler holds a plain pointer to aRecorder, which is destroyed before xSocket, so it
        // has to be deregistered inside this block.
        xSocket->deregisterEventHandler(&Recorder::onEvent);
        ::close(hPeer);
    }
    for (int h : aFiller)
        ::close(h);
    ::setrlimit(RLIMIT_NOFILE, &aLimit);
}
