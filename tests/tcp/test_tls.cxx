// The TLS layer of the transport, through INetCoreTCPConnection, against
// scripted TLS servers: verification and its causes, SNI, records split and
// cut short, close_notify both ways, and transfers larger than one event's
// budget.
#include "support/line_recorder.hxx"
#include "support/scripted_server.hxx"
#include "support/tcp_recorder.hxx"
#include "support/tls_server.hxx"

#include <inet/config/config.hxx>
#include <inet/tcp/codes.hxx>
#include <inet/tcp/tcpconnection.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using inet::test::TlsPeer;

namespace
{

using Codes = inet::test::TcpCodes;

// Reads from offset 0 and trims the string to the bytes that were really there, so a short store
// gives a short string and no padding. Callers ask for more than they expect: with 100 asked and
// "first part\n" stored, 11 characters come back, and a surplus byte would show up as a mismatch.
std::string contentOf(const inet::DmLockBytesRef& x, size_t nSize)
{
    std::string s(nSize, '\0');
    size_t n = 0;
    x->ReadAt(0, &s[0], nSize, &n);
    s.resize(n);
    return s;
}

// The recorder gathers callback codes in lists, so a test that opens more than once must assign a
// new Codes to m_c first, or the last code may belong to the round before. The configuration
// object is shared beyond one test, so whatever a test changes there has to be put back.
class Tls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // the reference before using it.
        ASSERT_TRUE(INetConfig::getOrCreate(m_xConfig));
        m_xConfig->setSecureSocketCertificatePath(inet::test::certFile("ca").c_str());
    }
    void TearDown() override
    {
        if (m_xConfig.Is())
            m_xConfig->setSecureSocketCertificatePath("");
    }
    // Opens with implicit TLS to the scripted server; true when the open
    // ended (with any code).
    bool open(unsigned short nPort, const char* pHost = "127.0.0.1", bool bVerify = true)
    {
        // Each call replaces the connection. The callback, the TLS mode and the verify flag are
        // set before Open, because with implicit TLS the handshake is part of the open and its
        // result arrives as the open's code.
        m_x = new INetCoreTCPConnection(4096);
        m_x->SetTerminateCallback(&Codes::onTerm, &m_c);
        m_x->SetTLS(inet::TlsMode::Implicit);
        m_x->SetTLSVerify(bVerify);
        if (!m_x->Open("imap://", pHost, nPort, &Codes::onOpen, &m_c))
            return false;
        // True says only that a final code has come, 4 or 5 alike, so callers still have to check
        // m_c.aOpen.back().
        return pumpUntil([&] { return m_c.openEnded(); });
    }

    // Members are destroyed in reverse order, so the reference to the connection goes before the
    // recorder whose address was given to its callbacks. Keep m_x below m_c.
    INetConfigRef m_xConfig;
    Codes m_c;
    inet::ORef<INetCoreTCPConnection> m_x;
};

struct CertCase
{
    const char* pCert;
    bool bVerify;
    int nOpen; // 4 connected, 5 failed
    inet::CloseReason eWhy;
    const char* pCause; // in GetTLSError()
};

TEST_F(Tls, CertificatesAreCheckedAndRefusalsNameTheirCause)
{
    const CertCase aCases[] = {
        {"good", true, 4, inet::CloseReason::None, ""},
        {"wrong", true, 5, inet::CloseReason::TlsVerify, "name mismatch"},
        {"expired", true, 5, inet::CloseReason::TlsVerify, "expired"},
        {"unknown", true, 5, inet::CloseReason::TlsVerify, "unknown issuer"},
        // Turned off for this connection only: the untrusted one passes.
        {"unknown", false, 4, inet::CloseReason::None, ""},
        {"wrong", false, 4, inet::CloseReason::None, ""},
    };
    for (const CertCase& k : aCases)
    {
        SCOPED_TRACE(std::string(k.pCert) + (k.bVerify ? " verified" : " unverified"));
        // Both results are declared outside the inner block because the server's script writes
        // them through references; they are compared only after the script has finished and the
        // server has left scope.
        std::atomic<bool> bAccepted{false};
        std::string aGot;
        {
            ScriptedServer s(
                [&](ScriptedServer::Peer& p)
                {
                    TlsPeer t(p, k.pCert);
                    // A client that refuses the certificate breaks off the handshake, so accept()
                    // fails and bAccepted stays false. The check after the block relies on this to
                    // see the refusal from the server's side too.
                    if (!t.accept())
                        return;
                    bAccepted = true;
                    aGot = t.line();
                });
            m_c = Codes();
            ASSERT_TRUE(open(s.port(), "127.0.0.1", k.bVerify));
            EXPECT_EQ(m_c.aOpen.back(), k.nOpen);
            EXPECT_EQ(m_x->GetCloseReason(), k.eWhy);
            std::string aError = m_x->GetTLSError().GetBuffer();
            EXPECT_NE(aError.find(k.pCause), std::string::npos) << aError;
            if (k.nOpen == 4)
            {
                EXPECT_TRUE(m_x->IsSecure());
                inet::DmLockBytesRef xOut(new inet::DmLockBytes());
                size_t n = 0;
                xOut->WriteAt(0, "hello\n", 6, &n);
                ASSERT_TRUE(m_x->Send(*xOut, &Codes::onSend, &m_c));
                // 7 is the code that reports the send as finished.
                ASSERT_TRUE(pumpUntil([&] { return !m_c.aSend.empty() && m_c.aSend.back() == 7; }));
            }
            else
            {
                EXPECT_FALSE(m_x->IsOpen());
                EXPECT_FALSE(m_x->IsSecure());
            }
            // Waits for the script to end before aborting; otherwise the abort could overtake the
            // server while it is still reading the "hello" line.
            ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
            m_x->Abort();
        }
        EXPECT_EQ(bAccepted.load(), k.nOpen == 4);
        if (k.nOpen == 4)
        {
            EXPECT_EQ(aGot, "hello\n"); // encrypted and read back by the server
        }
    }
}

TEST_F(Tls, SniGoesOutForNamesNeverForAddresses)
{
    // The same loopback server is reached by name and by address. Verification stays on, so the
    // "good" certificate has to be valid for both.
    for (const char* pHost : {"localhost", "127.0.0.1"})
    {
        SCOPED_TRACE(pHost);
        // The starting value tells a handshake that was never accepted, which leaves "unset", from
        // one that was accepted without a server name.
        std::string aName = "unset";
        {
            ScriptedServer s(
                [&](ScriptedServer::Peer& p)
                {
                    TlsPeer t(p, "good");
                    if (t.accept())
                        aName = t.serverName();
                });
            m_c = Codes();
            ASSERT_TRUE(open(s.port(), pHost));
            EXPECT_EQ(m_c.aOpen.back(), 4) << m_x->GetTLSError().GetBuffer();
            ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
            m_x->Abort();
        }
        EXPECT_EQ(aName, std::string(pHost) == "localhost" ? "localhost" : "");
    }
}

TEST_F(Tls, CipherLevelIsTheSecurityLevelOfTheHandshake)
{
    // The test certificates have P-256 keys: 128 bits of security, enough
    // up to level 3, too little for level 4 (192 bits).
    const std::pair<unsigned short, int> aCases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 5}, {9, 5}};
    for (const auto& k : aCases)
    {
        SCOPED_TRACE(k.first);
        // Set in the shared configuration before open() creates the connection. The pairs hold the
        // level and the expected open code: 3 still connects with 4, while 4 and 9 both fail with
        // 5.
        m_xConfig->setSecureSocketCipherLevel(k.first);
        {
            ScriptedServer s(
                [](ScriptedServer::Peer& p)
                {
                    TlsPeer t(p, "good");
                    // The result is ignored because the handshake is meant to fail for the higher
                    // levels; the verdict is taken from the client's open code.
                    t.accept();
                });
            m_c = Codes();
            ASSERT_TRUE(open(s.port()));
            EXPECT_EQ(m_c.aOpen.back(), k.second) << m_x->GetTLSError().GetBuffer();
            m_x->Abort();
        }
    }
    // TearDown resets only the certificate path, so the level is put back here for the tests that
    // follow.
    m_xConfig->setSecureSocketCipherLevel(0);
}

TEST_F(Tls, PlaintextServerFailsTheHandshake)
{
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            p.send("* OK plain greeting, no TLS here\r\n");
            // Keeps the connection open after the greeting, so that the client fails over the
            // bytes it read and not over a closed socket.
            p.closedWithin(5000);
        });
    ASSERT_TRUE(open(s.port()));
    EXPECT_EQ(m_c.aOpen.back(), 5);
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsHandshake);
    EXPECT_NE(std::string(m_x->GetTLSError().GetBuffer()).find("TLS handshake failed"),
              std::string::npos);
    m_x->Abort();
}

TEST_F(Tls, SilentServerFailsTheOpenAtTheConnectTimeOut)
{
    // Connected, but the handshake never gets an answer.
    ScriptedServer s([](ScriptedServer::Peer& p) { p.closedWithin(10000); });
    // Built by hand instead of through open(), since the time-outs must be set between creation
    // and Open. 300 ms bounds the connect phase and 0 turns the idle time-out off; the server
    // holds on for 10 s, so its own end cannot be what stops the open.
    m_x = new INetCoreTCPConnection(4096);
    m_x->SetTLS(inet::TlsMode::Implicit);
    m_x->SetTimeouts(300, 0);
    ASSERT_TRUE(m_x->Open("imap://", "127.0.0.1", s.port(), &Codes::onOpen, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return m_c.openEnded(); }));
    EXPECT_EQ(m_c.aOpen.back(), 5);
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TimedOut);
    EXPECT_FALSE(m_x->IsOpen());
}

TEST_F(Tls, LargeReplyIsReadWholeAndCloseNotifyEndsIt)
{
    // Far more than one event's read budget, in full records: most of each
    // record waits inside the session after the first read of it.
    std::string aData(600 * 1024, '\0');
    // The i / 5000 term shifts the pattern every 5000 bytes, so lost, repeated or swapped blocks
    // change the text. At i = 5000 the sum is 35001, remainder 5, giving 'f'; without the shift it
    // would be 'e'.
    for (size_t i = 0; i < aData.size(); ++i)
        aData[i] = static_cast<char>('a' + (i * 7 + i / 5000) % 26);
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            // 16384 bytes is the largest plaintext a TLS record may carry. 614400 bytes make 37
            // full pieces and a last one of 8192, which substr cuts short by itself.
            for (size_t i = 0; i < aData.size(); i += 16384)
                t.send(aData.substr(i, 16384));
            t.closeNotify();
            p.closedWithin(5000);
        });
    ASSERT_TRUE(open(s.port()));
    ASSERT_EQ(m_c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return !m_c.aTerm.empty(); }, 60000));
    EXPECT_EQ(m_x->GetRecvCount(), aData.size());
    // Asking for one byte more than was sent also catches surplus data. Comparing inside
    // EXPECT_TRUE keeps a failure from printing 600 KiB.
    EXPECT_TRUE(contentOf(xIn, aData.size() + 1) == aData);
    EXPECT_EQ(m_c.aRecv.back(), -1);
    // An end announced by close_notify counts as the peer closing, although the receive callback
    // still ends with -1; only the close reason separates it from a truncated stream.
    EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::PeerClosed);
}

TEST_F(Tls, BytesHeldInsideTheSessionAreNotLeftWaiting)
{
    // Six records of 10,000 bytes in one segment: the read budget of the
    // event (16 reads of 4,096) runs out inside the last record, with the
    // socket empty. The rest of it must still be read, with no further byte
    // arriving to wake the socket.
    std::string aData(60000, '\0');
    for (size_t i = 0; i < aData.size(); ++i)
        aData[i] = static_cast<char>('a' + i % 23);
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            // When a read stops at a record's end, a record takes three reads: 4096, 4096 and
            // 1808. Fifteen reads then finish five records and the sixteenth takes 4096 of the
            // last, leaving 5904 bytes inside the session.
            t.sendRecords(aData, 10000);
            // Held longer than the client's 10 s wait below, so that no close event can wake the
            // socket and hide bytes left behind.
            p.closedWithin(20000);
        });
    ASSERT_TRUE(open(s.port()));
    ASSERT_EQ(m_c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return m_x->GetRecvCount() >= aData.size(); }, 10000));
    EXPECT_TRUE(contentOf(xIn, aData.size() + 1) == aData);
    m_x->Abort();
}

TEST_F(Tls, EndWithoutCloseNotifyIsAFailureNotAnEnd)
{
    // Both rounds expect the same outcome. A record that was cut cannot be authenticated, so none
    // of its text may be delivered and only "first part\n" is stored.
    for (bool bMidRecord : {true, false})
    {
        SCOPED_TRACE(bMidRecord ? "mid-record" : "between records");
        {
            ScriptedServer s(
                [&](ScriptedServer::Peer& p)
                {
                    TlsPeer t(p, "good");
                    if (!t.accept())
                        return;
                    t.send("first part\n");
                    if (bMidRecord)
                        t.sendCut("second part that never ends\n", 12);
                    p.close(); // no close_notify
                });
            m_c = Codes();
            ASSERT_TRUE(open(s.port()));
            ASSERT_EQ(m_c.aOpen.back(), 4);
            inet::DmLockBytesRef xIn(new inet::DmLockBytes());
            ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
            ASSERT_TRUE(pumpUntil([&] { return !m_c.aTerm.empty(); }));
            EXPECT_EQ(contentOf(xIn, 100), "first part\n");
            EXPECT_EQ(m_c.aRecv.back(), -1);
            // Without close_notify a finished stream cannot be told from one that was cut off, so
            // even an end between two whole records must not be reported as PeerClosed.
            EXPECT_EQ(m_x->GetCloseReason(), inet::CloseReason::TlsTruncated);
            m_x->Abort();
        }
    }
}

TEST_F(Tls, RecordSplitByteByByteIsReadWhole)
{
    ScriptedServer s(
        [](ScriptedServer::Peer& p)
        {
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            // The client is woken with an incomplete record many times over; each time it must go
            // on waiting, neither delivering a fragment nor taking the lack of data for an end.
            t.sendBytewise("one record, many segments\n");
            t.closeNotify();
            p.closedWithin(5000);
        });
    ASSERT_TRUE(open(s.port()));
    ASSERT_EQ(m_c.aOpen.back(), 4);
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return !m_c.aTerm.empty(); }));
    EXPECT_EQ(contentOf(xIn, 100), "one record, many segments\n");
}

TEST_F(Tls, LargeSendArrivesAndCloseSendsCloseNotify)
{
    std::string aData(3 << 20, '\0');
    // i * 13 alone would merely alternate 'A' and 'N'; the i / 3000 term moves both letters on
    // every 3000 bytes, so i = 3000 gives 'B' and misplaced blocks are noticed.
    for (size_t i = 0; i < aData.size(); ++i)
        aData[i] = static_cast<char>('A' + (i * 13 + i / 3000) % 26);
    std::string aGot;
    std::atomic<bool> bNotify{false};
    {
        // A small receive buffer keeps the client's socket full for a while.
        ScriptedServer s(
            [&](ScriptedServer::Peer& p)
            {
                TlsPeer t(p, "good");
                if (!t.accept())
                    return;
                // The server answers only after it has read all 3 MiB. The client waits for that
                // "done" before it aborts, so the abort cannot cut off data still on its way.
                aGot = t.read(aData.size());
                t.send("done\n");
                bNotify = t.closeNotifyReceived();
            },
            16384);
        ASSERT_TRUE(open(s.port()));
        ASSERT_EQ(m_c.aOpen.back(), 4);
        inet::DmLockBytesRef xOut(new inet::DmLockBytes());
        size_t n = 0;
        xOut->WriteAt(0, aData.data(), aData.size(), &n);
        inet::DmLockBytesRef xIn(new inet::DmLockBytes());
        // Receiving is started before the send, so the reply has somewhere to go as soon as it
        // arrives.
        ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
        ASSERT_TRUE(m_x->Send(*xOut, &Codes::onSend, &m_c));
        ASSERT_TRUE(pumpUntil([&] { return contentOf(xIn, 10) == "done\n"; }, 60000));
        EXPECT_EQ(m_c.aSend.back(), 7);
        // The count is of the caller's bytes, without what the TLS records add on the wire.
        EXPECT_EQ(m_x->GetSendCount(), aData.size());
        m_x->Abort(); // sends close_notify
        ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    }
    EXPECT_TRUE(aGot == aData);
    EXPECT_TRUE(bNotify.load());
}

TEST_F(Tls, StartTlsDropsWhatCameBeforeTheHandshake)
{
    // The user's protocol stops reading after its "OK" line; what follows
    // it must never be read, not even as the first bytes under TLS.
    std::string aAfter;
    // A recorder of its own for the StartTLS result, apart from the codes of the plain open in
    // m_c.
    Codes aSecure;
    ScriptedServer s(
        [&](ScriptedServer::Peer& p)
        {
            // Both lines go out in one call, before any TLS. No Recv is started on the client
            // until the handshake is over, so they lie unread in its socket when StartTLS is
            // called.
            p.send("OK begin TLS\r\nINJECTED plaintext\r\n");
            usleep(100000);
            TlsPeer t(p, "good");
            if (!t.accept())
                return;
            t.send("secured\n");
            aAfter = t.line();
            t.closeNotify();
            p.closedWithin(5000);
        });
    m_x = new INetCoreTCPConnection(4096);
    m_x->SetTerminateCallback(&Codes::onTerm, &m_c);
    m_x->SetTLS(inet::TlsMode::StartTls);
    ASSERT_TRUE(m_x->Open("imap://", "127.0.0.1", s.port(), &Codes::onOpen, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return m_c.openEnded(); }));
    // In StartTls mode the open ends with 4 on the plain connection; the handshake waits for the
    // StartTLS call.
    ASSERT_EQ(m_c.aOpen.back(), 4);
    usleep(200000); // both plaintext lines are in the socket now
    ASSERT_TRUE(m_x->StartTLS(&Codes::onSecure, &aSecure));
    ASSERT_TRUE(pumpUntil([&] { return !aSecure.aSecure.empty(); }));
    ASSERT_EQ(aSecure.aSecure.back(), 4) << m_x->GetTLSError().GetBuffer();
    EXPECT_TRUE(m_x->IsSecure());
    inet::DmLockBytesRef xIn(new inet::DmLockBytes());
    ASSERT_TRUE(m_x->Recv(*xIn, &Codes::onRecv, &m_c));
    // 8 is the length of "secured\n". Leftover plaintext would reach that count as well, but then
    // the comparison below would find "OK begin" at the front.
    ASSERT_TRUE(pumpUntil([&] { return m_x->GetRecvCount() >= 8; }));
    EXPECT_EQ(contentOf(xIn, 100), "secured\n");
    inet::DmLockBytesRef xOut(new inet::DmLockBytes());
    size_t n = 0;
    xOut->WriteAt(0, "thanks\n", 7, &n);
    ASSERT_TRUE(m_x->Send(*xOut, &Codes::onSend, &m_c));
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(aAfter, "thanks\n");
    m_x->Abort();
}

} // namespace
