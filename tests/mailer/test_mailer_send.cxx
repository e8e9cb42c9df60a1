// The facade's send group against scripted servers: the exact commands of a
// transaction, the codes the callback sees, the reset after a transaction
// that did not reach its end, Bcc, messages without a document, abort and
// deletion from a callback, and how outgoing messages are prepared.
#include "mailer_recorder.hxx"
#include "support/scripted_server.hxx"

#include <inet/config/config.hxx>
#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using inet::test::MailerRecorder;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using Peer = ScriptedServer::Peer;

namespace
{

void greet(Peer& p)
{
    p.send("220 test.server ESMTP\r\n");
    p.line();
    p.send("250 hello\r\n");
}

// Answers each command line with the next reply; after "354" it reads the
// body up to its end and answers that.
void answer(Peer& p, const std::vector<std::string>& rReplies)
{
    bool bAfterBody = false;
    for (const std::string& r : rReplies)
    {
        // The reply to the body follows it without a command line.
        if (!bAfterBody && p.line().empty())
            return;
        p.send(r + "\r\n");
        // The flag lasts for one reply: the one after a 354 answers the body just read, and
        // waiting for a command line before it would stall the script.
        bAfterBody = r.compare(0, 3, "354") == 0;
        if (bAfterBody)
            p.until("\r\n.\r\n");
    }
}

// What the client sent after HELO.
std::string afterHelo(ScriptedServer& s)
{
    // The first line is cut off because it holds the client's own host name, which the tests
    // cannot compare. Without a complete line the result is empty.
    std::string a = s.received();
    size_t n = a.find("\r\n");
    return n == std::string::npos ? "" : a.substr(n + 2);
}

// The default message has a sender, one recipient and a short document, and the tests change only
// what they are about. The document is declared before the message that points to it, so it is
// destroyed after it.
struct Send : ::testing::Test
{
    std::unique_ptr<INetCoreMailer> xMailer{NewINetCoreMailer()};
    MailerRecorder r;
    inet::DmMemoryStream aDoc;
    INetCoreMIMEMessage aMsg;

    void SetUp() override
    {
        aDoc.Write("Hello.\r\n", 8);
        aMsg.SetFrom("Sender <from@x.test>");
        aMsg.SetTo("to@x.test");
        aMsg.SetSubject("facade");
        aMsg.SetDocumentStream(&aDoc);
    }
    int open(ScriptedServer& s)
    {
        // The final code of an open is the 250 that answers the client's greeting, not the
        // server's 220.
        return r.run(
            [&] {
                return xMailer->SendOpenConnection("127.0.0.1", s.port(), &MailerRecorder::on, &r);
            });
    }
    int send()
    {
        return r.run([&] { return xMailer->SendMail(aMsg, &MailerRecorder::on, &r); });
    }
    // Codes from the one at index n on.
    std::vector<int> codesFrom(size_t n) const
    {
        // Index 0 is the 250 from the open, so tests pass 1 to see the codes of the send alone.
        // The min keeps the start inside the vector, and an index past the end gives an empty
        // result.
        std::vector<int> v = r.codes();
        return std::vector<int>(v.begin() + std::min(n, v.size()), v.end());
    }
};

TEST_F(Send, MixedRecipientsOnTheWireAndInTheCallback)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            // In order these answer MAIL, the four recipients, DATA and the body. One refused
            // recipient does not stop the send.
            answer(p, {"250 ok", "550 no such user", "250 ok", "251 forwarded", "250 ok", "354 go",
                       "250 queued"});
            p.closedWithin(3000);
        });
    // The comma inside the quotes is part of the name, so this is two recipients and not three.
    aMsg.SetTo("\"Doe, John\" <john@x.test>, to@x.test");
    aMsg.SetCC("cc@x.test");
    aMsg.SetBCC("hidden@x.test");
    ASSERT_EQ(open(s), 250);
    EXPECT_EQ(r.codes(), std::vector<int>{250}); // no resolving/connecting events
    EXPECT_TRUE(xMailer->SendIsOpen());
    ASSERT_EQ(send(), 250);
    // Recipient replies are reported negated, in the order To, CC, BCC, which keeps them apart
    // from the final 250 for the body.
    EXPECT_EQ(codesFrom(1), (std::vector<int>{-550, -250, -251, -250, 250}));
    EXPECT_EQ(r.aCalls[1].aText, "no such user\n");
    EXPECT_EQ(r.last().pMailer, xMailer.get());
    // The script waits for the connection to close, so the mailer goes first and the received
    // bytes are read after the script is done.
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));

    const std::string aSent = afterHelo(s);
    // The comparison stops after DATA, 6 being the length of "DATA" with its line end, since the
    // headers that follow contain generated values.
    EXPECT_EQ(aSent.substr(0, aSent.find("DATA\r\n") + 6),
              "MAIL FROM:<from@x.test>\r\nRCPT TO:<john@x.test>\r\nRCPT TO:<to@x.test>\r\n"
              "RCPT TO:<cc@x.test>\r\nRCPT TO:<hidden@x.test>\r\nDATA\r\n");
    // "RCPT TO:<" has 9 characters, so this says that the first "hidden" on the wire is the one in
    // the envelope. The next line rules out a header for it.
    EXPECT_EQ(aSent.find("hidden"), aSent.find("RCPT TO:<hidden") + 9) << "only in the envelope";
    EXPECT_EQ(aSent.find("BCC:"), std::string::npos);
    EXPECT_NE(aSent.find("\r\nCC: cc@x.test\r\n"), std::string::npos);
    EXPECT_NE(aSent.find("\r\n\r\nHello.\r\n.\r\n"), std::string::npos);
    // The caller's message keeps its Bcc.
    EXPECT_EQ(aMsg.GetBCC(), "hidden@x.test");
}

// A transaction that ends without an end-of-data reply is reset before its
// final code; the reset's own reply is not reported.
TEST_F(Send, TransactionWithoutEndOfDataIsResetFirst)
{
    // The 451 is made by the client: no scripted reply has that code, and it comes without text. A
    // final code taken from the server keeps its text even though the reset runs in between. A
    // refused MAIL opens no transaction and so needs no RSET.
    const struct
    {
        const char* pName;
        const char* pTo;
        std::vector<std::string> aReplies;
        std::vector<int> aCodes;
        std::string aWire;
        std::string aFinalText;
        bool bFinalText;
    } kCases[] = {
        {"all refused",
         "a@x.test, b@x.test",
         {"250 ok", "550 no", "550 no", "250 reset"},
         {-550, -550, 451},
         "MAIL FROM:<from@x.test>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nRSET\r\n",
         "",
         false},
        {"DATA refused",
         "a@x.test",
         {"250 ok", "250 ok", "554 no data", "250 reset"},
         {-250, 554},
         "MAIL FROM:<from@x.test>\r\nRCPT TO:<a@x.test>\r\nDATA\r\nRSET\r\n",
         "no data\n",
         true},
        // A recipient line the protocol layer refuses to build: the
        // transaction cannot go on.
        {"unsafe recipient",
         "a@x.test\r\nDATA",
         {"250 ok", "250 reset"},
         {451},
         "MAIL FROM:<from@x.test>\r\nRSET\r\n",
         "",
         false},
        {"MAIL refused",
         "a@x.test",
         {"553 bad sender"},
         {553},
         "MAIL FROM:<from@x.test>\r\n",
         "bad sender\n",
         true},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s(
            [&](Peer& p)
            {
                greet(p);
                answer(p, c.aReplies);
                p.closedWithin(3000);
            });
        xMailer.reset(NewINetCoreMailer());
        // With an empty recorder the open's code is at index 0 again, as codesFrom(1) expects.
        r = MailerRecorder();
        aMsg.SetTo(c.pTo);
        ASSERT_EQ(open(s), 250);
        EXPECT_EQ(send(), c.aCodes.back());
        EXPECT_EQ(codesFrom(1), c.aCodes);
        EXPECT_EQ(r.last().bText, c.bFinalText);
        EXPECT_EQ(r.last().aText, c.aFinalText);
        // A successful reset leaves the connection usable, and so does a refused MAIL.
        EXPECT_TRUE(xMailer->SendIsOpen());
        xMailer.reset();
        ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
        EXPECT_EQ(afterHelo(s), c.aWire);
    }
}

// The next send may start from the final callback: the reset has already
// been answered.
TEST_F(Send, NextSendStartsFromTheFinalCallback)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            // The first three replies serve the failed transaction and its reset, the last four
            // the send that the callback starts.
            answer(p,
                   {"250 ok", "550 no", "250 reset", "250 ok", "250 ok", "354 go", "250 queued"});
            p.closedWithin(3000);
        });
    ASSERT_EQ(open(s), 250);
    r.aThen = [&](int nCode)
    {
        if (nCode == 451)
        {
            // If the 451 were reported before the reset was answered, the mailer would still be
            // busy and this call would be refused.
            EXPECT_TRUE(xMailer->SendMail(aMsg, &MailerRecorder::on, &r));
        }
    };
    ASSERT_EQ(send(), 451);
    // The three finals are the open's 250, the 451 and the second send's 250. Codes such as -550
    // and -250 lie outside -1 to -5 and do not count.
    ASSERT_TRUE(r.waitFinals(3));
    EXPECT_EQ(codesFrom(1), (std::vector<int>{-550, 451, -250, 250}));
    r.aThen = nullptr;
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    // Only the start is compared, because the headers after DATA hold a generated date and id.
    EXPECT_EQ(afterHelo(s).find("MAIL FROM:<from@x.test>\r\nRCPT TO:<to@x.test>\r\nRSET\r\n"
                                "MAIL FROM:<from@x.test>\r\nRCPT TO:<to@x.test>\r\nDATA\r\n"),
              0u);
}

// A refused reset leaves a transaction the server may hold: the connection
// is closed, and a new open starts afresh.
TEST_F(Send, RefusedResetClosesTheConnection)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            answer(p, {"250 ok", "550 no", "502 no reset"});
            EXPECT_TRUE(p.closedWithin(5000));
        });
    ASSERT_EQ(open(s), 250);
    // The caller still gets the outcome of the send; the 502 that refused the reset shows only in
    // the closed connection.
    EXPECT_EQ(send(), 451);
    EXPECT_FALSE(xMailer->SendIsOpen());
    EXPECT_FALSE(xMailer->SendMail(aMsg, &MailerRecorder::on, &r));
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(afterHelo(s), "MAIL FROM:<from@x.test>\r\nRCPT TO:<to@x.test>\r\nRSET\r\n");
}

// An event while recipients are being sent ends the send with that code;
// no further RCPT goes out.
TEST_F(Send, ConnectionLostDuringRecipientsEndsTheSend)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            // MAIL is answered, the first RCPT is read but not answered, and then the script ends,
            // which drops the connection.
            answer(p, {"250 ok"});
            p.line();
        });
    aMsg.SetTo("a@x.test, b@x.test, c@x.test");
    ASSERT_EQ(open(s), 250);
    // The lost connection is an event and not a reply, so the code is -1, with no text and no
    // negated recipient code before it.
    EXPECT_EQ(send(), -1);
    EXPECT_EQ(codesFrom(1), std::vector<int>{-1});
    EXPECT_FALSE(r.last().bText);
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(afterHelo(s), "MAIL FROM:<from@x.test>\r\nRCPT TO:<a@x.test>\r\n");
}

TEST_F(Send, MessageWithoutDocumentHasAnEmptyBody)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            answer(p, {"250 ok", "250 ok", "354 go", "250 queued"});
            p.closedWithin(3000);
        });
    // Takes away the document that SetUp attached; the headers are still sent.
    aMsg.SetDocumentStream(nullptr);
    ASSERT_EQ(open(s), 250);
    EXPECT_EQ(send(), 250);
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    const std::string aSent = afterHelo(s);
    EXPECT_NE(aSent.find("Subject: facade\r\n"), std::string::npos);
    // These seven bytes end the last header line, give the blank line and close with the dot, so
    // the body is empty.
    EXPECT_EQ(aSent.substr(aSent.size() - 7), "\r\n\r\n.\r\n") << aSent;
}

// Abort, or deleting the mailer, from a recipient's report: nothing more
// is called back or sent.
TEST_F(Send, AbortOrDeleteFromACallbackEndsEverything)
{
    for (bool bDelete : {false, true})
    {
        SCOPED_TRACE(bDelete ? "delete" : "abort");
        ScriptedServer s(
            [](Peer& p)
            {
                greet(p);
                answer(p, {"250 ok", "550 no"});
                // The client has to close by itself in both variants, as the script sends nothing
                // more.
                EXPECT_TRUE(p.closedWithin(5000));
            });
        xMailer.reset(NewINetCoreMailer());
        r = MailerRecorder();
        aMsg.SetTo("a@x.test, b@x.test");
        ASSERT_EQ(open(s), 250);
        r.aThen = [&](int nCode)
        {
            // Acts on the first recipient's report, while the second recipient is still waiting to
            // be sent.
            if (nCode != -550)
                return;
            // Here the mailer is deleted inside its own callback. The recorder has stored the call
            // by then and touches only itself afterwards.
            if (bDelete)
                xMailer.reset();
            else
                xMailer->SendAbortConnection();
        };
        // Not started through run(), since no final code will come; the end of the script is what
        // the test waits for.
        ASSERT_TRUE(xMailer->SendMail(aMsg, &MailerRecorder::on, &r));
        ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
        EXPECT_EQ(codesFrom(1), std::vector<int>{-550});
        // After the deletion the pointer is null, so only the aborted mailer can be asked.
        if (!bDelete)
        {
            EXPECT_FALSE(xMailer->SendIsOpen());
            EXPECT_FALSE(xMailer->SendMail(aMsg, &MailerRecorder::on, &r));
        }
        EXPECT_EQ(afterHelo(s), "MAIL FROM:<from@x.test>\r\nRCPT TO:<a@x.test>\r\n");
        r.aThen = nullptr;
    }
}

TEST_F(Send, OutgoingMessageIsPrepared)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            // Two complete transactions on one connection: the first with generated headers, the
            // second with given ones.
            answer(p, {"250 ok", "250 ok", "354 go", "250 queued", "250 ok", "250 ok", "354 go",
                       "250 queued"});
            p.closedWithin(3000);
        });
    ASSERT_EQ(open(s), 250);
    ASSERT_EQ(send(), 250);
    // The generated values are written into the caller's message. They are copied here because the
    // message is given others before the second send.
    const std::string aDate = aMsg.GetDate().GetBuffer();
    const std::string aId = aMsg.GetMessageID().GetBuffer();
    EXPECT_TRUE(std::regex_match(
        aDate, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                          "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << aDate;
    // Eight digits, two more numbers and 32 hex digits stand before the @. The part after it needs
    // at least one dot, so a bare host name would not match.
    EXPECT_TRUE(std::regex_match(
        aId,
        std::regex("<[0-9]{8}\\.[0-9]+\\.[0-9]+\\.[0-9a-f]{32}@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+>")))
        << aId;
    EXPECT_STREQ(aMsg.GetXMailer().GetBuffer(), INetConfig::getDefaultUserAgent());

    // Values already there stay.
    aMsg.SetDate("Sun, 20 Dec 2026 12:00:00 GMT");
    // These are set explicitly because the first send left its generated values in the message,
    // and a second send would keep them.
    aMsg.SetMessageID("<fixed@x.test>");
    aMsg.SetXMailer("Caller/1.0");
    ASSERT_EQ(send(), 250);
    EXPECT_EQ(aMsg.GetDate(), "Sun, 20 Dec 2026 12:00:00 GMT");
    EXPECT_EQ(aMsg.GetMessageID(), "<fixed@x.test>");
    EXPECT_EQ(aMsg.GetXMailer(), "Caller/1.0");
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    const std::string aSent = afterHelo(s);
    // The id read from the message after the first send must be the one that went out, not a
    // second one made for the wire.
    EXPECT_NE(aSent.find("Message-ID: " + aId + "\r\n"), std::string::npos);
    EXPECT_NE(aSent.find("Message-ID: <fixed@x.test>\r\n"), std::string::npos);
    EXPECT_NE(aSent.find("X-Mailer: Caller/1.0\r\n"), std::string::npos);
}

TEST_F(Send, ConfiguredUserAgentBecomesTheXMailer)
{
    // The mailer is never handed this object, yet it uses the value, so the configuration is
    // shared within the process.
    INetConfigRef xConfig;
    ASSERT_TRUE(INetConfig::getOrCreate(xConfig));
    xConfig->setUserAgent("Configured/2.0");
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            answer(p, {"250 ok", "250 ok", "354 go", "250 queued"});
            p.closedWithin(3000);
        });
    ASSERT_EQ(open(s), 250);
    EXPECT_EQ(send(), 250);
    EXPECT_EQ(aMsg.GetXMailer(), "Configured/2.0");
    // Taken back so that the value does not reach other tests, such as the one above that expects
    // the default agent.
    xConfig->setUserAgent("");
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
}

// What cannot start returns false, sends nothing and calls nothing back.
TEST_F(Send, RefusedOperations)
{
    ScriptedServer s(
        [](Peer& p)
        {
            greet(p);
            p.closedWithin(5000);
        });
    EXPECT_FALSE(xMailer->SendMail(aMsg, &MailerRecorder::on, &r)); // not open
    EXPECT_FALSE(xMailer->SendIsOpen());
    EXPECT_EQ(xMailer->SendGetTransferCount(), 0u);
    EXPECT_FALSE(xMailer->SendCloseConnection(&MailerRecorder::on, &r));
    // Called without run() so that the second open is tried before the queue has run and the first
    // can finish.
    ASSERT_TRUE(xMailer->SendOpenConnection("127.0.0.1", s.port(), &MailerRecorder::on, &r));
    // The same client refuses a second open while the first runs.
    EXPECT_FALSE(xMailer->SendOpenConnection("127.0.0.1", s.port(), &MailerRecorder::on, &r));
    ASSERT_TRUE(r.waitFinals(1));
    ASSERT_EQ(r.last().nCode, 250);

    // Copies of a message that could be sent, each with one fault, so that each refusal has a
    // single cause.
    INetCoreMIMEMessage aNoFrom(aMsg), aNoTo(aMsg), aBadFrom(aMsg);
    aNoFrom.SetFrom("");
    aNoTo.SetTo("");
    // The line break would turn the rest of the address into a command of its own, so the send is
    // refused before MAIL goes out.
    aBadFrom.SetFrom("a@x.test\r\nRCPT TO:<evil@x.test>");
    EXPECT_FALSE(xMailer->SendMail(aNoFrom, &MailerRecorder::on, &r));
    // The check comes before the preparation: a refused message is not given an id.
    EXPECT_TRUE(aNoFrom.GetMessageID().IsEmpty());
    EXPECT_FALSE(xMailer->SendMail(aNoTo, &MailerRecorder::on, &r));
    EXPECT_FALSE(xMailer->SendMail(aBadFrom, &MailerRecorder::on, &r));
    EXPECT_TRUE(xMailer->SendSetTransferCallback(&MailerRecorder::on, &r));
    // The one code is from the accepted open; none of the refused calls used the callback.
    EXPECT_EQ(r.codes(), std::vector<int>{250});
    xMailer.reset();
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(afterHelo(s), "");
}

} // namespace
