// SMTP over TLS against scripted servers: STARTTLS with bytes injected
// after the "220", servers that do not offer or refuse it, a bad
// certificate on the implicit port, and AUTH PLAIN and LOGIN (refused over
// plaintext).
#include "support/line_recorder.hxx"
#include "support/scripted_server.hxx"
#include "support/tls_server.hxx"

#include <inet/config/config.hxx>
#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using inet::INetCoreSMTPConnection;
using inet::test::ScriptedServer;
using inet::test::TlsPeer;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;

namespace
{

using Peer = ScriptedServer::Peer;

// What a scripted server heard, in order, marked by how it came.
struct Heard
{
    // Guards aLines, as a server script may add while the test reads. get() returns a copy, so a
    // comparison runs without the lock.
    std::mutex aMutex;
    std::vector<std::string> aLines;
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(aMutex);
        aLines.push_back(s);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> g(aMutex);
        return aLines;
    }
};

// Holds the configuration, the recorder and the current connection for one test. Tests with
// several cases put a new connection into m_x for each.
class SmtpTls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(INetConfig::getOrCreate(m_xConfig));
        m_xConfig->setSecureSocketCertificatePath(inet::test::certFile("ca").c_str());
    }
    void TearDown() override
    {
        // m_x is empty if the test never opened. gtest also runs TearDown after a failed SetUp,
        // hence the check on m_xConfig below.
        if (m_x.is())
            m_x->Destroy();
        if (m_xConfig.Is())
            m_xConfig->setSecureSocketCertificatePath("");
    }
    // Opens a new connection and returns the code of its final result. -100 means that Open itself
    // returned false and -101 that no final result came; neither can be mistaken for a reply code.
    int open(unsigned short nPort, inet::TlsMode eMode)
    {
        m_x = new INetCoreSMTPConnection();
        EXPECT_TRUE(m_x->SetHeloName("client.test"));
        m_x->SetTerminateCallback(&SmtpRecorder::onTerminate, &m_r);
        m_x->SetTLS(eMode);
        if (!m_x->Open("127.0.0.1", nPort, &SmtpRecorder::onCommand, &m_r))
            return -100;
        // Counts from the finals already recorded, so a test can open again without clearing m_r.
        if (!m_r.waitFinals(m_r.finals() + 1))
            return -101;
        return m_r.lastCode();
    }

    INetConfigRef m_xConfig;
    // The connection's callbacks get the address of this recorder. It is declared before m_x and
    // so is destroyed after it.
    SmtpRecorder m_r;
    inet::ORef<INetCoreSMTPConnection> m_x;
};

// Over TLS with the "good" certificate: greets, answers each line heard
// (kept in h) with the next of aAnswers, then ends the session.
void tlsDialogue(Peer& p, const std::string& rGreeting, const std::vector<std::string>& aAnswers,
                 Heard& h)
{
    TlsPeer t(p, "good");
    // Without a handshake nothing is added to h, so the comparison in the test fails instead of
    // the script hanging on a read.
    if (!t.accept())
        return;
    t.send(rGreeting);
    // One line is read for each answer, so the number of answers fixes how many lines are heard.
    // The first answer goes to EHLO.
    for (const std::string& rAnswer : aAnswers)
    {
        h.add(t.line());
        t.send(rAnswer);
    }
    t.closeNotify();
    p.closedWithin(5000);
}

// Greets, answers EHLO with aExtensions, and STARTTLS with aAnswer.
void plainPart(Peer& p, Heard& h, const std::string& aExtensions, const std::string& aAnswer)
{
    // The "plain " mark tells these lines from those a test adds after the handshake, where the
    // same EHLO comes again.
    p.send("220 test.server ESMTP\r\n");
    h.add("plain " + p.line());
    // This line is marked as continued, so aExtensions has to end with a "250 " line or the reply
    // never completes.
    p.send("250-test.server\r\n" + aExtensions);
    // An empty aAnswer stands for a server that expects no STARTTLS; reading on would wait for a
    // line that must not come.
    if (aAnswer.empty())
        return;
    h.add("plain " + p.line());
    p.send(aAnswer);
}

TEST_F(SmtpTls, StartTlsDropsInjectedRepliesAndAsksAgain)
{
    Heard h;
    ScriptedServer s(
        [&](Peer& p)
        {
            // The injected reply rides in the same segment as the "220".
            plainPart(p, h, "250-SIZE 1000\r\n250 STARTTLS\r\n",
                      "220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n");
            // The handshake takes over the same connection right after the injected bytes. Those
            // form a complete EHLO reply, so a client that kept them would take them for the
            // answer to its second EHLO.
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            h.add("tls " + t.line());
            t.send("250-test.server secured\r\n250 AUTH LOGIN\r\n");
            h.add("tls " + t.line());
            t.send("250 sender ok\r\n");
            t.closeNotify();
            p.closedWithin(5000);
        });
    // This 250 is the answer to the EHLO sent over TLS; the open is not finished by the plaintext
    // one.
    ASSERT_EQ(open(s.port(), inet::TlsMode::StartTls), 250) << m_r.lastText();
    EXPECT_TRUE(m_x->IsSecure());
    EXPECT_EQ(m_r.lastText().find("injected"), std::string::npos) << m_r.lastText();
    // What came before the handshake is forgotten: only the second EHLO's
    // extensions count.
    EXPECT_TRUE(m_x->HasExtension("AUTH"));
    EXPECT_FALSE(m_x->HasExtension("STARTTLS"));
    EXPECT_FALSE(m_x->HasExtension("SIZE"));
    // The exact text shows that neither the first EHLO reply nor the injected one is mixed in.
    EXPECT_EQ(m_x->GetLastReplyText(), "test.server secured\nAUTH LOGIN\n");
    ASSERT_EQ(
        m_r.run([&] { return m_x->MailFrom("a@example.test", &SmtpRecorder::onCommand, &m_r); }),
        250);
    // Comparing the whole list also proves the order, and that nothing else went out in plaintext.
    EXPECT_EQ(h.get(), (std::vector<std::string>{"plain EHLO client.test\r\n", "plain STARTTLS\r\n",
                                                 "tls EHLO client.test\r\n",
                                                 "tls MAIL FROM:<a@example.test>\r\n"}));
    // The script waits up to five seconds for the client to close. Closing here, not in TearDown,
    // does it while s and h still exist.
    m_x->Destroy();
}

// A server's plaintext answers and the failure text they must lead to. An empty pAnswer means that
// STARTTLS is not expected at all.
struct RefusalCase
{
    const char* pName;
    const char* pExtensions;
    const char* pAnswer;
    const char* pText; // in the callback's text
};

TEST_F(SmtpTls, NoStartTlsMeansNoOpenAndNothingMoreSent)
{
    const RefusalCase aCases[] = {
        {"not offered", "250 SIZE 1000\r\n", "", "the server does not offer STARTTLS"},
        {"refused", "250 STARTTLS\r\n", "454 4.7.0 TLS not available\r\n",
         "the server refused STARTTLS: 454 4.7.0 TLS not available"},
    };
    for (const RefusalCase& k : aCases)
    {
        SCOPED_TRACE(k.pName);
        Heard h;
        // Set by the server script and read by the test, hence atomic.
        std::atomic<bool> bClosed{false};
        {
            // The server lives in an inner block, so that bClosed and the heard lines are checked
            // after it is gone.
            ScriptedServer s(
                [&](Peer& p)
                {
                    plainPart(p, h, k.pExtensions, k.pAnswer);
                    bClosed = p.closedWithin(5000);
                });
            // A fresh recorder, so the text checked below belongs to this case.
            m_r = SmtpRecorder();
            EXPECT_EQ(open(s.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
            EXPECT_NE(m_r.lastText().find(k.pText), std::string::npos) << m_r.lastText();
            EXPECT_FALSE(m_x->IsOpen());
            // The call is turned down at once, so there is no callback to wait for.
            EXPECT_FALSE(m_x->MailFrom("a@example.test", &SmtpRecorder::onCommand, &m_r));
        }
        EXPECT_TRUE(bClosed.load());
        // EHLO (and STARTTLS when offered), nothing in plaintext after it.
        EXPECT_EQ(h.get().size(), *k.pAnswer ? 2u : 1u);
    }
}

TEST_F(SmtpTls, HandshakeFailureAfterStartTlsEndsTheOpen)
{
    ScriptedServer s(
        [&](Peer& p)
        {
            // Needed by plainPart only; this test does not look at the lines.
            Heard h;
            plainPart(p, h, "250 STARTTLS\r\n", "220 go ahead\r\n");
            TlsPeer t(p, "wrong");
            // The result does not matter here, since the client is the one to reject the
            // certificate.
            t.accept();
        });
    EXPECT_EQ(open(s.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
    EXPECT_NE(m_r.lastText().find("name mismatch"), std::string::npos) << m_r.lastText();
    // The close reason tells a rejected certificate from a handshake that failed for another
    // reason.
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsVerify);
    EXPECT_FALSE(m_x->IsOpen());
}

// Under implicit TLS the greeting and EHLO come over TLS; a server that
// does not know EHLO is greeted with HELO.
TEST_F(SmtpTls, ImplicitTlsGreetsWithEhloOrHelo)
{
    struct Case
    {
        const char* pName;
        const char* pGreeting;
        std::vector<std::string> aAnswers; // to each line heard
        std::vector<std::string> aHeard;
        bool bAuth; // the AUTH extension offered
    };
    // In the second case the 502 makes the client try HELO on the same connection. A HELO reply
    // lists no extensions, so AUTH must be absent.
    const Case aCases[] = {
        {"EHLO",
         "220 test.server ESMTP\r\n",
         {"250-test.server\r\n250 AUTH PLAIN LOGIN\r\n"},
         {"EHLO client.test\r\n"},
         true},
        {"HELO after a refused EHLO",
         "220 old.server\r\n",
         {"502 command not implemented\r\n", "250 old.server\r\n"},
         {"EHLO client.test\r\n", "HELO client.test\r\n"},
         false},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        Heard h;
        ScriptedServer s([&](Peer& p) { tlsDialogue(p, c.pGreeting, c.aAnswers, h); });
        ASSERT_EQ(open(s.port(), inet::TlsMode::Implicit), 250) << m_r.lastText();
        EXPECT_TRUE(m_x->IsSecure());
        // Extension names are matched in any case.
        EXPECT_EQ(m_x->HasExtension("auth"), c.bAuth);
        EXPECT_EQ(m_x->HasExtension("AUTH"), c.bAuth);
        EXPECT_EQ(h.get(), c.aHeard);
        // Ends this session before the next case replaces m_x, and lets the script's wait for the
        // close finish.
        m_x->Destroy();
    }
}

// AUTH over implicit TLS: the lines the server gets and what it answers.
struct AuthCase
{
    const char* pName;
    const char* pMechanisms;
    // Kept in pairs, so that the server's answers and the expected lines come from the same table
    // and cannot drift apart.
    std::vector<std::pair<std::string, std::string>> aExchange; // line heard, answer
    int nResult;
};

TEST_F(SmtpTls, AuthPlainAndLoginGoodAndBad)
{
    // The first case offers LOGIN before PLAIN and still expects PLAIN, so the server's order does
    // not decide. PLAIN takes one exchange, LOGIN three: the command, then one line for each 334.
    const AuthCase aCases[] = {
        {"plain good",
         "250 AUTH LOGIN PLAIN\r\n",
         {{"AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", "235 2.7.0 ok\r\n"}},
         235},
        {"plain bad",
         "250 AUTH PLAIN\r\n",
         {{"AUTH PLAIN AHVzZXIAc2VjcmV0\r\n", "535 5.7.8 no\r\n"}},
         535},
        {"login good",
         "250 AUTH LOGIN\r\n",
         {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
          {"dXNlcg==\r\n", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0\r\n", "235 2.7.0 ok\r\n"}},
         235},
        {"login bad",
         "250 AUTH LOGIN\r\n",
         {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
          {"dXNlcg==\r\n", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0\r\n", "535 5.7.8 no\r\n"}},
         535},
    };
    for (const AuthCase& k : aCases)
    {
        SCOPED_TRACE(k.pName);
        Heard h;
        {
            // The EHLO answer goes first because tlsDialogue hands the answers out in order; a
            // LOGIN case has four in all.
            std::vector<std::string> aAnswers = {std::string("250-test.server\r\n") +
                                                 k.pMechanisms};
            for (const auto& rStep : k.aExchange)
                aAnswers.push_back(rStep.second);
            ScriptedServer s([&](Peer& p)
                             { tlsDialogue(p, "220 test.server ESMTP\r\n", aAnswers, h); });
            m_r = SmtpRecorder();
            ASSERT_EQ(open(s.port(), inet::TlsMode::Implicit), 250);
            // The 334 answers are steps on the way; the result is the 235 or 535 that ends the
            // exchange.
            EXPECT_EQ(m_r.run(
                          [&] {
                              return m_x->Authenticate("user", "secret", &SmtpRecorder::onCommand,
                                                       &m_r);
                          }),
                      k.nResult);
            // A refused login does not end the session.
            EXPECT_TRUE(m_x->IsOpen());
            m_x->Destroy();
        }
        // EHLO is not part of the exchange, so it is put in front.
        std::vector<std::string> aExpected = {"EHLO client.test\r\n"};
        for (const auto& rStep : k.aExchange)
            aExpected.push_back(rStep.first);
        EXPECT_EQ(h.get(), aExpected);
    }
}

TEST_F(SmtpTls, AuthIsRefusedOverPlaintextUnlessAllowed)
{
    for (bool bAllow : {false, true})
    {
        SCOPED_TRACE(bAllow ? "allowed" : "not allowed");
        Heard h;
        {
            ScriptedServer s(
                [&](Peer& p)
                {
                    p.send("220 test.server ESMTP\r\n");
                    h.add(p.line());
                    p.send("250-test.server\r\n250 AUTH PLAIN\r\n");
                    // When authentication is not allowed the client sends nothing more, and the
                    // empty line is not recorded, so h keeps just the greeting.
                    std::string aNext = p.line();
                    if (!aNext.empty())
                        h.add(aNext);
                    p.send("235 ok\r\n");
                    p.closedWithin(5000);
                });
            m_r = SmtpRecorder();
            // Built here and not by open(), because the permission has to be set before Open: it
            // decides between EHLO and HELO.
            m_x = new INetCoreSMTPConnection();
            EXPECT_TRUE(m_x->SetHeloName("client.test"));
            m_x->SetPlaintextAuth(bAllow);
            ASSERT_TRUE(m_x->Open("127.0.0.1", s.port(), &SmtpRecorder::onCommand, &m_r));
            ASSERT_TRUE(m_r.waitFinals(1));
            ASSERT_EQ(m_r.lastCode(), 250);
            EXPECT_FALSE(m_x->IsSecure());
            // False means that nothing was started, so a second final result is awaited only after
            // true.
            bool bStarted = m_x->Authenticate("user", "secret", &SmtpRecorder::onCommand, &m_r);
            EXPECT_EQ(bStarted, bAllow);
            if (bStarted)
            {
                ASSERT_TRUE(m_r.waitFinals(2));
                EXPECT_EQ(m_r.lastCode(), 235);
            }
            // In the refused run the script is still waiting for a line, and closing the
            // connection releases it.
            m_x->Destroy();
        }
        // Without the permission the open greets with HELO as ever and no
        // password goes out.
        if (bAllow)
            EXPECT_EQ(h.get(), (std::vector<std::string>{"EHLO client.test\r\n",
                                                         "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n"}));
        else
            EXPECT_EQ(h.get(), (std::vector<std::string>{"HELO client.test\r\n"}));
    }
}

} // namespace
