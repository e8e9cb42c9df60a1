// The facade's receive group against a private dovecot: login, the mail
// list and unique ids of a seeded Maildir, a message and a head parsed into
// messages, deletion kept after QUIT.
#include "mailer_recorder.hxx"
#include "support/peers.hxx"

#include <inet/mailer/mailer.hxx>
#include <inet/message/message.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

using inet::test::MailerRecorder;

namespace
{

// Names that start with a dot are skipped, which covers "." and "..". Subdirectories stay, because
// unlink does not remove them, and a directory that cannot be opened is passed over without an
// error.
void removeAll(const std::string& rDir)
{
    if (DIR* d = opendir(rDir.c_str()))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ::unlink((rDir + "/" + e->d_name).c_str());
        closedir(d);
    }
}

// Empties the user's Maildir and puts the messages into new/ in order.
void seed(const std::string& rBox, const std::vector<std::string>& rMsgs)
{
    // The empty suffix stands for the Maildir itself, so plain files kept beside new, cur and tmp
    // are removed too.
    for (const char* p : {"/new", "/cur", "/tmp", ""})
        removeAll(rBox + p);
    for (size_t i = 0; i < rMsgs.size(); ++i)
    {
        char aName[64];
        // The padded number makes the names sort in the order of rMsgs: index 0 gives
        // 0002000000.M0P2.mailer and index 1 gives 0002000001.M1P2.mailer. The test relies on this
        // order when it asks for message 1 or 2.
        std::snprintf(aName, sizeof aName, "/new/%010zu.M%zuP2.mailer", 2000000 + i, i);
        // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of
        // the statement, so the file is complete before the server is asked for it.
        std::ofstream(rBox + aName, std::ios::binary) << rMsgs[i];
    }
}

std::string doc(const inet::DmMemoryStream& r)
{
    return std::string(static_cast<const char*>(r.GetData()), r.GetSize());
}

TEST(MailerPop3Interop, LoginListRetrieveDelete)
{
    INET_REQUIRE_PEER(aPeer, "dovecot");
    const std::string aBox = aPeer.get("MAILROOT") + "/carol";
    // The second one is large enough to arrive in many reads.
    const std::string aLargeHead = "From: bob@inet.test\nSubject: large\n\n";
    // The body comes to 142,890 bytes: 4000 lines of 32 fixed characters, line end included, plus
    // 14,890 digits.
    std::string aLarge = aLargeHead;
    for (int i = 0; i < 4000; ++i)
        aLarge += "line " + std::to_string(i) + " of the large message body\n";
    seed(aBox, {"From: Alice <alice@inet.test>\nTo: carol@inet.test\nSubject: first\n"
                "Message-ID: <first@inet.test>\n\nThe first body.\n.dotted\n",
                aLarge});

    std::unique_ptr<INetCoreMailer> xMailer(NewINetCoreMailer());
    MailerRecorder r;
    auto on = &MailerRecorder::on;
    ASSERT_EQ(
        r.run([&]
              { return xMailer->RecvOpenConnection(aPeer.host().c_str(), aPeer.port(), on, &r); }),
        1);
    // One call covers both login steps, and only the outcome is final: 1 for a positive reply.
    ASSERT_EQ(r.run([&] { return xMailer->RecvLogin("carol", "carol-pw", on, &r); }), 1);
    EXPECT_TRUE(xMailer->RecvIsLoggedIn());

    inet::List aList, aIds;
    ASSERT_EQ(r.run([&] { return xMailer->RecvMailList(aList, on, &r); }), 1);
    ASSERT_EQ(aList.Count(), 2u);
    // List positions start at 0 and message numbers at 1, so position 1 holds message 2.
    auto* pSecond = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(1));
    EXPECT_EQ(pSecond->m_nNumber, 2u);
    // The seeded file has bare LF, while the size given by the server counts CR LF, hence greater
    // and not equal.
    EXPECT_GT(pSecond->m_nSize, aLarge.size());
    ASSERT_EQ(r.run([&] { return xMailer->RecvUniqueIdList(aIds, on, &r); }), 1);
    ASSERT_EQ(aIds.Count(), 2u);
    // The pointers are dereferenced to compare the ids themselves; two separate objects would
    // differ as pointers even with equal text.
    EXPECT_NE(*static_cast<inet::String*>(aIds.GetObject(0)),
              *static_cast<inet::String*>(aIds.GetObject(1)));
    // The caller sets the number and the operation fills in the size, which must agree with the
    // full list.
    INetCorePOP3MailListEntry aEntry;
    aEntry.m_nNumber = 1;
    ASSERT_EQ(r.run([&] { return xMailer->RecvMailListEntry(aEntry, on, &r); }), 1);
    EXPECT_EQ(aEntry.m_nSize, static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(0))->m_nSize);

    // The message is complete when the final callback comes.
    INetCoreMIMEMessage aFirst;
    inet::DmMemoryStream aFirstDoc;
    aFirst.SetDocumentStream(&aFirstDoc);
    ASSERT_EQ(r.run([&] { return xMailer->RecvMail(1, aFirst, on, &r); }), 1);
    EXPECT_EQ(aFirst.GetSubject(), "first");
    EXPECT_EQ(aFirst.GetFrom(), "Alice <alice@inet.test>");
    EXPECT_EQ(aFirst.GetMessageID(), "<first@inet.test>");
    // POP3 doubles a leading dot on the wire; the document must hold it once, and with CR LF line
    // ends.
    EXPECT_EQ(doc(aFirstDoc), "The first body.\r\n.dotted\r\n");

    INetCoreMIMEMessage aHead;
    inet::DmMemoryStream aHeadDoc;
    aHead.SetDocumentStream(&aHeadDoc);
    ASSERT_EQ(r.run([&] { return xMailer->RecvMailHead(2, aHead, on, &r); }), 1);
    EXPECT_EQ(aHead.GetSubject(), "large");

    INetCoreMIMEMessage aSecond;
    inet::DmMemoryStream aSecondDoc;
    aSecond.SetDocumentStream(&aSecondDoc);
    const size_t nBefore = r.aCalls.size();
    ASSERT_EQ(r.run([&] { return xMailer->RecvMail(2, aSecond, on, &r); }), 1);
    // Each of the 4000 body lines gains one CR, so the document has 142,890 + 4000 = 146,890
    // bytes. The header lines and the blank line after them do not go into it.
    EXPECT_EQ(aSecondDoc.GetSize(), aLarge.size() - aLargeHead.size() + 4000); // CR LF
    EXPECT_GT(xMailer->RecvGetTransferCount(), aLarge.size());
    // Progress reports come before the final one.
    for (size_t i = nBefore; i + 1 < r.aCalls.size(); ++i)
        EXPECT_EQ(r.aCalls[i].nCode, -6);

    // POP3 only marks the message here and removes it at QUIT, so the close must succeed before
    // the new session can show the deletion.
    ASSERT_EQ(r.run([&] { return xMailer->RecvDeleteMail(1, on, &r); }), 1);
    ASSERT_EQ(r.run([&] { return xMailer->RecvCloseConnection(on, &r); }), 1);
    // The entries belong to the test, and the list knows no types, so each pointer is cast back
    // before it is deleted.
    for (size_t i = 0; i < aList.Count(); ++i)
        delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
    for (size_t i = 0; i < aIds.Count(); ++i)
        delete static_cast<inet::String*>(aIds.GetObject(i));

    // The server ends the connection after QUIT: the next open makes a new
    // client and sees one message left.
    ASSERT_TRUE(inet::test::pumpUntil([&] { return !xMailer->RecvIsOpen(); }));
    ASSERT_EQ(
        r.run([&]
              { return xMailer->RecvOpenConnection(aPeer.host().c_str(), aPeer.port(), on, &r); }),
        1);
    ASSERT_EQ(r.run([&] { return xMailer->RecvLogin("carol", "carol-pw", on, &r); }), 1);
    // A new list is used because aList still holds pointers to entries deleted above.
    inet::List aAfter;
    ASSERT_EQ(r.run([&] { return xMailer->RecvMailList(aAfter, on, &r); }), 1);
    EXPECT_EQ(aAfter.Count(), 1u);
    for (size_t i = 0; i < aAfter.Count(); ++i)
        delete static_cast<INetCorePOP3MailListEntry*>(aAfter.GetObject(i));
    ASSERT_EQ(r.run([&] { return xMailer->RecvCloseConnection(on, &r); }), 1);
}

} // namespace
