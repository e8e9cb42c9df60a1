// The facade's receive and news groups against scripted servers: the two
// login steps, overview format learnt once and mapped into headers, group
// numbers, AUTHINFO, posting, and the operations that are refused.
#include "mailer_recorder.hxx"
#include "support/scripted_server.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using inet::test::MailerRecorder;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using Peer = ScriptedServer::Peer;

namespace
{

// Answers each command line with the next reply.
void answer(Peer& p, const std::vector<std::string>& rReplies)
{
    for (const std::string& r : rReplies)
    {
        // An empty line is taken as the end of the client's commands. The replies that remain are
        // then not sent, so a script may list more of them than the client comes to need.
        if (p.line().empty())
            return;
        p.send(r);
    }
}

// Each test gets its own mailer and recorder. The open helpers return what run() returns: the
// final code of the greeting, -100 if the call was refused, or -101 if no final code came in time.
struct Facade : ::testing::Test
{
    std::unique_ptr<INetCoreMailer> xMailer{NewINetCoreMailer()};
    MailerRecorder r;

    int openRecv(ScriptedServer& s)
    {
        return r.run(
            [&] {
                return xMailer->RecvOpenConnection("127.0.0.1", s.port(), &MailerRecorder::on, &r);
            });
    }
    int openNews(ScriptedServer& s)
    {
        return r.run(
            [&] {
                return xMailer->NewsOpenConnection("127.0.0.1", s.port(), &MailerRecorder::on, &r);
            });
    }
    // Deleting the mailer drops its connection, which is what the scripts wait for in
    // closedWithin. The received bytes are compared after this, once the script has run to its
    // end.
    void end(ScriptedServer& s)
    {
        xMailer.reset();
        ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    }
};

TEST_F(Facade, RecvLoginSendsThePasswordOnlyAfterTheUserIsAccepted)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            // Three replies for three commands: the refused USER must not be followed by PASS,
            // otherwise the replies would shift and the second login would fail.
            answer(p, {"-ERR who?\r\n", "+OK user\r\n", "+OK in\r\n"});
            p.closedWithin(3000);
        });
    ASSERT_EQ(openRecv(s), 1);
    // Refused before anything is sent: neither this call nor the next leaves a trace in the codes
    // or in the bytes compared below.
    EXPECT_FALSE(xMailer->RecvLogin("nobody", "", &MailerRecorder::on, &r)); // no password
    // No secure login is offered, and there is no plain fallback.
    EXPECT_FALSE(xMailer->RecvLoginSecure("u", "pw", &MailerRecorder::on, &r));
    EXPECT_EQ(r.run([&] { return xMailer->RecvLogin("nobody", "pw1", &MailerRecorder::on, &r); }),
              0);
    // Only the sign and the line end are taken off the server's "-ERR who?"; the word ERR stays in
    // the text.
    EXPECT_EQ(r.last().aText, "ERR who?");
    EXPECT_FALSE(xMailer->RecvIsLoggedIn());
    EXPECT_EQ(r.run([&] { return xMailer->RecvLogin("user", "pw2", &MailerRecorder::on, &r); }), 1);
    EXPECT_TRUE(xMailer->RecvIsLoggedIn());
    // One code each for the open, the refused login and the accepted one. The "+OK user" in the
    // middle of the second login is not reported.
    EXPECT_EQ(r.codes(), (std::vector<int>{1, 0, 1}));
    end(s);
    EXPECT_EQ(s.received(), "USER nobody\r\nUSER user\r\nPASS pw2\r\n");
}

TEST_F(Facade, RecvRefusalsAndAbort)
{
    INetCoreMIMEMessage aMsg;
    inet::List aList;
    EXPECT_FALSE(xMailer->RecvMail(1, aMsg, &MailerRecorder::on, &r)); // not open
    EXPECT_FALSE(xMailer->RecvMailList(aList, &MailerRecorder::on, &r));
    EXPECT_FALSE(xMailer->RecvIsOpen());
    EXPECT_EQ(xMailer->RecvGetTransferCount(), 0u);
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("+OK ready\r\n");
            p.line(); // RETR 1, never answered
            p.closedWithin(5000);
        });
    ASSERT_EQ(openRecv(s), 1);
    EXPECT_TRUE(xMailer->RecvIsOpen());
    // Called directly and not through run(), because the server never answers and run() would wait
    // for a final code until its time is up.
    ASSERT_TRUE(xMailer->RecvMail(1, aMsg, &MailerRecorder::on, &r));
    EXPECT_FALSE(xMailer->RecvMail(2, aMsg, &MailerRecorder::on, &r)); // one at a time
    EXPECT_FALSE(xMailer->RecvDeleteMail(1, &MailerRecorder::on, &r));
    // The abort takes effect at once and without a callback, so the only code recorded is still
    // the 1 from the open.
    xMailer->RecvAbortConnection();
    EXPECT_FALSE(xMailer->RecvIsOpen());
    ASSERT_TRUE(pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(r.codes(), std::vector<int>{1});
    // The second RETR and the DELE were refused while the first RETR was pending, so neither
    // reached the wire.
    EXPECT_EQ(s.received(), "RETR 1\r\n");

    // A new open makes a new client.
    ScriptedServer s2(
        [](Peer& p)
        {
            p.send("+OK again\r\n");
            p.closedWithin(3000);
        });
    EXPECT_EQ(openRecv(s2), 1);
    EXPECT_TRUE(xMailer->RecvIsOpen());
    end(s2);
}

// The first overview asks for the format, later ones only XOVER; format
// names map onto header lines (":bytes", "Xref:full"), and each entry's
// message holds only that entry's fields.
TEST_F(Facade, OverviewFormatLearntOnceAndMappedIntoHeaders)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("200 ready\r\n");
            answer(p, {"215 format\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n"
                       ":bytes\r\n:lines\r\nXref:full\r\n.\r\n",
                       "224 overview\r\n"
                       "7\tHello\ta@x.test\tSun, 20 Dec 2026 12:00:00 GMT\t<7@x>\t<6@x>\t120\t3\t"
                       "Xref: host g:7\r\n"
                       "8\tSecond\tb@x.test\t\t<8@x>\t\t99\t1\r\n.\r\n",
                       "224 overview\r\n9\tThird\tc@x.test\r\n.\r\n"});
            p.closedWithin(3000);
        });
    ASSERT_EQ(openNews(s), 200);
    INetCoreNewsMessage aMsg;
    std::vector<INetCoreNewsMessage> aSeen;
    // The same message is refilled for each entry, so a copy is taken during the callback;
    // afterwards only the last entry could be seen.
    r.aThen = [&](int nCode)
    {
        if (nCode == -7)
            aSeen.push_back(aMsg);
    };
    EXPECT_EQ(
        r.run([&]
              { return xMailer->NewsArticleHeadOverview(7, 8, aMsg, &MailerRecorder::on, &r); }),
        224);
    ASSERT_EQ(aSeen.size(), 2u);
    EXPECT_EQ(aSeen[0].GetSubject(), "Hello");
    EXPECT_EQ(aSeen[0].GetFrom(), "a@x.test");
    EXPECT_EQ(aSeen[0].GetDate(), "Sun, 20 Dec 2026 12:00:00 GMT");
    EXPECT_EQ(aSeen[0].GetMessageID(), "<7@x>");
    EXPECT_EQ(aSeen[0].GetReferences(), "<6@x>");
    EXPECT_EQ(aSeen[0].GetBytes(), "120");
    EXPECT_EQ(aSeen[0].GetLines(), "3");
    // "Xref:full" means that the field carries its own header name. The "Xref: " in front is
    // removed, so the name does not appear twice in the header.
    EXPECT_EQ(aSeen[0].GetXref(), "host g:7");
    EXPECT_EQ(aSeen[1].GetSubject(), "Second");
    // Article 7 had values for these three, so empty results show that nothing is carried over
    // from one entry to the next.
    EXPECT_EQ(aSeen[1].GetDate(), "");
    EXPECT_EQ(aSeen[1].GetReferences(), "");
    EXPECT_EQ(aSeen[1].GetXref(), "");
    EXPECT_EQ(aSeen[1].GetBytes(), "99");
    // -7 carries the entry (progress reports, -6, may come between).
    auto itEntry = std::find_if(r.aCalls.begin(), r.aCalls.end(),
                                [](const MailerRecorder::Call& c) { return c.nCode == -7; });
    ASSERT_NE(itEntry, r.aCalls.end());
    // The recorded text is the line without its number: the fields start with "Hello" and a tab,
    // six characters, and the 7 is held separately.
    EXPECT_EQ(itEntry->aText.substr(0, 6), "Hello\t");
    EXPECT_EQ(itEntry->nNumber, 7u);

    EXPECT_EQ(
        r.run([&]
              { return xMailer->NewsArticleHeadOverview(9, 9, aMsg, &MailerRecorder::on, &r); }),
        224);
    EXPECT_EQ(aSeen.back().GetSubject(), "Third");
    r.aThen = nullptr;
    end(s);
    // A range of one article is sent as a single number, so 9 to 9 becomes "XOVER 9" while 7 to 8
    // keeps its dash.
    EXPECT_EQ(s.received(), "LIST OVERVIEW.FMT\r\nXOVER 7-8\r\nXOVER 9\r\n");
}

TEST_F(Facade, OverviewFormatRefusals)
{
    // Each case gives the reply to the format request, the final code, the full traffic and the
    // subject left in the message.
    const struct
    {
        const char* pReply;
        int nFinal;
        const char* pWire;
        const char* pSubject;
    } kCases[] = {
        // Not known: the default format.
        {"500 what?\r\n", 224, "LIST OVERVIEW.FMT\r\nXOVER 5\r\n", "Default"},
        // Not allowed: the operation ends.
        {"502 no\r\n", 502, "LIST OVERVIEW.FMT\r\n", ""},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.pReply);
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send("200 ready\r\n");
                // The overview reply is sent only if an XOVER arrives. After the 502 none does,
                // the line read comes back empty and answer() stops.
                answer(p, {c.pReply, "224 overview\r\n5\tDefault\tx@y\r\n.\r\n"});
                p.closedWithin(3000);
            });
        // New mailer and recorder for each case, so that neither a format already learnt nor
        // earlier codes carry over.
        xMailer.reset(NewINetCoreMailer());
        r = MailerRecorder();
        ASSERT_EQ(openNews(s), 200);
        INetCoreNewsMessage aMsg;
        EXPECT_EQ(
            r.run(
                [&]
                { return xMailer->NewsArticleHeadOverview(5, 5, aMsg, &MailerRecorder::on, &r); }),
            c.nFinal);
        // With the default format the first field is the Subject, so "Default" lands there; after
        // the 502 the message was never filled.
        EXPECT_EQ(aMsg.GetSubject(), c.pSubject);
        end(s);
        EXPECT_EQ(s.received(), c.pWire);
    }
}

TEST_F(Facade, NewsAuthenticateInOneOrTwoSteps)
{
    // The replies match the commands one for one, so a PASS sent after a first reply of 281 or 482
    // would show up as extra traffic in pWire.
    const struct
    {
        const char* pName;
        const char* pPassword;
        std::vector<std::string> aReplies;
        int nFinal;
        const char* pWire;
    } kCases[] = {
        {"two steps",
         "pw",
         {"381 more\r\n", "281 ok\r\n"},
         281,
         "AUTHINFO USER u\r\nAUTHINFO PASS pw\r\n"},
        {"user is enough", "pw", {"281 ok\r\n"}, 281, "AUTHINFO USER u\r\n"},
        {"refused user", "pw", {"482 no\r\n"}, 482, "AUTHINFO USER u\r\n"},
        // The password cannot be sent: -1, never the 381 that asked for it.
        {"unsendable password", "p\r\nw", {"381 more\r\n"}, -1, "AUTHINFO USER u\r\n"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send("200 ready\r\n");
                answer(p, c.aReplies);
                p.closedWithin(3000);
            });
        xMailer.reset(NewINetCoreMailer());
        r = MailerRecorder();
        ASSERT_EQ(openNews(s), 200);
        EXPECT_EQ(
            r.run([&]
                  { return xMailer->NewsAuthenticate("u", c.pPassword, &MailerRecorder::on, &r); }),
            c.nFinal);
        // One code from the open and one from the login: the 381 between the two steps is not
        // passed to the callback.
        EXPECT_EQ(r.codes().size(), 2u);
        // This end comes from the client and not from a server reply, so there is no text. The CR
        // LF inside the password would have split the command line in two.
        if (c.nFinal == -1)
        {
            EXPECT_FALSE(r.last().bText);
        }
        end(s);
        EXPECT_EQ(s.received(), c.pWire);
    }
}

TEST_F(Facade, GroupNumbersAndPosting)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("200 ready\r\n");
            // GROUP gets the 211 and POST the 340. The article is not a command line, so it is
            // read separately up to its closing dot before the 240 goes out.
            answer(p, {"211 1200 3000 4199 misc.test\r\n", "340 send\r\n"});
            p.until("\r\n.\r\n");
            p.send("240 posted\r\n");
            p.closedWithin(3000);
        });
    ASSERT_EQ(openNews(s), 200);
    // The greeting's 200 is enough for this; no MODE READER was sent.
    EXPECT_TRUE(xMailer->NewsIsPostingAllowed());
    EXPECT_TRUE(xMailer->NewsHasOverview());
    INetCoreNNTPGroupListEntry aGroup;
    EXPECT_FALSE(xMailer->NewsSelectGroup(aGroup, &MailerRecorder::on, &r)); // no name
    aGroup.m_aName = "misc.test";
    EXPECT_EQ(r.run([&] { return xMailer->NewsSelectGroup(aGroup, &MailerRecorder::on, &r); }),
              211);
    // The 211 reply gives count, first and last in this order, and 3000 to 4199 is indeed 1200
    // numbers.
    EXPECT_EQ(aGroup.m_nCount, 1200u);
    EXPECT_EQ(aGroup.m_nFirst, 3000u);
    EXPECT_EQ(aGroup.m_nLast, 4199u);

    INetCoreNewsMessage aArticle;
    aArticle.SetFrom("poster@x.test");
    aArticle.SetSubject("post");
    aArticle.SetXMailer("Caller/1.0");
    EXPECT_FALSE(xMailer->NewsPostArticle(aArticle, &MailerRecorder::on, &r)); // no Newsgroups
    aArticle.SetNewsgroups("misc.test");
    // Copied once the newsgroup is set, so the missing From is the only reason left to refuse it.
    INetCoreNewsMessage aNoFrom(aArticle);
    aNoFrom.SetFrom("");
    EXPECT_FALSE(xMailer->NewsPostArticle(aNoFrom, &MailerRecorder::on, &r));
    // No document: an empty body.
    EXPECT_EQ(r.run([&] { return xMailer->NewsPostArticle(aArticle, &MailerRecorder::on, &r); }),
              240);
    // Posting changes the caller's message: the X-Mailer value moves to X-Newsreader, the header
    // used for news, and the old field is emptied.
    EXPECT_EQ(aArticle.GetXNewsreader(), "Caller/1.0");
    EXPECT_EQ(aArticle.GetXMailer(), "");
    EXPECT_FALSE(aArticle.GetMessageID().IsEmpty());

    inet::List aIds;
    // A default DateTime gives no start for the search, and the call is refused without sending
    // anything.
    EXPECT_FALSE(xMailer->NewsNewNewsList("*", inet::DateTime(), aIds, &MailerRecorder::on, &r));
    EXPECT_TRUE(xMailer->NewsSetTransferCallback(&MailerRecorder::on, &r));
    // Accepted although this mailer has never opened a receive connection.
    EXPECT_TRUE(xMailer->RecvSetTransferCallback(&MailerRecorder::on, &r));
    end(s);
    const std::string aSent = s.received();
    // Position 0 means that the traffic starts with these commands, so the refused selection and
    // the two refused posts sent nothing.
    ASSERT_EQ(aSent.find("GROUP misc.test\r\nPOST\r\n"), 0u) << aSent;
    EXPECT_NE(aSent.find("\r\nX-Newsreader: Caller/1.0\r\n"), std::string::npos) << aSent;
    EXPECT_EQ(aSent.find("X-Mailer"), std::string::npos);
    EXPECT_NE(aSent.find("\r\nNewsgroups: misc.test\r\n"), std::string::npos);
    // The last seven bytes are the end of the final header line, the blank line and the closing
    // dot line, which leaves no room for a body.
    EXPECT_EQ(aSent.substr(aSent.size() - 7), "\r\n\r\n.\r\n");
}

} // namespace
