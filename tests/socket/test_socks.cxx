// SOCKS 4 client functions against a scripted gateway on loopback.
#include "socket/support.hxx"

#include <inet/platform/system.hxx>
#include <inet/socket/socks.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <thread>

using namespace inet;
using namespace inet::test;

namespace
{

const unsigned char CONNECT_10_0_0_1_21[14] = {0x04, 0x01, 0x00, 0x15, 0x0A, 0x00, 0x00,
                                               0x01, 0x53, 0x4F, 0x43, 0x4B, 0x53, 0x00};

// pDotted must be a valid dotted address: the result of inet_pton is not checked, and a bad text
// would leave 0.0.0.0.
sockaddr_in address(const char* pDotted, unsigned short nPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(nPort);
    inet_pton(AF_INET, pDotted, &a.sin_addr);
    return a;
}

// The result points into the argument, so it is valid only as long as that object lives.
const sockaddr* sa(const sockaddr_in& a)
{
    return reinterpret_cast<const sockaddr*>(&a);
}

// A gateway that accepts one connection, reads the 14-byte request and then
// plays a script on the connection (on its own thread).
class ScriptedGateway
{
public:
    using Script = std::function<void(int hConnection)>;

    // The thread starts inside the initializer list and may accept a client before the constructor
    // returns. The script is captured by copy and so does not depend on the caller's argument.
    explicit ScriptedGateway(Script aScript)
        : m_aThread(
              [this, aScript]
              {
                  int h = m_aListener.acceptOne();
                  // Without a connection the script never runs and m_aRequest stays zero.
                  if (h < 0)
                      return;
                  // The script runs only after all 14 bytes have arrived; a shorter request just
                  // gets its connection closed.
                  m_bGotRequest = readExactly(h, m_aRequest, sizeof(m_aRequest));
                  if (m_bGotRequest)
                      aScript(h);
                  ::close(h);
              })
    {
    }
    // Ends by waiting for the script, so whatever a script captures by reference must be declared
    // before the gateway. The joinable() test covers tests that already called join(), as joining
    // twice would throw.
    ~ScriptedGateway()
    {
        m_aListener.close();
        if (m_aThread.joinable())
            m_aThread.join();
    }
    sockaddr_in addr() const { return loopback(m_aListener.port()); }
    // After this returns the script has finished and m_aRequest can be read without racing the
    // thread.
    void join() { m_aThread.join(); }

    Listener m_aListener;
    // Written by the gateway thread without a lock; tests compare it only after join().
    unsigned char m_aRequest[14] = {};
    std::atomic<bool> m_bGotRequest{false};
    // Must stay the last member: members are initialized in declaration order, and the thread uses
    // the listener, the request buffer and the flag as soon as it starts.
    std::thread m_aThread;
};

// Non-blocking mode is what lets the context steps return ZEL_SOCKS_IN_PROGRESS instead of waiting
// inside the call.
int nonBlockingSocket()
{
    int h = inet::sys::createSocket(SOCK_STREAM);
    inet::sys::setNonBlocking(h, true);
    return h;
}

// Waits up to 20 seconds. The returned events are not examined, so an error or hang-up also counts
// as ready and the next step gets to report it.
bool waitReady(int h, short nEvents)
{
    pollfd p{h, nEvents, 0};
    return ::poll(&p, 1, 20000) == 1;
}

// Runs one step until it no longer reports "in progress".
int drive(int h, short nEvents, const std::function<int()>& rStep)
{
    // The step is tried before the first wait, so one that finishes at once never polls. A poll
    // timeout or 1000 rounds without a result give -1, which keeps a stuck exchange from hanging
    // the test.
    for (int i = 0; i < 1000; ++i)
    {
        int r = rStep();
        if (r != ZEL_SOCKS_IN_PROGRESS)
            return r;
        if (!waitReady(h, nEvents))
            return -1;
    }
    return -1;
}

// Connects and sends the request of a context through the gateway.
void sendRequest(zel_socks_context* pContext, int h, int nCommand, const sockaddr_in& rTarget)
{
    // The order init, connect, send is required, because a step called in another state returns
    // ZEL_SOCKS_OK without doing anything. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(__zel_socks_initContext(pContext, nCommand, sa(rTarget)), ZEL_SOCKS_OK);
    ASSERT_EQ(drive(h, POLLOUT, [&] { return __zel_socks_connectContext(pContext); }),
              ZEL_SOCKS_OK);
    ASSERT_EQ(drive(h, POLLOUT, [&] { return __zel_socks_sendContext(pContext); }), ZEL_SOCKS_OK);
}

// Sends the 8-byte reply: a zero byte, the code, the port with its high byte first, then the
// address. Port 4000 is 0x0FA0 and goes out as 0x0F, 0xA0. inet_pton already yields network order,
// so the address is copied unchanged.
void writeReply(int h, unsigned char nCode, unsigned short nPort, const char* pDotted)
{
    unsigned char aReply[8] = {0, nCode, static_cast<unsigned char>(nPort >> 8),
                               static_cast<unsigned char>(nPort)};
    in_addr a;
    inet_pton(AF_INET, pDotted, &a);
    std::memcpy(aReply + 4, &a, 4);
    writeAll(h, aReply, sizeof(aReply));
}

// Holds the client socket and its context for one test. The defaults -1 and nullptr let TearDown
// run even when open() was never reached.
struct SocksFixture : ::testing::Test
{
    // Runs after the test body has returned, so a gateway local to the body has already joined its
    // thread while m_h was still open. A script that waits for the client to hang up therefore
    // needs a shutdown in the body.
    void TearDown() override
    {
        __zel_socks_destroyContext(m_pContext);
        if (m_h >= 0)
            ::close(m_h);
    }
    // Needs a constructed gateway, since the context is created with the port its listener got.
    void open(ScriptedGateway& rGateway)
    {
        m_h = nonBlockingSocket();
        sockaddr_in aGateway = rGateway.addr();
        m_pContext = __zel_socks_createContext(m_h, sa(aGateway));
        ASSERT_NE(m_pContext, nullptr);
    }
    int m_h = -1;
    zel_socks_context* m_pContext = nullptr;
};

} // namespace

TEST(Socks, NullContextAndBadArguments)
{
    EXPECT_EQ(__zel_socks_initContext(nullptr, 1, nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_connectContext(nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_sendContext(nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_recvContext(nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_getContext(nullptr, nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_connectSocketTo(nullptr, nullptr), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_listenOnSocket(nullptr, nullptr), ZEL_SOCKS_ERROR);
    // This call returns a socket handle, so it signals failure with -1 instead of ZEL_SOCKS_ERROR.
    EXPECT_EQ(__zel_socks_acceptConnectionOnSocket(nullptr, nullptr), -1);
    __zel_socks_destroyContext(nullptr);

    sockaddr_in aGateway = address("127.0.0.1", 1080);
    EXPECT_EQ(__zel_socks_createContext(-1, sa(aGateway)), nullptr);
    int h = nonBlockingSocket();
    EXPECT_EQ(__zel_socks_createContext(h, nullptr), nullptr);
    // A SOCKS 4 request has only four bytes for an address, so an IPv6 address is refused both as
    // gateway and as target.
    sockaddr_in6 aSix{};
    aSix.sin6_family = AF_INET6;
    EXPECT_EQ(__zel_socks_createContext(h, reinterpret_cast<sockaddr*>(&aSix)), nullptr);

    zel_socks_context* p = __zel_socks_createContext(h, sa(aGateway));
    ASSERT_NE(p, nullptr);
    // Nothing received yet: no outcome, no address.
    sockaddr_in aOut;
    EXPECT_EQ(__zel_socks_getContext(p, &aOut), ZEL_SOCKS_ERROR);
    // SOCKS 4 defines commands 1 and 2 only. Here the command is wrong and the address good, on
    // the next line it is the reverse, so each call has a single reason to fail.
    EXPECT_EQ(__zel_socks_initContext(p, 3, sa(aGateway)), ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_initContext(p, 1, reinterpret_cast<sockaddr*>(&aSix)), ZEL_SOCKS_ERROR);
    __zel_socks_destroyContext(p);
    ::close(h);
}

// ZEL_SOCKS_OK from a step does not prove that it did anything: out of its state it returns the
// same value. No connect is attempted after the init, so nothing has to listen on port 1080.
TEST(Socks, StepsOutsideTheirStateDoNothing)
{
    int h = nonBlockingSocket();
    sockaddr_in aGateway = address("127.0.0.1", 1080), aTarget = address("10.0.0.1", 21);
    zel_socks_context* p = __zel_socks_createContext(h, sa(aGateway));
    ASSERT_NE(p, nullptr);
    // State 0: nothing to connect, send or receive.
    EXPECT_EQ(__zel_socks_connectContext(p), ZEL_SOCKS_OK);
    EXPECT_EQ(__zel_socks_sendContext(p), ZEL_SOCKS_OK);
    EXPECT_EQ(__zel_socks_recvContext(p), ZEL_SOCKS_OK);
    ASSERT_EQ(__zel_socks_initContext(p, ZEL_SOCKS_CONNECT, sa(aTarget)), ZEL_SOCKS_OK);
    // State 1: sending and receiving wait for the connect; a second init keeps the request.
    EXPECT_EQ(__zel_socks_sendContext(p), ZEL_SOCKS_OK);
    EXPECT_EQ(__zel_socks_recvContext(p), ZEL_SOCKS_OK);
    EXPECT_EQ(__zel_socks_initContext(p, ZEL_SOCKS_BIND, sa(aGateway)), ZEL_SOCKS_OK);
    __zel_socks_destroyContext(p);
    ::close(h);
}

// The table of gateway behaviours a client must get right.
struct ReplyCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and use only
    // letters and digits.
    const char* pName;
    std::function<void(int)> aScript;
    int nExpect; // getContext result after the reply (or the failing step's result)
    // Set when the reply never becomes complete. Then recvContext and getContext must both report
    // an error, and nExpect is not compared.
    bool bRecvFails;
    // Found by googletest through argument-dependent lookup, so a failure shows the case's name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const ReplyCase& r, std::ostream* pOut) { *pOut << r.pName; }
};

// Combines the socket and context handling of the fixture with GetParam() for TEST_P.
class SocksReply : public SocksFixture, public ::testing::WithParamInterface<ReplyCase>
{
};

// Separates two kinds of failure. A refusal is a complete reply: with code 91 recvContext returns
// ZEL_SOCKS_OK and only getContext reports the error. A stream that ends early already fails in
// recvContext.
TEST_P(SocksReply, ConnectOutcome)
{
    const ReplyCase& rCase = GetParam();
    ScriptedGateway aGateway(rCase.aScript);
    open(aGateway);
    sockaddr_in aTarget = address("10.0.0.1", 21);
    sendRequest(m_pContext, m_h, ZEL_SOCKS_CONNECT, aTarget);
    int r = drive(m_h, POLLIN, [&] { return __zel_socks_recvContext(m_pContext); });
    if (rCase.bRecvFails)
    {
        EXPECT_EQ(r, ZEL_SOCKS_ERROR);
        EXPECT_EQ(__zel_socks_getContext(m_pContext, nullptr), ZEL_SOCKS_ERROR);
    }
    else
    {
        ASSERT_EQ(r, ZEL_SOCKS_OK);
        EXPECT_EQ(__zel_socks_getContext(m_pContext, nullptr), rCase.nExpect);
    }
    // The request buffer belongs to the gateway thread until this join.
    aGateway.join();
    EXPECT_EQ(std::memcmp(aGateway.m_aRequest, CONNECT_10_0_0_1_21, 14), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gateways, SocksReply,
    ::testing::Values(ReplyCase{"Granted", [](int h) { writeReply(h, 90, 4000, "127.0.0.1"); },
                                ZEL_SOCKS_OK, false},
                      // Version byte 0 or 4 is not checked; only the code counts.
                      ReplyCase{"Refused", [](int h) { writeReply(h, 91, 0, "0.0.0.0"); },
                                ZEL_SOCKS_ERROR, false},
                      ReplyCase{"NoIdent", [](int h) { writeReply(h, 92, 0, "0.0.0.0"); },
                                ZEL_SOCKS_ERROR, false},
                      // A gateway echoing the target in the reply grants like any other.
                      ReplyCase{"EchoedTarget", [](int h) { writeReply(h, 90, 21, "10.0.0.1"); },
                                ZEL_SOCKS_OK, false},
                      ReplyCase{"EndOfStreamAfterTwoBytes",
                                [](int h)
                                {
                                    // The second byte already says 90, but two of eight bytes are
                                    // no reply, so this must not count as granted.
                                    unsigned char a[2] = {0, 90};
                                    writeAll(h, a, 2);
                                },
                                ZEL_SOCKS_ERROR, true},
                      ReplyCase{"ClosedWithoutReply", [](int) {}, ZEL_SOCKS_ERROR, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& r) { return r.param.pName; });

// The cut falls inside the port: 0x0F comes with the first piece and 0xA0 with the second. Port
// 4000 comes out right only if the context keeps the partial reply between calls.
TEST_F(SocksFixture, ReplySplitThreePlusFive)
{
    // Declared before the gateway, whose destructor joins the thread that reads this flag.
    std::atomic<bool> bSecond{false};
    ScriptedGateway aGateway(
        [&](int h)
        {
            unsigned char a[8] = {0, 90, 0x0F, 0xA0, 127, 0, 0, 1};
            writeAll(h, a, 3);
            // Bounded to 20000 sleeps of at least 1 ms, so a test that fails early still lets the
            // thread end.
            for (int nWait = 0; nWait < 20000 && !bSecond; ++nWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writeAll(h, a + 3, 5);
        });
    open(aGateway);
    sendRequest(m_pContext, m_h, ZEL_SOCKS_CONNECT, address("10.0.0.1", 21));
    // First piece only: in progress.
    ASSERT_TRUE(waitReady(m_h, POLLIN));
    EXPECT_EQ(__zel_socks_recvContext(m_pContext), ZEL_SOCKS_IN_PROGRESS);
    EXPECT_EQ(__zel_socks_getContext(m_pContext, nullptr), ZEL_SOCKS_ERROR) << "no reply yet";
    // Released only after the incomplete state has been checked; otherwise the second piece could
    // arrive before those checks.
    bSecond = true;
    EXPECT_EQ(drive(m_h, POLLIN, [&] { return __zel_socks_recvContext(m_pContext); }),
              ZEL_SOCKS_OK);
    sockaddr_in aBound;
    EXPECT_EQ(__zel_socks_getContext(m_pContext, &aBound), ZEL_SOCKS_OK);
    EXPECT_EQ(ntohs(aBound.sin_port), 4000);
    EXPECT_EQ(ntohl(aBound.sin_addr.s_addr), 0x7F000001u);
}

// The gateway sends 13 bytes in one write. The context may take exactly the 8 of the reply,
// because anything read beyond them would be lost to the code that uses the socket next.
TEST_F(SocksFixture, ProtocolDataAfterTheReplyStaysOnTheSocket)
{
    ScriptedGateway aGateway(
        [](int h)
        {
            unsigned char a[8 + 5] = {0, 90, 0, 0, 0, 0, 0, 0, '2', '2', '0', '\r', '\n'};
            writeAll(h, a, sizeof(a));
            ::shutdown(h, SHUT_WR);
            // The gateway's destructor joins this thread before TearDown closes m_h, so the
            // shutdown at the end of the test is what ends this recv.
            char c;
            ::recv(h, &c, 1, 0); // until the client closes
        });
    open(aGateway);
    sendRequest(m_pContext, m_h, ZEL_SOCKS_CONNECT, address("10.0.0.1", 21));
    ASSERT_TRUE(waitReady(m_h, POLLIN));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // both parts in one read
    ASSERT_EQ(drive(m_h, POLLIN, [&] { return __zel_socks_recvContext(m_pContext); }),
              ZEL_SOCKS_OK);
    EXPECT_EQ(__zel_socks_getContext(m_pContext, nullptr), ZEL_SOCKS_OK);
    // Later steps take nothing more.
    EXPECT_EQ(__zel_socks_recvContext(m_pContext), ZEL_SOCKS_OK);
    char aData[16];
    ASSERT_TRUE(waitReady(m_h, POLLIN));
    ASSERT_EQ(::recv(m_h, aData, sizeof(aData), 0), 5);
    EXPECT_EQ(std::string(aData, 5), "220\r\n");
    ::shutdown(m_h, SHUT_RDWR);
}

// A bind gets two replies on one connection: the first names the address where the gateway
// listens, the second the peer that connected. After the second reply the same stream carries the
// peer's data, which the context must leave unread.
TEST_F(SocksFixture, BindTwoRepliesZeroAddressMeansGateway)
{
    std::atomic<bool> bPeer{false};
    ScriptedGateway aGateway(
        [&](int h)
        {
            writeReply(h, 90, 5001, "0.0.0.0");
            for (int nWait = 0; nWait < 20000 && !bPeer; ++nWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Second reply carries the connecting peer (which matches the target),
            // followed at once by the peer's first data.
            unsigned char a[8 + 8] = {0,   90,  0,   21,  10,  0,   0,   1,
                                      'p', 'e', 'e', 'r', 'd', 'a', 't', 'a'};
            writeAll(h, a, sizeof(a));
            ::shutdown(h, SHUT_WR);
            char c;
            ::recv(h, &c, 1, 0);
        });
    open(aGateway);
    sockaddr_in aTarget = address("10.0.0.1", 21);
    ASSERT_EQ(__zel_socks_initContext(m_pContext, ZEL_SOCKS_BIND, sa(aTarget)), ZEL_SOCKS_OK);
    ASSERT_EQ(drive(m_h, POLLOUT, [&] { return __zel_socks_connectContext(m_pContext); }),
              ZEL_SOCKS_OK);
    ASSERT_EQ(drive(m_h, POLLOUT, [&] { return __zel_socks_sendContext(m_pContext); }),
              ZEL_SOCKS_OK);
    ASSERT_EQ(drive(m_h, POLLIN, [&] { return __zel_socks_recvContext(m_pContext); }),
              ZEL_SOCKS_OK);
    sockaddr_in aListen;
    ASSERT_EQ(__zel_socks_getContext(m_pContext, &aListen), ZEL_SOCKS_OK);
    EXPECT_EQ(ntohs(aListen.sin_port), 5001);
    EXPECT_EQ(ntohl(aListen.sin_addr.s_addr), 0x7F000001u) << "0.0.0.0 is the gateway itself";
    // Still waiting for the second reply: asking again changes nothing.
    EXPECT_EQ(__zel_socks_getContext(m_pContext, &aListen), ZEL_SOCKS_OK);
    EXPECT_EQ(ntohs(aListen.sin_port), 5001);

    // Lets the script send the second reply, now that the address from the first one has been
    // checked twice.
    bPeer = true;
    ASSERT_TRUE(waitReady(m_h, POLLIN));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sockaddr_in aPeer;
    int hData = -1;
    // accept gives -1 as long as the second reply is incomplete, so receiving and accepting
    // alternate until a handle appears. Only an error from recvContext ends the test early.
    for (int i = 0; i < 1000 && hData < 0; ++i)
    {
        int r = __zel_socks_recvContext(m_pContext);
        ASSERT_NE(r, ZEL_SOCKS_ERROR);
        if (r == ZEL_SOCKS_IN_PROGRESS)
            ASSERT_TRUE(waitReady(m_h, POLLIN));
        else
            hData = __zel_socks_acceptConnectionOnSocket(m_pContext, &aPeer);
    }
    ASSERT_GE(hData, 0);
    EXPECT_EQ(ntohs(aPeer.sin_port), 21);
    EXPECT_EQ(ntohl(aPeer.sin_addr.s_addr), 0x0A000001u);
    // The exchange is over: the peer's data is not taken as a third reply.
    EXPECT_EQ(__zel_socks_acceptConnectionOnSocket(m_pContext, &aPeer), -1);
    EXPECT_EQ(__zel_socks_recvContext(m_pContext), ZEL_SOCKS_ERROR) << "socket handed over";
    char aData[16];
    ASSERT_TRUE(waitReady(hData, POLLIN));
    // Of the 16 bytes sent together, 8 were the reply and the other 8 must still be readable on
    // the returned handle.
    ASSERT_EQ(::recv(hData, aData, sizeof(aData), 0), 8);
    EXPECT_EQ(std::string(aData, 8), "peerdata");
    ::shutdown(hData, SHUT_RDWR);
    ::close(hData);
}

TEST_F(SocksFixture, BindRefusedFirstReply)
{
    ScriptedGateway aGateway([](int h) { writeReply(h, 91, 0, "0.0.0.0"); });
    open(aGateway);
    sockaddr_in aTarget = address("10.0.0.1", 21);
    int r = ZEL_SOCKS_IN_PROGRESS;
    // listenOnSocket is called again with the same target until it stops reporting progress. It
    // does not say whether it waits to read or to write, so the loop sleeps instead of polling.
    for (int i = 0; i < 20000 && r == ZEL_SOCKS_IN_PROGRESS; ++i)
    {
        r = __zel_socks_listenOnSocket(m_pContext, sa(aTarget));
        if (r == ZEL_SOCKS_IN_PROGRESS)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(r, ZEL_SOCKS_ERROR);
    EXPECT_EQ(__zel_socks_getContext(m_pContext, nullptr), ZEL_SOCKS_ERROR);
    sockaddr_in aPeer;
    EXPECT_EQ(__zel_socks_acceptConnectionOnSocket(m_pContext, &aPeer), -1);
}

// The failed connect makes the socket ready, so waitReady returns and the next connectContext call
// has to turn it into ZEL_SOCKS_ERROR.
TEST(Socks, GatewayRefusingTheConnection)
{
    int h = nonBlockingSocket();
    sockaddr_in aGateway = loopback(closedPort()), aTarget = address("10.0.0.1", 21);
    zel_socks_context* p = __zel_socks_createContext(h, sa(aGateway));
    ASSERT_EQ(__zel_socks_initContext(p, ZEL_SOCKS_CONNECT, sa(aTarget)), ZEL_SOCKS_OK);
    // A refused connect is an error, never "in progress" for ever.
    EXPECT_EQ(drive(h, POLLOUT, [&] { return __zel_socks_connectContext(p); }), ZEL_SOCKS_ERROR);
    __zel_socks_destroyContext(p);
    ::close(h);
}

TEST(SocksSocket, RefusedGatewayListenArmsNothing)
{
    std::atomic<bool> bDone{false};
    ScriptedGateway aGateway(
        [&](int h)
        {
            writeReply(h, 91, 0, "0.0.0.0");
            writeAll(h, "more", 4); // would look like a connection if read were armed
            // Keeps the connection open during the checks, because a close would make the client's
            // socket readable as well.
            for (int nWait = 0; nWait < 20000 && !bDone; ++nWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    inet::ORef<inet::INetPassiveTCPSocket> xPassive(new inet::INetPassiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xPassive->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xPassive->setSocksGateway(inet::OSocketAddr(aGateway.addr())));
    inet::OInetSocketAddr aExpected("10.0.0.1", 0);
    // listen() succeeds although the gateway will refuse: the refusal arrives later, as the event
    // checked below.
    ASSERT_TRUE(xPassive->listen(inet::OInetSocketAddr("0.0.0.0", 0), &aExpected));
    ASSERT_TRUE(aRecorder.waitCount(1));
    // Gives a wrongly armed read the chance to be reported before the event list is compared.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(flushEngine());
    EXPECT_EQ(aRecorder.events(), std::vector<long>{0x44});
    EXPECT_FALSE(xPassive->isListening());
    // Must be set before the gateway is destroyed, or its join would wait until the script's loop
    // runs out.
    bDone = true;
    xPassive->deregisterEventHandler(&Recorder::onEvent);
}

// The two pieces of the reply must lead to one connect event, and the 8 bytes after it must
// neither raise an event of their own nor be swallowed before the caller enables reading.
TEST(SocksSocket, ConnectThroughGatewayWithSplitReplyAndEarlyData)
{
    std::atomic<bool> bDone{false};
    ScriptedGateway aGateway(
        [&](int h)
        {
            unsigned char a[8] = {0, 90, 0, 0, 0, 0, 0, 0};
            writeAll(h, a, 3);
            // Makes it likely that the client sees the first three bytes alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            writeAll(h, a + 3, 5);
            writeAll(h, "220 hi\r\n", 8);
            for (int nWait = 0; nWait < 20000 && !bDone; ++nWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    inet::ORef<inet::INetActiveTCPSocket> xSocket(new inet::INetActiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xSocket->setSocksGateway(inet::OSocketAddr(aGateway.addr())));
    ASSERT_TRUE(xSocket->connect(inet::OInetSocketAddr("10.0.0.1", 21)));
    ASSERT_TRUE(aRecorder.waitCount(1));
    EXPECT_EQ(aRecorder.events(), std::vector<long>{0x12});
    // The greeting that followed the reply is the caller's.
    xSocket->enableEvent(inet::EVENT_READ);
    ASSERT_TRUE(aRecorder.waitFor(inet::EVENT_READ));
    char aBuf[16];
    EXPECT_EQ(xSocket->recv(aBuf, sizeof(aBuf)), 8);
    EXPECT_EQ(std::string(aBuf, 8), "220 hi\r\n");
    // 0.0.0.0 in the reply: the gateway's own address.
    inet::OSocketAddr aMine;
    ASSERT_TRUE(xSocket->getMyAddr(aMine));
    EXPECT_EQ(inet::OInetSocketAddr(aMine.getSockAddrIn()).getAddress(), 0x7F000001u);
    // Has to come before the join, since the script is waiting for this flag.
    bDone = true;
    aGateway.join();
    // The literal spells out 13 bytes and its terminating NUL is the 14th, which ends the user id.
    // The S after \x01 is not a hex digit, so the escape stops there.
    EXPECT_EQ(std::memcmp(aGateway.m_aRequest, "\x04\x01\x00\x15\x0A\x00\x00\x01SOCKS", 14), 0);
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

TEST(SocksSocket, GatewayClosingBeforeTheSecondBindReplyEndsTheAccept)
{
    // The script returns after the first reply and the gateway thread then closes the connection,
    // so the second reply never comes.
    ScriptedGateway aGateway([](int h) { writeReply(h, 90, 5001, "127.0.0.1"); });
    inet::ORef<inet::INetPassiveTCPSocket> xPassive(new inet::INetPassiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xPassive->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xPassive->setSocksGateway(inet::OSocketAddr(aGateway.addr())));
    inet::OInetSocketAddr aExpected("10.0.0.1", 0);
    ASSERT_TRUE(xPassive->listen(inet::OInetSocketAddr("0.0.0.0", 0), &aExpected));
    ASSERT_TRUE(aRecorder.waitFor(0x42));
    // The gateway hangs up: readable, reported as a connection to accept...
    ASSERT_TRUE(aRecorder.waitFor(inet::EVENT_ACCEPT));
    inet::ORef<inet::INetTCPSocket> xData;
    inet::OSocketAddr aFrom;
    // ...whose accept fails for good instead of waiting for ever.
    EXPECT_FALSE(xPassive->accept(xData, aFrom));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(flushEngine());
    // Exactly two events: the failed accept must not arm the closed connection again, or its
    // lasting end of stream would be reported over and over.
    EXPECT_EQ(aRecorder.events(), (std::vector<long>{0x42, inet::EVENT_ACCEPT}));
    EXPECT_FALSE(xPassive->accept(xData, aFrom));
    xPassive->deregisterEventHandler(&Recorder::onEvent);
}
