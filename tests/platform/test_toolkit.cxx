/*
 * Checks the application's event queue: any thread may post a link with its data, but only the
 * thread named as main runs the calls. Most tests post from helper threads, drive the queue on the
 * test thread and compare what a Recorder saw with what was posted. The queue is shared by the
 * whole process, so the fixture puts its settings back and empties it around each test. The last
 * tests cover the wait itself, using the blocked-task helper and poll() on the queue's handle.
 */
#include "support/blocked.hxx"

#include <inet/platform/toolkit.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

namespace
{
// The two lists grow together, one entry per event. They have no lock, which relies on delivery
// happening on the main thread alone.
struct Recorder
{
    std::vector<long> aSeen;
    std::vector<bool> aOnMain;
    DECL_LINK(OnEvent);
};

IMPL_LINK(Recorder, OnEvent, pArg)
{
    aSeen.push_back(reinterpret_cast<long>(pArg));
    aOnMain.push_back(inet::Application::IsMainThread());
    return 0;
}

// Global because the discard hook is a plain function with no place for a test's own data. A test
// using it has to clear it first.
std::vector<void*> aDiscarded;
void RecordDiscard(const inet::Link&, void* pData)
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
    // Naming the main thread comes first, because processing does nothing when called from another
    // thread. The last call empties the queue, so that a test's counts start from zero.
    void SetUp() override
    {
        inet::Application::SetMainThread();
        inet::Application::SetAcceptEvents(true);
        inet::Application::SetDiscardHook(nullptr);
        inet::Application::ProcessPendingEvents();
    }
    // The hook goes before Shutdown() so that leftover events are not recorded. Shutdown() leaves
    // the queue refusing posts, hence the switch back on at the end.
    void TearDown() override
    {
        inet::Application::SetDiscardHook(nullptr);
        inet::Application::Shutdown();
        inet::Application::SetAcceptEvents(true);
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
    inet::Link aLink = LINK(&aRec, Recorder, OnEvent);
    std::mutex aOrderMutex;
    std::vector<long> aPosted;
    std::set<unsigned long> aIds;
    std::atomic<bool> bGo{false};
    std::vector<std::thread> aThreads;
    for (int t = 0; t < nThreads; ++t)
        aThreads.emplace_back(
            [&, t]
            {
                EXPECT_FALSE(inet::Application::IsMainThread());
                // Holds all posters until bGo is set, so that they compete for the queue instead
                // of running one after another.
                while (!bGo.load())
                    std::this_thread::yield();
                for (int i = 0; i < nPerThread; ++i)
                {
                    // Makes every value unique: step 7 of thread 3 gives 300007, and i stays far
                    // below 100000.
                    long n = t * 100000L + i;
                    // The lock makes the accepted order observable.
                    std::lock_guard<std::mutex> aGuard(aOrderMutex);
                    unsigned long nId = inet::Application::PostUserEvent(aLink, Tag(n));
                    EXPECT_NE(nId, 0u);
                    aIds.insert(nId);
                    aPosted.push_back(n);
                }
            });
    bGo = true;
    // Drive the queue while the posters run, as an application would.
    size_t nTotal = nThreads * nPerThread;
    // The condition reads aSeen on the thread that also fills it, so it needs no lock.
    EXPECT_TRUE(inet::Application::RunUntil([&] { return aRec.aSeen.size() == nTotal; }, 120000));
    for (std::thread& t : aThreads)
        t.join();
    // Runs anything beyond the expected total, so an event delivered twice would make aSeen longer
    // than aPosted.
    inet::Application::ProcessPendingEvents();
    EXPECT_EQ(aIds.size(), nTotal);
    EXPECT_EQ(aRec.aSeen, aPosted);
    for (bool b : aRec.aOnMain)
        ASSERT_TRUE(b);
}

// The handler posts itself again each time. Processing must stop at the events present when it
// began, otherwise this chain would never let it return.
TEST_F(Toolkit, ProcessPendingRunsOnlyWhatWasQueued)
{
    struct Chain
    {
        int nRuns = 0;
        DECL_LINK(Again)
        {
            ++nRuns;
            inet::Application::PostUserEvent(LINK(this, Chain, Again), pArg);
            return 0;
        }
    } aChain;
    inet::Application::PostUserEvent(LINK(&aChain, Chain, Again));
    EXPECT_EQ(inet::Application::ProcessPendingEvents(), 1u);
    EXPECT_EQ(aChain.nRuns, 1);
    EXPECT_EQ(inet::Application::GetPendingCount(), 1u); // the one it posted waits
    EXPECT_EQ(inet::Application::ProcessPendingEvents(), 1u);
    // A third event is queued by now; the Shutdown() in TearDown drops it without calling aChain,
    // which is gone by then.
    EXPECT_EQ(aChain.nRuns, 2);
}

TEST_F(Toolkit, RefusedAndRemovedEventsNeverRun)
{
    Recorder aRec;
    inet::Link aLink = LINK(&aRec, Recorder, OnEvent);
    inet::Application::SetAcceptEvents(false);
    // Identifier 0 means the post was refused, so 0 is never a valid event and removing it fails
    // too.
    EXPECT_EQ(inet::Application::PostUserEvent(aLink, Tag(1)), 0u);
    inet::Application::SetAcceptEvents(true);
    unsigned long n2 = inet::Application::PostUserEvent(aLink, Tag(2));
    unsigned long n3 = inet::Application::PostUserEvent(aLink, Tag(3));
    unsigned long n4 = inet::Application::PostUserEvent(aLink, Tag(4));
    EXPECT_TRUE(n2 && n3 && n4);
    // Removal works once and only while the event waits. Events 2 and 4 keep their order around
    // the gap.
    EXPECT_TRUE(inet::Application::RemoveUserEvent(n3));
    EXPECT_FALSE(inet::Application::RemoveUserEvent(n3));
    EXPECT_FALSE(inet::Application::RemoveUserEvent(0));
    EXPECT_EQ(inet::Application::ProcessPendingEvents(), 2u);
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{2, 4}));
    EXPECT_FALSE(inet::Application::RemoveUserEvent(n2)); // already ran
}

TEST_F(Toolkit, ShutdownHandsQueuedRecordsToTheDiscardHook)
{
    Recorder aRec;
    inet::Link aLink = LINK(&aRec, Recorder, OnEvent);
    aDiscarded.clear();
    inet::Application::SetDiscardHook(&RecordDiscard);
    std::thread aPoster(
        [&]
        {
            for (long i = 1; i <= 100; ++i)
                inet::Application::PostUserEvent(aLink, Tag(i));
        });
    // All 100 posts are in before Shutdown(), which must hand each one to the hook in posting
    // order and call no handler.
    aPoster.join();
    inet::Application::Shutdown();
    EXPECT_TRUE(aRec.aSeen.empty());
    ASSERT_EQ(aDiscarded.size(), 100u);
    for (long i = 1; i <= 100; ++i)
        EXPECT_EQ(aDiscarded[i - 1], Tag(i));
    EXPECT_EQ(inet::Application::PostUserEvent(aLink, Tag(7)), 0u); // refused after shutdown
    EXPECT_EQ(inet::Application::ProcessPendingEvents(), 0u);
    // Shutdown is not final: accepting again makes the queue usable, and the refused 7 does not
    // turn up later.
    inet::Application::SetAcceptEvents(true);
    EXPECT_NE(inet::Application::PostUserEvent(aLink, Tag(8)), 0u);
    inet::Application::ProcessPendingEvents();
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
    std::thread aWorker([&] { inet::Application::PostUserEvent(LINK(&aSetter, Setter, Set)); });
    // Whether the post comes before or during the wait, the call should return as soon as the flag
    // is set, long before the 60 seconds are over.
    EXPECT_TRUE(inet::Application::RunUntil([&] { return bDone.load(); }, 60000));
    // The worker uses aSetter, so it must end before this scope does.
    aWorker.join();
    // Nothing will come: it gives up after the time-out and says so.
    EXPECT_FALSE(inet::Application::RunUntil([] { return false; }, 20));
}

TEST_F(Toolkit, RunReturnsAfterQuitFromAnotherThread)
{
    Recorder aRec;
    inet::Link aLink = LINK(&aRec, Recorder, OnEvent);
    std::thread aWorker(
        [&]
        {
            for (long i = 0; i < 10; ++i)
                inet::Application::PostUserEvent(aLink, Tag(i));
            struct Quitter
            {
                DECL_LINK(Q)
                {
                    (void)pArg;
                    // Called on the main thread from within Run(), since the worker only posts the
                    // event. Being posted last, it comes after the ten records, which is why all
                    // of them are seen.
                    inet::Application::Quit();
                    return 0;
                }
            };
            // Static because the event may run after the worker's function has returned, when a
            // local object would be gone.
            static Quitter aQuitter;
            inet::Application::PostUserEvent(LINK(&aQuitter, Quitter, Q));
        });
    inet::Application::Run();
    aWorker.join();
    EXPECT_EQ(aRec.aSeen.size(), 10u);
}

TEST_F(Toolkit, OtherThreadsCannotDriveTheQueue)
{
    Recorder aRec;
    inet::Application::PostUserEvent(LINK(&aRec, Recorder, OnEvent), Tag(1));
    // Starts at a value the call would not return, so the 0 checked below must come from the call
    // itself.
    size_t nRunElsewhere = 99;
    std::thread aOther([&] { nRunElsewhere = inet::Application::ProcessPendingEvents(); });
    aOther.join();
    EXPECT_EQ(nRunElsewhere, 0u);
    // The refused attempt on the other thread must leave the event in place for this one.
    EXPECT_EQ(inet::Application::ProcessPendingEvents(), 1u);
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{1}));
}

namespace
{
// Posts a call of rLink once task nWaiter sits in a blocking wait (or at
// the hang limit anyway, so a faulty wait that never blocks is reported by
// the caller's check, not by a hung test).
std::thread PostOnceBlocked(pid_t nWaiter, const inet::Link& rLink)
{
    // Both values are captured by copy, since the thread outlives this call and the caller's link
    // may be a temporary.
    return std::thread(
        [nWaiter, rLink]
        {
            // Looks every 2 ms, at most 10000 times, which makes about 20 seconds before it posts
            // regardless.
            for (int i = 0; i < 10000 && inet::test::blockedSyscall(nWaiter) != SYS_futex; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            inet::Application::PostUserEvent(rLink);
        });
}

struct Flag
{
    std::atomic<bool> b{false};
    DECL_LINK(Set)
    {
        (void)pArg;
        b = true;
        return 0;
    }
};
} // namespace

TEST_F(Toolkit, RunUntilWithTheLargestTimeOutWaits)
{
    // now + ULONG_MAX ms lies beyond the clock: it means no limit, not a
    // deadline in the past.
    Flag aFlag;
    // currentTask() is evaluated here, on the thread about to wait, and not inside the new thread.
    // The post is thus held back until RunUntil really blocks; a time-out that wrapped round would
    // return false before it.
    std::thread aPoster = PostOnceBlocked(inet::test::currentTask(), LINK(&aFlag, Flag, Set));
    EXPECT_TRUE(inet::Application::RunUntil([&] { return aFlag.b.load(); }, ULONG_MAX));
    aPoster.join();
    inet::Application::ProcessPendingEvents();
}

TEST_F(Toolkit, WaitHandleIsReadableExactlyWhileEventsWait)
{
    // The handle stays the same between calls, so a program can keep it in its own poll loop.
    const int h = inet::Application::GetWaitHandle();
    ASSERT_GE(h, 0);
    EXPECT_EQ(h, inet::Application::GetWaitHandle());
    auto aReadable = [h]
    {
        // A time-out of 0 only asks for the state. POLLIN is checked as well, because poll() also
        // returns 1 for an error on the handle.
        pollfd p{h, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    EXPECT_FALSE(aReadable());
    Recorder aRecorder;
    // From another thread, as the library's threads post.
    std::thread([&]
                { inet::Application::PostUserEvent(LINK(&aRecorder, Recorder, OnEvent), Tag(1)); })
        .join();
    EXPECT_TRUE(aReadable());
    inet::Application::PostUserEvent(LINK(&aRecorder, Recorder, OnEvent), Tag(2));
    // Runs both events at once, and only then does the handle stop being readable; two posts need
    // no second round.
    EXPECT_EQ(inet::Application::ProcessReady(), 2u);
    EXPECT_EQ(aRecorder.aSeen, (std::vector<long>{1, 2}));
    EXPECT_EQ(aRecorder.aOnMain, (std::vector<bool>{true, true}));
    EXPECT_FALSE(aReadable());
    // A removed event leaves nothing to wait for.
    unsigned long nId =
        inet::Application::PostUserEvent(LINK(&aRecorder, Recorder, OnEvent), Tag(3));
    EXPECT_TRUE(aReadable());
    EXPECT_TRUE(inet::Application::RemoveUserEvent(nId));
    // Removing the last event must also take back the wake-up, or a loop polling the handle would
    // wake for nothing.
    EXPECT_FALSE(aReadable());
    // An own loop waiting on it is woken by a post.
    std::thread aPoster(
        [&] { inet::Application::PostUserEvent(LINK(&aRecorder, Recorder, OnEvent), Tag(4)); });
    pollfd p{h, POLLIN, 0};
    // Returns 1 whether the post came before the call or during it; 20 seconds is just the limit
    // for a missed wake-up.
    EXPECT_EQ(::poll(&p, 1, 20000), 1);
    aPoster.join();
    EXPECT_EQ(inet::Application::ProcessReady(), 1u);
    EXPECT_FALSE(aReadable());
}
