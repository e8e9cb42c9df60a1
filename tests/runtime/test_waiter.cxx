// The main thread idle in RunUntil waits on the sockets itself: events of
// the protocol connections' sockets are handed on right there, without the
// dispatcher thread; applications' handlers still run on the dispatcher
// thread; and a long callback on the main thread does not stop the watching.
#include "registry_support.hxx"
#include "support/blocked.hxx"
#include "support/wait.hxx"

#include <inet/socket/socket.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace inet::test
{
namespace
{

constexpr unsigned long HANG_LIMIT_MS = 20000;

std::string threadName()
{
    char aName[32] = {};
    pthread_getname_np(pthread_self(), aName, sizeof(aName));
    return aName;
}

// Records on which thread the socket handles each event.
class TracedSocket : public INetUDPSocket
{
public:
    bool handleEvent(long nEvent) override
    {
        {
            std::lock_guard<std::mutex> aGuard(m_aMutex);
            m_aThreads.push_back(Application::IsMainThread() ? "main" : threadName());
        }
        return INetUDPSocket::handleEvent(nEvent);
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> aGuard(m_aMutex);
        return m_aThreads;
    }

private:
    std::mutex m_aMutex;
    std::vector<std::string> m_aThreads;
};

// An application's handler: remembers the thread it ran on.
struct AppHandler
{
    std::mutex aMutex;
    std::condition_variable aCond;
    std::vector<std::string> aThreads;

    static unsigned char onEvent(const ORef<INetSocket>&, long, void* pData)
    {
        AppHandler* p = static_cast<AppHandler*>(pData);
        std::lock_guard<std::mutex> aGuard(p->aMutex);
        p->aThreads.push_back(Application::IsMainThread() ? "main" : threadName());
        p->aCond.notify_all();
        return 1;
    }
    bool waitCount(size_t n)
    {
        std::unique_lock<std::mutex> aGuard(aMutex);
        return aCond.wait_for(aGuard, std::chrono::milliseconds(HANG_LIMIT_MS),
                              [&] { return aThreads.size() >= n; });
    }
};

class WaiterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application::SetMainThread();
        Application::SetAcceptEvents(true);
    }
    void TearDown() override { Application::ProcessPendingEvents(); }
};

TEST_F(WaiterTest, ConnectionEventIsHandedOnByTheWaitingMainThread)
{
    ORef<TestConnection> xConnection(new TestConnection);
    ORef<TracedSocket> xSocket(new TracedSocket);
    ASSERT_TRUE(xSocket->registerEventHandler(&INetClientConnection_Impl::onSocketEvent,
                                              xConnection.get()));
    const pid_t nMain = currentTask();
    for (size_t i = 1; i <= 3; ++i)
    {
        // Armed once the main thread sits in its idle wait.
        std::thread aArmer(
            [&]
            {
                for (int n = 0; n < 10000; ++n)
                {
                    long nCall = blockedSyscall(nMain);
                    if (nCall == SYS_poll || nCall == SYS_ppoll)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                xSocket->enableEvent(EVENT_WRITE);
            });
        ASSERT_TRUE(
            Application::RunUntil([&] { return xConnection->m_aSeen.size() >= i; }, HANG_LIMIT_MS));
        aArmer.join();
    }
    // Each time the main thread was idle in RunUntil, so it took the event.
    EXPECT_EQ(xSocket->threads(), (std::vector<std::string>{"main", "main", "main"}));
    for (const SeenEvent& r : xConnection->m_aSeen)
    {
        EXPECT_EQ(EVENT_WRITE, r.nCode);
        EXPECT_TRUE(r.bOnMainThread);
    }
    xSocket->deregisterEventHandler(&INetClientConnection_Impl::onSocketEvent);
}

TEST_F(WaiterTest, ApplicationHandlersStayOnTheDispatcherThread)
{
    // Also with a connection's trampoline beside it on the same socket.
    ORef<TestConnection> xConnection(new TestConnection);
    ORef<TracedSocket> xSocket(new TracedSocket);
    AppHandler aApp;
    ASSERT_TRUE(xSocket->registerEventHandler(&AppHandler::onEvent, &aApp));
    ASSERT_TRUE(xSocket->registerEventHandler(&INetClientConnection_Impl::onSocketEvent,
                                              xConnection.get()));
    xSocket->enableEvent(EVENT_WRITE);
    ASSERT_TRUE(
        Application::RunUntil([&] { return !xConnection->m_aSeen.empty(); }, HANG_LIMIT_MS));
    ASSERT_TRUE(aApp.waitCount(1));
    EXPECT_EQ(aApp.aThreads, (std::vector<std::string>{"inet-dispatch"}));
    EXPECT_EQ(xSocket->threads(), (std::vector<std::string>{"inet-dispatch"}));
    xSocket->deregisterEventHandler(&AppHandler::onEvent);
    xSocket->deregisterEventHandler(&INetClientConnection_Impl::onSocketEvent);
}

TEST_F(WaiterTest, LongCallbackOnTheMainThreadDoesNotStopTheWatching)
{
    // The connection's callback waits on the main thread until another
    // socket's event has reached an application handler: only a thread
    // other than the main one can be watching meanwhile.
    ORef<TestConnection> xConnection(new TestConnection);
    ORef<INetUDPSocket> xOwn(new INetUDPSocket), xOther(new INetUDPSocket);
    AppHandler aApp;
    ASSERT_TRUE(xOther->registerEventHandler(&AppHandler::onEvent, &aApp));
    bool bSawOther = false;
    xConnection->m_aOnSocketEvent = [&]
    {
        xOther->enableEvent(EVENT_WRITE);
        bSawOther = aApp.waitCount(1);
    };
    ASSERT_TRUE(
        xOwn->registerEventHandler(&INetClientConnection_Impl::onSocketEvent, xConnection.get()));
    xOwn->enableEvent(EVENT_WRITE);
    ASSERT_TRUE(
        Application::RunUntil([&] { return !xConnection->m_aSeen.empty(); }, HANG_LIMIT_MS));
    EXPECT_TRUE(bSawOther) << "nothing watched while the main thread was busy";
    xOwn->deregisterEventHandler(&INetClientConnection_Impl::onSocketEvent);
    xOther->deregisterEventHandler(&AppHandler::onEvent);
}

TEST_F(WaiterTest, WhileTheMainThreadRunsItsLoopTheMonitorWaitsWhenItIsBusy)
{
    // Inside RunUntil but busy with a callback, the main thread leaves the
    // waiting to the monitor thread, not to the idle dispatcher: handing it
    // over from the dispatcher each time the main thread goes idle again
    // would cost a wake-up of it.
    ORef<INetUDPSocket> xSocket(new INetUDPSocket);
    AppHandler aApp;
    ASSERT_TRUE(xSocket->registerEventHandler(&AppHandler::onEvent, &aApp));
    xSocket->enableEvent(EVENT_WRITE);
    ASSERT_TRUE(aApp.waitCount(1));
    // The main thread goes idle in its loop once, taking the waiting over
    // from the dispatcher if that had it; a post ends the idle wait.
    struct Flag
    {
        bool bSet = false;
        static long set(void* pThis, void*)
        {
            static_cast<Flag*>(pThis)->bSet = true;
            return 0;
        }
    } aWoken;
    const pid_t nMain = currentTask();
    std::thread aWaker(
        [&]
        {
            eventually(
                [&]
                {
                    long nCall = blockedSyscall(nMain);
                    return nCall == SYS_poll || nCall == SYS_ppoll;
                });
            Application::PostUserEvent(Link(&aWoken, &Flag::set), nullptr);
        });
    ASSERT_TRUE(Application::RunUntil([&] { return aWoken.bSet; }, HANG_LIMIT_MS));
    aWaker.join();
    // Busy on the main thread: an application's event comes and goes on the
    // dispatcher thread, which then blocks on its queue, the monitor waiting
    // (seen twice, a moment apart, so a passing state does not count).
    struct Check
    {
        INetUDPSocket* pSocket;
        AppHandler* pApp;
        bool bDone = false, bMonitorWaits = false;
        static bool monitorWaits()
        {
            return soleThreadBlockedIn("inet-monitor", {SYS_poll, SYS_ppoll}) &&
                   soleThreadBlockedIn("inet-dispatch", {SYS_futex});
        }
        static long run(void* pThis, void*)
        {
            Check* p = static_cast<Check*>(pThis);
            p->pSocket->enableEvent(EVENT_WRITE);
            p->bMonitorWaits = p->pApp->waitCount(2) &&
                               eventually(
                                   []
                                   {
                                       if (!monitorWaits())
                                           return false;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       return monitorWaits();
                                   });
            p->bDone = true;
            return 0;
        }
    } aCheck{xSocket.get(), &aApp};
    ASSERT_NE(0u, Application::PostUserEvent(Link(&aCheck, &Check::run), nullptr));
    ASSERT_TRUE(Application::RunUntil([&] { return aCheck.bDone; }, HANG_LIMIT_MS));
    EXPECT_TRUE(aCheck.bMonitorWaits);
    xSocket->deregisterEventHandler(&AppHandler::onEvent);
}

} // namespace
} // namespace inet::test
