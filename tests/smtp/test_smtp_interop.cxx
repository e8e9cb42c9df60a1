// The SMTP client against real servers: aiosmtpd stores the DATA bytes as
// received (checked byte for byte), Postfix delivers into a Maildir (checked
// after removing the lines it prepends and mapping LF back to CR LF).
#include "support/line_recorder.hxx"
#include "support/peers.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>

#include <inet/smtp/smtpconnection.hxx>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using inet::INetCoreSMTPConnection;
using inet::test::pumpUntil;
using SmtpRecorder = inet::test::LineRecorder<INetCoreSMTPConnection>;

namespace
{

// A multipart message with a dotted line, a long line and 8-bit text.
struct TestMessage
{
    // The parts get raw pointers to xText and xData, which this struct owns, so a TestMessage has
    // to outlive any message stream that reads from it.
    INetCoreMIMEMessage aRoot, aText, aData;
    std::unique_ptr<inet::DmMemoryStream> xText, xData;

    explicit TestMessage(const std::string& aTag)
    {
        // The lone dot line near the end would finish DATA early if it were sent unstuffed, and
        // "end" would be lost. The 900 character line stays below the SMTP limit of 998, and the
        // three high bytes are umlauts in the charset set below.
        std::string aBody = "Hello " + aTag + ",\r\n.this line starts with a dot\r\n..and two\r\n" +
                            std::string(900, 'L') + "\r\n\xe4\xf6\xfc 8-bit\r\n.\r\nend\r\n";
        std::string aBin = "second part\r\n. \r\nlast line without break";
        xText.reset(new inet::DmMemoryStream(aBody.data(), aBody.size()));
        xData.reset(new inet::DmMemoryStream(aBin.data(), aBin.size()));
        aRoot.SetFrom("Sender <sender@inet.test>");
        aRoot.SetTo("rcpt@inet.test");
        // The tag goes into subject and Message-ID, by which the tests find their own mail among
        // the stored files.
        aRoot.SetSubject(inet::String(("SMTP interop " + aTag).c_str()));
        aRoot.SetMessageID(inet::String(("<" + aTag + "@client.inet.test>").c_str()));
        aRoot.SetDate("Sun, 20 Dec 2026 12:00:00 GMT");
        EXPECT_TRUE(aRoot.EnableAttachChild(INETCORE_MSG_MULTIPART_MIXED));
        aText.SetContentType("text/plain; charset=iso-8859-1");
        aText.SetDocumentStream(xText.get());
        aData.SetContentType("text/plain");
        aData.SetDocumentStream(xData.get());
        EXPECT_TRUE(aRoot.AttachChild(aText));
        EXPECT_TRUE(aRoot.AttachChild(aData));
    }
    // Generating the text reads both part streams, so they must be back at 0 before the message is
    // produced again.
    void rewind()
    {
        xText->Seek(0);
        xData->Seek(0);
    }
    // The text the message streams generate, as the server should store it.
    std::string generate()
    {
        // Rewinding before and after makes the result independent of earlier use and leaves the
        // parts ready for the real transfer.
        rewind();
        std::unique_ptr<INetCoreMIMEMessageStream> xStream(aRoot.CreateMessageStream());
        xStream->SetSourceMessage(&aRoot);
        std::string s;
        char b[4096];
        int n;
        while ((n = xStream->Read(b, sizeof b, nullptr)) > 0)
            s.append(b, n);
        EXPECT_EQ(n, 0);
        rewind();
        // The DATA transformation completes an unfinished last line, so the expected text needs
        // that CR LF as well.
        if (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n"))
            s += "\r\n";
        return s;
    }
};

std::string readFile(const std::string& p)
{
    // Binary mode keeps CR and LF as stored, which the byte comparison relies on. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> filesIn(const std::string& aDir)
{
    // Returns full paths in directory order, unsorted. Names starting with a dot are left out,
    // which covers "." and "..", and a directory that cannot be opened gives an empty list.
    std::vector<std::string> v;
    if (DIR* d = opendir(aDir.c_str()))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(aDir + "/" + e->d_name);
        closedir(d);
    }
    return v;
}

// Sends one message (MAIL, RCPTs, DATA) on an open connection; returns the
// codes of the steps.
std::vector<int> sendMail(INetCoreSMTPConnection& rConn, SmtpRecorder& r, const char* pFrom,
                          const std::vector<const char*>& rTo, INetCoreMessageIStream& rMsg)
{
    std::vector<int> aCodes;
    // Counting starts from the finals already recorded, since opening the connection has added
    // one. Each command then waits for exactly one more, so lastCode() belongs to the command just
    // sent. Three recipients give five codes: MAIL, three RCPTs, DATA.
    size_t n = r.finals();
    EXPECT_TRUE(rConn.MailFrom(pFrom, &SmtpRecorder::onCommand, &r));
    EXPECT_TRUE(r.waitFinals(++n));
    aCodes.push_back(r.lastCode());
    for (const char* p : rTo)
    {
        EXPECT_TRUE(rConn.MailTo(p, &SmtpRecorder::onCommand, &r));
        EXPECT_TRUE(r.waitFinals(++n));
        aCodes.push_back(r.lastCode());
    }
    // DATA is sent whatever the recipients' codes were; the caller judges them from the returned
    // list. rMsg must stay alive until the final reply has come.
    EXPECT_TRUE(rConn.TransferData(rMsg, &SmtpRecorder::onCommand, &r));
    EXPECT_TRUE(r.waitFinals(++n, 60000));
    aCodes.push_back(r.lastCode());
    return aCodes;
}

// Needs a fresh recorder, because it waits for the first final reply. That reply is 250, the
// answer to the hello command, not the 220 greeting. The recorder is handed over as callback data,
// so it must outlive the connection; the tests declare it first.
inet::ORef<INetCoreSMTPConnection> openPeer(const inet::test::Peer& rPeer, SmtpRecorder& r)
{
    inet::ORef<INetCoreSMTPConnection> x(new INetCoreSMTPConnection());
    EXPECT_TRUE(x->SetTerminateCallback(&SmtpRecorder::onTerminate, &r));
    EXPECT_TRUE(x->Open(rPeer.host().c_str(), rPeer.port(), &SmtpRecorder::onCommand, &r));
    EXPECT_TRUE(r.waitFinals(1));
    EXPECT_EQ(r.lastCode(), 250);
    return x;
}

void quit(INetCoreSMTPConnection& rConn, SmtpRecorder& r)
{
    // Earlier commands have left finals in the recorder, so the wait is for one more than now. 221
    // is the reply to QUIT, after which exactly one terminate event, with -1, has to arrive.
    size_t n = r.finals();
    ASSERT_TRUE(rConn.Close(&SmtpRecorder::onCommand, &r));
    ASSERT_TRUE(r.waitFinals(n + 1));
    EXPECT_EQ(r.lastCode(), 221);
    EXPECT_TRUE(r.waitTerminate());
    EXPECT_EQ(r.aTerminate, std::vector<int>{-1});
    EXPECT_FALSE(rConn.IsOpen());
}

#if INET_SMTP_PEER_AIOSMTPD

TEST(SmtpInterop, AiosmtpdStoresTheExactBytes)
{
    INET_REQUIRE_PEER(aPeer, "aiosmtpd");
    const std::string aDir = aPeer.get("MSGDIR");
    // The directory may already hold mails, so the wait further down is relative to this count.
    size_t nBefore = filesIn(aDir).size();

    TestMessage aMsg("aiosmtpd");
    const std::string aExpected = aMsg.generate();
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x = openPeer(aPeer, r);
    std::unique_ptr<INetCoreMIMEMessageStream> xStream(aMsg.aRoot.CreateMessageStream());
    xStream->SetSourceMessage(&aMsg.aRoot);
    std::vector<int> aCodes =
        sendMail(*x, r, "Sender <sender@inet.test>",
                 {"rcpt@inet.test", "outside@example.org", "two@inet.test"}, *xStream);
    // In order: MAIL, the accepted recipient, the outside address refused with 550, the second
    // accepted one, DATA. One refusal must not spoil the rest of the transaction.
    EXPECT_EQ(aCodes, (std::vector<int>{250, 250, 550, 250, 250}));
    EXPECT_NE(r.aEvents.back().aText.find("stored as"), std::string::npos);
    quit(*x, r);

    // Each mail is stored as two files, a .data and an .env, hence the 2.
    ASSERT_TRUE(pumpUntil([&] { return filesIn(aDir).size() >= nBefore + 2; }));
    std::string aData, aEnv;
    for (const std::string& f : filesIn(aDir))
    {
        std::string c = readFile(f);
        if (f.size() > 5 && f.compare(f.size() - 5, 5, ".data") == 0 &&
            c.find("SMTP interop aiosmtpd") != std::string::npos)
        {
            aData = c;
            // Swaps the five characters of ".data" for ".env" to reach the envelope of the same
            // mail.
            aEnv = readFile(f.substr(0, f.size() - 5) + ".env");
        }
    }
    // The refused recipient must be missing from the envelope.
    EXPECT_EQ(aEnv, "MAIL sender@inet.test\nRCPT rcpt@inet.test\nRCPT two@inet.test\n");
    EXPECT_EQ(aData.size(), aExpected.size());
    EXPECT_TRUE(aData == aExpected) << aData;
}

#else

TEST(SmtpInterop, PostfixDeliversIntoTheMaildir)
{
    INET_REQUIRE_PEER(aPeer, "postfix");
    const std::string aNew = aPeer.get("MAILDIR") + "/new";

    TestMessage aMsg("postfix");
    const std::string aExpected = aMsg.generate();
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x = openPeer(aPeer, r);
    std::unique_ptr<INetCoreMIMEMessageStream> xStream(aMsg.aRoot.CreateMessageStream());
    xStream->SetSourceMessage(&aMsg.aRoot);
    std::vector<int> aCodes =
        sendMail(*x, r, "sender@inet.test", {"outside@example.org", "rcpt@inet.test"}, *xStream);
    // The first recipient is refused and the second accepted, so DATA still succeeds.
    EXPECT_EQ(aCodes, (std::vector<int>{250, 550, 250, 250}));
    quit(*x, r);

    std::string aStored;
    // The 250 for DATA only means the mail was queued; delivery follows later, so the directory is
    // polled until the Message-ID turns up.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (const std::string& f : filesIn(aNew))
            {
                std::string c = readFile(f);
                if (c.find("Message-ID: <postfix@client.inet.test>") != std::string::npos)
                    aStored = c;
            }
            return !aStored.empty();
        },
        30000));
    // Drop what Postfix put in front of the message, then LF -> CR LF.
    size_t nStart = aStored.find(aExpected.substr(0, aExpected.find("\r\n")) + "\n");
    // The search text is the first generated header line with a plain LF, as the Maildir stores
    // it, so nStart skips everything that was put in front.
    ASSERT_NE(nStart, std::string::npos) << aStored;
    std::string aBody;
    for (size_t i = nStart; i < aStored.size(); ++i)
    {
        // "a\nb" becomes "a\r\nb", the form generate() returns.
        if (aStored[i] == '\n')
            aBody += '\r';
        aBody += aStored[i];
    }
    EXPECT_EQ(aBody.size(), aExpected.size());
    EXPECT_TRUE(aBody == aExpected) << aBody;
}

TEST(SmtpInterop, PostfixRefusesDataWithoutRecipient)
{
    INET_REQUIRE_PEER(aPeer, "postfix");
    TestMessage aMsg("no-rcpt");
    SmtpRecorder r;
    inet::ORef<INetCoreSMTPConnection> x = openPeer(aPeer, r);
    std::unique_ptr<INetCoreMIMEMessageStream> xStream(aMsg.aRoot.CreateMessageStream());
    xStream->SetSourceMessage(&aMsg.aRoot);
    std::vector<int> aCodes = sendMail(*x, r, "sender@inet.test", {}, *xStream);
    // With no recipients only the MAIL and DATA codes exist; the assertion protects the indexing
    // below.
    ASSERT_EQ(aCodes.size(), 2u);
    EXPECT_EQ(aCodes[0], 250);
    EXPECT_GE(aCodes[1], 500); // no valid recipients: DATA is refused, no body sent
    EXPECT_EQ(x->GetTransferCount(), 0u);
    // The refused DATA must leave the session usable, so QUIT still gets its normal reply.
    quit(*x, r);
}

#endif

} // namespace
