// The NNTP connection against a private innd: MODE READER, AUTHINFO, LIST,
// GROUP, XOVER of a range, HEAD and ARTICLE by number and by id, POST then
// read back, NEWGROUPS and NEWNEWS.
#include "support/line_recorder.hxx"
#include "support/peers.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using inet::INetCoreNNTPConnection;
using inet::test::TextMessageStream;
using Recorder = inet::test::LineRecorder<INetCoreNNTPConnection>;

namespace
{

// Collects XOVER entries and passes other callbacks on to the recorder. The request must name on()
// as callback and an Overview as user data, since on() casts the pointer without a check.
struct Overview
{
    Recorder* pRecorder;
    std::vector<std::pair<std::uint32_t, std::string>> aEntries;
    static int on(INetCoreNNTPConnection* c, int nCode, inet::String* pText, void* p)
    {
        auto* o = static_cast<Overview*>(p);
        if (nCode != -7)
            return Recorder::onCommand(c, nCode, pText, o->pRecorder);
        // With code -7 the text argument is an entry in disguise; its fields are copied because
        // the vector is read after the request has finished.
        auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
        o->aEntries.emplace_back(e->m_nNumber, e->m_aFields.GetBuffer());
        return 0;
    }
};

// A message, its body buffer and the stream that fills them, ready to pass to a retrieval. xStrm
// is declared last and therefore destroyed first, while the message and buffer it writes to still
// exist.
struct Parsed
{
    INetCoreNewsMessage aMsg;
    inet::DmMemoryStream aDoc;
    std::unique_ptr<INetCoreMIMEMessageStream> xStrm;
    Parsed()
    {
        // The buffer is attached before the message creates its stream, and the stream is then
        // pointed back at the same message.
        aMsg.SetDocumentStream(&aDoc);
        xStrm.reset(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
    }
    // Call this after the request and before reading aMsg or doc(): it destroys the stream that
    // writes to them.
    void finish() { xStrm.reset(); }
    std::string doc() const
    {
        // Built from pointer and size, because the buffer is raw bytes and need not end in a null.
        return std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
    }
};

std::string uniqueId(const char* pTag)
{
    auto n = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::string(pTag) + "." + std::to_string(::getpid()) + "." + std::to_string(n) +
           "@inet.test";
}

class NntpInterop : public ::testing::Test
{
protected:
    // Opens, switches to reader mode and authenticates.
    void reader(inet::test::Peer& p)
    {
        x = new INetCoreNNTPConnection();
        // The ASSERT macros need a function that returns void, which is why reader() returns
        // nothing while post(), which returns the id, checks with EXPECT.
        ASSERT_EQ(
            200,
            r.run([&] { return x->Open(p.host().c_str(), p.port(), &Recorder::onCommand, &r); }));
        ASSERT_EQ(200, r.run([&] { return x->SetModeReader(&Recorder::onCommand, &r); }));
        EXPECT_TRUE(x->IsPostingAllowed());
        // The login takes two steps: 381 asks for the password, and 281 after it accepts the pair.
        ASSERT_EQ(381, r.run(
                           [&] {
                               return x->AuthinfoUser(p.get("NEWS_USER").c_str(),
                                                      &Recorder::onCommand, &r);
                           }));
        ASSERT_EQ(281, r.run(
                           [&] {
                               return x->AuthinfoPass(p.get("NEWS_PASSWORD").c_str(),
                                                      &Recorder::onCommand, &r);
                           }));
    }

    // Posts a small article to rGroup; its message id without brackets.
    std::string post(const std::string& rGroup, const std::string& rBody)
    {
        std::string aId = uniqueId("post");
        // The id goes into the subject as well as the Message-ID, so a test can recognise its
        // article by either. The empty line ends the header, and rBody should end with a line
        // feed.
        TextMessageStream aArticle("From: tester@inet.test\nNewsgroups: " + rGroup +
                                   "\nSubject: interop " + aId + "\nMessage-ID: <" + aId + ">\n\n" +
                                   rBody);
        EXPECT_EQ(240, r.run([&] { return x->PostArticle(aArticle, &Recorder::onCommand, &r); }));
        return aId;
    }

    // Declared before x and so destroyed after it, because the connection's callbacks are given a
    // pointer to this recorder.
    Recorder r;
    inet::ORef<INetCoreNNTPConnection> x;
};

// Does the opening steps itself instead of calling reader(), as it has to see the greeting text
// and log in with a wrong password.
TEST_F(NntpInterop, TransitGreetingThenReaderMode)
{
    INET_REQUIRE_PEER(p, "inn2");
    x = new INetCoreNNTPConnection();
    ASSERT_EQ(200,
              r.run([&] { return x->Open(p.host().c_str(), p.port(), &Recorder::onCommand, &r); }));
    EXPECT_NE(std::string::npos, r.lastText().find("transit mode"));
    ASSERT_EQ(200, r.run([&] { return x->SetModeReader(&Recorder::onCommand, &r); }));
    EXPECT_TRUE(x->IsPostingAllowed());
    // A wrong password is 481, not success.
    ASSERT_EQ(381, r.run([&] { return x->AuthinfoUser("reader", &Recorder::onCommand, &r); }));
    EXPECT_EQ(481, r.run([&] { return x->AuthinfoPass("wrong", &Recorder::onCommand, &r); }));
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
    EXPECT_FALSE(x->IsOpen());
}

// Posts three articles first, so that the group count, the article range and the overview have
// known minimum contents.
TEST_F(NntpInterop, ListGroupOverviewAndFormat)
{
    INET_REQUIRE_PEER(p, "inn2");
    reader(p);
    const std::string aGroup = p.get("GROUP2");
    post(aGroup, "one\n");
    post(aGroup, "two\n");
    post(aGroup, "three\n");

    inet::List aGroups;
    ASSERT_EQ(215, r.run([&] { return x->GetGroupList(aGroups, &Recorder::onCommand, &r); }));
    bool bFound = false;
    for (size_t i = 0; i < aGroups.Count(); ++i)
    {
        auto* g = static_cast<INetCoreNNTPGroupListEntry*>(aGroups.GetObject(i));
        if (aGroup == g->m_aName.GetBuffer())
        {
            bFound = true;
            // A lower bound, since the group may hold articles from earlier runs besides the three
            // just posted.
            EXPECT_GE(g->m_nCount, 3u);
            EXPECT_EQ(1u, g->m_nFlags);
        }
        if (std::string("junk") == g->m_aName.GetBuffer())
        {
            EXPECT_EQ(0u, g->m_nCount); // "0000000000 0000000001": last < first
        }
        // Every entry is freed here, matching or not, so the loop must not break off once the
        // group is found.
        delete g;
    }
    EXPECT_TRUE(bFound);

    ASSERT_EQ(211, r.run([&] { return x->SelectGroup(aGroup.c_str(), &Recorder::onCommand, &r); }));
    // "211 count first last group"
    unsigned long nCount = 0, nFirst = 0, nLast = 0;
    // For a text like " 3 1 3 misc.test" this reads 3, 1 and 3 and returns 3, the number of values
    // converted. The group name is left unread.
    ASSERT_EQ(3, std::sscanf(r.lastText().c_str(), " %lu %lu %lu", &nCount, &nFirst, &nLast));
    // Makes sure the range nLast - 1 to nLast lies inside the group. Adding on the right avoids
    // nLast - 2, which would wrap around for a small unsigned value.
    ASSERT_GE(nLast, nFirst + 2);

    inet::List aFmt;
    ASSERT_EQ(
        215,
        r.run([&] { return x->GetArticleHeaderOverviewFormat(aFmt, &Recorder::onCommand, &r); }));
    ASSERT_GE(aFmt.Count(), 7u);
    EXPECT_STREQ("Subject:", static_cast<inet::String*>(aFmt.GetObject(0))->GetBuffer());
    for (size_t i = 0; i < aFmt.Count(); ++i)
        delete static_cast<inet::String*>(aFmt.GetObject(i));

    Overview aOver{&r, {}};
    ASSERT_EQ(
        224,
        r.run([&]
              { return x->GetArticleHeaderOverview(nLast - 1, nLast, &Overview::on, &aOver); }));
    ASSERT_EQ(2u, aOver.aEntries.size());
    EXPECT_EQ(nLast - 1, aOver.aEntries[0].first);
    EXPECT_EQ(nLast, aOver.aEntries[1].first);
    // A find result of 0 means the text starts there. The fields must begin with the subject's
    // value, with neither the article number nor the name "Subject:" in front.
    EXPECT_EQ(0u, aOver.aEntries[1].second.find("interop "));
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

// Reads one posted article in four ways, whole and header only, by id and by number, and expects
// the same content from each pair.
TEST_F(NntpInterop, PostThenReadBackByNumberAndById)
{
    INET_REQUIRE_PEER(p, "inn2");
    reader(p);
    const std::string aGroup = p.get("GROUP");
    // Both kinds of leading dot are covered: on the wire ".starts" becomes "..starts" and "..two"
    // becomes "...two", and reading back must remove exactly one dot from each.
    const std::string aBody = ".starts with a dot\n..two dots\nplain\n";
    const std::string aId = post(aGroup, aBody);

    // GROUP comes after the post so that its last number, nLast, is that of the new article. This
    // holds as long as nobody else posts to the group in between.
    ASSERT_EQ(211, r.run([&] { return x->SelectGroup(aGroup.c_str(), &Recorder::onCommand, &r); }));
    unsigned long nCount = 0, nFirst = 0, nLast = 0;
    ASSERT_EQ(3, std::sscanf(r.lastText().c_str(), " %lu %lu %lu", &nCount, &nFirst, &nLast));

    Parsed aById;
    ASSERT_EQ(
        220,
        r.run([&]
              { return x->RetrieveArticle(aId.c_str(), *aById.xStrm, &Recorder::onCommand, &r); }));
    aById.finish();
    // The dots are back as posted, while the line feeds have become CRLF.
    EXPECT_EQ(".starts with a dot\r\n..two dots\r\nplain\r\n", aById.doc());
    EXPECT_STREQ(aGroup.c_str(), aById.aMsg.GetNewsgroups().GetBuffer());

    Parsed aByNumber;
    ASSERT_EQ(
        220,
        r.run([&]
              { return x->RetrieveArticle(nLast, *aByNumber.xStrm, &Recorder::onCommand, &r); }));
    aByNumber.finish();
    EXPECT_EQ(aById.doc(), aByNumber.doc());
    // Equal bodies alone would not prove that the number led to the same article, so the id is
    // compared too, with the brackets it has in the header.
    EXPECT_STREQ(("<" + aId + ">").c_str(), aByNumber.aMsg.GetMessageID().GetBuffer());

    Parsed aHead;
    ASSERT_EQ(221, r.run(
                       [&]
                       {
                           // The id is given with brackets here and without them in
                           // RetrieveArticle above; both forms must work.
                           return x->GetArticleHeader(("<" + aId + ">").c_str(), *aHead.xStrm,
                                                      &Recorder::onCommand, &r);
                       }));
    aHead.finish();
    EXPECT_STREQ(("interop " + aId).c_str(), aHead.aMsg.GetSubject().GetBuffer());
    Parsed aHeadNo;
    ASSERT_EQ(
        221,
        r.run([&]
              { return x->GetArticleHeader(nLast, *aHeadNo.xStrm, &Recorder::onCommand, &r); }));
    aHeadNo.finish();
    EXPECT_STREQ(aHead.aMsg.GetSubject().GetBuffer(), aHeadNo.aMsg.GetSubject().GetBuffer());

    Parsed aMissing;
    // An unknown id gives 430 as an ordinary final code, and the connection must still be usable
    // for the Close that follows.
    EXPECT_EQ(430, r.run(
                       [&]
                       {
                           return x->RetrieveArticle("no-such-article@inet.test", *aMissing.xStrm,
                                                     &Recorder::onCommand, &r);
                       }));
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

TEST_F(NntpInterop, NewGroupsAndNewNews)
{
    INET_REQUIRE_PEER(p, "inn2");
    reader(p);
    // A group of its own: the other tests read back the newest articles of
    // theirs and may run at the same time.
    const std::string aGroup = p.get("BENCH_GROUP");
    // A day back, in local time: the date goes out in GMT.
    inet::DateTime aSince;
    aSince -= 1L;
    // Posted after aSince was computed, so the new article lies inside the period asked for.
    const std::string aId = post(aGroup, "fresh\n");
    inet::List aIds;
    ASSERT_EQ(230, r.run(
                       [&] {
                           return x->GetNewNewsList(aGroup.c_str(), aSince, aIds,
                                                    &Recorder::onCommand, &r);
                       }));
    bool bFound = false;
    for (size_t i = 0; i < aIds.Count(); ++i)
    {
        auto* s = static_cast<inet::String*>(aIds.GetObject(i));
        // The listed ids carry angle brackets, so they are added before comparing. The loop runs
        // to the end because each string has to be deleted.
        bFound = bFound || ("<" + aId + ">") == s->GetBuffer();
        delete s;
    }
    EXPECT_TRUE(bFound);
    inet::List aNone;
    inet::DateTime aFuture;
    // Two days ahead is more than any time zone offset, so the date is still in the future after
    // conversion to GMT.
    aFuture += 2L;
    ASSERT_EQ(
        230,
        r.run([&] { return x->GetNewNewsList("", aFuture, aNone, &Recorder::onCommand, &r); }));
    // Finding nothing is a success: the code is 230 and the list stays empty.
    EXPECT_EQ(0u, aNone.Count());
    inet::List aGroups;
    ASSERT_EQ(
        231, r.run([&] { return x->GetNewGroupsList(aSince, aGroups, &Recorder::onCommand, &r); }));
    // What the list holds is not checked, since the test creates no group; the 231 and the
    // clean-up are enough.
    for (size_t i = 0; i < aGroups.Count(); ++i)
        delete static_cast<INetCoreNNTPGroupListEntry*>(aGroups.GetObject(i));
    ASSERT_EQ(205, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

} // namespace
