// The HBCI transport: one exchange against a request/answer peer, an
// unresolvable host, a reset mid-answer, the answer cap, one exchange per
// connection, an idle close, and deleting the object from a handler.
#include "support/line_recorder.hxx"
#include "support/nameserver.hxx"
#include "support/peers.hxx"
#include "support/scripted_server.hxx"

#include <inet/hbci/hbci.hxx>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// Initialising this variable makes the call before main starts the tests, so the test name server
// is in place before the first lookup. The value itself is not read.
static const bool g_bNames = inet::test::useLoopbackNameServer();

using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using Reason = INetHbci::DisconnectReason;

namespace
{

// Every handler call, in order ("connect 0", "progress 2", ...).
struct Log
{
    std::vector<std::string> aCalls;
    std::string aAnswer; // the answer as the last receive call saw it
    int nDisconnects = 0;
    Reason eReason = Reason::None;
    // Only for an object that nothing else owns. With a unique_ptr holding it, as in most tests
    // here, the object would be deleted twice.
    bool bDeleteInReceive = false;
    // Set to null once the receive handler has deleted the object, which is how a test sees that
    // it is gone.
    INetHbci* pOwner = nullptr;

    // Each handler gets this Log as its context pointer, and the lambdas capture nothing. The Log
    // must therefore stay where it is and outlive the connection; the tests declare it first so
    // that it is destroyed last.
    void attach(INetHbci& r)
    {
        pOwner = &r;
        r.m_aConnectHdl = {
            this, [](void* p, long n)
            { static_cast<Log*>(p)->aCalls.push_back("connect " + std::to_string(n)); }};
        r.m_aProgressHdl = {
            this, [](void* p, long n)
            { static_cast<Log*>(p)->aCalls.push_back("progress " + std::to_string(n)); }};
        r.m_aReceiveHdl = {this, [](void* p, inet::DmLockBytes* pBytes)
                           {
                               auto* l = static_cast<Log*>(p);
                               l->aCalls.push_back("receive");
                               // Every receive call reads the answer again from offset 0, so the
                               // copy from the call before has to go, or its bytes would appear
                               // twice.
                               l->aAnswer.clear();
                               char b[4096];
                               size_t n = 0;
                               for (uint64_t nPos = 0;
                                    pBytes->ReadAt(nPos, b, sizeof b, &n) == 0 && n > 0; nPos += n)
                                   l->aAnswer.append(b, n);
                               // Deleting comes last, after pBytes has been read to its end. From
                               // here on only the Log is touched, which is not part of the deleted
                               // object.
                               if (l->bDeleteInReceive)
                               {
                                   delete l->pOwner;
                                   l->pOwner = nullptr;
                               }
                           }};
        r.m_aDisconnectHdl = {this, [](void* p, INetHbci* h)
                              {
                                  auto* l = static_cast<Log*>(p);
                                  ++l->nDisconnects;
                                  // The reason is fetched during the call, while the object passed
                                  // in is there to be asked.
                                  l->eReason = h->GetDisconnectReason();
                                  l->aCalls.push_back("disconnect");
                              }};
    }
    size_t count(const std::string& s) const
    {
        size_t n = 0;
        for (const std::string& c : aCalls)
            n += c == s;
        return n;
    }
};

// Wraps the string as a request. The caller keeps the reference in a variable, because
// WriteRequest is handed only the raw pointer.
inet::DmLockBytesRef bytesOf(const std::string& s)
{
    inet::DmLockBytesRef x(new inet::DmLockBytes());
    size_t n = 0;
    x->WriteAt(0, s.data(), s.size(), &n);
    return x;
}

TEST(Hbci, OneExchangeWithARequestAnswerPeer)
{
    INET_REQUIRE_PEER(aPeer, "hbci");
    std::ifstream in(aPeer.get("ANSWER"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string aExpected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives an empty string; stopping here keeps an empty answer
    // from matching it.
    ASSERT_EQ(aExpected.size(), 5000u);
    Log l;
    std::unique_ptr<INetHbci> h(NewINetHbci());
    l.attach(*h);
    // True only means that the attempt has begun. The result comes through the connect handler
    // while events are pumped, so the request has to wait for "connect 0".
    ASSERT_TRUE(h->Connect(aPeer.host().c_str(), aPeer.port()));
    ASSERT_TRUE(pumpUntil([&] { return l.count("connect 0") == 1; }));
    EXPECT_EQ(l.aCalls, (std::vector<std::string>{"progress 2", "connect 0"}));
    inet::DmLockBytesRef xRequest = bytesOf(std::string(100, 'r'));
    ASSERT_TRUE(h->WriteRequest(xRequest.get()));
    EXPECT_FALSE(h->WriteRequest(xRequest.get())); // one exchange per connection
    ASSERT_TRUE(pumpUntil([&] { return l.nDisconnects > 0; }));
    // How often progress and receive are called depends on the pieces in which the answer arrives,
    // so only a lower bound is checked.
    EXPECT_GE(l.count("progress 1"), 1u);
    EXPECT_GE(l.count("receive"), 1u);
    EXPECT_EQ(l.aAnswer, aExpected);
    EXPECT_EQ(l.nDisconnects, 1);
    EXPECT_EQ(l.eReason, Reason::Complete);
    EXPECT_EQ(l.aCalls.back(), "disconnect");
    EXPECT_EQ(h->m_nState, 0);
    // The exchange has already reported its end, so this call must not run the disconnect handler
    // a second time.
    h->Disconnect(); // nothing more
    EXPECT_EQ(l.nDisconnects, 1);
}

TEST(Hbci, UnresolvableHostReportsOneAndLeavesNoConnection)
{
    Log l;
    std::unique_ptr<INetHbci> h(NewINetHbci());
    l.attach(*h);
    // The return value is left unchecked, since the failure is reported through the connect
    // handler, as "connect 1" with no progress call before it.
    h->Connect("no-such-bank.test", 3000); // the test name server: NXDOMAIN
    ASSERT_TRUE(pumpUntil([&] { return !l.aCalls.empty(); }));
    EXPECT_EQ(l.aCalls, std::vector<std::string>{"connect 1"});
    EXPECT_FALSE(h->m_xConnection.is());
}

TEST(Hbci, ResetMidAnswerAndAnOversizedAnswerAreNotComplete)
{
    for (bool bReset : {true, false})
    {
        SCOPED_TRACE(bReset ? "reset" : "over the cap");
        ScriptedServer s(
            [bReset](ScriptedServer::Peer& p)
            {
                // Takes the whole 100-byte request off the connection first, so that the answer
                // starts only after WriteRequest.
                p.skip(100);
                p.send(std::string(bReset ? 1000 : 3000, 'a'));
                // Gives the client time to read the bytes already sent. A TCP reset can discard
                // data that the receiver has not read yet, and the test expects all 1000 bytes.
                usleep(100000);
                if (bReset)
                    p.reset();
            });
        Log l;
        std::unique_ptr<INetHbci> h(NewINetHbci());
        l.attach(*h);
        if (!bReset)
            h->SetMaxAnswerSize(2000);
        ASSERT_TRUE(h->Connect("127.0.0.1", s.port()));
        ASSERT_TRUE(pumpUntil([&] { return l.count("connect 0") == 1; }));
        inet::DmLockBytesRef xRequest = bytesOf(std::string(100, 'r'));
        ASSERT_TRUE(h->WriteRequest(xRequest.get()));
        ASSERT_TRUE(pumpUntil([&] { return l.nDisconnects > 0; }));
        EXPECT_EQ(l.eReason, bReset ? Reason::Error : Reason::TooLarge);
        // A failed exchange still delivers what it received: 1000 bytes before the reset, or the
        // first 2000 of 3000 under the cap. Only the reason tells such an answer from a complete
        // one.
        EXPECT_EQ(l.aAnswer.size(), bReset ? 1000u : 2000u); // what came, up to the cap
        EXPECT_EQ(l.nDisconnects, 1);
    }
}

TEST(Hbci, IdleCloseIsADisconnectAndDeletingInAHandlerIsSafe)
{
    // The peer closes without waiting for a request. With no exchange begun, the close is reported
    // as Idle and not as Complete or Error.
    ScriptedServer s([](ScriptedServer::Peer& p) { p.close(); });
    Log l;
    std::unique_ptr<INetHbci> h(NewINetHbci());
    l.attach(*h);
    ASSERT_TRUE(h->Connect("127.0.0.1", s.port()));
    ASSERT_TRUE(pumpUntil([&] { return l.nDisconnects > 0; }));
    EXPECT_EQ(l.eReason, Reason::Idle);
    EXPECT_EQ(h->m_nState, 0);

    // The receive handler deletes the object; nothing touches it afterwards.
    ScriptedServer s2(
        [](ScriptedServer::Peer& p)
        {
            p.skip(100);
            p.send(std::string(500, 'b'));
            usleep(100000);
        });
    Log l2;
    l2.bDeleteInReceive = true;
    // A plain pointer, because the receive handler will delete the object.
    INetHbci* p = NewINetHbci();
    l2.attach(*p);
    ASSERT_TRUE(p->Connect("127.0.0.1", s2.port()));
    ASSERT_TRUE(pumpUntil([&] { return l2.count("connect 0") == 1; }));
    inet::DmLockBytesRef xRequest = bytesOf(std::string(100, 'r'));
    ASSERT_TRUE(p->WriteRequest(xRequest.get()));
    // The condition looks at the Log and not at p, which points to a deleted object once the
    // handler has run.
    ASSERT_TRUE(pumpUntil([&] { return l2.pOwner == nullptr; }));
    // The condition never holds, so events are pumped until the limit of 200 runs out. The peer's
    // close falls into this time, and it must not lead to a disconnect call.
    pumpUntil([] { return false; }, 200); // late events find no object
    EXPECT_EQ(l2.nDisconnects, 0);
}

} // namespace
