// Sockets through a real SOCKS 4 gateway (danted) on loopback.
#include "socket/support.hxx"
#include "support/peers.hxx"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace inet;
using namespace inet::test;

namespace
{

// Reads through the socket's events until n bytes arrived or the stream ended.
std::string receive(INetSocket& rSocket, Recorder& rRecorder, size_t n)
{
    // One recv takes up to 256 bytes, so the result can be longer than n. Extra bytes that arrive
    // together with the expected ones therefore also fail the caller's comparison.
    std::string aData;
    rSocket.enableEvent(EVENT_READ);
    // The count is taken before each recv, so an event that comes between a would-block result and
    // the wait below already satisfies waitCount and is not missed.
    size_t nEvents = rRecorder.events().size();
    while (aData.size() < n)
    {
        char aBuf[256];
        long r = rSocket.recv(aBuf, sizeof(aBuf));
        if (r > 0)
        {
            aData.append(aBuf, static_cast<size_t>(r));
            nEvents = rRecorder.events().size();
            continue;
        }
        // recv returns 0 at the end of the stream and a negated error code on failure. Only
        // would-block is worth waiting for; anything else ends the loop with the bytes gathered so
        // far, and the caller's comparison shows what is lacking.
        if (r == 0 || r != -inet::sys::SOCKET_E_WOULDBLOCK)
            break;
        if (!rRecorder.waitCount(nEvents + 1))
            break;
        nEvents = rRecorder.events().size();
    }
    return aData;
}

} // namespace

TEST(Dante, ConnectThroughTheGatewayToAnEchoServer)
{
    INET_REQUIRE_PEER(aDante, "dante");
    unsigned short nEcho = static_cast<unsigned short>(std::atoi(aDante.get("ECHO_PORT").c_str()));
    inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
    // The socket holds a raw pointer to the recorder, which goes out of scope before the socket
    // reference does. Hence the deregistration as the last step of the test.
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    // The gateway is set before connect, whose argument stays the final target, the echo server.
    ASSERT_TRUE(xSocket->setSocksGateway(inet::OInetSocketAddr("127.0.0.1", aDante.port())));
    ASSERT_TRUE(xSocket->connect(inet::OInetSocketAddr("127.0.0.1", nEcho)));
    ASSERT_TRUE(aRecorder.waitCount(1));
    // The whole exchange shows as one 0x12. Reaching the gateway is not the success that is
    // reported, since the target may still be refused.
    ASSERT_EQ(aRecorder.events(), std::vector<long>{0x12});
    EXPECT_TRUE(xSocket->isConnected());

    // The gateway's own outgoing address stands in for ours.
    inet::OSocketAddr aMine;
    ASSERT_TRUE(xSocket->getMyAddr(aMine));
    EXPECT_NE(inet::OInetSocketAddr(aMine.getSockAddrIn()).getPort(), 0);
    inet::OSocketAddr aTo;
    ASSERT_TRUE(xSocket->getToAddr(aTo));
    // The remote address is the target asked for, not the gateway to which the TCP connection
    // really leads.
    EXPECT_EQ(aTo, inet::OInetSocketAddr("127.0.0.1", nEcho));

    const std::string aText = "through the gateway and back\r\n";
    ASSERT_EQ(xSocket->send(aText.data(), aText.size()), static_cast<long>(aText.size()));
    EXPECT_EQ(receive(*xSocket, aRecorder, aText.size()), aText);
    xSocket->close();
    // The close event is delivered asynchronously, so it has to be awaited before the handler is
    // removed.
    ASSERT_TRUE(aRecorder.waitFor(EVENT_CLOSE));
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Dante, RefusedTargetReportsConnectFailure)
{
    INET_REQUIRE_PEER(aDante, "dante");
    inet::ORef<INetActiveTCPSocket> xSocket(new INetActiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xSocket->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xSocket->setSocksGateway(inet::OInetSocketAddr("127.0.0.1", aDante.port())));
    // The gateway answers 91 for a port nobody listens on.
    ASSERT_TRUE(xSocket->connect(inet::OInetSocketAddr("127.0.0.1", closedPort())));
    // connect returned true because only the way to the gateway was begun. The refusal of the
    // target can be reported only later, as an event.
    ASSERT_TRUE(aRecorder.waitCount(1));
    // Flushing after the first event gives a wrongly queued second one time to arrive before the
    // exact comparison.
    ASSERT_TRUE(flushEngine());
    EXPECT_EQ(aRecorder.events(), std::vector<long>{0x14});
    EXPECT_FALSE(xSocket->isConnected());
    inet::OSocketAddr aMine;
    EXPECT_FALSE(xSocket->getMyAddr(aMine)) << "a refused exchange reports no address";
    xSocket->deregisterEventHandler(&Recorder::onEvent);
}

TEST(Dante, BindAcceptsTheExpectedPeerThroughTheGateway)
{
    INET_REQUIRE_PEER(aDante, "dante");
    inet::ORef<INetPassiveTCPSocket> xPassive(new INetPassiveTCPSocket);
    Recorder aRecorder;
    ASSERT_TRUE(xPassive->registerEventHandler(&Recorder::onEvent, &aRecorder));
    ASSERT_TRUE(xPassive->setSocksGateway(inet::OInetSocketAddr("127.0.0.1", aDante.port())));
    // Port 0 leaves the peer's port open, as its system picks that only on connecting. The address
    // is what the gateway is told to expect.
    inet::OInetSocketAddr aExpected("127.0.0.1", 0);
    ASSERT_TRUE(xPassive->listen(inet::OInetSocketAddr("0.0.0.0", 0), &aExpected));
    ASSERT_TRUE(aRecorder.waitCount(1));
    ASSERT_EQ(aRecorder.events(), std::vector<long>{0x42}) << "first reply: the gateway listens";
    inet::OSocketAddr aListen;
    ASSERT_TRUE(xPassive->getMyAddr(aListen));
    inet::OInetSocketAddr aAt(aListen.getSockAddrIn());
    // The port is nonzero although listen asked for port 0, because it comes from the gateway's
    // reply.
    ASSERT_NE(aAt.getPort(), 0);
    char aDotted[16];
    ASSERT_TRUE(aAt.getDottedAddr(aDotted, sizeof(aDotted)));
    // The address is to be passed on to a peer as a destination, for which the wildcard would be
    // useless.
    EXPECT_STRNE(aDotted, "0.0.0.0");

    // The expected peer connects to the gateway's listening address and
    // talks at once.
    int hPeer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in aTarget = aAt.getSockAddrIn();
    ASSERT_EQ(::connect(hPeer, reinterpret_cast<sockaddr*>(&aTarget), sizeof(aTarget)), 0);
    // These 10 bytes can follow the 8 bytes of the gateway's second reply directly in the same
    // stream. Reading past the reply's end would swallow the start of the data.
    ASSERT_TRUE(writeAll(hPeer, "150 data\r\n", 10));
    ASSERT_TRUE(aRecorder.waitFor(EVENT_ACCEPT)) << "second reply";

    inet::ORef<INetTCPSocket> xData;
    inet::OSocketAddr aFrom;
    bool bAccepted = xPassive->accept(xData, aFrom);
    // Each further try waits for one more event than recorded so far, and the bound of 100 keeps a
    // reply that never completes from looping forever.
    for (int i = 0; i < 100 && !bAccepted; ++i)
    {
        // The second reply came in pieces: the socket re-armed itself.
        ASSERT_TRUE(aRecorder.waitCount(aRecorder.events().size() + 1));
        bAccepted = xPassive->accept(xData, aFrom);
    }
    ASSERT_TRUE(bAccepted);
    sockaddr_in aPeerLocal;
    socklen_t nLen = sizeof(aPeerLocal);
    ::getsockname(hPeer, reinterpret_cast<sockaddr*>(&aPeerLocal), &nLen);
    EXPECT_EQ(inet::OInetSocketAddr(aFrom.getSockAddrIn()).getAddress(), 0x7F000001u);
    EXPECT_FALSE(xPassive->isValid()) << "the passive socket let go of the gateway connection";

    // Handlers belong to a socket object, so the accepted socket needs a registration of its own
    // even though it carries on the gateway connection.
    Recorder aDataRecorder;
    ASSERT_TRUE(xData->registerEventHandler(&Recorder::onEvent, &aDataRecorder));
    // The peer's first bytes were not taken as a reply.
    EXPECT_EQ(receive(*xData, aDataRecorder, 10), "150 data\r\n");
    ASSERT_EQ(xData->send("226 ok\r\n", 8), 8);
    char aBuf[8];
    ASSERT_TRUE(readExactly(hPeer, aBuf, 8));
    EXPECT_EQ(std::string(aBuf, 8), "226 ok\r\n");
    xData->close();
    EXPECT_EQ(::recv(hPeer, aBuf, 1, 0), 0) << "closing the accepted socket ends the connection";
    xData->deregisterEventHandler(&Recorder::onEvent);
    xPassive->deregisterEventHandler(&Recorder::onEvent);
    ::close(hPeer);
}
