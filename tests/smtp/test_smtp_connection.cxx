// The SMTP connection against scripted servers: exact bytes on the wire and
// what real servers do not do (split replies, extra replies, over-long
// lines, a close mid-DATA, a server that never answers).
#include "support/closed_port.hxx"
#include "support/line_recorder.hxx"
#include "support/nameserver.hxx"
#include "support/proxy_settings.hxx"
#include "support/scripted_server.hxx"

#include <inet/socket/socket.hxx>

#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

using inet::INetCoreSMTPConnection;
using inet::test::closedPort;
using inet::test::ProxySettings;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using inet::test::socksGateway;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;
using inet::test::TextMessageStream;

// Names resolve through a name server on loopback, never off this machine.
static const bool g_bNames = inet::test::useLoopbackNameServer();

namespace
{

using Peer = ScriptedServer::Peer;

// Opens conn to the server with HELO name "client.test"; returns the result.
int openTo(inet::ORef<INetCoreSMTPConnection>& x, SmtpRecorder& r, unsigned short nPort)
{
    x = new INetCoreSMTPConnection();
    EXPECT_TRUE(x->SetHeloName("client.test"));
    EXPECT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    EXPECT_TRUE(x->Open("127.0.0.1", nPort, &SmtpRecorder::onCommand, &r));
    EXPECT_TRUE(r.waitFinals(r.finals() + 1));
    return r.lastCode();
}

// Greets and answers HELO.
void greet(Peer& p, bool bBytewise = false)
{
    const std::string g = "220-test.server ESMTP\r\n220 ready\r\n";
    bBytewise ? p.sendBytewise(g) : p.send(g);
    p.line();
    bBytewise ? p.sendBytewise("250 hello\r\n") : p.send("250 hello\r\n");
}

// Greets, answers each command line with the next of aReplies, then waits
// up to nCloseMs for the client to close.
void converse(Peer& p, const std::vector<std::string>& aReplies, int nCloseMs,
              bool bBytewise = false)
{
    greet(p, bBytewise);
    for (const std::string& rReply : aReplies)
    {
        p.line();
        bBytewise ? p.sendBytewise(rReply) : p.send(rReply);
    }
    p.closedWithin(nCloseMs);
}

TEST(SmtpConnection, WholeTransactionOnTheWire)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            p.line();
            p.send("250 sender ok\r\n");
            p.line();
            p.send("250 rcpt ok\r\n");
            p.line();
            p.send("251 forwarded\r\n");
            p.line();
            p.send("354 go\r\n");
            p.until("\r\n.\r\n");
            p.send("250 queued as X\r\n");
            p.line();
            p.send("221 bye\r\n");
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    EXPECT_TRUE(x->IsOpen());
    // Open reported resolving and connecting first; text spans both replies.
    ASSERT_GE(r.aEvents.size(), 3u);
    EXPECT_EQ(r.aEvents[0].nCode, -2);
    EXPECT_EQ(r.aEvents[1].nCode, -4);
    EXPECT_EQ(r.aEvents.back().aText, "test.server ESMTP\nready\nhello\n");

    ASSERT_TRUE(x->MailFrom("Sender Name <from@example.test>", &SmtpRecorder::onCommand, &r));
    // One command at a time: a second one is refused, the first goes on.
    EXPECT_FALSE(x->MailTo("a@example.test", &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.lastCode(), 250);
    ASSERT_TRUE(x->MailTo("  to@example.test  ", &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(3));
    ASSERT_TRUE(x->MailTo("other@example.test (a comment)", &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(4));
    EXPECT_EQ(r.lastCode(), 251); // delivered as it is

    TextMessageStream aMsg(".first line dotted\nbare LF\r\n.\r\nno final break");
    ASSERT_TRUE(x->TransferData(aMsg, &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(5));
    EXPECT_EQ(r.lastCode(), 250);
    EXPECT_EQ(r.aEvents.back().aText, "go\nqueued as X\n");
    const std::string aBody = "..first line dotted\r\nbare LF\r\n..\r\nno final break\r\n.\r\n";
    EXPECT_EQ(x->GetTransferCount(), aBody.size());

    ASSERT_TRUE(x->Close(&SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(6));
    EXPECT_EQ(r.lastCode(), 221);
    EXPECT_FALSE(x->IsOpen());
    ASSERT_TRUE(r.waitTerminate());
    EXPECT_EQ(r.aTerminate, std::vector<int>{-1});

    EXPECT_EQ(s.received(), "HELO client.test\r\n"
                            "MAIL FROM:<from@example.test>\r\n"
                            "RCPT TO:<to@example.test>\r\n"
                            "RCPT TO:<other@example.test>\r\n"
                            "DATA\r\n" +
                                aBody + "QUIT\r\n");
}

// Replies to MAIL as real servers seldom send them: split at every byte,
// an unasked second reply in the same read (the first is reported, then
// the connection closes: the dialogue is out of step), and an over-long
// line (cut, the code kept).
TEST(SmtpConnection, AwkwardRepliesToMail)
{
    struct Case
    {
        const char* pName;
        bool bBytewise;
        std::string aReply;
        int nCode;
        std::string aText;
        bool bOpenAfter;
    };
    const Case aCases[] = {
        {"split at every byte", true, "250-one\r\n250-two\r\n250 three\r\n", 250,
         "one\ntwo\nthree\n", true},
        {"two replies in one read", false, "250 ok\r\n250 unasked\r\n", 250, "ok\n", false},
        {"over-long line", false, "550-" + std::string(3000, 'z') + "\r\n550 refused\r\n", 550,
         std::string(508, 'z') + "\nrefused\n", true},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s([&c](Peer& p) { converse(p, {c.aReply}, 5000, c.bBytewise); });
        SmtpRecorder r;
        inet::ORef<INetCoreSMTPConnection> x;
        ASSERT_EQ(openTo(x, r, s.port()), 250);
        ASSERT_TRUE(x->MailFrom("a@b.test", &SmtpRecorder::onCommand, &r));
        ASSERT_TRUE(r.waitFinals(2));
        EXPECT_EQ(r.lastCode(), c.nCode);
        EXPECT_EQ(r.aEvents.back().aText, c.aText);
        EXPECT_EQ(x->IsOpen(), c.bOpenAfter);
        if (!c.bOpenAfter)
        {
            ASSERT_TRUE(r.waitTerminate());
            EXPECT_FALSE(x->MailTo("c@d.test", &SmtpRecorder::onCommand, &r));
        }
        x->Destroy();
    }
}

// Replies that put the dialogue out of step end the command with 600 (the
// server's code first in the text) and close: a 250 to DATA must not read as
// a delivered mail, and an unreadable reply leaves the stream in doubt.
TEST(SmtpConnection, OutOfStepRepliesEndTheCommandAndClose)
{
    struct Case
    {
        const char* pName;
        bool bGreeting;     // the greeting itself is the bad reply
        const char* pReply; // the server's answer to MAIL, or its greeting
        const char* pText;  // the callback's text
        const char* pSent;  // what the server received
    };
    const Case aCases[] = {
        {"unreadable", false, "hello there\r\n", "hello there\n", "HELO client.test\r\nMAIL"},
        {"354 to MAIL", false, "354 go ahead\r\n", "354 go ahead\n", "HELO client.test\r\nMAIL"},
        {"250 greeting", true, "250 hi\r\n", "250 hi\n", ""},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s(
            [&c](Peer& p)
            {
                if (!c.bGreeting)
                    return converse(p, {c.pReply}, 5000);
                p.send(c.pReply);
                p.closedWithin(5000);
            });
        SmtpRecorder r;
        inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
        ASSERT_TRUE(x->SetHeloName("client.test"));
        ASSERT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
        ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
        ASSERT_TRUE(r.waitFinals(1));
        if (!c.bGreeting)
        {
            ASSERT_EQ(r.lastCode(), 250);
            ASSERT_TRUE(x->MailFrom("a@b.test", &SmtpRecorder::onCommand, &r));
            ASSERT_TRUE(r.waitFinals(2));
        }
        EXPECT_EQ(r.lastCode(), inet::SMTP_OUT_OF_STEP);
        EXPECT_EQ(r.aEvents.back().aText, c.pText);
        EXPECT_FALSE(x->IsOpen());
        EXPECT_TRUE(r.waitTerminate());
        EXPECT_EQ(s.received().substr(0, std::string(c.pSent).size()), c.pSent);
        if (c.bGreeting)
        {
            EXPECT_EQ(s.received(), ""); // no HELO after a 250 greeting
        }
    }
}

TEST(SmtpConnection, GreetingOtherThan220EndsOpen)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("554 not for you\r\n");
            p.closedWithin(3000);
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    EXPECT_EQ(openTo(x, r, s.port()), 554);
    EXPECT_FALSE(x->IsOpen());
    EXPECT_EQ(s.received(), ""); // no HELO after a refusal

    // The same connection opens again, to a server that greets.
    ScriptedServer s2([](Peer& p) { converse(p, {}, 3000); });
    ASSERT_TRUE(x->Open("127.0.0.1", s2.port(), &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.lastCode(), 250);
    EXPECT_TRUE(x->IsOpen());
    x->Destroy();
}

// DATA answered with anything but 354 sends no body: a 250 is out of step
// (not a delivered mail) and closes, a refusal is delivered as it is.
TEST(SmtpConnection, DataNotAnsweredWith354SendsNoBody)
{
    struct Case
    {
        const char* pName;
        const char* pReply;
        int nCode;
        const char* pText;     // the callback's
        const char* pLastText; // GetLastReplyText
        bool bCloses;
    };
    const Case aCases[] = {
        {"250 to DATA", "250 ok, but no 354\r\n", inet::SMTP_OUT_OF_STEP, "250 ok, but no 354\n",
         "ok, but no 354\n", true},
        {"refused", "554 no data for you\r\n", 554, "no data for you\n", "no data for you\n",
         false},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s([&c](Peer& p) { converse(p, {c.pReply}, 5000); });
        SmtpRecorder r;
        inet::ORef<INetCoreSMTPConnection> x;
        ASSERT_EQ(openTo(x, r, s.port()), 250);
        TextMessageStream aMsg("Subject: x\r\n\r\nbody\r\n");
        ASSERT_TRUE(x->TransferData(aMsg, &SmtpRecorder::onCommand, &r));
        ASSERT_TRUE(r.waitFinals(2));
        EXPECT_EQ(r.lastCode(), c.nCode);
        EXPECT_EQ(x->GetTransferCount(), 0u); // no body went out
        EXPECT_EQ(x->GetLastReplyCode(), std::atoi(c.pReply));
        EXPECT_EQ(std::string(x->GetLastReplyText().GetBuffer()), c.pLastText);
        EXPECT_EQ(r.aEvents.back().aText, c.pText);
        EXPECT_EQ(x->IsOpen(), !c.bCloses);
        if (c.bCloses)
        {
            ASSERT_TRUE(r.waitTerminate());
        }
        x->Destroy();
        EXPECT_TRUE(pumpUntil([&] { return s.done(); }, 10000));
        EXPECT_EQ(s.received(), "HELO client.test\r\nDATA\r\n");
    }
}

// RSET after a refused transaction: 250 ends it, a refusal is delivered as
// it is, and it waits its turn like any other command.
TEST(SmtpConnection, ResetEndsTheTransaction)
{
    ScriptedServer s(
        [](Peer& p) {
            converse(p, {"250 sender ok\r\n", "250 reset\r\n", "502 not today\r\n"}, 3000);
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    EXPECT_FALSE(x->Reset(nullptr, &r));
    ASSERT_TRUE(x->MailFrom("a@example.test", &SmtpRecorder::onCommand, &r));
    EXPECT_FALSE(x->Reset(&SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.run([&] { return x->Reset(&SmtpRecorder::onCommand, &r); }), 250);
    EXPECT_EQ(r.lastText(), "reset\n");
    EXPECT_EQ(r.run([&] { return x->Reset(&SmtpRecorder::onCommand, &r); }), 502);
    EXPECT_TRUE(x->IsOpen());
    x->Destroy();
    EXPECT_TRUE(pumpUntil([&] { return s.done(); }, 10000));
    EXPECT_EQ(s.received(), "HELO client.test\r\nMAIL FROM:<a@example.test>\r\nRSET\r\nRSET\r\n");
}

TEST(SmtpConnection, FailingMessageClosesWithoutTerminator)
{
    // Records whatever comes until the close.
    ScriptedServer s([](Peer& p) { converse(p, {"354 go\r\n"}, 10000); });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    TextMessageStream aMsg("Subject: cut\r\n\r\nthe first part\r\n", true);
    ASSERT_TRUE(x->TransferData(aMsg, &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.lastCode(), 0);
    EXPECT_FALSE(x->IsOpen());
    EXPECT_TRUE(pumpUntil([&] { return s.done(); }, 10000));
    std::string aGot = s.received();
    EXPECT_EQ(aGot.find("\r\n.\r\n"), std::string::npos) << aGot;
    EXPECT_FALSE(x->MailFrom("a@b.test", &SmtpRecorder::onCommand, &r));
}

TEST(SmtpConnection, ServerClosesMidData)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            p.line();
            p.send("354 go\r\n");
            p.until("part");
            p.skip(3 << 20); // past a few per-event send budgets
            p.close();
        });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    ASSERT_TRUE(x->SetTransferCallback(&SmtpRecorder::onTransfer, &r));
    // Large enough that the socket fills before the server's close arrives.
    TextMessageStream aMsg("part" + std::string(64 << 20, 'x'));
    ASSERT_TRUE(x->TransferData(aMsg, &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2, 60000));
    EXPECT_EQ(r.lastCode(), -1);
    EXPECT_FALSE(x->IsOpen());
    EXPECT_GT(r.nProgress, 0); // the full socket was reported as progress (-6)
    EXPECT_GT(x->GetTransferCount(), 0u);
}

TEST(SmtpConnection, DestroyEndsAServerThatNeverAnswers)
{
    ScriptedServer s([](Peer& p) { p.closedWithin(20000); });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    ASSERT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
    // Resolving and connecting are reported; then nothing comes.
    ASSERT_TRUE(inet::Application::RunUntil([&] { return r.aEvents.size() >= 2; }, 10000));
    EXPECT_EQ(r.aEvents[1].nCode, -4);
    inet::Application::RunUntil([] { return false; }, 300);
    EXPECT_EQ(r.finals(), 0u);
    x->Destroy();
    EXPECT_FALSE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    // The server sees the close; no callback follows.
    EXPECT_TRUE(pumpUntil([&] { return s.done(); }, 10000));
    inet::Application::RunUntil([] { return false; }, 200);
    EXPECT_EQ(r.finals(), 0u);
    EXPECT_TRUE(r.aTerminate.empty());
}

TEST(SmtpConnection, InjectionInEveryArgumentIsRefused)
{
    ScriptedServer s([](Peer& p) { converse(p, {}, 5000); });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    EXPECT_FALSE(inet::ORef<INetCoreSMTPConnection>(new INetCoreSMTPConnection())
                     ->SetHeloName("client.test\r\nMAIL FROM:<x@y>"));
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    const char* aBad[] = {"a@b\r\nRCPT TO:<c@d>", "a@b\nDATA", "a@b\rQUIT", "Name <a@b>\r\nRSET"};
    for (const char* p : aBad)
    {
        EXPECT_FALSE(x->MailFrom(p, &SmtpRecorder::onCommand, &r)) << p;
        EXPECT_FALSE(x->MailTo(p, &SmtpRecorder::onCommand, &r)) << p;
    }
    EXPECT_FALSE(
        x->MailFrom(inet::String(std::string(300, 'a').c_str()), &SmtpRecorder::onCommand, &r));
    EXPECT_FALSE(x->MailFrom("", &SmtpRecorder::onCommand, &r));
    EXPECT_FALSE(x->MailFrom("a@b", nullptr, nullptr));
    inet::Application::RunUntil([] { return false; }, 200);
    x->Destroy();
    EXPECT_TRUE(pumpUntil([&] { return s.done(); }, 10000));
    EXPECT_EQ(s.received(), "HELO client.test\r\n"); // nothing else was sent
    EXPECT_EQ(r.finals(), 1u);
}

TEST(SmtpConnection, OpenRules)
{
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    EXPECT_FALSE(x->Open("", 25, &SmtpRecorder::onCommand, &r));
    EXPECT_FALSE(x->Open("127.0.0.1", 25, nullptr, nullptr));
    EXPECT_FALSE(x->Open("host\r\nx", 25, &SmtpRecorder::onCommand, &r));

    // A second Open while the first is still connecting is refused.
    ScriptedServer s([](Peer& p) { p.closedWithin(10000); });
    ASSERT_TRUE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
    EXPECT_FALSE(x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &r));
    x->Destroy();

    // A name that does not resolve ends Open with -3; the connection stays
    // usable for another Open.
    SmtpRecorder r2;
    inet::ORef<INetCoreSMTPConnection> y(new INetCoreSMTPConnection());
    ASSERT_TRUE(y->Open("no-such-host.invalid", 25, &SmtpRecorder::onCommand, &r2));
    ASSERT_TRUE(r2.waitFinals(1, 60000));
    EXPECT_EQ(r2.lastCode(), -3);
    EXPECT_EQ(r2.aEvents.front().nCode, -2);

    // A closed port gives -5.
    ASSERT_TRUE(y->Open("127.0.0.1", closedPort(), &SmtpRecorder::onCommand, &r2));
    ASSERT_TRUE(r2.waitFinals(2));
    EXPECT_EQ(r2.lastCode(), -5);
    EXPECT_FALSE(y->IsOpen());
}

TEST(SmtpConnection, UnusableAddressIsAResolveFailure)
{
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    ASSERT_TRUE(x->Open("0.0.0.0", 25, &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(1));
    EXPECT_EQ(r.lastCode(), -3);
}

// The proxy settings choose the way: a SOCKS gateway that cannot be set
// or reached fails the open although the server itself is there (never
// silently direct); an unset entry (port 0) and a host on the no-proxy
// list, as given to Open, go direct.
TEST(SmtpConnection, SocksSettingsChooseTheWay)
{
    struct Case
    {
        const char* pName;
        const char* pGateway;
        unsigned short nPort;
        const char* pNoProxy;
        int nCode;
    };
    const Case aCases[] = {
        {"gateway that cannot be set", "gateway.invalid", 1080, "", -5},
        {"host on the no-proxy list", "gateway.invalid", 1080, "127.0.0.1", 250},
        {"entry not set", "gateway.invalid", 0, "", 250},
        {"gateway where nothing listens", "127.0.0.1", closedPort(), "", -5},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s([](Peer& p) { converse(p, {}, 3000); });
        ProxySettings aSocks(socksGateway(c.pGateway, c.nPort, c.pNoProxy));
        SmtpRecorder r;
        inet::ORef<INetCoreSMTPConnection> x;
        EXPECT_EQ(openTo(x, r, s.port()), c.nCode);
        x->Destroy();
    }
}

TEST(SmtpConnection, EventsOfOtherSocketsAreIgnored)
{
    ScriptedServer s([](Peer& p) { converse(p, {"250 ok\r\n"}, 5000); });
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x;
    ASSERT_EQ(openTo(x, r, s.port()), 250);
    inet::ORef<inet::INetSocket> xOther(new inet::INetActiveTCPSocket());
    const long aEvents[] = {inet::EVENT_CLOSE, inet::EVENT_READ, inet::EVENT_WRITE, 0x14};
    for (long nEvent : aEvents)
    {
        x->handleSocketEvent(xOther, nEvent);
        x->handleSocketEvent(inet::ORef<inet::INetSocket>(), nEvent);
    }
    EXPECT_TRUE(x->IsOpen());
    EXPECT_TRUE(r.aTerminate.empty());
    ASSERT_TRUE(x->MailFrom("a@b.test", &SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(r.lastCode(), 250);
    x->Destroy();
}

} // namespace
