// SMTP over TLS against the private Postfix: STARTTLS on its port and TLS
// from the first byte on the second smtpd, AUTH through its SASL, a mail
// delivered over TLS, and the trust settings (its CA, the system store,
// verification turned off).
#include "support/line_tls.hxx"
#include "support/peers.hxx"

#include <inet/smtp/smtpconnection.hxx>
#include <inet/tcp/codes.hxx>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>

using inet::INetCoreSMTPConnection;
using inet::test::pumpUntil;
using inet::test::TextMessageStream;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;

namespace
{

// The text of every file in a Maildir's new/ folder.
std::string allMail(const std::string& aDir)
{
    std::string s;
    if (DIR* d = opendir(aDir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(aDir + "/" + e->d_name, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            s += ss.str();
        }
        closedir(d);
    }
    return s;
}

class SmtpTlsInterop : public inet::test::LineTlsTest<INetCoreSMTPConnection>
{
protected:
    int open(const inet::test::Peer& p, unsigned short nPort, inet::TlsMode eMode,
             bool bVerify = true)
    {
        EXPECT_TRUE(fresh(eMode).SetHeloName("client.inet.test"));
        m_x->SetTLSVerify(bVerify);
        return run(p.host().c_str(), nPort);
    }
    int auth(const std::string& aUser, const std::string& aPassword)
    {
        return m_r.run(
            [&] {
                return m_x->Authenticate(aUser.c_str(), aPassword.c_str(), &SmtpRecorder::onCommand,
                                         &m_r);
            });
    }
};

TEST_F(SmtpTlsInterop, StartTlsAuthAndSendOverTls)
{
    INET_REQUIRE_PEER(p, "postfix");
    m_xConfig->setSecureSocketCertificatePath(p.get("TLS_CA").c_str());
    ASSERT_EQ(open(p, p.port(), inet::TlsMode::StartTls), 250) << m_r.lastText();
    EXPECT_TRUE(m_x->IsSecure());
    // Postfix offers AUTH only over TLS: the second EHLO shows it.
    EXPECT_TRUE(m_x->HasExtension("AUTH"));
    EXPECT_FALSE(m_x->HasExtension("STARTTLS"));
    // (A refused password is left to the scripted servers: the password
    // check would delay every later login from this address.)
    EXPECT_EQ(auth(p.get("SASL_USER"), p.get("SASL_PASSWORD")), 235);

    const std::string aTag = "tls-" + std::to_string(::getpid());
    ASSERT_EQ(
        m_r.run([&] { return m_x->MailFrom("sender@inet.test", &SmtpRecorder::onCommand, &m_r); }),
        250);
    ASSERT_EQ(
        m_r.run([&] { return m_x->MailTo("rcpt@inet.test", &SmtpRecorder::onCommand, &m_r); }),
        250);
    TextMessageStream aMessage("Subject: " + aTag + "\r\n\r\nsent over STARTTLS\r\n");
    ASSERT_EQ(m_r.run([&] { return m_x->TransferData(aMessage, &SmtpRecorder::onCommand, &m_r); }),
              250);
    EXPECT_EQ(m_r.run([&] { return m_x->Close(&SmtpRecorder::onCommand, &m_r); }), 221);
    const std::string aNew = p.get("MAILDIR") + "/new";
    ASSERT_TRUE(pumpUntil([&] { return allMail(aNew).find(aTag) != std::string::npos; }));
    // Postfix records the protocol the mail came in with.
    std::string aMail = allMail(aNew);
    std::string aAround = aMail.substr(0, aMail.find(aTag));
    EXPECT_NE(aAround.rfind("ESMTPSA"), std::string::npos);
}

TEST_F(SmtpTlsInterop, ImplicitTlsOnTheWrapperPort)
{
    INET_REQUIRE_PEER(p, "postfix");
    m_xConfig->setSecureSocketCertificatePath(p.get("TLS_CA").c_str());
    unsigned short nPort = static_cast<unsigned short>(std::stoi(p.get("SMTPS_PORT")));
    ASSERT_EQ(open(p, nPort, inet::TlsMode::Implicit), 250) << m_r.lastText();
    EXPECT_TRUE(m_x->IsSecure());
    EXPECT_EQ(auth(p.get("SASL_USER"), p.get("SASL_PASSWORD")), 235);
    // The other form on the wrong port: a plaintext greeting is no handshake.
    ASSERT_EQ(open(p, p.port(), inet::TlsMode::Implicit), inet::LINE_CONNECT_FAILED);
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsHandshake);
}

TEST_F(SmtpTlsInterop, PlaintextKeepsHeloAndSendsNoPassword)
{
    INET_REQUIRE_PEER(p, "postfix");
    ASSERT_EQ(open(p, p.port(), inet::TlsMode::None), 250);
    EXPECT_FALSE(m_x->IsSecure());
    EXPECT_FALSE(m_x->Authenticate(p.get("SASL_USER").c_str(), p.get("SASL_PASSWORD").c_str(),
                                   &SmtpRecorder::onCommand, &m_r));
}

TEST_F(SmtpTlsInterop, UntrustedCaIsRefusedUnlessVerificationIsOff)
{
    INET_REQUIRE_PEER(p, "postfix");
    // The system store does not know the test CA.
    ASSERT_EQ(open(p, p.port(), inet::TlsMode::StartTls), inet::LINE_CONNECT_FAILED);
    EXPECT_NE(m_r.lastText().find("unknown issuer"), std::string::npos) << m_r.lastText();
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsVerify);
    EXPECT_FALSE(m_x->IsOpen());
    // Off for this connection: the same server is accepted.
    ASSERT_EQ(open(p, p.port(), inet::TlsMode::StartTls, false), 250) << m_r.lastText();
    EXPECT_TRUE(m_x->IsSecure());
}

} // namespace
