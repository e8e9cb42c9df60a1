// The system layer's socket calls across threads: wake-ups cutting a wait
// and the per-thread last error.
#include <inet/platform/ocondition.hxx>
#include <inet/platform/osocket.hxx>
#include <inet/platform/system.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Each round a waiter with no time-out must come back once another thread
// signals, whether the signal lands before or during the wait. A lost
// wake-up hangs the test.
TEST(WakeUp, CutsAWaitFromAnotherThread)
{
    inet::sys::WakeUp aWake;
    ASSERT_TRUE(aWake.isValid());
    inet::OSocket aQuiet;
    ASSERT_TRUE(aQuiet.create(SOCK_DGRAM));
    ASSERT_TRUE(aQuiet.bind(inet::OInetSocketAddr("127.0.0.1", 0)));
    const int nRounds = 2000;
    std::atomic<int> nRound{0};
    inet::OSemaphore aReturned(0);
    std::thread aSignaller(
        [&]
        {
            for (int i = 0; i < nRounds; ++i)
            {
                if (i % 3 == 0)
                    std::this_thread::yield();
                aWake.signal();
                aReturned.acquire(); // one signal per wait
            }
        });
    for (int i = 0; i < nRounds; ++i)
    {
        inet::sys::SocketSet aRead;
        aRead.add(aQuiet.getHandle());
        ASSERT_EQ(inet::sys::wait(&aRead, nullptr, nullptr, -1, &aWake), 0);
        EXPECT_EQ(aRead.size(), 0u);
        ++nRound;
        aReturned.release();
    }
    aSignaller.join();
    EXPECT_EQ(nRound.load(), nRounds);
}

TEST(SysSocket, LastErrorBelongsToTheFailingThread)
{
    char c = 0;
    inet::sys::setLastSocketError(inet::sys::SOCKET_E_NONE);
    inet::sys::SocketError nOther = inet::sys::SOCKET_E_NONE;
    std::thread(
        [&]
        {
            inet::sys::send(inet::sys::INVALID_SOCKET_HANDLE, &c, 1, 0);
            nOther = inet::sys::getLastSocketError();
        })
        .join();
    EXPECT_EQ(nOther, inet::sys::SOCKET_E_NOTSOCK);
    EXPECT_EQ(inet::sys::getLastSocketError(), inet::sys::SOCKET_E_NONE);
}
