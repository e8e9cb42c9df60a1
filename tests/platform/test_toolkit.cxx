#include <inet/platform/toolkit.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
struct Recorder
{
    std::vector<long> aSeen;
    std::vector<bool> aOnMain;
    DECL_LINK(OnEvent);
};

IMPL_LINK(Recorder, OnEvent, pArg)
{
    aSeen.push_back(reinterpret_cast<long>(pArg));
    aOnMain.push_back(Application::IsMainThread());
    return 0;
}

std::vector<void*> aDiscarded;
void RecordDiscard(const Link&, void* pData)
{
    aDiscarded.push_back(pData);
}

void* Tag(long n)
{
    return reinterpret_cast<void*>(n);
}

class Toolkit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application::SetMainThread();
        Application::SetAcceptEvents(true);
        Application::SetDiscardHook(nullptr);
        Application::ProcessPendingEvents();
    }
    void TearDown() override
    {
        Application::SetDiscardHook(nullptr);
        Application::Shutdown();
        Application::SetAcceptEvents(true);
    }
};
} // namespace

// Posting from many threads: delivery is on the main thread, in exactly the
// order in which the posts were accepted.
TEST_F(Toolkit, ManyThreadsPostInOrderAndDeliverOnMain)
{
    constexpr int nThreads = 8;
    constexpr int nPerThread = 500;
    Recorder aRec;
    Link aLink = LINK(&aRec, Recorder, OnEvent);
    std::mutex aOrderMutex;
    std::vector<long> aPosted;
    std::set<unsigned long> aIds;
    std::atomic<bool> bGo{false};
    std::vector<std::thread> aThreads;
    for (int t = 0; t < nThreads; ++t)
        aThreads.emplace_back(
            [&, t]
            {
                EXPECT_FALSE(Application::IsMainThread());
                while (!bGo.load())
                    std::this_thread::yield();
                for (int i = 0; i < nPerThread; ++i)
                {
                    long n = t * 100000L + i;
                    // The lock makes the accepted order observable.
                    std::lock_guard<std::mutex> aGuard(aOrderMutex);
                    unsigned long nId = Application::PostUserEvent(aLink, Tag(n));
                    EXPECT_NE(nId, 0u);
                    aIds.insert(nId);
                    aPosted.push_back(n);
                }
            });
    bGo = true;
    // Drive the queue while the posters run, as an application would.
    size_t nTotal = nThreads * nPerThread;
    EXPECT_TRUE(Application::RunUntil([&] { return aRec.aSeen.size() == nTotal; }, 120000));
    for (std::thread& t : aThreads)
        t.join();
    Application::ProcessPendingEvents();
    EXPECT_EQ(aIds.size(), nTotal);
    EXPECT_EQ(aRec.aSeen, aPosted);
    for (bool b : aRec.aOnMain)
        ASSERT_TRUE(b);
}

TEST_F(Toolkit, ProcessPendingRunsOnlyWhatWasQueued)
{
    struct Chain
    {
        int nRuns = 0;
        DECL_LINK(Again)
        {
            ++nRuns;
            Application::PostUserEvent(LINK(this, Chain, Again), pArg);
            return 0;
        }
    } aChain;
    Application::PostUserEvent(LINK(&aChain, Chain, Again));
    EXPECT_EQ(Application::ProcessPendingEvents(), 1u);
    EXPECT_EQ(aChain.nRuns, 1);
    EXPECT_EQ(Application::GetPendingCount(), 1u); // the one it posted waits
    EXPECT_EQ(Application::ProcessPendingEvents(), 1u);
    EXPECT_EQ(aChain.nRuns, 2);
}

TEST_F(Toolkit, RefusedAndRemovedEventsNeverRun)
{
    Recorder aRec;
    Link aLink = LINK(&aRec, Recorder, OnEvent);
    Application::SetAcceptEvents(false);
    EXPECT_EQ(Application::PostUserEvent(aLink, Tag(1)), 0u);
    Application::SetAcceptEvents(true);
    unsigned long n2 = Application::PostUserEvent(aLink, Tag(2));
    unsigned long n3 = Application::PostUserEvent(aLink, Tag(3));
    unsigned long n4 = Application::PostUserEvent(aLink, Tag(4));
    EXPECT_TRUE(n2 && n3 && n4);
    EXPECT_TRUE(Application::RemoveUserEvent(n3));
    EXPECT_FALSE(Application::RemoveUserEvent(n3));
    EXPECT_FALSE(Application::RemoveUserEvent(0));
    EXPECT_EQ(Application::ProcessPendingEvents(), 2u);
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{2, 4}));
    EXPECT_FALSE(Application::RemoveUserEvent(n2)); // already ran
}

TEST_F(Toolkit, ShutdownHandsQueuedRecordsToTheDiscardHook)
{
    Recorder aRec;
    Link aLink = LINK(&aRec, Recorder, OnEvent);
    aDiscarded.clear();
    Application::SetDiscardHook(&RecordDiscard);
    std::thread aPoster(
        [&]
        {
            for (long i = 1; i <= 100; ++i)
                Application::PostUserEvent(aLink, Tag(i));
        });
    aPoster.join();
    Application::Shutdown();
    EXPECT_TRUE(aRec.aSeen.empty());
    ASSERT_EQ(aDiscarded.size(), 100u);
    for (long i = 1; i <= 100; ++i)
        EXPECT_EQ(aDiscarded[i - 1], Tag(i));
    EXPECT_EQ(Application::PostUserEvent(aLink, Tag(7)), 0u); // refused after shutdown
    EXPECT_EQ(Application::ProcessPendingEvents(), 0u);
    Application::SetAcceptEvents(true);
    EXPECT_NE(Application::PostUserEvent(aLink, Tag(8)), 0u);
    Application::ProcessPendingEvents();
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{8}));
}

TEST_F(Toolkit, RunUntilStopsOnConditionOrTimeout)
{
    std::atomic<bool> bDone{false};
    struct Setter
    {
        std::atomic<bool>* p;
        DECL_LINK(Set)
        {
            (void)pArg;
            *p = true;
            return 0;
        }
    } aSetter{&bDone};
    std::thread aWorker([&] { Application::PostUserEvent(LINK(&aSetter, Setter, Set)); });
    EXPECT_TRUE(Application::RunUntil([&] { return bDone.load(); }, 60000));
    aWorker.join();
    // Nothing will come: it gives up after the time-out and says so.
    EXPECT_FALSE(Application::RunUntil([] { return false; }, 20));
}

TEST_F(Toolkit, RunReturnsAfterQuitFromAnotherThread)
{
    Recorder aRec;
    Link aLink = LINK(&aRec, Recorder, OnEvent);
    std::thread aWorker(
        [&]
        {
            for (long i = 0; i < 10; ++i)
                Application::PostUserEvent(aLink, Tag(i));
            struct Quitter
            {
                DECL_LINK(Q)
                {
                    (void)pArg;
                    Application::Quit();
                    return 0;
                }
            };
            static Quitter aQuitter;
            Application::PostUserEvent(LINK(&aQuitter, Quitter, Q));
        });
    Application::Run();
    aWorker.join();
    EXPECT_EQ(aRec.aSeen.size(), 10u);
}

TEST_F(Toolkit, OtherThreadsCannotDriveTheQueue)
{
    Recorder aRec;
    Application::PostUserEvent(LINK(&aRec, Recorder, OnEvent), Tag(1));
    size_t nRunElsewhere = 99;
    std::thread aOther([&] { nRunElsewhere = Application::ProcessPendingEvents(); });
    aOther.join();
    EXPECT_EQ(nRunElsewhere, 0u);
    EXPECT_EQ(Application::ProcessPendingEvents(), 1u);
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{1}));
}
