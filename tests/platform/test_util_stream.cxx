/*
 * Covers binary streams, the random-access byte stores they can sit on and the reference counts
 * that keep those stores alive. Values pass through the shift operators into a fixed little-endian
 * layout, held in memory, in a file or in a lock bytes object, and are read back by the same
 * route. A stream keeps its first failure as a sticky error until it is reset, whereas a store
 * returns a code from each call. Open stores are filled piece by piece and report pending at the
 * end of their data until they are terminated, and the last test needs a second thread to supply
 * that data.
 */
#include "support/blocked.hxx"

#include <inet/platform/lockbytes.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Copies the buffer from its start, whatever the stream's position is.
std::vector<unsigned char> Bytes(const inet::DmMemoryStream& r)
{
    const unsigned char* p = static_cast<const unsigned char*>(r.GetData());
    return std::vector<unsigned char>(p, p + r.GetSize());
}
} // namespace

TEST(UtilStream, StoredFormIsLittleEndianAndLoadsBack)
{
    inet::DmMemoryStream a;
    // The casts fix the width of each value, since the operand's type decides how many bytes are
    // stored. A long takes four bytes whatever its size in memory: 1000000 is 0x000F4240 and is
    // stored as 40 42 0F 00.
    a << inet::String("hi") << uint32_t(0x01020304) << int32_t(-2) << uint16_t(0xBEEF)
      << static_cast<unsigned char>(0x7F) << 1000000L << 7UL << inet::String();
    ASSERT_EQ(a.GetError(), inet::ERRCODE_NONE);
    const std::vector<unsigned char> aExpected = {
        2,    0,    'h',  'i',  // String: 16-bit count, bytes
        0x04, 0x03, 0x02, 0x01, // uint32_t
        0xFE, 0xFF, 0xFF, 0xFF, // int32_t -2
        0xEF, 0xBE,             // uint16_t
        0x7F,                   // unsigned char
        0x40, 0x42, 0x0F, 0x00, // long, 32 bits
        7,    0,    0,    0,    // unsigned long, 32 bits
        0,    0,                // empty String
    };
    EXPECT_EQ(Bytes(a), aExpected);

    // Reading and writing share one position, which stands at the end after the stores.
    a.Seek(0);
    // The second string starts with content, which shows that loading an empty one clears its
    // target.
    inet::String s1, s2("junk");
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint16_t u16 = 0;
    unsigned char c = 0;
    long l = 0;
    unsigned long ul = 0;
    a >> s1 >> u32 >> i32 >> u16 >> c >> l >> ul >> s2;
    EXPECT_EQ(a.GetError(), inet::ERRCODE_NONE);
    EXPECT_EQ(s1, "hi");
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(c, 0x7F);
    EXPECT_EQ(l, 1000000L);
    EXPECT_EQ(ul, 7UL);
    EXPECT_TRUE(s2.IsEmpty());
}

TEST(UtilStream, LongsOutside32BitsStoreSaturated)
{
    inet::DmMemoryStream a;
    // Values that do not fit are clamped to the nearest 32-bit limit and not cut to their low
    // bits, which would turn LONG_MAX into -1 where long has 64 bits.
    a << LONG_MAX << LONG_MIN << -1L << ULONG_MAX;
    a.Seek(0);
    long n1 = 0, n2 = 0, n3 = 0;
    unsigned long n4 = 0;
    a >> n1 >> n2 >> n3 >> n4;
    EXPECT_EQ(n1, 2147483647L);
    // Written as a subtraction because 2147483648 does not fit a 32-bit long as a literal.
    EXPECT_EQ(n2, -2147483647L - 1);
    EXPECT_EQ(n3, -1L);
    EXPECT_EQ(n4, 0xFFFFFFFFUL);
}

TEST(UtilStream, ShortLoadSetsErrorAndKeepsTargets)
{
    const unsigned char aTruncString[] = {5, 0, 'a', 'b'}; // says 5, holds 2
    inet::DmMemoryStream a(aTruncString, sizeof(aTruncString));
    inet::String s("before");
    a >> s;
    EXPECT_EQ(a.GetError(), inet::IO_CANT_READ);
    // A short string load empties its target and does not leave the two bytes that were there,
    // while a short integer load, checked below, leaves the old value.
    EXPECT_TRUE(s.IsEmpty());

    const unsigned char aThree[] = {1, 2, 3};
    inet::DmMemoryStream b(aThree, sizeof(aThree));
    uint32_t n = 42;
    b >> n;
    EXPECT_EQ(b.GetError(), inet::IO_CANT_READ);
    EXPECT_EQ(n, 42u);
    // The error is sticky: nothing moves until it is reset.
    b.Seek(0);
    unsigned char c = 0;
    // The zero shows that the load was skipped, because the first byte of the data is 1.
    b >> c;
    EXPECT_EQ(c, 0);
    b.ResetError();
    b >> c;
    EXPECT_EQ(c, 1);
    EXPECT_EQ(b.GetError(), inet::ERRCODE_NONE);
}

TEST(UtilStream, OverlongStringCountStaysInStep)
{
    // 0xFFFF bytes is one more than a String holds: it loads saturated and the
    // value after it is still read from the right place.
    std::vector<unsigned char> aData = {0xFF, 0xFF};
    // All 65535 bytes have to be consumed though the string keeps one fewer. If the spare byte
    // were left, the next load would give q and not 0x2A.
    aData.insert(aData.end(), 0xFFFF, 'q');
    aData.push_back(0x2A);
    inet::DmMemoryStream a(aData.data(), aData.size());
    inet::String s;
    unsigned char c = 0;
    a >> s >> c;
    EXPECT_EQ(a.GetError(), inet::ERRCODE_NONE);
    EXPECT_EQ(s.Len(), inet::STRING_MAXLEN);
    EXPECT_TRUE(s.IsTruncated());
    EXPECT_EQ(c, 0x2A);
}

TEST(UtilStream, SeekTellAndEof)
{
    inet::DmMemoryStream a;
    EXPECT_EQ(a.Write("0123456789", 10), 10u);
    EXPECT_EQ(a.Tell(), 10u);
    EXPECT_EQ(a.Seek(4), 4u);
    char buf[8] = {};
    // The read ends at 7, so going back 5 gives 2, and going on 3 gives 5.
    EXPECT_EQ(a.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(a.SeekRel(-5), 2u);
    EXPECT_EQ(a.SeekRel(3), 5u);
    EXPECT_EQ(a.Seek(inet::STREAM_SEEK_TO_END), 10u);
    EXPECT_EQ(a.Seek(1000), 10u); // limited to the end
    // Standing at the end does not set the flag; a read that runs out does, and a later seek
    // clears it.
    EXPECT_FALSE(a.IsEof());
    EXPECT_EQ(a.Read(buf, 1), 0u);
    EXPECT_TRUE(a.IsEof());
    EXPECT_EQ(a.GetError(), inet::ERRCODE_NONE); // running out is not an error for Read
    a.Seek(2);
    EXPECT_FALSE(a.IsEof());
    // A seek to before the start fails and leaves the position where it was.
    EXPECT_EQ(a.SeekRel(-3), 2u); // before the start
    EXPECT_EQ(a.GetError(), inet::IO_CANT_SEEK);
    // The failed seek left a sticky error, which would block the write below.
    a.ResetError();
    a.Seek(8);
    // Starting at 8 of 10 bytes, two bytes are overwritten and two are added, so the size becomes
    // 12.
    EXPECT_EQ(a.Write("ABCD", 4), 4u); // overwrite and grow
    EXPECT_EQ(a.GetSize(), 12u);
    EXPECT_EQ(std::string(static_cast<const char*>(a.GetData()), 12), "01234567ABCD");
    EXPECT_TRUE(a.Flush());
}

TEST(UtilStream, PlainStreamWithoutStoreFails)
{
    // With no store behind it, the stream accepts nothing and says so through its error code.
    inet::DmStream a;
    EXPECT_EQ(a.Write("x", 1), 0u);
    EXPECT_EQ(a.GetError(), inet::IO_NOT_SUPPORTED);
}

TEST(UtilStream, CacheStreamMovesToAFileAndKeepsTheBytes)
{
    // 0 means no limit, so the data stays in memory. 16 is passed by the second write and 1
    // already by the first.
    for (size_t nLimit : {size_t(0), size_t(16), size_t(1)})
    {
        SCOPED_TRACE(nLimit);
        inet::DmCacheStream a(nLimit);
        std::string aText;
        for (int i = 0; i < 500; ++i)
            aText += static_cast<char>('a' + i % 26);
        EXPECT_EQ(a.Write(aText.data(), 10), 10u);
        // Split after 10 bytes so that, with a limit of 16, there is data in memory that must be
        // carried over to the file.
        EXPECT_EQ(a.Write(aText.data() + 10, aText.size() - 10), aText.size() - 10);
        EXPECT_EQ(a.IsOnDisk(), nLimit != 0);
        EXPECT_EQ(a.GetSize(), aText.size());
        a.Seek(100);
        // An overwrite in the middle checks that positions still agree after the move.
        a.Write("XYZ", 3);
        a.Seek(inet::STREAM_SEEK_TO_END);
        a << inet::String("tail");
        a.Seek(0);
        std::string aBack(a.GetSize(), '\0');
        EXPECT_EQ(a.Read(&aBack[0], aBack.size()), aBack.size());
        std::string aExpected = aText;
        aExpected.replace(100, 3, "XYZ");
        // The length is given because the 16-bit count 4 contains a zero byte, which would
        // otherwise end the text.
        aExpected += std::string("\x04\x00tail", 6);
        EXPECT_EQ(aBack, aExpected);
        EXPECT_TRUE(a.Flush());
        EXPECT_EQ(a.GetError(), inet::ERRCODE_NONE);
    }
}

TEST(UtilStream, StreamOverLockBytes)
{
    inet::DmRef<inet::DmLockBytes> x(new inet::DmLockBytes);
    {
        inet::DmStream a(x.get());
        a << inet::String("abc") << uint32_t(9);
        EXPECT_EQ(a.GetError(), inet::ERRCODE_NONE);
        // The stream holds a reference of its own beside x, and gives it back when it is
        // destroyed.
        EXPECT_EQ(x->GetRefCount(), 2u);
    }
    EXPECT_EQ(x->GetRefCount(), 1u);
    inet::DmLockBytesStat aStat{0};
    EXPECT_EQ(x->Stat(&aStat), inet::ERRCODE_NONE);
    // Two bytes of count, three of text and four of integer.
    EXPECT_EQ(aStat.nSize, 9u);
    // Each stream has its own position, so a new one over the same store starts at the beginning.
    inet::DmStream b(x.get());
    inet::String s;
    uint32_t n = 0;
    b >> s >> n;
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(n, 9u);

    // An open lock bytes that has no data yet reports pending, not an error.
    inet::DmRef<inet::DmOpenLockBytes> y(new inet::DmOpenLockBytes);
    inet::DmStream c(y.get());
    char buf[4];
    EXPECT_EQ(c.Read(buf, 4), 0u);
    EXPECT_EQ(c.GetError(), inet::IO_PENDING);
    // Pending is sticky like other stream errors, so it must be reset before the retry. The failed
    // read did not move the position, so the retry gets the data from its first byte.
    c.ResetError();
    y->FillAppend("wxyz", 4, nullptr);
    EXPECT_EQ(c.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "wxyz");
}

namespace
{
// The counter belongs to the test, so it can be read after the object is gone.
struct Counted : public inet::DmRefBase
{
    explicit Counted(int* pDeleted) : mpDeleted(pDeleted) {}
    ~Counted() override { ++*mpDeleted; }
    int* mpDeleted;
};

struct KeepAlive : public inet::DmRefBase
{
    int nQueried = 0;

protected:
    // Takes the place of the deletion at count zero, which lets the test keep the object on the
    // stack and look at it afterwards.
    void QueryDelete() override { ++nQueried; }
};
} // namespace

TEST(UtilRefBase, StartMarkCountingAndQueryDelete)
{
    KeepAlive a;
    // A new object carries this mark, not a zero, to tell never referenced from no longer
    // referenced. The first AddRef replaces the mark with 1.
    EXPECT_EQ(a.GetRefCount(), 0x80000000u);
    a.ReleaseRef(); // never counted: nothing happens
    EXPECT_EQ(a.GetRefCount(), 0x80000000u);
    EXPECT_EQ(a.nQueried, 0);
    a.AddRef();
    EXPECT_EQ(a.GetRefCount(), 1u);
    a.AddRef();
    EXPECT_EQ(a.GetRefCount(), 2u);
    a.ReleaseRef();
    EXPECT_EQ(a.nQueried, 0);
    a.ReleaseRef();
    EXPECT_EQ(a.nQueried, 1);
    EXPECT_EQ(a.GetRefCount(), 0u);

    int nDeleted = 0;
    {
        inet::DmRef<Counted> x(new Counted(&nDeleted));
        inet::DmRef<Counted> y(x);
        // Both sides hold the same object, so the count must come out unchanged at 2.
        x = y; // self-equal assignment keeps it alive
        EXPECT_EQ(x->GetRefCount(), 2u);
        x.clear();
        EXPECT_EQ(nDeleted, 0);
        EXPECT_FALSE(x);
        EXPECT_TRUE(y);
        // A move takes over the reference without counting. With x cleared, z is then the sole
        // holder.
        inet::DmRef<Counted> z(std::move(y));
        EXPECT_EQ(z->GetRefCount(), 1u);
        // Releasing the old pointer first would take the count from 1 to 0 and delete the object
        // that is being assigned.
        z = z.get(); // counts before dropping: survives
        EXPECT_EQ(nDeleted, 0);
    }
    // Exactly one deletion, after the last reference leaves the scope.
    EXPECT_EQ(nDeleted, 1);
}

TEST(UtilLockBytes, MemoryStore)
{
    inet::DmRef<inet::DmLockBytes> x(new inet::DmLockBytes);
    // Starts at a value no call here returns, so a count that was not written would show.
    size_t n = 99;
    // A write past the end extends the store: position 4 plus 2 bytes gives size 6.
    EXPECT_EQ(x->WriteAt(4, "ab", 2, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 2u);
    inet::DmLockBytesStat aStat{0};
    x->Stat(&aStat);
    EXPECT_EQ(aStat.nSize, 6u);
    char buf[8];
    EXPECT_EQ(x->ReadAt(0, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::string(buf, 6), std::string("\0\0\0\0ab", 6)); // gap is zero-filled
    // Reading at or beyond the end succeeds with no bytes, so callers detect the end by the count
    // and not by the code.
    EXPECT_EQ(x->ReadAt(6, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x->ReadAt(1000, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x->SetSize(5), inet::ERRCODE_NONE);
    EXPECT_EQ(x->ReadAt(0, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(x->ReadAt(0, nullptr, 8, &n), inet::IO_INVALID_PARAMETER);
    EXPECT_EQ(x->WriteAt(0, nullptr, 1, &n), inet::IO_INVALID_PARAMETER);
    EXPECT_EQ(x->Stat(nullptr), inet::IO_INVALID_PARAMETER);
    // Position plus count wraps around to 0 in 64 bits, so a plain comparison of the sum with a
    // limit would let this through.
    EXPECT_EQ(x->WriteAt(UINT64_MAX - 1, "ab", 2, &n), inet::IO_CANT_WRITE);
    EXPECT_EQ(x->Flush(), inet::ERRCODE_NONE);
}

TEST(UtilLockBytes, StreamBackedStore)
{
    // The flag passes ownership of the stream to the store, which is why nothing here deletes it.
    inet::DmRef<inet::DmLockBytes> x(new inet::DmLockBytes(new inet::DmMemoryStream, true));
    size_t n = 0;
    // The gap before position 3 is filled with zeros here too, and the next write replaces just
    // the first byte.
    EXPECT_EQ(x->WriteAt(3, "xyz", 3, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(x->WriteAt(0, "A", 1, &n), inet::ERRCODE_NONE);
    char buf[8];
    EXPECT_EQ(x->ReadAt(0, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(std::string(buf, n), std::string("A\0\0xyz", 6));
    EXPECT_EQ(x->ReadAt(4, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(std::string(buf, n), "yz");
    EXPECT_EQ(x->ReadAt(50, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x->SetSize(2), inet::ERRCODE_NONE);
    inet::DmLockBytesStat aStat{0};
    x->Stat(&aStat);
    EXPECT_EQ(aStat.nSize, 2u);

    // A cache stream can grow but not be cut.
    inet::DmRef<inet::DmLockBytes> y(new inet::DmLockBytes(new inet::DmCacheStream, true));
    EXPECT_EQ(y->SetSize(10), inet::ERRCODE_NONE);
    y->Stat(&aStat);
    EXPECT_EQ(aStat.nSize, 10u);
    // The refusal is reported as a code, so a caller must not assume that every store can shrink.
    EXPECT_EQ(y->SetSize(4), inet::IO_NOT_SUPPORTED);
}

TEST(UtilLockBytes, OpenLockBytesPendingUntilTerminated)
{
    inet::DmRef<inet::DmOpenLockBytes> x(new inet::DmOpenLockBytes);
    char buf[8];
    size_t n = 9;
    // Pending means that more may still come, and the count is set to 0 along with it.
    EXPECT_EQ(x->ReadAt(0, buf, 8, &n), inet::IO_PENDING);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x->FillAppend("abc", 3, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(x->Tell(), 3u);
    EXPECT_EQ(x->ReadAt(1, buf, 8, &n), inet::ERRCODE_NONE); // what is there comes at once
    EXPECT_EQ(std::string(buf, n), "bc");
    EXPECT_EQ(x->ReadAt(3, buf, 8, &n), inet::IO_PENDING);
    // Moves the place where the next fill goes. XY then overwrites b and c, so the store holds aXY
    // and is still 3 bytes long.
    EXPECT_EQ(x->Seek(1), 1u); // restart position inside the data
    EXPECT_EQ(x->FillAppend("XY", 2, &n), inet::ERRCODE_NONE);
    // A position past the data is brought back to its end.
    EXPECT_EQ(x->Seek(100), 3u);
    // From here on the end of the data is final: the read at 3 that gave pending above now
    // succeeds with no bytes, and further writes are refused.
    x->Terminate();
    EXPECT_TRUE(x->IsTerminated());
    EXPECT_EQ(x->ReadAt(0, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(std::string(buf, n), "aXY");
    EXPECT_EQ(x->ReadAt(3, buf, 8, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(x->FillAppend("z", 1, &n), inet::IO_ACCESS_DENIED);
    EXPECT_EQ(x->WriteAt(0, "z", 1, &n), inet::IO_ACCESS_DENIED);
    EXPECT_TRUE(x->WaitForData(100, 0)); // terminated: no wait
}

TEST(UtilLockBytes, GrowingBeyondTheBoundIsRefusedWithAnErrorCode)
{
    // 2^40 would throw (or, under the address sanitizer, abort) if it were
    // allocated: it is refused before that, on every kind of store.
    const uint64_t aTooFar[] = {uint64_t(1) << 40, inet::DmLockBytes::MAX_SIZE + 1, UINT64_MAX};
    inet::DmRef<inet::DmLockBytes> xMemory(new inet::DmLockBytes);
    inet::DmRef<inet::DmOpenLockBytes> xOpen(new inet::DmOpenLockBytes);
    inet::DmMemoryStream aStream;
    // False leaves the stream with the test. It is declared before the store, so it is destroyed
    // after it.
    inet::DmRef<inet::DmLockBytes> xStream(new inet::DmLockBytes(&aStream, false));
    for (inet::DmLockBytes* p :
         {xMemory.get(), static_cast<inet::DmLockBytes*>(xOpen.get()), xStream.get()})
        for (uint64_t n : aTooFar)
        {
            // Preset to a wrong value to show that a refused write sets the count to 0.
            size_t nWritten = 7;
            EXPECT_EQ(p->WriteAt(n, "x", 1, &nWritten), inet::IO_CANT_WRITE) << n;
            EXPECT_EQ(nWritten, 0u);
            EXPECT_EQ(p->SetSize(n), inet::IO_CANT_WRITE) << n;
            // A refused call must leave the size alone, so nothing may grow before the check is
            // made.
            inet::DmLockBytesStat aStat;
            ASSERT_EQ(p->Stat(&aStat), inet::ERRCODE_NONE);
            EXPECT_EQ(aStat.nSize, 0u);
        }
    // The bound is on position plus count; small stores are untouched.
    EXPECT_EQ(xMemory->WriteAt(inet::DmLockBytes::MAX_SIZE, "x", 1, nullptr), inet::IO_CANT_WRITE);
    // The store still works after the refusals, and the count pointer may be null.
    EXPECT_EQ(xMemory->WriteAt(3, "abc", 3, nullptr), inet::ERRCODE_NONE);
}

TEST(UtilLockBytes, WaitForDataWithTheLargestTimeOutWaits)
{
    inet::DmRef<inet::DmOpenLockBytes> x(new inet::DmOpenLockBytes);
    // Taken on this thread, which is the one that will wait; the filler needs it to see when the
    // wait has begun.
    const pid_t nWaiter = inet::test::currentTask();
    std::thread aFiller(
        [&]
        {
            // Data is held back until the waiter sits in a futex call, so the wait is truly
            // entered first. The loop gives up after about 20 seconds (10000 times 2 ms) and fills
            // anyway, so a waiter that is not seen blocking does not hang the test.
            for (int i = 0; i < 10000 && inet::test::blockedSyscall(nWaiter) != SYS_futex; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            x->FillAppend("abc", 3, nullptr);
        });
    // Added to the current time, such a time-out would overflow and could yield a deadline already
    // past. The wait has to end with true because data came, not at once with false.
    EXPECT_TRUE(x->WaitForData(0, ULONG_MAX));
    // The filler uses x and nWaiter by reference, so it has to finish before they go out of scope.
    aFiller.join();
    size_t n = 0;
    char buf[4];
    EXPECT_EQ(x->ReadAt(0, buf, 4, &n), inet::ERRCODE_NONE);
    EXPECT_EQ(n, 3u);
}
