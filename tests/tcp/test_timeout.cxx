// Connect and idle time-outs, built once in the transport: servers that
// never speak, stop half-way, or take data slowly but steadily, a SOCKS
// gateway that never answers, and a listener whose full accept queue drops
// SYNs. Small time-outs; the only assertion on time is that it ended, with
// the time-out as its reason.
#include "support/full_listener.hxx"
#include "support/line_recorder.hxx"
#include "support/proxy_settings.hxx"
#include "support/scripted_server.hxx"
#include "support/tcp_recorder.hxx"

#include <inet/config/config.hxx>
#include <inet/pop3/pop3connection.hxx>
#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using inet::CloseReason;
using inet::INetCorePOP3Connection;
using inet::INetCoreSMTPConnection;
using inet::test::ScriptedServer;
using inet::test::TcpCodes;
using Peer = ScriptedServer::Peer;
using Pop3Recorder = inet::test::LineRecorder<INetCorePOP3Connection>;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;

namespace
{

constexpr unsigned long kShort = 300; // ms

// Sets the configured time-outs for the test and puts the defaults back.
class TimeoutConfig
{
public:
    TimeoutConfig(unsigned long nConnect, unsigned long nIdle)
    {
        INetConfig::getOrCreate(m_xConfig);
        m_xConfig->setConnectTimeout(nConnect);
        m_xConfig->setIdleTimeout(nIdle);
    }
    ~TimeoutConfig()
    {
        m_xConfig->setConnectTimeout(INetConfig::DefaultConnectTimeout);
        m_xConfig->setIdleTimeout(INetConfig::DefaultIdleTimeout);
    }

private:
    INetConfigRef m_xConfig;
};

// Holds a scripted server's connection until the client goes (or 10 s).
void silent(Peer& p)
{
    p.closedWithin(10000);
}

using inet::test::FullListener;

// Opens x to port and waits for the end of Open; its final code.
int openSmtp(inet::ORef<INetCoreSMTPConnection>& x, SmtpRecorder& r, unsigned short nPort)
{
    x = new INetCoreSMTPConnection();
    EXPECT_TRUE(x->SetHeloName("client.test"));
    EXPECT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    return r.run([&] { return x->Open("127.0.0.1", nPort, &SmtpRecorder::onCommand, &r); });
}

TEST(Timeouts, SilentOrHalfGreetingEndsOpenWithTheConnectTimeout)
{
    TimeoutConfig aConfig(kShort, 0);
    for (const char* pGreeting : {"", "220 half a gree"})
    {
        SCOPED_TRACE(pGreeting);
        std::string aGreeting = pGreeting;
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send(aGreeting);
                silent(p);
            });
        SmtpRecorder r;
        inet::ORef<INetCoreSMTPConnection> x;
        EXPECT_EQ(openSmtp(x, r, s.port()), -1); // connected, then timed out
        EXPECT_EQ(x->GetCloseReason(), CloseReason::TimedOut);
        EXPECT_FALSE(x->IsOpen());
        EXPECT_TRUE(r.waitTerminate());
        EXPECT_EQ(r.aTerminate, std::vector<int>{-1});
    }
}

TEST(Timeouts, ConnectThatIsNeverAcceptedEndsWithTheConnectTimeout)
{
    TimeoutConfig aConfig(kShort, 0);
    FullListener aListener;
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    EXPECT_EQ(openSmtp(x, r, aListener.port()), -5);
    EXPECT_EQ(x->GetCloseReason(), CloseReason::TimedOut);
}

TEST(Timeouts, SocksGatewayThatNeverAnswersEndsWithTheConnectTimeout)
{
    TimeoutConfig aConfig(kShort, 0);
    ScriptedServer aGateway(silent);
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    int nCode;
    {
        inet::test::ProxySettings aSocks(inet::test::socksGateway("127.0.0.1", aGateway.port()));
        nCode = openSmtp(x, r, 25);
    }
    EXPECT_EQ(nCode, -5);
    EXPECT_EQ(x->GetCloseReason(), CloseReason::TimedOut);
}

TEST(Timeouts, ReplyThatStopsHalfWayEndsWithTheIdleTimeout)
{
    TimeoutConfig aConfig(0, kShort);
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            std::string aLines = "+OK 1000 messages\r\n";
            for (int i = 1; i <= 100; ++i)
                aLines += std::to_string(i) + " 120\r\n";
            p.send(aLines); // and never the rest, nor the "." line
            silent(p);
        });
    Pop3Recorder r;
    inet::ORef<INetCorePOP3Connection> x(new INetCorePOP3Connection());
    ASSERT_TRUE(x->SetTerminateCallback(&Pop3Recorder::onTerminate, &r));
    ASSERT_EQ(1,
              r.run([&] { return x->Open("127.0.0.1", s.port(), &Pop3Recorder::onCommand, &r); }));
    inet::List aList;
    EXPECT_EQ(-1, r.run([&] { return x->GetMailList(aList, &Pop3Recorder::onCommand, &r); }));
    EXPECT_EQ(x->GetCloseReason(), CloseReason::TimedOut);
    EXPECT_TRUE(r.waitTerminate());
    for (size_t i = 0; i < aList.Count(); ++i)
        delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
}

TEST(Timeouts, SlowButSteadyTransfersNeverTimeOut)
{
    // A longer idle time-out here: the gaps stay a tenth of it, so that a
    // loaded machine's pauses do not pass for silence.
    constexpr unsigned long kIdle = 1000;
    TimeoutConfig aConfig(0, kIdle);
    // Sending: the server takes DATA in 4 KiB steps every 50 ms into a small
    // receive buffer, so the client's sends block, for well over three idle
    // time-outs in all.
    const std::string aBody(256 * 1024, 'x');
    static const size_t kWire = 256 * 1024 + 5; // the body, CR LF and "." CR LF
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("220 ready\r\n");
            p.line();
            p.send("250 hello\r\n");
            p.line();
            p.send("354 go\r\n");
            for (size_t n = 0; n < kWire; n += 4096)
            {
                p.skip(n + 4096 <= kWire ? 4096 : kWire - n);
                usleep(kIdle * 1000 / 20);
            }
            p.send("250 queued\r\n");
            silent(p);
        },
        4096);
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openSmtp(x, r, s.port()), 250);
    inet::test::TextMessageStream aMsg(aBody, false, 4096);
    EXPECT_EQ(250,
              r.run([&] { return x->TransferData(aMsg, &SmtpRecorder::onCommand, &r); }, 60000));
    EXPECT_EQ(x->GetCloseReason(), CloseReason::None);
    x->Destroy();

    // Receiving: a message arrives a line every 80 ms for over three idle
    // time-outs.
    ScriptedServer s2(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            p.send("+OK message follows\r\n");
            for (int i = 0; i < 40; ++i)
            {
                p.send("line " + std::to_string(i) + "\r\n");
                usleep(kIdle * 1000 / 12);
            }
            p.send(".\r\n");
            silent(p);
        });
    Pop3Recorder r2;
    inet::ORef<INetCorePOP3Connection> y(new INetCorePOP3Connection());
    ASSERT_EQ(
        1, r2.run([&] { return y->Open("127.0.0.1", s2.port(), &Pop3Recorder::onCommand, &r2); }));
    inet::test::RefusingSink aSink(1000);
    EXPECT_EQ(
        1, r2.run([&] { return y->RetrieveMail(1, aSink, &Pop3Recorder::onCommand, &r2); }, 60000));
    EXPECT_EQ(y->GetCloseReason(), CloseReason::None);
    y->Destroy();
}

TEST(Timeouts, PerConnectionSettingsOverrideTheConfigurationAndZeroIsOff)
{
    TimeoutConfig aConfig(kShort, kShort);
    ScriptedServer s(
        [](Peer& p)
        {
            usleep(3 * kShort * 1000); // silent for three time-outs, then greets
            p.send("220 late\r\n");
            p.line();
            p.send("250 hello\r\n");
            silent(p);
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    x->SetTimeouts(0, 0);
    ASSERT_TRUE(x->SetHeloName("client.test"));
    EXPECT_EQ(250,
              r.run([&] { return x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r); }));
    EXPECT_EQ(x->GetCloseReason(), CloseReason::None);
    x->Destroy();
}

TEST(Timeouts, TcpConnectionIdleClockRunsOnlyWhileAReplyIsAwaited)
{
    TimeoutConfig aConfig(0, kShort);
    ScriptedServer s(silent);
    TcpCodes c;
    inet::ORef<INetCoreTCPConnection> x(new INetCoreTCPConnection(4096));
    ASSERT_TRUE(x->Open("imap://", "127.0.0.1", s.port(), &TcpCodes::onOpen, &c));
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.aOpen.empty() && c.aOpen.back() >= 4; }));
    ASSERT_EQ(c.aOpen.back(), 4);
    x->SetTerminateCallback(&TcpCodes::onTerm, &c);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(x->Recv(*xIn, &TcpCodes::onRecv, &c));
    // Nothing awaited: a silent server is no time-out.
    inet::test::pumpUntil([] { return false; }, 3 * kShort);
    EXPECT_TRUE(c.aTerm.empty());
    EXPECT_TRUE(x->IsOpen());
    x->SetAwaitingReply(true);
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !c.aTerm.empty(); }));
    EXPECT_EQ(c.aTerm, std::vector<int>{-1});
    EXPECT_EQ(c.aRecv.back(), -1);
    EXPECT_EQ(x->GetCloseReason(), CloseReason::TimedOut);
}

} // namespace
