// The event-queue dispatcher thread.
#include <inet/platform/othread.hxx>
#include <inet/runtime/eventqueuedispatcher.hxx>

#include "support/wait.hxx"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace inet
{
namespace
{

using test::eventually;

// Handler that notes the order and thread of its events. The mutex guards both vectors, which the
// dispatcher's thread fills and the test reads. nCount goes up after the entries are stored, so a
// test that has seen the count also finds the entries.
struct Recorder
{
    std::mutex aMutex;
    std::vector<long> aOrder;
    std::vector<OThread::Identifier> aThreads;
    std::atomic<long> nCount{0};

    long onEvent(void* pData)
    {
        {
            std::lock_guard<std::mutex> aGuard(aMutex);
            // The pointer carries a plain number, not an address.
            aOrder.push_back(reinterpret_cast<long>(pData));
            aThreads.push_back(OThread::getCurrentIdentifier());
        }
        ++nCount;
        return 0;
    }
};

// The link refers to r by address, so the recorder has to outlive the dispatcher that may still
// call it.
Link recorderLink(Recorder& r)
{
    return MakeLink<Recorder, &Recorder::onEvent>(&r);
}

TEST(EventQueueDispatcher, DispatchesPostsOnItsThreadThenSleeps)
{
    OEventQueue aQueue;
    Recorder aRec;
    OEventQueueDispatcher* pDispatcher = new OEventQueueDispatcher(aQueue);
    EXPECT_TRUE(pDispatcher->isIdle());
    for (long n = 1; n <= 3; ++n)
        ASSERT_TRUE(aQueue.postEvent(recorderLink(aRec), reinterpret_cast<void*>(n)));
    // The count reaches 3 inside the last handler, before the dispatcher is asleep again, so both
    // conditions are needed.
    ASSERT_TRUE(eventually([&] { return aRec.nCount == 3 && pDispatcher->isIdle(); }));
    EXPECT_EQ(0u, aQueue.getEventCount());
    {
        std::lock_guard<std::mutex> aGuard(aRec.aMutex);
        EXPECT_EQ((std::vector<long>{1, 2, 3}), aRec.aOrder);
        for (OThread::Identifier nId : aRec.aThreads)
        {
            EXPECT_EQ(pDispatcher->getIdentifier(), nId);
            EXPECT_NE(OThread::getCurrentIdentifier(), nId);
        }
    }
    // Asleep, it wakes for the next post.
    ASSERT_TRUE(aQueue.postEvent(recorderLink(aRec), reinterpret_cast<void*>(4)));
    ASSERT_TRUE(eventually([&] { return aRec.nCount == 4 && pDispatcher->isIdle(); }));
    EXPECT_TRUE(pDispatcher->isRunning());
    delete pDispatcher;
    EXPECT_EQ(4, aRec.nCount.load());
}

TEST(EventQueueDispatcher, DestroyedWhileAsleepStopsTheThread)
{
    OEventQueue aQueue;
    Recorder aRec;
    {
        OEventQueueDispatcher aDispatcher(aQueue);
        ASSERT_TRUE(aQueue.postEvent(recorderLink(aRec), nullptr));
        ASSERT_TRUE(eventually([&] { return aRec.nCount == 1 && aDispatcher.isIdle(); }));
    }
    // The destructor stopped listening and joined the thread: later posts
    // stay queued.
    ASSERT_TRUE(aQueue.postEvent(recorderLink(aRec), nullptr));
    EXPECT_EQ(1u, aQueue.getEventCount());
    EXPECT_EQ(1, aRec.nCount.load());
}

// With nothing posted, the destructor still has to end a thread that has not handled an event.
TEST(EventQueueDispatcher, DestroyedBeforeTheFirstPost)
{
    OEventQueue aQueue;
    {
        OEventQueueDispatcher aDispatcher(aQueue);
        EXPECT_TRUE(OClassInfo::find("inet.OEventQueueDispatcher"));
        EXPECT_TRUE(aDispatcher.isKindOf(OThread::classInfo()));
    }
}

// Deletes the dispatcher from inside one of its events. bDone belongs to this object, so it can be
// set after the dispatcher is gone.
struct SelfDestroyer
{
    OEventQueueDispatcher* pDispatcher = nullptr;
    std::atomic<bool> bDone{false};
    long onEvent(void*)
    {
        delete pDispatcher; // on the dispatcher's own thread
        bDone = true;
        return 0;
    }
};

TEST(EventQueueDispatcher, DestroyedFromItsOwnEvent)
{
    OEventQueue aQueue;
    SelfDestroyer aKiller;
    Recorder aRec;
    aKiller.pDispatcher = new OEventQueueDispatcher(aQueue);
    ASSERT_TRUE(
        aQueue.postEvent(MakeLink<SelfDestroyer, &SelfDestroyer::onEvent>(&aKiller), nullptr));
    // The event leaves pDispatcher dangling, so the test waits on bDone and not on isIdle().
    ASSERT_TRUE(eventually([&] { return aKiller.bDone.load(); }));
    // The thread stops right after the event that destroyed its object.
    ASSERT_TRUE(aQueue.postEvent(recorderLink(aRec), nullptr));
    EXPECT_EQ(0, aRec.nCount.load());
    EXPECT_EQ(1u, aQueue.getEventCount());
}

// Posts from several threads race with the dispatcher going to sleep; none
// may be left undispatched.
TEST(EventQueueDispatcher, PostsRacingWithSuspensionAreNeverLost)
{
    for (int nRound = 0; nRound < 50; ++nRound)
    {
        OEventQueue aQueue;
        Recorder aRec;
        // Declared after the queue and the recorder, so it is destroyed first, while both still
        // exist.
        OEventQueueDispatcher aDispatcher(aQueue);
        std::vector<std::thread> aPosters;
        for (int t = 0; t < 3; ++t)
            aPosters.emplace_back(
                [&, t]
                {
                    for (int i = 0; i < 40; ++i)
                    {
                        aQueue.postEvent(recorderLink(aRec), nullptr);
                        // The posters pause at different steps: t = 0 at i = 0, 7, 14 and so on, t
                        // = 1 at i = 6, 13, t = 2 at i = 5, 12. The gaps give the queue a chance
                        // to run dry, so that the dispatcher goes to sleep between posts.
                        if ((i + t) % 7 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                    }
                });
        for (std::thread& r : aPosters)
            r.join();
        // Three posters with 40 posts each make 120; a lost wake-up would leave the count short.
        ASSERT_TRUE(eventually([&] { return aRec.nCount == 120; })) << "round " << nRound;
        EXPECT_EQ(0u, aQueue.getEventCount());
    }
}

} // namespace
} // namespace inet
