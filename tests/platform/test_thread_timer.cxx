// One-shot timers on the shared timer thread.
#include <inet/platform/ocondition.hxx>
#include <inet/platform/othread.hxx>
#include <inet/platform/otimer.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
class FnTimer : public inet::OTimer
{
public:
    explicit FnTimer(std::function<void(FnTimer&)> fn = {}) : m_fn(std::move(fn)) {}
    ~FnTimer() override { stop(); }

    std::atomic<int> m_nShots{0};
    std::atomic<inet::OThread::Identifier> m_nThread{0};
    inet::OCondition m_aFired;

protected:
    void onShot() override
    {
        m_nThread = inet::OThread::getCurrentIdentifier();
        ++m_nShots;
        if (m_fn)
            m_fn(*this);
        m_aFired.set();
    }

private:
    std::function<void(FnTimer&)> m_fn;
};
} // namespace

TEST(OTimer, FiresOnceOnTheTimerThread)
{
    FnTimer a, b;
    EXPECT_FALSE(a.isTicking());
    a.start(5);
    b.start(1);
    EXPECT_TRUE(a.isTicking());
    a.m_aFired.wait();
    b.m_aFired.wait();
    EXPECT_FALSE(a.isTicking());
    EXPECT_EQ(a.m_nShots.load(), 1);
    EXPECT_NE(a.m_nThread.load(), inet::OThread::getCurrentIdentifier());
    EXPECT_EQ(a.m_nThread.load(), b.m_nThread.load()); // one shared thread
    // A later timer proves the first does not fire again.
    FnTimer c;
    c.start(20);
    c.m_aFired.wait();
    EXPECT_EQ(a.m_nShots.load(), 1);
}

// Timers fire in deadline order, so a stopped timer due before a fired one
// would have fired first.
TEST(OTimer, StopDisarms)
{
    // Margins wide enough that a slow (sanitized, loaded) run cannot reach the
    // first expiry before stop().
    FnTimer aStopped, aLater;
    aStopped.start(200);
    aLater.start(300);
    aStopped.stop();
    EXPECT_FALSE(aStopped.isTicking());
    aLater.m_aFired.wait();
    EXPECT_EQ(aStopped.m_nShots.load(), 0);
    aStopped.stop(); // stopping a stopped timer is harmless
}

TEST(OTimer, RestartAndSetRemainingTimeMoveTheExpiry)
{
    FnTimer aMoved, aMarker;
    aMoved.start(200);
    aMoved.start(60000); // re-arming replaces the earlier expiry
    aMarker.start(300);
    aMarker.m_aFired.wait();
    EXPECT_EQ(aMoved.m_nShots.load(), 0);
    EXPECT_TRUE(aMoved.isTicking());
    aMoved.setRemainingTime(1);
    aMoved.m_aFired.wait();
    EXPECT_EQ(aMoved.m_nShots.load(), 1);

    FnTimer aIdle;
    aIdle.setRemainingTime(1); // arms a stopped timer
    aIdle.m_aFired.wait();
    EXPECT_EQ(aIdle.m_nShots.load(), 1);
}

TEST(OTimer, StopFromItsOwnExpiryOnlyCancels)
{
    FnTimer t(
        [](FnTimer& r)
        {
            r.start(1); // re-arm, then cancel again: must not wait for itself
            r.stop();
            EXPECT_FALSE(r.isTicking());
        });
    t.start(1);
    t.m_aFired.wait();
    FnTimer aMarker;
    aMarker.start(20);
    aMarker.m_aFired.wait();
    EXPECT_EQ(t.m_nShots.load(), 1);
}

TEST(OTimer, ReArmFromExpiry)
{
    inet::OCondition aDone;
    FnTimer t(
        [&](FnTimer& r)
        {
            if (r.m_nShots < 5)
                r.start(1);
            else
                aDone.set();
        });
    t.start(1);
    aDone.wait();
    EXPECT_EQ(t.m_nShots.load(), 5);
}

// stop() from another thread returns only after a running expiry is done.
TEST(OTimer, StopWaitsForARunningExpiry)
{
    for (int i = 0; i < 20; ++i)
    {
        inet::OCondition aEntered;
        std::atomic<bool> bFinished{false};
        FnTimer t(
            [&](FnTimer&)
            {
                aEntered.set();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                bFinished = true;
            });
        t.start(0);
        aEntered.wait();
        t.stop();
        EXPECT_TRUE(bFinished.load());
    }
}

namespace
{
class SelfDeletingTimer : public inet::OTimer
{
public:
    explicit SelfDeletingTimer(inet::OCondition& rGone) : m_rGone(rGone) {}
    ~SelfDeletingTimer() override
    {
        stop();
        m_rGone.set();
    }

protected:
    void onShot() override { delete this; }

private:
    inet::OCondition& m_rGone;
};
} // namespace

TEST(OTimer, MayDeleteItselfFromItsExpiry)
{
    for (int i = 0; i < 50; ++i)
    {
        inet::OCondition aGone;
        (new SelfDeletingTimer(aGone))->start(0);
        aGone.wait();
    }
    FnTimer aAfter; // the timer thread still serves others
    aAfter.start(0);
    aAfter.m_aFired.wait();
}

TEST(OTimer, ManyTimersFromManyThreadsEachFireOnce)
{
    const int nTimers = 200;
    std::vector<std::unique_ptr<FnTimer>> aTimers;
    for (int i = 0; i < nTimers; ++i)
        aTimers.emplace_back(new FnTimer);
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; ++t)
        aThreads.emplace_back(
            [&, t]
            {
                for (int i = t; i < nTimers; i += 4)
                {
                    if (i % 3 == 0)
                    {
                        // Far off, then pulled in: still one shot.
                        aTimers[i]->start(60000);
                        aTimers[i]->setRemainingTime(static_cast<unsigned long>(i % 5));
                    }
                    else
                        aTimers[i]->start(static_cast<unsigned long>(i % 7));
                }
            });
    for (auto& r : aThreads)
        r.join();
    for (auto& r : aTimers)
        r->m_aFired.wait();
    for (auto& r : aTimers)
        EXPECT_EQ(r->m_nShots.load(), 1);
}
