// The facade's send group against aiosmtpd, which stores every accepted
// message byte for byte with its envelope, and refuses recipients outside
// inet.test with 550.
#include "mailer_recorder.hxx"
#include "support/peers.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <sstream>

using inet::test::MailerRecorder;
using inet::test::pumpUntil;

namespace
{

// Sends mail through the facade to a live peer and compares the send's result and reply codes with
// the files the peer stored. A test opens the connection, fills the shared message with prepare(),
// adds recipients, calls send(), then polls findStored() until the tag, used as both subject and
// body text, turns up. Recipients have to be set after prepare(), which replaces the whole
// message. Sends of one test share a connection, so what one leaves behind can affect the next.
std::string readFile(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stored message (and its envelope) whose text holds rTag.
bool findStored(const std::string& rDir, const std::string& rTag, std::string& rData,
                std::string& rEnv)
{
    DIR* d = opendir(rDir.c_str());
    if (!d)
        return false;
    bool bFound = false;
    while (dirent* e = readdir(d))
    {
        std::string f = rDir + "/" + e->d_name;
        // The size test comes first because f.size() - 5 would wrap for a shorter name. compare()
        // is non-zero for a name without the suffix, which also skips "." and "..".
        if (f.size() < 5 || f.compare(f.size() - 5, 5, ".data"))
            continue;
        std::string c = readFile(f);
        // The scan goes on after a hit, so with two matches the one read last wins, and directory
        // order is arbitrary. Tags must therefore be unique within the directory.
        if (c.find(rTag) != std::string::npos)
        {
            rData = c;
            rEnv = readFile(f.substr(0, f.size() - 5) + ".env");
            bFound = true;
        }
    }
    closedir(d);
    return bFound;
}

struct MailerSmtpInterop : ::testing::Test
{
    std::unique_ptr<INetCoreMailer> xMailer{NewINetCoreMailer()};
    MailerRecorder r;
    inet::DmMemoryStream aDoc;
    INetCoreMIMEMessage aMsg;

    void prepare(const std::string& rTag)
    {
        // Drops the text of an earlier prepare(), so a shorter body can't keep the tail of a
        // longer one.
        aDoc.SetSize(0);
        // SMTP ends the data at a line holding a single dot, so a leading dot is doubled on the
        // wire and restored by the receiver. This second line exercises that.
        const std::string aBody = "Body of " + rTag + ".\r\n.leading dot\r\n";
        aDoc.Write(aBody.data(), aBody.size());
        aMsg = INetCoreMIMEMessage();
        aMsg.SetDocumentStream(&aDoc);
        aMsg.SetFrom("Sender <sender@inet.test>");
        aMsg.SetSubject(inet::String(rTag.c_str()));
    }
    int send()
    {
        return r.run([&] { return xMailer->SendMail(aMsg, &MailerRecorder::on, &r); });
    }
};

TEST_F(MailerSmtpInterop, MixedRecipientsQuotedCommaAndBcc)
{
    INET_REQUIRE_PEER(aPeer, "aiosmtpd");
    ASSERT_EQ(r.run(
                  [&]
                  {
                      return xMailer->SendOpenConnection(aPeer.host().c_str(), aPeer.port(),
                                                         &MailerRecorder::on, &r);
                  }),
              250);
    prepare("facade mixed");
    // The comma inside the quotes belongs to the name. Splitting at every comma would give three
    // recipients here instead of two.
    aMsg.SetTo("outside@example.org, \"Doe, Jane\" <jane@inet.test>");
    aMsg.SetBCC("blind@inet.test");
    ASSERT_EQ(send(), 250);
    // The negative codes are the replies for single recipients, To before BCC: the outsider is
    // refused, Jane and the blind one accepted. One refusal doesn't fail the send.
    EXPECT_EQ(r.codes(), (std::vector<int>{250, -550, -250, -250, 250}));
    EXPECT_NE(r.last().aText.find("stored as"), std::string::npos);
    // The BCC stays in the message object, although the stored text below must not mention it.
    EXPECT_EQ(aMsg.GetBCC(), "blind@inet.test");

    std::string aData, aEnv;
    ASSERT_TRUE(
        pumpUntil([&] { return findStored(aPeer.get("MSGDIR"), "facade mixed", aData, aEnv); }));
    EXPECT_EQ(aEnv, "MAIL sender@inet.test\nRCPT jane@inet.test\nRCPT blind@inet.test\n");
    EXPECT_EQ(aData.find("blind"), std::string::npos) << aData;
    // The header keeps the refused address and the quoting as given; only the envelope leaves the
    // outsider out.
    EXPECT_NE(aData.find("To: outside@example.org, \"Doe, Jane\" <jane@inet.test>\r\n"),
              std::string::npos)
        << aData;
    EXPECT_NE(
        aData.find("\r\nMessage-ID: " + std::string(aMsg.GetMessageID().GetBuffer()) + "\r\n"),
        std::string::npos);
    EXPECT_NE(aData.find("\r\n\r\nBody of facade mixed.\r\n.leading dot\r\n"), std::string::npos)
        << aData;

    ASSERT_EQ(r.run([&] { return xMailer->SendCloseConnection(&MailerRecorder::on, &r); }), 221);
}

// Every recipient refused: 451, no DATA; the reset lets the next send on
// the same connection through (a second MAIL would be "nested" otherwise).
TEST_F(MailerSmtpInterop, AllRefusedThenTheNextSendSucceeds)
{
    INET_REQUIRE_PEER(aPeer, "aiosmtpd");
    ASSERT_EQ(r.run(
                  [&]
                  {
                      return xMailer->SendOpenConnection(aPeer.host().c_str(), aPeer.port(),
                                                         &MailerRecorder::on, &r);
                  }),
              250);
    prepare("facade refused");
    aMsg.SetTo("one@example.org, two@example.org");
    ASSERT_EQ(send(), 451);
    EXPECT_FALSE(r.last().bText);
    EXPECT_EQ(r.codes(), (std::vector<int>{250, -550, -550, 451}));

    prepare("facade after reset");
    aMsg.SetTo("after@inet.test");
    ASSERT_EQ(send(), 250);
    std::string aData, aEnv;
    ASSERT_TRUE(pumpUntil(
        [&] { return findStored(aPeer.get("MSGDIR"), "facade after reset", aData, aEnv); }));
    EXPECT_EQ(aEnv, "MAIL sender@inet.test\nRCPT after@inet.test\n");
    std::string aNone;
    // Checked only after the later message has been found, so the absence isn't just a file that
    // is still to come.
    EXPECT_FALSE(findStored(aPeer.get("MSGDIR"), "facade refused", aNone, aNone));
    ASSERT_EQ(r.run([&] { return xMailer->SendCloseConnection(&MailerRecorder::on, &r); }), 221);
}

} // namespace
