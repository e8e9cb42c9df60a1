// POP3 over TLS: STLS against scripted servers (bytes injected after the
// "+OK", a refusal) and, with the dovecot peer, STLS and POP3S for real.
#include "support/line_tls.hxx"
#include "support/peers.hxx"
#include "support/scripted_server.hxx"
#include "support/tls_server.hxx"

#include <inet/pop3/pop3connection.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

#include <atomic>

using inet::INetCorePOP3Connection;
using inet::test::ScriptedServer;
using inet::test::TlsPeer;
using Recorder = inet::test::LineRecorder<INetCorePOP3Connection>;

namespace
{

using Pop3Tls = inet::test::LineTlsTest<INetCorePOP3Connection>;

#if INET_POP3_PEER

// Takes STLS on the plain port and implicit TLS on the POP3S port through the same open, login and
// close, so both forms have to end in the same state.
TEST_F(Pop3Tls, StlsAndPop3sWithDovecot)
{
    INET_REQUIRE_PEER(p, "dovecot");
    m_xConfig->setSecureSocketCertificatePath(p.get("TLS_CA").c_str());
    unsigned short nPop3s = static_cast<unsigned short>(std::stoi(p.get("POP3S_PORT")));
    const std::pair<unsigned short, inet::TlsMode> aForms[] = {{p.port(), inet::TlsMode::StartTls},
                                                               {nPop3s, inet::TlsMode::Implicit}};
    for (const auto& rForm : aForms)
    {
        SCOPED_TRACE(rForm.first);
        ASSERT_EQ(open(p.host().c_str(), rForm.first, rForm.second), inet::POP3_POSITIVE)
            << m_r.lastText();
        EXPECT_TRUE(m_x->IsSecure());
        ASSERT_EQ(m_r.run([&] { return m_x->LoginUser("alice", &Recorder::onCommand, &m_r); }),
                  inet::POP3_POSITIVE);
        ASSERT_EQ(
            m_r.run([&] { return m_x->LoginPassword("alice-pw", &Recorder::onCommand, &m_r); }),
            inet::POP3_POSITIVE);
        EXPECT_TRUE(m_x->IsLoggedIn());
        EXPECT_EQ(m_r.run([&] { return m_x->Close(&Recorder::onCommand, &m_r); }),
                  inet::POP3_POSITIVE);
    }
    // Implicit TLS on the plaintext port is no handshake.
    EXPECT_EQ(open(p.host().c_str(), p.port(), inet::TlsMode::Implicit), inet::LINE_CONNECT_FAILED);
    // The TCP connection itself succeeds, since the port serves plain POP3; the reason has to name
    // the handshake.
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsHandshake);
}

#else

// The script sends a second reply together with its answer to STLS. If the client kept those
// plaintext bytes over the handshake, it would take them as the answer to USER, and the last text
// would be "OK injected".
TEST_F(Pop3Tls, StlsDropsInjectedRepliesAndUsesTheGreeting)
{
    m_xConfig->setSecureSocketCertificatePath(inet::test::certFile("ca").c_str());
    std::string aUser;
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line(); // STLS
            p.send("+OK begin TLS\r\n+OK injected\r\n");
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            aUser = t.line();
            t.send("+OK user over TLS\r\n");
            t.closeNotify();
        });
    ASSERT_EQ(open("127.0.0.1", s.port(), inet::TlsMode::StartTls), inet::POP3_POSITIVE);
    // The open ends with the greeting as its text, not with the answer to STLS.
    EXPECT_EQ(m_r.lastText(), "OK ready");
    EXPECT_TRUE(m_x->IsSecure());
    EXPECT_EQ(m_r.run([&] { return m_x->LoginUser("alice", &Recorder::onCommand, &m_r); }),
              inet::POP3_POSITIVE);
    EXPECT_EQ(m_r.lastText(), "OK user over TLS");
    // The script stores the line before it answers, so it is there once LoginUser has completed.
    EXPECT_EQ(aUser, "USER alice\r\n");
    m_x->Destroy();
}

// A refused upgrade has to fail the open and close the connection; going on in plaintext would
// send the login unencrypted.
TEST_F(Pop3Tls, RefusedStlsEndsTheOpen)
{
    std::atomic<bool> bClosed{false};
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line();
            p.send("-ERR not here\r\n");
            bClosed = p.closedWithin(5000);
        });
    EXPECT_EQ(open("127.0.0.1", s.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
    EXPECT_EQ(m_r.lastText(), "the server refused STLS: -ERR not here");
    EXPECT_FALSE(m_x->IsOpen());
    // Refused at once with false, so there is no callback to wait for and no m_r.run.
    EXPECT_FALSE(m_x->LoginUser("alice", &Recorder::onCommand, &m_r));
    // bClosed gets its value in the script's last step; read before the script is done, it could
    // still hold the initial false.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return s.done(); }));
    EXPECT_TRUE(bClosed.load());
}

#endif

} // namespace
