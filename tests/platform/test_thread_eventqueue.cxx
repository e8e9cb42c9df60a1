// Event queue: posting, dispatching and listeners.
#include <inet/platform/ocondition.hxx>
#include <inet/platform/oeventqueue.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// aSeen has no lock, so events must be dispatched from one thread and the list read there or after
// a join.
struct Recorder
{
    std::vector<long> aSeen;
    std::atomic<long> nCalls{0};
    long handle(void* pArg)
    {
        // The argument is a number dressed as a pointer by arg(); it is never dereferenced.
        aSeen.push_back(reinterpret_cast<long>(pArg));
        ++nCalls;
        return 0;
    }
};

// The link refers to r by address, so the recorder must outlive any event that may still be
// dispatched.
inet::Link recordLink(Recorder& r)
{
    return inet::MakeLink<Recorder, &Recorder::handle>(&r);
}

void* arg(long n)
{
    return reinterpret_cast<void*>(n);
}

// Counts each notification before running the function, so the count is right even if that
// function removes the listener.
class FnListener : public inet::OEventListener
{
public:
    explicit FnListener(std::function<void(inet::OEventQueue*)> fn) : m_fn(std::move(fn)) {}
    void eventPosted(inet::OEventQueue* pQueue) override
    {
        ++m_nCalls;
        m_fn(pQueue);
    }
    std::atomic<int> m_nCalls{0};

private:
    std::function<void(inet::OEventQueue*)> m_fn;
};
} // namespace

TEST(OEventQueue, DispatchesInPostingOrderWithTheirData)
{
    inet::OEventQueue aQueue;
    Recorder aRec;
    EXPECT_FALSE(aQueue.dispatchEvent());
    // A link without a target is refused at posting; the count of 3 further down shows that it
    // left nothing in the queue.
    EXPECT_FALSE(aQueue.postEvent(inet::Link(), arg(1)));
    for (long i = 1; i <= 3; ++i)
        ASSERT_TRUE(aQueue.postEvent(recordLink(aRec), arg(i)));
    EXPECT_EQ(aQueue.getEventCount(), 3u);
    // Each call handles one event and returns true, so the loop ends at the first call that finds
    // the queue empty.
    while (aQueue.dispatchEvent())
    {
    }
    EXPECT_EQ(aRec.aSeen, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(aQueue.getEventCount(), 0u);
    // Here the call may wait 1 ms for an event and returns false when none comes.
    EXPECT_FALSE(aQueue.dispatchEvent(1));
}

// A dispatcher waiting with a time-out must see a post from another thread;
// a lost wake-up makes a round last the whole minute.
TEST(OEventQueue, WaitingDispatchSeesPostsFromOtherThreads)
{
    inet::OEventQueue aQueue;
    Recorder aRec;
    const int nRounds = 2000;
    std::thread aPoster(
        [&]
        {
            for (long i = 0; i < nRounds; ++i)
                aQueue.postEvent(recordLink(aRec), arg(i));
        });
    // One event per call, so 2000 calls match 2000 posts. The handlers run on this thread, which
    // keeps aSeen free of races with the poster.
    for (int i = 0; i < nRounds; ++i)
        ASSERT_TRUE(aQueue.dispatchEvent(60000));
    aPoster.join();
    // Asserted before the loop below indexes the list.
    ASSERT_EQ(aRec.aSeen.size(), static_cast<size_t>(nRounds));
    for (long i = 0; i < nRounds; ++i)
        EXPECT_EQ(aRec.aSeen[i], i);
}

// The plain variables are shared without a lock: the listener should run on the posting thread,
// and the test reads them after joining it.
TEST(OEventQueue, ListenersHearEveryPostOnThePostingThread)
{
    inet::OEventQueue aQueue;
    Recorder aRec;
    std::thread::id aPostingThread;
    inet::OEventQueue* pSeenQueue = nullptr;
    bool bOnPoster = true;
    FnListener a(
        [&](inet::OEventQueue* p)
        {
            pSeenQueue = p;
            // Stays false after a single call from a wrong thread, so later correct calls cannot
            // hide it.
            bOnPoster = bOnPoster && std::this_thread::get_id() == aPostingThread;
        });
    FnListener b([](inet::OEventQueue*) {});
    aQueue.registerListener(&a);
    aQueue.registerListener(&a); // once only
    aQueue.registerListener(&b);
    std::thread(
        [&]
        {
            // Must be stored before the first post, since the listener compares against it during
            // that very call.
            aPostingThread = std::this_thread::get_id();
            for (int i = 0; i < 5; ++i)
                aQueue.postEvent(recordLink(aRec), arg(i));
        })
        .join();
    // Five posts give 5 calls; if the double registration had counted, it would be 10.
    EXPECT_EQ(a.m_nCalls.load(), 5);
    EXPECT_EQ(b.m_nCalls.load(), 5);
    EXPECT_EQ(pSeenQueue, &aQueue);
    EXPECT_TRUE(bOnPoster);
    aQueue.deregisterListener(&a);
    aQueue.postEvent(recordLink(aRec), arg(9));
    EXPECT_EQ(a.m_nCalls.load(), 5);
    EXPECT_EQ(b.m_nCalls.load(), 6);
    // Nothing was dispatched: five posts from the thread and one from here are still queued, so
    // notifying listeners does not use up events.
    EXPECT_EQ(aQueue.getEventCount(), 6u);
}

// Once deregisterListener returns, the listener may be destroyed: a
// notification running on another thread must have finished.
TEST(OEventQueue, DeregisterWaitsForANotificationInFlight)
{
    for (int i = 0; i < 20; ++i)
    {
        inet::OEventQueue aQueue;
        Recorder aRec;
        inet::OCondition aEntered;
        std::atomic<bool> bFinished{false};
        FnListener aListener(
            [&](inet::OEventQueue*)
            {
                aEntered.set();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                bFinished = true;
            });
        aQueue.registerListener(&aListener);
        std::thread aPoster([&] { aQueue.postEvent(recordLink(aRec), arg(1)); });
        // Makes sure the notification has begun, so deregistering really meets one in progress and
        // cannot simply come first.
        aEntered.wait();
        aQueue.deregisterListener(&aListener);
        // Set only after the 5 ms sleep, so it would still be false if deregisterListener had
        // returned without waiting.
        EXPECT_TRUE(bFinished.load());
        aPoster.join();
    }
}

// The counterpart to waiting for a running notification: when the call comes from inside that
// notification it must not wait, or the thread would block on itself. The second post then finds
// no listener and the count stays 1.
TEST(OEventQueue, ListenerMayDeregisterItself)
{
    inet::OEventQueue aQueue;
    Recorder aRec;
    FnListener* pSelf = nullptr;
    FnListener aListener([&](inet::OEventQueue* p) { p->deregisterListener(pSelf); });
    // The function reads pSelf by reference when called, so it is enough to fill it in before the
    // first post.
    pSelf = &aListener;
    aQueue.registerListener(&aListener);
    aQueue.postEvent(recordLink(aRec), arg(1));
    aQueue.postEvent(recordLink(aRec), arg(2));
    EXPECT_EQ(aListener.m_nCalls.load(), 1);
}

TEST(OEventQueue, ConcurrentPostersAndListenerChurn)
{
    inet::OEventQueue aQueue;
    std::atomic<long> nHandled{0};
    struct Counter
    {
        std::atomic<long>* p;
        long handle(void*)
        {
            ++*p;
            return 0;
        }
    } aCounter{&nHandled};
    inet::Link aLink = inet::MakeLink<Counter, &Counter::handle>(&aCounter);
    const int nPosters = 4, nEach = 2000;
    std::atomic<bool> bStop{false};
    std::thread aDispatcher(
        [&]
        {
            // Leaves only when stopped and empty, so events still queued at the stop are handled.
            // The 1 ms time-out lets it look at bStop again when no post arrives.
            while (!bStop || aQueue.getEventCount())
                aQueue.dispatchEvent(1);
        });
    std::thread aChurn(
        [&]
        {
            while (!bStop)
            {
                // Lives for one round on the stack, while posters may be notifying it. It may go
                // out of scope only because deregisterListener has waited for them.
                FnListener aListener([](inet::OEventQueue*) {});
                aQueue.registerListener(&aListener);
                std::this_thread::yield();
                aQueue.deregisterListener(&aListener);
            }
        });
    std::vector<std::thread> aPosters;
    for (int t = 0; t < nPosters; ++t)
        aPosters.emplace_back(
            [&]
            {
                for (int i = 0; i < nEach; ++i)
                    aQueue.postEvent(aLink, nullptr);
            });
    for (auto& r : aPosters)
        r.join();
    // Set after the posters are joined, so an empty queue seen by the dispatcher is final and all
    // 4 * 2000 = 8000 events are counted.
    bStop = true;
    aChurn.join();
    aDispatcher.join();
    EXPECT_EQ(nHandled.load(), static_cast<long>(nPosters * nEach));
}

TEST(OEventQueue, EventsLeftAtDestructionAreDropped)
{
    // Declared outside the inner block so that it outlives the queue; a call made during the
    // queue's destruction would still be counted.
    Recorder aRec;
    {
        inet::OEventQueue aQueue;
        aQueue.postEvent(recordLink(aRec), arg(1));
        aQueue.postEvent(recordLink(aRec), arg(2));
    }
    EXPECT_EQ(aRec.nCalls.load(), 0);
}
