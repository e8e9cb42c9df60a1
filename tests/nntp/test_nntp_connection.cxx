// The NNTP connection against scripted servers: exact bytes on the wire and
// what real servers do not do (replies split at every byte, over-long
// lines, a refusing sink, a failing article source).
#include "nntp/nntpstream.hxx"
#include "support/line_recorder.hxx"
#include "support/scripted_server.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

using inet::INetCoreNNTPConnection;
using inet::test::ScriptedServer;
using inet::test::TextMessageStream;
using Peer = ScriptedServer::Peer;
using Recorder = inet::test::LineRecorder<INetCoreNNTPConnection>;

namespace
{

// Leaves a fresh connection in x and returns the final code that run() yields for the greeting,
// such as 200. The terminate callback is registered before Open so that WholeSessionOnTheWire can
// wait for it after Close.
int openTo(inet::ORef<INetCoreNNTPConnection>& x, Recorder& r, unsigned short nPort)
{
    x = new INetCoreNNTPConnection();
    EXPECT_TRUE(x->SetTerminateCallback(&Recorder::onTerminate, &r));
    return r.run([&] { return x->Open("127.0.0.1", nPort, &Recorder::onCommand, &r); });
}

// User data for an XOVER request. It carries the recorder along because the callback gets a single
// void pointer and needs both the recorder and somewhere to put the entries.
struct Overview
{
    Recorder* pRecorder;
    std::vector<std::pair<std::uint32_t, std::string>> aEntries;
};

// Splits the callbacks of one XOVER request: code -7 brings an entry and is collected here, and
// other codes go on to the recorder. The call must pass an Overview as user data, not the recorder
// itself.
int onOverview(INetCoreNNTPConnection* c, int nCode, inet::String* pText, void* p)
{
    auto* o = static_cast<Overview*>(p);
    if (nCode == -7)
    {
        // Under code -7 the text pointer really points to an overview entry, so the cast is valid
        // in this branch alone. The fields are copied into a std::string that does not depend on
        // the entry afterwards.
        auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        o->aEntries.emplace_back(e->m_nNumber, e->m_aFields.GetBuffer());
        return 0;
    }
    return Recorder::onCommand(c, nCode, pText, o->pRecorder);
}

// The server's half of WholeSessionOnTheWire. Each line() takes one client command and the next
// out() answers it, so a command added to or moved in the test needs the same change here, or
// later replies answer the wrong command.
void session(Peer& p, bool bBytewise)
{
    auto out = [&](const std::string& s) { bBytewise ? p.sendBytewise(s) : p.send(s); };
    out("200 news.test InterNetNews server (transit mode)\r\n");
    p.line();
    out("201 reader mode, posting prohibited\r\n");
    p.line();
    out("381 password please\r\n");
    p.line();
    out("281 authenticated\r\n");
    p.line();
    out("200 posting now allowed\r\n");
    p.line();
    // Group lines read name, last, first, status. The zero-padded numbers check that 0000000003 is
    // read as decimal 3, and the second group has last 10 below first 20.
    out("215 list\r\nmisc.test 0000000003 0000000001 y\r\nlocal.mod 10 20 m\r\n.\r\n");
    p.line();
    out("211 3 1 3 misc.test\r\n");
    p.line();
    out("224 overview\r\n1\tone\ta@b\r\n2\ttwo\tc@d\r\n.\r\n");
    p.line();
    out("221 1 <m1@test> head\r\nSubject: one\r\nNewsgroups: misc.test\r\n.\r\n");
    p.line();
    // The body line is sent dot-stuffed: "..body" stands for ".body", and the single dot on its
    // own line ends the article.
    out("220 1 <m1@test> article\r\nSubject: one\r\nNewsgroups: misc.test\r\n\r\n..body\r\n"
        ".\r\n");
    p.line();
    out("231 new groups\r\nnew.group 5 1 y\r\n.\r\n");
    p.line();
    out("230 new news\r\n<m1@test>\r\n<m2@test>\r\n.\r\n");
    p.line();
    out("340 send article\r\n");
    // The article has many lines, so the script reads up to the terminating dot line instead of
    // taking one line.
    p.until("\r\n.\r\n");
    // Uses send() directly, so the reply code is cut in two in both parameter runs. The pause of
    // 20 ms gives the client time to see "24" alone.
    p.send("24");
    usleep(20000);
    p.send("0 article posted\r\n");
    p.line();
    out("205 bye\r\n");
}

class NntpSession : public ::testing::TestWithParam<bool>
{
};

// Walks through the commands in the order session() answers them, then compares everything the
// server received with one expected string.
TEST_P(NntpSession, WholeSessionOnTheWire)
{
    const bool bBytewise = GetParam();
    ScriptedServer s([&](Peer& p) { session(p, bBytewise); });
    Recorder r;
    inet::ORef<INetCoreNNTPConnection> x;
    ASSERT_EQ(200, openTo(x, r, s.port()));
    EXPECT_TRUE(x->IsPostingAllowed());
    ASSERT_EQ(201, r.run([&] { return x->SetModeReader(&Recorder::onCommand, &r); }));
    EXPECT_FALSE(x->IsPostingAllowed()); // the answer to MODE READER counts
    // The recorded text is what follows the three digits, including the blank: "201 reader mode"
    // leaves " reader mode".
    EXPECT_EQ(" reader mode, posting prohibited", r.lastText());
    ASSERT_EQ(381, r.run([&] { return x->AuthinfoUser("reader", &Recorder::onCommand, &r); }));
    ASSERT_EQ(281, r.run([&] { return x->AuthinfoPass("pw", &Recorder::onCommand, &r); }));
    // The second MODE READER is answered with 200, so posting must switch back on after the 201
    // had switched it off.
    ASSERT_EQ(200, r.run([&] { return x->SetModeReader(&Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsPostingAllowed());

    inet::List aGroups;
    ASSERT_EQ(215, r.run([&] { return x->GetGroupList(aGroups, &Recorder::onCommand, &r); }));
    ASSERT_EQ(2u, aGroups.Count());
    auto* g0 = static_cast<INetCoreNNTPGroupListEntry*>(aGroups.GetObject(0));
    auto* g1 = static_cast<INetCoreNNTPGroupListEntry*>(aGroups.GetObject(1));
    // First 1 and last 3 give 3 - 1 + 1 = 3 articles.
    EXPECT_EQ(3u, g0->m_nCount);
    EXPECT_EQ(0u, g1->m_nCount); // last < first
    EXPECT_EQ(3u, g1->m_nFlags);
    // The list hands out plain object pointers, so the test deletes the entries itself after its
    // last look at them.
    delete g0;
    delete g1;

    ASSERT_EQ(211, r.run([&] { return x->SelectGroup("misc.test", &Recorder::onCommand, &r); }));
    Overview aOver{&r, {}};
    ASSERT_EQ(224, r.run([&] { return x->GetArticleHeaderOverview(1, 2, &onOverview, &aOver); }));
    ASSERT_EQ(2u, aOver.aEntries.size());
    // Just the article number is split off the line: "2\ttwo\tc@d" becomes number 2 and
    // "two\tc@d", with the inner tab kept.
    EXPECT_EQ("two\tc@d", aOver.aEntries[1].second);

    {
        // The message is declared before the stream that writes into it, so it outlives the stream
        // even when an ASSERT leaves the block early.
        INetCoreNewsMessage aMsg;
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        ASSERT_EQ(221,
                  r.run([&] { return x->GetArticleHeader(1, *xStrm, &Recorder::onCommand, &r); }));
        // The stream is destroyed before the parsed subject is read, the same order that the
        // article block below keeps.
        xStrm.reset();
        EXPECT_STREQ("one", aMsg.GetSubject().GetBuffer());
    }
    {
        INetCoreNewsMessage aMsg;
        inet::DmMemoryStream aDoc;
        // The document stream is set before the message stream is created. It receives the body,
        // without the header lines.
        aMsg.SetDocumentStream(&aDoc);
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        ASSERT_EQ(
            220,
            r.run([&] { return x->RetrieveArticle("m1@test", *xStrm, &Recorder::onCommand, &r); }));
        xStrm.reset();
        EXPECT_STREQ("misc.test", aMsg.GetNewsgroups().GetBuffer());
        EXPECT_EQ(".body\r\n",
                  std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize()));
    }
    inet::DateTime aSince(inet::Date(1, 2, 2024), inet::Time(0, 0, 0));
    inet::List aNewGroups, aIds;
    ASSERT_EQ(
        231,
        r.run([&] { return x->GetNewGroupsList(aSince, aNewGroups, &Recorder::onCommand, &r); }));
    ASSERT_EQ(1u, aNewGroups.Count());
    delete static_cast<INetCoreNNTPGroupListEntry*>(aNewGroups.GetObject(0));
    ASSERT_EQ(230,
              r.run([&] { return x->GetNewNewsList("", aSince, aIds, &Recorder::onCommand, &r); }));
    ASSERT_EQ(2u, aIds.Count());
    EXPECT_STREQ("<m2@test>", static_cast<inet::String*>(aIds.GetObject(1))->GetBuffer());
    delete static_cast<inet::String*>(aIds.GetObject(0));
    delete static_cast<inet::String*>(aIds.GetObject(1));

    // Covers two changes on the way out: bare line feeds become CRLF and a leading dot is doubled,
    // so the server gets "..first\r\nsecond\r\n" and then the dot line.
    TextMessageStream aArticle(".first\nsecond\n");
    // "24" and "0 ..." arrive apart: 240, never the 340 before it.
    ASSERT_EQ(240, r.run([&] { return x->PostArticle(aArticle, &Recorder::onCommand, &r); }));
    EXPECT_EQ(" article posted", r.lastText());
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
    EXPECT_FALSE(x->IsOpen());
    ASSERT_TRUE(r.waitTerminate());

    // The expected date comes from formatDate, so the test pins where the date stands in both
    // commands without spelling out its digits.
    const std::string aDate = inet::nntp::formatDate(aSince).GetBuffer();
    // Comparing the whole stream also catches extra bytes. The id was passed as m1@test and must
    // go out in angle brackets.
    EXPECT_EQ("MODE READER\r\nAUTHINFO USER reader\r\nAUTHINFO PASS pw\r\nMODE READER\r\n"
              "LIST\r\nGROUP misc.test\r\nXOVER 1-2\r\nHEAD 1\r\nARTICLE <m1@test>\r\n"
              "NEWGROUPS " +
                  aDate + "\r\nNEWNEWS * " + aDate +
                  "\r\nPOST\r\n..first\r\nsecond\r\n.\r\nQUIT\r\n",
              s.received());
}

INSTANTIATE_TEST_SUITE_P(WholeOrBytewise, NntpSession, ::testing::Values(false, true));

// A refused call returns false and must leave the wire untouched. The script answers just two
// commands, so a stray one would also take a reply meant for GROUP or QUIT.
TEST(NntpConnection, RefusedCallsSendNothing)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("200 ready\r\n");
            p.line();
            p.send("211 0 0 0 ok\r\n");
            p.line();
            p.send("205 bye\r\n");
        });
    Recorder r;
    inet::ORef<INetCoreNNTPConnection> x;
    ASSERT_EQ(200, openTo(x, r, s.port()));
    INetCoreNewsMessage aMsg;
    std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
    auto cb = &Recorder::onCommand;
    // Sent as it is, the line break would end the AUTHINFO command and make POST a second command.
    EXPECT_FALSE(x->AuthinfoUser("u\r\nPOST", cb, &r));
    EXPECT_FALSE(x->AuthinfoPass("", cb, &r));
    // A blank would split the name into two arguments on the command line.
    EXPECT_FALSE(x->SelectGroup("a b", cb, &r));
    EXPECT_FALSE(x->SelectGroup("a,b", cb, &r));
    EXPECT_FALSE(x->SelectGroup("a\nb", cb, &r));
    inet::List aIds;
    EXPECT_FALSE(x->GetNewNewsList("a b", inet::DateTime(), aIds, cb, &r));
    EXPECT_FALSE(x->RetrieveArticle("a b@c", *xStrm, cb, &r));
    // The id has a closing bracket before its end, so the outer pair does not enclose one plain
    // id.
    EXPECT_FALSE(x->RetrieveArticle("<a>b@c>", *xStrm, cb, &r));
    // The suffix selects the overload by number. A plain 0 would convert equally well to a pointer
    // and be ambiguous with the overload by id.
    EXPECT_FALSE(x->RetrieveArticle(0ul, *xStrm, cb, &r));
    EXPECT_FALSE(x->GetArticleHeaderOverview(0, 5, cb, &r));
    EXPECT_FALSE(x->SetModeReader(nullptr, nullptr));
    // Called without run(), so the request is still pending when the next line tries a second one.
    ASSERT_TRUE(x->SelectGroup("misc.test", cb, &r));
    EXPECT_FALSE(x->SelectGroup("misc.other", cb, &r)); // one at a time
    // Two finals are due: the greeting is the first and the GROUP reply the second. The refused
    // calls add none.
    ASSERT_TRUE(r.waitFinals(2));
    EXPECT_EQ(211, r.lastCode());
    ASSERT_EQ(205, r.run([&] { return x->Close(cb, &r); }));
    EXPECT_EQ("GROUP misc.test\r\nQUIT\r\n", s.received());
}

// The server sends 220, but the caller must get 501 because the sink refuses the data. The 211 for
// the next command shows that the rest of the article was read first; otherwise "body" would be
// taken as the reply to GROUP.
TEST(NntpConnection, RefusingSinkReadsToTheEndAndStaysInStep)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("200 ready\r\n");
            p.line();
            p.send("220 1 <a@b>\r\nSubject: x\r\n\r\nbody\r\n.\r\n");
            p.line();
            p.send("211 1 1 1 misc.test\r\n");
            p.line();
            p.send("205 bye\r\n");
        });
    Recorder r;
    inet::ORef<INetCoreNNTPConnection> x;
    ASSERT_EQ(200, openTo(x, r, s.port()));
    inet::test::RefusingSink aSink;
    ASSERT_EQ(501, r.run([&] { return x->RetrieveArticle(1, aSink, &Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsOpen());
    ASSERT_EQ(211, r.run([&] { return x->SelectGroup("misc.test", &Recorder::onCommand, &r); }));
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

// A dot line after a partial article would tell the server that it is complete. The connection has
// to be closed instead, which is what the script waits for after its 340.
TEST(NntpConnection, FailingArticleSourceSendsNoTerminator)
{
    ScriptedServer s(
        [](Peer& p)
        {
            p.send("200 ready\r\n");
            p.line();
            p.send("340 go\r\n");
            p.closedWithin(10000);
        });
    Recorder r;
    inet::ORef<INetCoreNNTPConnection> x;
    ASSERT_EQ(200, openTo(x, r, s.port()));
    TextMessageStream aArticle("Subject: x\r\n\r\npartial\r\n", true);
    // The final code is 0, which no server reply can carry, since those have three digits.
    ASSERT_EQ(0, r.run([&] { return x->PostArticle(aArticle, &Recorder::onCommand, &r); }));
    // The received bytes are examined once the server's script has ended, so a late terminator
    // could not be missed.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return s.done(); }));
    EXPECT_EQ(std::string::npos, s.received().find("\r\n.\r\n"));
    EXPECT_FALSE(x->IsOpen());
}

TEST(NntpConnection, ProtocolFaults)
{
    struct
    {
        const char* pName;
        std::string aGreeting;
        // The code the caller must see. For the malformed greetings it is 501, although the server
        // sent no such code.
        int nCode;
        bool bOpen;
    } aCases[] = {
        {"greeting 400", "400 service unavailable\r\n", 400, false},
        {"over-long", "200 " + std::string(700, 'x') + "\r\n", 501, false},
        {"four digits", "2000 hello\r\n", 501, false},
        {"bytes after the reply", "200 hello\r\nextra\r\n", 501, false},
        {"greeting 201", "201 no posting\r\n", 201, true},
    };
    // Every row gets its own server, recorder and connection, and the checks are EXPECTs, so one
    // failing row does not stop the others.
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        ScriptedServer s(
            [&](Peer& p)
            {
                p.send(c.aGreeting);
                p.closedWithin(3000);
            });
        Recorder r;
        inet::ORef<INetCoreNNTPConnection> x;
        EXPECT_EQ(c.nCode, openTo(x, r, s.port()));
        EXPECT_EQ(c.bOpen, x->IsOpen());
        EXPECT_FALSE(x->IsPostingAllowed());
        // The 201 row gets here with its connection still open, while the script is waiting to see
        // it closed.
        x->Destroy();
    }
}

} // namespace
