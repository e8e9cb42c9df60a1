// The line connections through a real SOCKS 4 gateway (dante) when the proxy
// settings name one: the TCP byte connection to dante's echo target, and an
// SMTP session with a scripted server behind the gateway, which is named
// either by a name the resolver knows at once or by one it has to ask the
// test name server for.
#include "dns/resolver_support.hxx"
#include "support/line_recorder.hxx"
#include "support/peers.hxx"
#include "support/proxy_settings.hxx"
#include "support/scripted_server.hxx"
#include "support/tcp_recorder.hxx"

#include <inet/tcp/tcpconnection.hxx>

#include <inet/smtp/smtpconnection.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using inet::INetCoreSMTPConnection;
using inet::test::ProxySettings;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using inet::test::socksGateway;
using inet::test::TcpCodes;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;

namespace
{

TEST(LineSocks, TcpConnectionEchoesThroughTheGateway)
{
    INET_REQUIRE_PEER(aPeer, "dante");
    ProxySettings aSocks(socksGateway(aPeer.host().c_str(), aPeer.port()));
    unsigned short nEcho = static_cast<unsigned short>(std::atoi(aPeer.get("ECHO_PORT").c_str()));
    TcpCodes c;
    inet::ORef<INetCoreTCPConnection> x(new INetCoreTCPConnection(4096));
    ASSERT_TRUE(x->Open("imap://", "127.0.0.1", nEcho, &TcpCodes::onOpen, &c));
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !c.aOpen.empty() && c.aOpen.back() != 0 && c.aOpen.back() != 1 &&
                   c.aOpen.back() != 3;
        }));
    ASSERT_EQ(c.aOpen, (std::vector<int>{0, 1, 3, 4}));
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(x->Recv(*xIn, &TcpCodes::onRecv, &c));
    inet::DmLockBytesRef xOut(new inet::DmLockBytes());
    size_t n = 0;
    xOut->WriteAt(0, "through the gateway", 19, &n);
    ASSERT_TRUE(x->Send(*xOut, &TcpCodes::onSend, &c));
    ASSERT_TRUE(pumpUntil([&] { return x->GetRecvCount() >= 19; }));
    char b[32] = {};
    xIn->ReadAt(0, b, sizeof b - 1, &n);
    EXPECT_STREQ(b, "through the gateway");
    x->Abort();
}

TEST(LineSocks, SmtpSessionThroughTheGateway)
{
    INET_REQUIRE_PEER(aPeer, "dante");
    // The gateway by a name the resolver knows at once.
    ProxySettings aSocks(socksGateway("localhost", aPeer.port()));
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            p.send("220 behind the gateway\r\n");
            p.line();
            p.send("250 hello\r\n");
            p.line();
            p.send("221 bye\r\n");
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    ASSERT_TRUE(x->SetHeloName("client.test"));
    ASSERT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(1));
    ASSERT_EQ(r.lastCode(), 250);
    EXPECT_EQ(r.aEvents.back().aText, "behind the gateway\nhello\n");
    ASSERT_TRUE(x->Close(&SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.lastCode(), 221);
    EXPECT_TRUE(r.waitTerminate());
    EXPECT_EQ(s.received(), "HELO client.test\r\nQUIT\r\n");
}

TEST(LineSocks, GatewayNameIsResolvedAsAStepOfTheOpen)
{
    INET_REQUIRE_PEER(aGateway, "dante");
    INET_REQUIRE_PEER(aDns, "dnsmasq");
    // The gateway's name is only known to the test name server, so the open
    // has to wait for its answer before it connects.
    inet::test::DnsConfig aDnsConfig(aDns.host(), "client.example.test");
    inet::test::reconfigure();
    ProxySettings aSocks(socksGateway(("gateway." + aDns.get("ZONE")).c_str(), aGateway.port()));
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            p.send("220 behind the gateway\r\n");
            p.line();
            p.send("250 hello\r\n");
            p.closedWithin(3000);
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    ASSERT_TRUE(x->SetHeloName("client.test"));
    ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(1));
    EXPECT_EQ(r.lastCode(), 250);
    std::vector<int> aCodes;
    for (const auto& e : r.aEvents)
        aCodes.push_back(e.nCode);
    EXPECT_NE(std::find(aCodes.begin(), aCodes.end(), -4), aCodes.end());
    EXPECT_EQ(s.received(), "HELO client.test\r\n");
    x->Destroy();

    // A gateway name that does not resolve fails the open; it never goes direct.
    ProxySettings aMissing(socksGateway(("missing." + aDns.get("ZONE")).c_str(), aGateway.port()));
    SmtpRecorder r2;
    inet::ORef<INetCoreSMTPConnection> y(new INetCoreSMTPConnection());
    ASSERT_TRUE(y->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r2));
    ASSERT_TRUE(r2.waitFinals(1));
    EXPECT_EQ(r2.lastCode(), -5);
}

} // namespace
