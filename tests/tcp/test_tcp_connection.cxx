// INetCoreTCPConnection against the echo peer and scripted servers.
#include "support/closed_port.hxx"
#include "support/line_recorder.hxx"
#include "support/nameserver.hxx"
#include "support/peers.hxx"
#include "support/scripted_server.hxx"
#include "support/tcp_recorder.hxx"

#include <inet/platform/toolkit.hxx>
#include <inet/socket/socket.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using inet::test::closedPort;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;

// Names resolve through a name server on loopback, never off this machine.
static const bool g_bNames = inet::test::useLoopbackNameServer();

namespace
{

using Codes = inet::test::TcpCodes;

// Heap lock bytes held through a counted reference, as Recv/Send expect.
inet::DmLockBytesRef bytesOf(const std::string& s)
{
    inet::DmLockBytesRef x(new inet::DmLockBytes());
    size_t n = 0;
    // An empty string skips the write and leaves the lock bytes empty, which makes a source that
    // is at its end from the start.
    if (!s.empty())
        x->WriteAt(0, s.data(), s.size(), &n);
    return x;
}

[[maybe_unused]] std::string contentOf(const inet::DmLockBytesRef& x, size_t nSize)
{
    std::string s(nSize, '\0');
    size_t n = 0;
    x->ReadAt(0, &s[0], nSize, &n);
    // Trimmed to what was really read. Callers ask for more than they expect, so that surplus
    // bytes show up as a difference and are not cut off.
    s.resize(n);
    return s;
}

// Lock bytes that store at most m_nLimit bytes in all.
class LimitedBytes : public inet::DmLockBytes
{
public:
    explicit LimitedBytes(size_t nLimit) : m_nLimit(nLimit) {}
    inet::ErrCode WriteAt(uint64_t nPos, const void* p, size_t n, size_t* pWritten) override
    {
        // The position is compared first because the subtraction is unsigned and would wrap beyond
        // the limit. With a limit of 10, a write of 20 bytes at 0 has room for 10, stores those
        // and returns IO_CANT_WRITE; a later write at 10 has no room and stores nothing.
        size_t nRoom = nPos >= m_nLimit ? 0 : m_nLimit - nPos;
        size_t nTake = n < nRoom ? n : nRoom;
        inet::ErrCode e = inet::DmLockBytes::WriteAt(nPos, p, nTake, pWritten);
        return e != inet::ERRCODE_NONE ? e : (nTake < n ? inet::IO_CANT_WRITE : inet::ERRCODE_NONE);
    }

private:
    size_t m_nLimit;
};

// True means only that the open has ended, not that it succeeded, so callers go on to check that
// the last open code is 4. The connection is given the address of c for its callbacks, so c must
// outlive it; the tests declare c before x for that.
bool openTo(inet::ORef<INetCoreTCPConnection>& x, Codes& c, unsigned short nPort)
{
    x = new INetCoreTCPConnection(4096);
    x->SetTerminateCallback(&Codes::onTerm, &c);
    if (!x->Open("imap://", "127.0.0.1", nPort, &Codes::onOpen, &c))
        return false;
    return pumpUntil([&] { return c.openEnded(); });
}

#if INET_TCP_ECHO

TEST(TcpConnection, EchoPeerOpenSendReceive)
{
    INET_REQUIRE_PEER(aPeer, "echo");
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, aPeer.port()));
    EXPECT_EQ(c.aOpen, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(x->IsOpen());

    // An empty source is done before Send returns.
    inet::DmLockBytesRef xEmpty = bytesOf("");
    ASSERT_TRUE(x->Send(*xEmpty, &Codes::onSend, &c));
    EXPECT_EQ(c.aSend, std::vector<int>{7});
    EXPECT_EQ(x->GetSendCount(), 0u);

    std::string aData(4 << 20, '\0');
    // The i / 4096 term moves the pattern on by one letter per block. Leaving out or repeating a
    // block of 4096 bytes would shift the letters after it by 21 of 26 places (4096 * 7 + 1 modulo
    // 26), so the comparison below would notice.
    for (size_t i = 0; i < aData.size(); ++i)
        aData[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(x->Recv(*xIn, &Codes::onRecv, &c));
    inet::DmLockBytesRef xOut = bytesOf(aData);
    // Drops the 7 left by the empty send, which would otherwise satisfy the wait for this send
    // before it has finished.
    c.aSend.clear();
    ASSERT_TRUE(x->Send(*xOut, &Codes::onSend, &c));
    // A half-sent source cannot be replaced.
    inet::DmLockBytesRef xOther = bytesOf("other");
    // The send may already have finished inside the call, and then a new source would be
    // legitimate. The refusal is checked only while the last code is not 7.
    if (c.aSend.empty() || c.aSend.back() != 7)
    {
        EXPECT_FALSE(x->Send(*xOther, &Codes::onSend, &c));
    }
    ASSERT_TRUE(pumpUntil([&] { return !c.aSend.empty() && c.aSend.back() == 7; }, 60000));
    EXPECT_EQ(x->GetSendCount(), aData.size());
    EXPECT_GE(c.aSend.size(), 2u);
    EXPECT_EQ(c.aSend.front(), 6);
    // 6 reports progress and 7 the end, so 7 may stand only in the last place.
    for (size_t i = 0; i + 1 < c.aSend.size(); ++i)
        EXPECT_EQ(c.aSend[i], 6);

    ASSERT_TRUE(pumpUntil([&] { return x->GetRecvCount() >= aData.size(); }, 60000));
    EXPECT_EQ(x->GetRecvCount(), aData.size());
    // One byte more than was sent is asked for, so extra data would fail too. EXPECT_TRUE keeps a
    // failure from printing two strings of 4 MiB.
    EXPECT_TRUE(contentOf(xIn, aData.size() + 1) == aData);
    for (int n : c.aRecv)
        EXPECT_EQ(n, 8); // the receive stays pending
    // The receive is still pending, and xIn and xOut are destroyed before x. The connection is
    // ended here while they still exist.
    x->Abort();
    EXPECT_FALSE(x->IsOpen());
}

TEST(TcpConnection, RefusingTargetEndsReceiveWith9)
{
    INET_REQUIRE_PEER(aPeer, "echo");
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, aPeer.port()));
    ASSERT_EQ(c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new LimitedBytes(10));
    ASSERT_TRUE(x->Recv(*xIn, &Codes::onRecv, &c));
    // 20 bytes come back from the echo for a target that holds 10, so the write that crosses the
    // limit stores only part of its data and fails.
    inet::DmLockBytesRef xOut = bytesOf("0123456789abcdefghij");
    ASSERT_TRUE(x->Send(*xOut, &Codes::onSend, &c));
    ASSERT_TRUE(pumpUntil([&] { return !c.aRecv.empty() && c.aRecv.back() == 9; }));
    EXPECT_EQ(x->GetRecvCount(), 10u); // only what was stored counts
    EXPECT_EQ(contentOf(xIn, 64), "0123456789");
    EXPECT_TRUE(x->IsOpen()); // the socket stays open
    x->Abort();
}

#else

TEST(TcpConnection, ClosedPortAndRefusedOpens)
{
    Codes c;
    inet::ORef<INetCoreTCPConnection> x(new INetCoreTCPConnection(4096));
    // These four calls are refused by the return value, without a callback to wait for. The same
    // object must still accept the proper Open that follows.
    EXPECT_FALSE(x->Open("imap://", "127.0.0.1", 0, &Codes::onOpen, &c)); // no default port
    EXPECT_FALSE(x->Open("", "127.0.0.1", 143, &Codes::onOpen, &c));
    EXPECT_FALSE(x->Open("imap://", "", 143, &Codes::onOpen, &c));
    EXPECT_FALSE(x->Open("imap://", "127.0.0.1", 143, nullptr, nullptr));

    unsigned short nPort = closedPort();
    ASSERT_TRUE(x->Open("imap://", "127.0.0.1", nPort, &Codes::onOpen, &c));
    // Still resolving or connecting: a second Open is refused.
    EXPECT_FALSE(x->Open("imap://", "127.0.0.1", nPort, &Codes::onOpen, &c));
    ASSERT_TRUE(pumpUntil([&] { return c.openEnded(); }));
    EXPECT_EQ(c.aOpen, (std::vector<int>{0, 1, 3, 5}));
    EXPECT_FALSE(x->IsOpen());

    // Reusable after a failure; a name that does not resolve gives 2.
    c.aOpen.clear();
    ASSERT_TRUE(x->Open("imap://", "no-such-host.invalid", 143, &Codes::onOpen, &c));
    ASSERT_TRUE(pumpUntil([&] { return c.openEnded(); }, 60000));
    EXPECT_EQ(c.aOpen, (std::vector<int>{0, 2}));

    // Abort is final: a later Open ends with 2.
    x->Abort();
    // Codes of the earlier opens would make openEnded() true at once, before this Open has
    // reported anything.
    c.aOpen.clear();
    // The call itself still returns true; the refusal after an Abort arrives only through the
    // callback.
    ASSERT_TRUE(x->Open("imap://", "127.0.0.1", nPort, &Codes::onOpen, &c));
    ASSERT_TRUE(pumpUntil([&] { return c.openEnded(); }));
    EXPECT_EQ(c.aOpen.back(), 2);
}

TEST(TcpConnection, PeerCloseEndsReceiveSendThenTerminate)
{
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            // Takes just the two bytes "go" and leaves the rest unread, so the socket buffers fill
            // up and the client's send cannot finish.
            p.until("go");
            usleep(300000); // let the client's send fill the socket
            p.close();
        });
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, s.port()));
    ASSERT_EQ(c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(x->Recv(*xIn, &Codes::onRecv, &c));
    // More than the socket buffers hold, so the send is pending at the close.
    inet::DmLockBytesRef xOut = bytesOf("go" + std::string(32 << 20, 'y'));
    ASSERT_TRUE(x->Send(*xOut, &Codes::onSend, &c));
    // Terminate is expected as the last of the three callbacks, so once it has come the receive
    // and send codes can be checked without more waiting.
    ASSERT_TRUE(pumpUntil([&] { return !c.aTerm.empty(); }, 60000));
    EXPECT_EQ(c.aRecv.back(), -1);
    EXPECT_EQ(c.aSend.back(), -1);
    EXPECT_EQ(c.aTerm, std::vector<int>{-1});
    EXPECT_EQ(c.aOrder, (std::vector<std::string>{"recv", "send", "term"}));
    EXPECT_FALSE(x->IsOpen());
    // A closed connection refuses a new receive by its return value.
    EXPECT_FALSE(x->Recv(*xIn, &Codes::onRecv, &c));
}

TEST(TcpConnection, PeerCloseWhileNothingIsReceivedIsNoticed)
{
    // No receive pending: what arrives is read and dropped, and the end of
    // the stream closes the connection (terminate -1), not read for ever.
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            p.send("unasked bytes\r\n");
            p.close();
        });
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, s.port()));
    ASSERT_EQ(c.aOpen.back(), 4);
    // Recv is never called in this test, so the terminate callback is the only one that can tell
    // of the close.
    ASSERT_TRUE(pumpUntil([&] { return !c.aTerm.empty(); }));
    EXPECT_EQ(c.aTerm, std::vector<int>{-1});
    EXPECT_FALSE(x->IsOpen());
    EXPECT_EQ(x->GetCloseReason(), inet::CloseReason::PeerClosed);
}

// Lock bytes whose reads fail after the first nGood bytes.
class FailingSource : public inet::DmLockBytes
{
public:
    explicit FailingSource(size_t nGood) : m_nGood(nGood) {}
    inet::ErrCode ReadAt(uint64_t nPos, void* p, size_t n, size_t* pRead) const override
    {
        if (pRead)
            *pRead = 0;
        // The end of the good bytes is an error here, not an end of data. With nGood 100, a read
        // at 0 gives up to 100 bytes and a read at 100 gives IO_CANT_READ. The check also keeps
        // the subtraction below from wrapping.
        if (nPos >= m_nGood)
            return inet::IO_CANT_READ;
        size_t k = std::min<size_t>(n, m_nGood - nPos);
        memset(p, 'f', k);
        if (pRead)
            *pRead = k;
        return inet::ERRCODE_NONE;
    }

private:
    size_t m_nGood;
};

TEST(TcpConnection, SourceReadErrorEndsTheSendWithMinus1)
{
    // The script stays until the client closes, so the end of the connection must come from the
    // failed source and not from the server. The server is declared before x and so destroyed
    // after it; its destructor waits for the script.
    ScriptedServer s([](ScriptedServer::Peer& p) { p.closedWithin(10000); });
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, s.port()));
    ASSERT_EQ(c.aOpen.back(), 4);
    inet::DmLockBytesRef xSrc(new FailingSource(100));
    ASSERT_TRUE(x->Send(*xSrc, &Codes::onSend, &c));
    ASSERT_TRUE(pumpUntil([&] { return !c.aTerm.empty(); }));
    ASSERT_FALSE(c.aSend.empty());
    EXPECT_EQ(c.aSend.back(), -1); // never 7 for a source that failed
    for (int n : c.aSend)
        EXPECT_NE(n, 7);
    EXPECT_FALSE(x->IsOpen());
}

// A target whose first write runs a step of the user's framing inside the
// receive: it stores two bytes, then replaces the receive or aborts.
class SwitchingTarget : public inet::DmLockBytes
{
public:
    enum class Step
    {
        Replace,
        Abort
    };
    SwitchingTarget(Step e, INetCoreTCPConnection& r, inet::DmLockBytes& rNext, Codes& c)
        : m_eStep(e), m_rConnection(r), m_rNext(rNext), m_rCodes(c)
    {
    }
    inet::ErrCode WriteAt(uint64_t nPos, const void* p, size_t n, size_t* pWritten) override
    {
        ++m_nWrites;
        // Takes two bytes at most, so "hello" leaves "he" in this target and three bytes that the
        // connection still holds when the receive is replaced or aborted.
        size_t nTake = n < 2 ? n : 2;
        inet::DmLockBytes::WriteAt(nPos, p, nTake, pWritten);
        // Runs inside the connection's own write to this target, so when WriteAt returns, the
        // receive that called it is no longer the current one. The new receive reports to
        // m_rCodes, apart from the codes of the first.
        if (m_eStep == Step::Replace)
            m_rConnection.Recv(m_rNext, &Codes::onRecv, &m_rCodes);
        else
            m_rConnection.Abort();
        // A failed write normally ends a receive with 9. Returning an error here shows whether the
        // connection notices that this receive is gone before it reports.
        return inet::IO_CANT_WRITE;
    }
    int m_nWrites = 0;

private:
    Step m_eStep;
    INetCoreTCPConnection& m_rConnection;
    inet::DmLockBytes& m_rNext;
    Codes& m_rCodes;
};

TEST(TcpConnection, ReceiveLoopStopsWhenTheTargetReplacesOrAbortsTheReceive)
{
    for (auto eStep : {SwitchingTarget::Step::Replace, SwitchingTarget::Step::Abort})
    {
        SCOPED_TRACE(eStep == SwitchingTarget::Step::Replace ? "replace" : "abort");
        ScriptedServer s(
            [](ScriptedServer::Peer& p)
            {
                p.send("hello");
                // Waiting for "go" keeps "world" out of the first read, whose remainder is
                // dropped. In the abort case no "go" comes, and the client's close ends the wait.
                p.until("go");
                p.send("world");
                p.closedWithin(5000);
            });
        // Two recorders tell the receives apart: cFirst gets the codes of the first one, c those
        // of its replacement and of the connection.
        Codes c, cFirst;
        inet::ORef<INetCoreTCPConnection> x;
        ASSERT_TRUE(openTo(x, c, s.port()));
        ASSERT_EQ(c.aOpen.back(), 4);
        inet::DmLockBytesRef xNext(new inet::DmLockBytes());
        // The target keeps plain references to the connection, to xNext and to c, so all three are
        // created before it and must stay alive while it can be written to.
        inet::DmLockBytesRef xFirst(new SwitchingTarget(eStep, *x, *xNext, c));
        auto& rFirst = static_cast<SwitchingTarget&>(*xFirst);
        ASSERT_TRUE(x->Recv(*xFirst, &Codes::onRecv, &cFirst));
        ASSERT_TRUE(pumpUntil([&] { return rFirst.m_nWrites > 0; }));
        EXPECT_EQ(contentOf(xFirst, 64), "he");
        if (eStep == SwitchingTarget::Step::Replace)
        {
            // The rest of the first read is not written anywhere; the new
            // receive gets what comes next.
            inet::DmLockBytesRef xGo = bytesOf("go");
            ASSERT_TRUE(x->Send(*xGo, &Codes::onSend, &c));
            ASSERT_TRUE(pumpUntil([&] { return x->GetRecvCount() >= 5; }));
            EXPECT_EQ(contentOf(xNext, 64), "world");
            x->Abort();
        }
        else
        {
            EXPECT_FALSE(x->IsOpen());
        }
        // One write in both cases: neither the rest of "hello" nor the later "world" may reach the
        // old target.
        EXPECT_EQ(rFirst.m_nWrites, 1);
        for (int n : cFirst.aRecv)
            EXPECT_NE(n, 9); // no "target short" for a receive that is gone
    }
}

TEST(TcpConnection, EventsOfOtherSocketsAreIgnored)
{
    ScriptedServer s([](ScriptedServer::Peer& p) { p.closedWithin(5000); });
    Codes c;
    inet::ORef<INetCoreTCPConnection> x;
    ASSERT_TRUE(openTo(x, c, s.port()));
    ASSERT_EQ(c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(x->Recv(*xIn, &Codes::onRecv, &c));
    inet::ORef<inet::INetSocket> xOther(new inet::INetActiveTCPSocket());
    // Each event is delivered twice, once with a socket that was never opened and once with an
    // empty reference. Neither is the connection's own socket, so even a close event must leave it
    // open and end neither the receive nor the connection.
    for (long nEvent : {inet::EVENT_CLOSE, inet::EVENT_READ, inet::EVENT_WRITE, 0x14L})
    {
        x->handleSocketEvent(xOther, nEvent);
        x->handleSocketEvent(inet::ORef<inet::INetSocket>(), nEvent);
    }
    EXPECT_TRUE(x->IsOpen());
    EXPECT_TRUE(c.aTerm.empty());
    // -1 is the code a receive gets when the connection closes, so it would show that a foreign
    // close event had been taken for the connection's own.
    for (int n : c.aRecv)
        EXPECT_NE(n, -1);
    x->Abort();
}

#endif

} // namespace
