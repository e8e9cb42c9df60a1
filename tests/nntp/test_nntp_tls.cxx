// NNTP over TLS: STARTTLS against scripted servers (bytes injected after
// the "382", a refusal) and, with the inn2 peer, STARTTLS and NNTPS with
// nnrpd for real.
#include "support/line_tls.hxx"
#include "support/peers.hxx"
#include "support/scripted_server.hxx"
#include "support/tls_server.hxx"

#include <inet/nntp/nntpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

#include <atomic>

using inet::INetCoreNNTPConnection;
using inet::test::ScriptedServer;
using inet::test::TlsPeer;
using Recorder = inet::test::LineRecorder<INetCoreNNTPConnection>;

namespace
{

using NntpTls = inet::test::LineTlsTest<INetCoreNNTPConnection>;

#if INET_NNTP_PEER

// Opens NNTP connections over TLS and checks that each ends up secure and in step with the server,
// or does not open at all. The build picks one of two sets: this test talks to real servers, while
// the others use a scripted server whose lambda plays the server's side line by line. There,
// TlsPeer takes over the same connection once the STARTTLS reply has been sent. A successful open
// yields the code of the greeting, and m_r.run() yields the reply code of the command it started.
TEST_F(NntpTls, StartTlsAndNntpsWithNnrpd)
{
    INET_REQUIRE_PEER(p, "inn2");
    m_xConfig->setSecureSocketCertificatePath(p.get("TLS_CA").c_str());
    // The same steps run for both forms: an upgrade of a plaintext connection on one port, and TLS
    // from the first byte on the other.
    const std::pair<const char*, inet::TlsMode> aForms[] = {
        {"READER_PORT", inet::TlsMode::StartTls}, {"NNTPS_PORT", inet::TlsMode::Implicit}};
    for (const auto& rForm : aForms)
    {
        SCOPED_TRACE(rForm.first);
        unsigned short nPort = static_cast<unsigned short>(std::stoi(p.get(rForm.first)));
        // An ASSERT, because the commands below need an open connection.
        ASSERT_EQ(open(p.host().c_str(), nPort, rForm.second), 200) << m_r.lastText();
        EXPECT_TRUE(m_x->IsSecure());
        EXPECT_TRUE(m_x->IsPostingAllowed());
        EXPECT_EQ(
            m_r.run(
                [&]
                { return m_x->SelectGroup(p.get("GROUP").c_str(), &Recorder::onCommand, &m_r); }),
            211);
        // The same m_x is opened again in the next round and for the transit port, so each round
        // has to end with a completed close.
        EXPECT_EQ(m_r.run([&] { return m_x->Close(&Recorder::onCommand, &m_r); }), 205);
    }
    // innd in transit mode does not take STARTTLS: the open fails, it does
    // not go on in plaintext.
    EXPECT_EQ(open(p.host().c_str(), p.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
    EXPECT_NE(m_r.lastText().find("the server refused STARTTLS: 401"), std::string::npos)
        << m_r.lastText();
    EXPECT_FALSE(m_x->IsOpen());
}

#else

TEST_F(NntpTls, StartTlsDropsInjectedRepliesAndUsesTheGreeting)
{
    m_xConfig->setSecureSocketCertificatePath(inet::test::certFile("ca").c_str());
    std::string aCommand;
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            p.send("201 ready, no posting\r\n");
            p.line(); // STARTTLS
            // Both lines go out in one send, so the 211 can already be in the client's buffer when
            // the handshake starts. It came in plaintext and must not answer a command sent under
            // TLS.
            p.send("382 go ahead\r\n211 9 1 9 injected\r\n");
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            // Stored before the reply is sent, so it is set by the time the client has the real
            // 211.
            aCommand = t.line();
            t.send("211 3 1 3 inet.test.one\r\n");
            t.closeNotify();
        });
    // The result is the 201 sent before TLS began; no second greeting follows the handshake.
    ASSERT_EQ(open("127.0.0.1", s.port(), inet::TlsMode::StartTls), 201);
    EXPECT_TRUE(m_x->IsSecure());
    EXPECT_FALSE(m_x->IsPostingAllowed());
    EXPECT_EQ(
        m_r.run([&] { return m_x->SelectGroup("inet.test.one", &Recorder::onCommand, &m_r); }),
        211);
    // The injected and the real reply both have code 211, so only the text shows which one was
    // used.
    EXPECT_EQ(m_r.lastText().find("injected"), std::string::npos) << m_r.lastText();
    EXPECT_EQ(aCommand, "GROUP inet.test.one\r\n");
    m_x->Destroy();
}

TEST_F(NntpTls, RefusedStartTlsEndsTheOpen)
{
    std::atomic<bool> bClosed{false};
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            p.send("200 ready\r\n");
            p.line();
            p.send("580 can not initiate TLS negotiation\r\n");
            // Records whether the client closes the connection after the refusal instead of
            // leaving it open.
            bClosed = p.closedWithin(5000);
        });
    EXPECT_EQ(open("127.0.0.1", s.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
    EXPECT_EQ(m_r.lastText(), "the server refused STARTTLS: 580 can not initiate TLS negotiation");
    EXPECT_FALSE(m_x->IsOpen());
    // Waits for the script to finish; bClosed may still have its initial value before that.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return s.done(); }));
    EXPECT_TRUE(bClosed.load());
}

#endif

} // namespace
