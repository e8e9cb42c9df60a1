// The facade's news group against a private innd: reader mode and
// AUTHINFO, the group list and selection, posting a prepared article, its
// overview line as headers, and the article and head read back.
#include "mailer_recorder.hxx"
#include "support/peers.hxx"

#include <inet/config/config.hxx>
#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/nntp/nntpconnection.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using inet::test::MailerRecorder;

namespace
{

// The string is built from pointer and size, so the bytes are kept exactly, line ends included,
// and the comparison at the end of the test can tell CR LF from LF.
std::string doc(const inet::DmMemoryStream& r)
{
    return std::string(static_cast<const char*>(r.GetData()), r.GetSize());
}

TEST(MailerNntpInterop, GroupsPostOverviewAndArticle)
{
    INET_REQUIRE_PEER(aPeer, "inn2");
    const std::string aGroup = aPeer.get("GROUP");
    std::unique_ptr<INetCoreMailer> xMailer(NewINetCoreMailer());
    MailerRecorder r;
    auto on = &MailerRecorder::on;
    ASSERT_EQ(
        r.run([&]
              { return xMailer->NewsOpenConnection(aPeer.host().c_str(), aPeer.port(), on, &r); }),
        200);
    // In NNTP a 200 here means that posting is allowed and 201 that it is not, so the check of
    // NewsIsPostingAllowed() rests on this code.
    ASSERT_EQ(r.run([&] { return xMailer->NewsModeReader(on, &r); }), 200);
    EXPECT_TRUE(xMailer->NewsIsPostingAllowed());
    ASSERT_EQ(r.run(
                  [&]
                  {
                      return xMailer->NewsAuthenticate(aPeer.get("NEWS_USER").c_str(),
                                                       aPeer.get("NEWS_PASSWORD").c_str(), on, &r);
                  }),
              281);

    // The list holds untyped pointers, and the test must delete the entries. The loop therefore
    // casts each one back to its type and goes on after a match instead of breaking off.
    inet::List aGroups;
    ASSERT_EQ(r.run([&] { return xMailer->NewsGroupList(aGroups, on, &r); }), 215);
    bool bFound = false;
    for (size_t i = 0; i < aGroups.Count(); ++i)
    {
        auto* g = static_cast<INetCoreNNTPGroupListEntry*>(aGroups.GetObject(i));
        bFound |= aGroup == g->m_aName.GetBuffer();
        delete g;
    }
    EXPECT_TRUE(bFound);

    // Posting prepares the article: Message-ID, Date, X-Newsreader.
    const std::string aTag =
        "facade " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    INetCoreNewsMessage aPost;
    inet::DmMemoryStream aPostDoc;
    // The body goes in with bare LF and a line that starts with a dot. It must come back with CR
    // LF and a single dot, so both the line end conversion and the dot doubling of NNTP are
    // covered.
    const std::string aBody = "Posted through the facade.\n.dot line\n";
    aPostDoc.Write(aBody.data(), aBody.size());
    aPost.SetDocumentStream(&aPostDoc);
    aPost.SetFrom("poster@inet.test");
    aPost.SetNewsgroups(aGroup.c_str());
    // The clock value in the tag makes the subject differ from run to run, which lets the search
    // below find this post among others in the group.
    aPost.SetSubject(aTag.c_str());
    ASSERT_EQ(r.run([&] { return xMailer->NewsPostArticle(aPost, on, &r); }), 240);
    const inet::String aId = aPost.GetMessageID();
    ASSERT_FALSE(aId.IsEmpty());
    EXPECT_STREQ(aPost.GetXNewsreader().GetBuffer(), INetConfig::getDefaultUserAgent());

    // Only the name is filled in by the caller; selecting the group sets the count and the first
    // and last numbers in the same entry.
    INetCoreNNTPGroupListEntry aEntry;
    aEntry.m_aName = aGroup.c_str();
    ASSERT_EQ(r.run([&] { return xMailer->NewsSelectGroup(aEntry, on, &r); }), 211);
    // An empty group may report a last number below the first, which would make no usable range
    // for the overview request.
    ASSERT_GE(aEntry.m_nLast, aEntry.m_nFirst);
    EXPECT_GE(aEntry.m_nCount, 1u);

    // Each overview line becomes the message's header while it is reported
    // (other tests may post to the group as well).
    INetCoreNewsMessage aOver;
    std::vector<std::string> aSubjects, aIds;
    std::vector<bool> aSized;
    std::vector<unsigned long> aNumbers;
    // The one message aOver is reused for each line, so its values are copied while the callback
    // runs. The recorder stores a call before it runs aThen, so last() is the entry being
    // reported.
    r.aThen = [&](int nCode)
    {
        if (nCode != -7)
            return;
        aSubjects.push_back(aOver.GetSubject().GetBuffer());
        aIds.push_back(aOver.GetMessageID().GetBuffer());
        aSized.push_back(!aOver.GetBytes().IsEmpty() && !aOver.GetLines().IsEmpty());
        aNumbers.push_back(r.last().nNumber);
    };
    ASSERT_EQ(r.run(
                  [&] {
                      return xMailer->NewsArticleHeadOverview(aEntry.m_nFirst, aEntry.m_nLast,
                                                              aOver, on, &r);
                  }),
              224);
    r.aThen = nullptr;
    // Article numbers start at 1 in NNTP, so 0 can stand for "not found".
    unsigned long nOurs = 0;
    for (size_t i = 0; i < aSubjects.size(); ++i)
        if (aSubjects[i] == aTag)
        {
            nOurs = aNumbers[i];
            EXPECT_EQ(aIds[i], aId.GetBuffer());
            EXPECT_TRUE(aSized[i]);
        }
    ASSERT_NE(nOurs, 0u) << "no overview line for the posted article";

    INetCoreNewsMessage aArticle;
    inet::DmMemoryStream aArticleDoc;
    aArticle.SetDocumentStream(&aArticleDoc);
    // Fetched by Message-ID here, while the head below is fetched by the number from the overview,
    // so both ways of naming an article are used.
    ASSERT_EQ(r.run([&] { return xMailer->NewsArticle(aId, aArticle, on, &r); }), 220);
    EXPECT_EQ(aArticle.GetSubject(), aTag.c_str());
    EXPECT_EQ(aArticle.GetNewsgroups(), aGroup.c_str());
    EXPECT_FALSE(aArticle.GetXNewsreader().IsEmpty());
    EXPECT_EQ(doc(aArticleDoc), "Posted through the facade.\r\n.dot line\r\n");

    INetCoreNewsMessage aHead;
    ASSERT_EQ(r.run([&] { return xMailer->NewsArticleHead(nOurs, aHead, on, &r); }), 221);
    EXPECT_EQ(aHead.GetMessageID(), aId);

    ASSERT_EQ(r.run([&] { return xMailer->NewsCloseConnection(on, &r); }), 205);
}

} // namespace
