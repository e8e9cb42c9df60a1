// Threads, locks, conditions, semaphores and the blocking queue.
#include <inet/platform/ocondition.hxx>
#include <inet/platform/omutex.hxx>
#include <inet/platform/oqueue.hxx>
#include <inet/platform/oreference.hxx>
#include <inet/platform/othread.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Runs a function as its run(); records onTerminated.
class FnThread : public inet::OThread
{
public:
    // The function gets the thread itself as its argument, so a test body can call schedule(),
    // suspend() or join() from inside the running thread.
    explicit FnThread(std::function<void(FnThread&)> fn) : m_fn(std::move(fn)) {}

    // The flags and the identifier are atomic because the new thread writes them while the test
    // reads them, in some tests before any join.
    std::atomic<bool> m_bRan{false};
    std::atomic<bool> m_bTerminated{false};
    std::atomic<inet::OThread::Identifier> m_nSeenId{0};

protected:
    // Order matters: m_bRan is set before the test's function is called, so a function that blocks
    // or loops still leaves proof that run() was entered.
    void run() override
    {
        m_bRan = true;
        m_nSeenId = getCurrentIdentifier();
        m_fn(*this);
    }
    // Runs after run() or, when the thread was terminated before it began, without it; m_bRan and
    // m_bTerminated together tell the two cases apart.
    void onTerminated() override { m_bTerminated = true; }

private:
    std::function<void(FnThread&)> m_fn;
};
} // namespace

// Walks one thread object through its whole life: idle, created, finished. The identifier is 0
// until create() and keeps its value after the thread has ended, so it can still be compared after
// join().
TEST(OThread, RunsThenTerminatesOnItsOwnThread)
{
    FnThread t([](FnThread&) {});
    EXPECT_EQ(t.getIdentifier(), 0u);
    EXPECT_FALSE(t.isRunning());
    t.join(); // never started: returns at once
    ASSERT_TRUE(t.create());
    // A thread object starts one thread only; both ways of creating must refuse the second try,
    // whether the first thread is still running or already done.
    EXPECT_FALSE(t.create());
    EXPECT_FALSE(t.createSuspended());
    t.join();
    EXPECT_TRUE(t.m_bRan);
    // onTerminated() has finished by the time join() returns, so this needs no further wait.
    EXPECT_TRUE(t.m_bTerminated);
    EXPECT_FALSE(t.isRunning());
    EXPECT_NE(t.getIdentifier(), 0u);
    EXPECT_EQ(t.m_nSeenId.load(), t.getIdentifier());
    EXPECT_NE(inet::OThread::getCurrentIdentifier(), t.getIdentifier());
    EXPECT_EQ(inet::OThread::getCurrentIdentifier(), inet::OThread::getCurrentIdentifier());
    t.join(); // joining twice is harmless
}

// The set starts with the test thread's own identifier. Each of the 20 threads must then insert a
// new value, even though the earlier ones have ended, so an identifier is not handed out again.
TEST(OThread, IdentifiersAreUnique)
{
    std::set<inet::OThread::Identifier> aIds{inet::OThread::getCurrentIdentifier()};
    for (int i = 0; i < 20; ++i)
    {
        FnThread t([](FnThread&) {});
        ASSERT_TRUE(t.create());
        t.join();
        EXPECT_TRUE(aIds.insert(t.getIdentifier()).second);
        EXPECT_EQ(t.m_nSeenId.load(), t.getIdentifier());
    }
    // A thread that was not made through OThread gets an identifier of its own as well. The
    // immediate join keeps the set from being used by two threads at once.
    std::thread([&] { EXPECT_TRUE(aIds.insert(inet::OThread::getCurrentIdentifier()).second); })
        .join();
}

// terminate() is a request: the loop sees it when schedule() returns false, and run() then returns
// by itself.
TEST(OThread, ScheduleTurnsFalseAfterTerminate)
{
    inet::OCondition aLooping;
    std::atomic<long> nRounds{0};
    FnThread t(
        [&](FnThread& r)
        {
            while (r.schedule())
            {
                ++nRounds;
                // Set after the count goes up, so once the test's wait returns nRounds is at least
                // 1 and the later check cannot fail because of a slow start.
                aLooping.set();
                std::this_thread::yield();
            }
        });
    ASSERT_TRUE(t.create());
    aLooping.wait();
    EXPECT_TRUE(t.isRunning());
    t.terminate();
    t.join();
    EXPECT_GT(nRounds.load(), 0);
    EXPECT_FALSE(t.isRunning());
}

// The thread joins itself inside run(). That call has to return instead of waiting for an end that
// could not come, or the outer join would hang as well.
TEST(OThread, JoinFromItselfDoesNotDeadlock)
{
    FnThread t([](FnThread& r) { r.join(); });
    ASSERT_TRUE(t.create());
    t.join();
    EXPECT_TRUE(t.m_bTerminated);
}

TEST(OThread, CreateSuspendedWaitsForResume)
{
    inet::OCondition aGo;
    FnThread t([&](FnThread&) { aGo.set(); });
    // The thread exists but must not enter run() yet. The 50 ms wait returning false means the
    // time ran out with aGo still unset.
    ASSERT_TRUE(t.createSuspended());
    EXPECT_FALSE(aGo.wait(50)); // not started without a resume
    EXPECT_FALSE(t.m_bRan);
    t.resume();
    t.join();
    EXPECT_TRUE(t.m_bRan);
}

// Ending a thread that was never resumed must still wake it, so that join() returns. run() is left
// out, but onTerminated() is called, which matters to classes that clean up or delete themselves
// there.
TEST(OThread, TerminateBeforeFirstResumeSkipsRun)
{
    FnThread t([](FnThread&) {});
    ASSERT_TRUE(t.createSuspended());
    t.terminate();
    t.join();
    EXPECT_FALSE(t.m_bRan);
    EXPECT_TRUE(t.m_bTerminated);
}

// A resume that comes before the matching suspend must not be lost: each
// round races the two. A lost resume leaves the thread asleep and the join
// hangs.
TEST(OThread, ResumeBeforeSuspendIsNotLost)
{
    // The main loop never waits for the thread, so several resumes can run ahead of the suspends.
    // They have to add up: three early resumes must let the next three suspends pass, or the 5000
    // resumes would not be enough for the 5000 suspends.
    const int nRounds = 5000;
    std::atomic<int> nPassed{0};
    FnThread t(
        [&](FnThread& r)
        {
            for (int i = 0; i < nRounds; ++i)
            {
                r.suspend();
                ++nPassed;
            }
        });
    ASSERT_TRUE(t.create());
    for (int i = 0; i < nRounds; ++i)
    {
        t.resume();
        // Yielding at i = 0, 7, 14 and so on gives the thread a chance to catch up, so that
        // suspend can come first in some rounds and resume in others.
        if (i % 7 == 0)
            std::this_thread::yield();
    }
    t.join();
    EXPECT_EQ(nPassed.load(), nRounds);
}

// terminate() may land before run() is entered, just before suspend() or while the thread sleeps
// in it. Each case must end in onTerminated() and a returning join(); whether run() was reached is
// left open, so m_bRan is not checked.
TEST(OThread, TerminateWakesASuspendedThread)
{
    for (int i = 0; i < 200; ++i)
    {
        FnThread t([](FnThread& r) { r.suspend(); });
        ASSERT_TRUE(t.create());
        t.terminate();
        t.join();
        EXPECT_TRUE(t.m_bTerminated);
    }
}

// A suspend from another thread does not stop the target on the spot. It takes effect when the
// target next calls schedule(), which then sleeps until the resume.
TEST(OThread, SuspendFromOutsideSleepsAtNextSchedule)
{
    inet::OCondition aStarted, aAsked, aPassed;
    FnThread t(
        [&](FnThread& r)
        {
            aStarted.set();
            // Holds the thread here until the suspend has been asked for. Without it schedule()
            // could run first and pass straight through.
            aAsked.wait();
            // True because the thread was resumed, not terminated.
            EXPECT_TRUE(r.schedule());
            aPassed.set();
        });
    ASSERT_TRUE(t.create());
    aStarted.wait();
    t.suspend();
    aAsked.set();
    EXPECT_FALSE(aPassed.wait(50)); // asleep in schedule()
    t.resume();
    aPassed.wait();
    t.join();
}

// Waits until the loop is known to be running before killing it. The test asks only that join()
// returns and the thread counts as stopped, not that onTerminated() was called.
TEST(OThread, KillStopsALoopingThread)
{
    inet::OCondition aLooping;
    FnThread t(
        [&](FnThread& r)
        {
            while (r.schedule())
                aLooping.set();
        });
    ASSERT_TRUE(t.create());
    aLooping.wait();
    t.kill();
    t.join();
    EXPECT_FALSE(t.isRunning());
}

namespace
{
// Deletes itself when done and reports its destruction.
class SelfDeleting : public inet::OThread
{
public:
    // Both conditions belong to the caller and must outlive the object. A null pGo means run()
    // does not wait at all.
    SelfDeleting(inet::OCondition& rGone, inet::OCondition* pGo) : m_rGone(rGone), m_pGo(pGo) {}
    ~SelfDeleting() override { m_rGone.set(); }

protected:
    void run() override
    {
        if (m_pGo)
        {
            m_pGo->wait();
            // Give the joiner time to be inside join() when we go away.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Writes to a member after the wait, so the object must still be alive here even with
        // another thread inside join().
        m_nPayload.assign(64, 1);
    }
    // Needs an object made with new, and neither this class nor its base may use a member once
    // this call returns.
    void onTerminated() override { delete this; }

private:
    inet::OCondition& m_rGone;
    inet::OCondition* m_pGo;
    std::vector<int> m_nPayload;
};
} // namespace

// Nobody joins here: the object is gone at a time the test does not control, so p must not be used
// after create(). The destructor's signal is the only way to learn of the end.
TEST(OThread, MayDeleteItselfFromOnTerminated)
{
    for (int i = 0; i < 200; ++i)
    {
        inet::OCondition aGone;
        SelfDeleting* p = new SelfDeleting(aGone, nullptr);
        ASSERT_TRUE(p->create());
        aGone.wait();
    }
}

// join() is entered on an object that vanishes during the wait, so after waking it must not read
// anything stored in that object.
TEST(OThread, JoinWaitingWhileTheThreadDeletesItselfReturns)
{
    for (int i = 0; i < 40; ++i)
    {
        inet::OCondition aGone, aGo;
        SelfDeleting* p = new SelfDeleting(aGone, &aGo);
        ASSERT_TRUE(p->create());
        aGo.set();
        p->join(); // the object is destroyed while we wait
        // The destructor sets the condition before join() comes back, so a plain check is enough.
        EXPECT_TRUE(aGone.check());
    }
}

// Follows the hold count: acquire and tryToAcquire by the same thread make 2, and other threads
// are kept out until two releases bring it to 0.
TEST(OMutex, IsRecursiveAndExcludesOthers)
{
    inet::OMutex aMutex;
    aMutex.acquire();
    ASSERT_TRUE(aMutex.tryToAcquire());
    bool bOther = true;
    // The attempt needs a second thread, since the owner would succeed again. Joining at once
    // makes the plain bool fit to read.
    std::thread([&] { bOther = aMutex.tryToAcquire(); }).join();
    EXPECT_FALSE(bOther);
    aMutex.release();
    std::thread([&] { bOther = aMutex.tryToAcquire(); }).join();
    EXPECT_FALSE(bOther); // still held once
    aMutex.release();
    std::thread(
        [&]
        {
            bOther = aMutex.tryToAcquire();
            // A mutex is released by the thread that took it, so the helper gives it back before
            // ending.
            if (bOther)
                aMutex.release();
        })
        .join();
    EXPECT_TRUE(bOther);
    EXPECT_EQ(&inet::OMutex::getGlobalMutex(), &inet::OMutex::getGlobalMutex());
}

// Four threads add 10000 each to a plain long, so a total of 40000 shows that both kinds of guard
// keep the others out. Odd steps nest two guards on one mutex, which works only because it is
// recursive.
TEST(OMutex, GuardsSerialiseCounting)
{
    inet::OMutex aMutex;
    long nCount = 0;
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; ++t)
        aThreads.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    if (i % 2)
                    {
                        inet::OGuard aGuard(aMutex);
                        inet::OGuard aAgain(aMutex);
                        ++nCount;
                    }
                    else
                    {
                        inet::OClearableGuard aGuard(aMutex);
                        ++nCount;
                        // Gives the lock back before the scope ends. The second clear and the
                        // guard's destructor must then release nothing, or the hold count would be
                        // wrong.
                        aGuard.clear();
                        aGuard.clear(); // second clear does nothing
                    }
                }
            });
    for (auto& r : aThreads)
        r.join();
    EXPECT_EQ(nCount, 40000);
    // Asked from the main thread, which held nothing before, so a hold left over by a worker would
    // make it fail.
    ASSERT_TRUE(aMutex.tryToAcquire()); // nothing left held
    aMutex.release();
}

// A condition starts unset and stays set until reset(). Waiting does not use it up, which is why
// two waits in a row return after one set().
TEST(OCondition, SetResetAndWait)
{
    inet::OCondition aCond;
    EXPECT_FALSE(aCond.check());
    EXPECT_FALSE(aCond.wait(1));
    aCond.set();
    EXPECT_TRUE(aCond.check());
    aCond.wait(); // returns at once while set
    aCond.wait();
    aCond.reset();
    EXPECT_FALSE(aCond.check());
}

TEST(OCondition, SetReleasesEveryWaiter)
{
    for (int nRound = 0; nRound < 200; ++nRound)
    {
        inet::OCondition aCond;
        std::atomic<int> nDone{0};
        std::vector<std::thread> aThreads;
        for (int i = 0; i < 4; ++i)
            aThreads.emplace_back(
                [&]
                {
                    aCond.wait();
                    ++nDone;
                });
        // May come before, between or after the arrivals of the four waiters. Those already
        // waiting must all be woken and latecomers must find it still set, otherwise a join below
        // hangs.
        aCond.set();
        for (auto& r : aThreads)
            r.join();
        EXPECT_EQ(nDone.load(), 4);
    }
}

// The permits go from 2 to 1 to 0, where the try fails, then back to 2 after two releases, and
// down to 0 again.
TEST(OSemaphore, CountsPermits)
{
    inet::OSemaphore aSem(2);
    EXPECT_TRUE(aSem.tryToAcquire());
    aSem.acquire();
    EXPECT_FALSE(aSem.tryToAcquire());
    aSem.release();
    aSem.release();
    EXPECT_TRUE(aSem.tryToAcquire());
    EXPECT_TRUE(aSem.tryToAcquire());
    EXPECT_FALSE(aSem.tryToAcquire());
}

TEST(OSemaphore, NoReleaseIsLost)
{
    const int nItems = 20000;
    inet::OSemaphore aSem(0);
    std::atomic<int> nTaken{0};
    std::vector<std::thread> aConsumers;
    for (int t = 0; t < 3; ++t)
        aConsumers.emplace_back(
            [&]
            {
                for (;;)
                {
                    aSem.acquire();
                    // The counter hands each permit a number. Numbers 1 to 20000 are items; 20001,
                    // 20002 and 20003 come from the stop permits, and each consumer leaves on the
                    // one it draws. A lost release would leave a consumer blocked in acquire().
                    if (++nTaken > nItems)
                        return;
                }
            });
    std::thread aProducer(
        [&]
        {
            for (int i = 0; i < nItems; ++i)
                aSem.release();
        });
    aProducer.join();
    for (int t = 0; t < 3; ++t)
        aSem.release(); // one stop permit per consumer
    for (auto& r : aConsumers)
        r.join();
    EXPECT_EQ(nTaken.load(), nItems + 3);
}

// Items 0 to 4 go in; taking 0, 1 and 2 through both calls leaves two.
TEST(OQueue, FifoAndDraining)
{
    inet::OQueue<int> aQueue;
    EXPECT_TRUE(aQueue.isEmpty());
    int n = -1;
    EXPECT_FALSE(aQueue.tryTake(n));
    // A failed tryTake leaves the caller's variable as it was.
    EXPECT_EQ(n, -1);
    for (int i = 0; i < 5; ++i)
        aQueue.add(i);
    EXPECT_EQ(aQueue.size(), 5u);
    EXPECT_EQ(aQueue.take(), 0);
    ASSERT_TRUE(aQueue.tryTake(n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(aQueue.take(), 2);
    EXPECT_EQ(aQueue.size(), 2u);
}

TEST(OQueue, ManyProducersAndConsumersDeliverEachItemOnceInOrder)
{
    const int nPerProducer = 5000, nProducers = 3, nConsumers = 3;
    inet::OQueue<long> aQueue;
    // One list per consumer, written by that consumer alone and read after the joins, so no lock
    // is needed.
    std::vector<std::vector<long>> aGot(nConsumers);
    std::vector<std::thread> aThreads;
    for (int c = 0; c < nConsumers; ++c)
        aThreads.emplace_back(
            [&, c]
            {
                for (;;)
                {
                    long n = aQueue.take();
                    // Negative values are stop marks; real items start at 0 and cannot be mistaken
                    // for one.
                    if (n < 0)
                        return;
                    aGot[c].push_back(n);
                }
            });
    std::vector<std::thread> aProducers;
    for (int p = 0; p < nProducers; ++p)
        aProducers.emplace_back(
            [&, p]
            {
                // Each item carries its producer: item 17 of producer 2 is 2000017, and dividing
                // by 1000000 gives 2 back. This holds while nPerProducer stays below 1000000.
                for (int i = 0; i < nPerProducer; ++i)
                    aQueue.add(p * 1000000L + i);
            });
    for (auto& r : aProducers)
        r.join();
    // Added after all producers are joined, so first-in first-out order puts the marks behind
    // every item. Each consumer takes one mark and stops.
    for (int c = 0; c < nConsumers; ++c)
        aQueue.add(-1);
    for (auto& r : aThreads)
        r.join();
    std::set<long> aAll;
    for (const auto& rGot : aGot)
    {
        // Within one consumer, each producer's items arrive in order.
        std::vector<long> aLast(nProducers, -1);
        for (long n : rGot)
        {
            int p = static_cast<int>(n / 1000000L);
            EXPECT_GT(n, aLast[p]);
            aLast[p] = n;
            EXPECT_TRUE(aAll.insert(n).second);
        }
    }
    // With every insert above having been new, a size of 15000 means nothing was lost and nothing
    // came twice.
    EXPECT_EQ(aAll.size(), static_cast<size_t>(nPerProducer * nProducers));
}

namespace
{
// A registry entry: the destructor deregisters under the registry's lock,
// while look-ups turn the raw pointer into a counted reference under it.
struct Registry
{
    // Guards pEntry, which is a plain pointer and holds no count of its own.
    inet::OMutex aMutex;
    class Entry* pEntry = nullptr;
};

class Entry : public inet::OReference
{
public:
    Entry(Registry& rRegistry, std::atomic<int>& rDeleted)
        : m_rRegistry(rRegistry), m_rDeleted(rDeleted)
    {
    }
    ~Entry() override
    {
        // Work before deregistering (as a derived destructor would do) keeps
        // the dying object findable for a while.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Waits for a look-up that is using the pointer. The memory therefore stays valid for as
        // long as a look-up holds the lock, even if the count has already dropped to zero.
        inet::OGuard aGuard(m_rRegistry.aMutex);
        m_rRegistry.pEntry = nullptr;
        ++m_rDeleted;
    }

private:
    Registry& m_rRegistry;
    std::atomic<int>& m_rDeleted;
};
} // namespace

// The last release racing a registry look-up: the look-up must never revive
// an object whose destructor already runs (that would delete it twice).
TEST(OReference, TryAcquireNeverRevivesADyingObject)
{
    for (int nRound = 0; nRound < 300; ++nRound)
    {
        Registry aRegistry;
        std::atomic<int> nDeleted{0};
        inet::ORef<Entry> xOwner(new Entry(aRegistry, nDeleted));
        // Set before the look-up thread starts, so this write needs no lock.
        aRegistry.pEntry = xOwner.get();
        std::atomic<bool> bGo{false};
        std::thread aLookUp(
            [&]
            {
                while (!bGo)
                {
                }
                for (;;)
                {
                    inet::ORef<Entry> xFound;
                    {
                        inet::OGuard aGuard(aRegistry.aMutex);
                        if (!aRegistry.pEntry)
                            return;
                        // Fails once the count has reached zero. On success the count is already
                        // taken, so adopt() takes it over without adding another; adding one would
                        // keep the object from ever being deleted.
                        if (aRegistry.pEntry->tryAcquire())
                            xFound = inet::ORef<Entry>::adopt(aRegistry.pEntry);
                    }
                    // xFound drops its count here, outside the lock.
                }
            });
        bGo = true;
        // Not always the last release: if the look-up holds a count at this moment, the entry is
        // destroyed on that thread instead. The join must therefore come before the deletions are
        // counted.
        xOwner.clear();
        aLookUp.join();
        EXPECT_EQ(nDeleted.load(), 1);
    }
}
