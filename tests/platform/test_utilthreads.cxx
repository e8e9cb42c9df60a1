#include <inet/platform/lockbytes.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Counted : public inet::DmRefBase
{
    std::atomic<int>* mpQueried;
    explicit Counted(std::atomic<int>* p) : mpQueried(p) {}

protected:
    void QueryDelete() override { ++*mpQueried; }
};
} // namespace

// Many first counts at once: the start mark is cleared exactly once and no
// count is lost, so the object dies exactly once when all are dropped.
TEST(UtilThreadsRefBase, ConcurrentFirstCountsAndReleases)
{
    constexpr int nThreads = 8;
    constexpr int nRounds = 200;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        std::atomic<int> nQueried{0};
        Counted a(&nQueried);
        std::atomic<bool> bGo{false};
        std::vector<std::thread> aThreads;
        for (int i = 0; i < nThreads; ++i)
            aThreads.emplace_back(
                [&]
                {
                    while (!bGo.load())
                        std::this_thread::yield();
                    a.AddRef();
                    a.AddRef();
                    a.ReleaseRef();
                });
        bGo = true;
        for (std::thread& t : aThreads)
            t.join();
        ASSERT_EQ(a.GetRefCount(), static_cast<unsigned long>(nThreads));
        ASSERT_EQ(nQueried.load(), 0);
        aThreads.clear();
        for (int i = 0; i < nThreads; ++i)
            aThreads.emplace_back([&] { a.ReleaseRef(); });
        for (std::thread& t : aThreads)
            t.join();
        ASSERT_EQ(nQueried.load(), 1);
        ASSERT_EQ(a.GetRefCount(), 0u);
    }
}

// A producer fills while a consumer reads: the consumer sees IO_PENDING for
// data not yet there, never a short or wrong byte, and the end only after
// Terminate.
TEST(UtilThreadsOpenLockBytes, ReaderFollowsWriterUntilTerminate)
{
    for (int nRound = 0; nRound < 20; ++nRound)
    {
        inet::DmRef<inet::DmOpenLockBytes> x(new inet::DmOpenLockBytes);
        std::string aSent;
        for (int i = 0; i < 20000; ++i)
            aSent += static_cast<char>('A' + (i * 7 + nRound) % 26);

        std::string aGot;
        int nPending = 0;
        std::thread aReader(
            [&]
            {
                char buf[333];
                for (;;)
                {
                    size_t n = 0;
                    inet::ErrCode e = x->ReadAt(aGot.size(), buf, sizeof(buf), &n);
                    if (e == inet::IO_PENDING)
                    {
                        ++nPending;
                        x->WaitForData(aGot.size(), 1000);
                        continue;
                    }
                    ASSERT_EQ(e, inet::ERRCODE_NONE);
                    if (n == 0)
                        break; // terminated and all read
                    aGot.append(buf, n);
                }
            });
        std::thread aWriter(
            [&]
            {
                size_t nPos = 0;
                size_t nChunk = 1;
                while (nPos < aSent.size())
                {
                    size_t n = std::min(nChunk, aSent.size() - nPos);
                    size_t nWritten = 0;
                    ASSERT_EQ(x->FillAppend(aSent.data() + nPos, n, &nWritten), inet::ERRCODE_NONE);
                    ASSERT_EQ(nWritten, n);
                    nPos += n;
                    nChunk = nChunk * 3 % 977 + 1;
                    if (nPos % 5 == 0)
                        std::this_thread::yield();
                }
                x->Terminate();
            });
        aWriter.join();
        aReader.join();
        ASSERT_EQ(aGot, aSent);
        ASSERT_TRUE(x->IsTerminated());
        ASSERT_EQ(x->Tell(), aSent.size());
        (void)nPending; // depends on scheduling; correctness is the content above
    }
}

// A reader blocked in WaitForData wakes on Terminate even with no data.
TEST(UtilThreadsOpenLockBytes, TerminateWakesAWaitingReader)
{
    for (int nRound = 0; nRound < 50; ++nRound)
    {
        inet::DmRef<inet::DmOpenLockBytes> x(new inet::DmOpenLockBytes);
        std::atomic<bool> bWoke{false};
        std::thread aReader(
            [&]
            {
                // Long enough that only Terminate can end it in a passing run.
                bool b = x->WaitForData(0, 60000);
                bWoke = b;
            });
        x->Terminate();
        aReader.join();
        ASSERT_TRUE(bWoke.load());
        char c;
        size_t n = 1;
        ASSERT_EQ(x->ReadAt(0, &c, 1, &n), inet::ERRCODE_NONE);
        ASSERT_EQ(n, 0u);
    }
}
