// The POP3 connection against a private dovecot whose Maildirs the tests
// seed: logins, LIST and UIDL of the seeded store, RETR of each fixture
// compared with the same text parsed locally, TOP, DELE then QUIT.
#include "support/line_recorder.hxx"
#include "support/peers.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/charset.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using inet::INetCorePOP3Connection;
using Recorder = inet::test::LineRecorder<INetCorePOP3Connection>;

namespace
{

// Takes the POP3 client through real sessions and checks what it delivers against fixed texts.
// Each text is written unchanged into a user's Maildir and comes back through the connection into
// a message stream; a local copy goes through the same kind of stream, so both results can be
// compared field by field. The test class holds the connection x and the recorder r, which runs
// each command from a lambda and yields 1 for a positive reply and 0 for a refusal. Seeding has to
// come before the login, because a POP3 session fixes its message list at that point.
struct Fixture
{
    const char* pName;
    std::string aText; // with LF line ends, as stored in the Maildir
};

// The order matters: position i becomes message i + 1 on the server, and the tests rely on "plain"
// being message 1 and "qp" message 3.
std::vector<Fixture> fixtures()
{
    // The plain body has a line starting with a dot, which the server doubles on the wire and the
    // client has to undo. The 8bit literal is split before the "e", since a hex escape takes in
    // every hex digit that follows it.
    return {
        {"plain", "From: Alice <alice@inet.test>\nTo: bob@inet.test\nSubject: plain\n"
                  "Message-ID: <plain@inet.test>\n\nA plain body.\n.leading dot\n\nend\n"},
        {"8bit", "From: alice@inet.test\nSubject: 8bit\nMIME-Version: 1.0\n"
                 "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
                 "Gr\xc3\xbc\xc3\x9f"
                 "e aus K\xc3\xb6ln\n"},
        {"qp", "From: alice@inet.test\nSubject: qp\nMIME-Version: 1.0\n"
               "Content-Type: text/plain; charset=iso-8859-1\n"
               "Content-Transfer-Encoding: quoted-printable\n\n"
               "caf=E9 au lait, a soft=\nbreak\n"},
        {"base64", "From: alice@inet.test\nSubject: base64\nMIME-Version: 1.0\n"
                   "Content-Type: application/octet-stream\n"
                   "Content-Transfer-Encoding: base64\n\n"
                   "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
                   "MDEyMzQ1Njc4OTo7PD0+P0BBQkNE\n"},
        {"multipart", "From: alice@inet.test\nSubject: multipart\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                      "preamble\n--b1\nContent-Type: text/plain\n\nfirst part\n"
                      "--b1\nContent-Type: application/octet-stream\n"
                      "Content-Transfer-Encoding: base64\n\naGVsbG8=\n--b1--\nepilogue\n"},
    };
}

// Puts a CR before each LF, so "a\n" of 2 octets becomes "a\r\n" of 3. The input must have bare LF
// line ends; an existing CR LF would come out as CR CR LF.
std::string crlf(const std::string& s)
{
    std::string o;
    for (char c : s)
    {
        if (c == '\n')
            o += '\r';
        o += c;
    }
    return o;
}

void removeAll(const std::string& rDir)
{
    if (DIR* d = opendir(rDir.c_str()))
    {
        // The test on the first two characters keeps "." and ".." out, while a hidden file such as
        // ".x" is still removed.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.'))
                ::unlink((rDir + "/" + e->d_name).c_str());
        closedir(d);
    }
}

// Empties a user's Maildir and puts the messages into new/ in order.
void seed(const std::string& rRoot, const std::string& rUser, const std::vector<std::string>& rMsgs)
{
    const std::string aBox = rRoot + "/" + rUser;
    removeAll(aBox + "/new");
    removeAll(aBox + "/cur");
    removeAll(aBox + "/tmp");
    // This pass takes only the plain files beside the three subdirectories, such as the UID list
    // dovecot keeps there. Unlink fails on the subdirectories themselves, so new/ is still there
    // for the writes below.
    removeAll(aBox);
    for (size_t i = 0; i < rMsgs.size(); ++i)
    {
        char aName[64];
        // The zero-padded number makes the names sort in vector order: 0001000000.M0P1.inet, then
        // 0001000001.M1P1.inet.
        std::snprintf(aName, sizeof aName, "/new/%010zu.M%zuP1.inet", 1000000 + i, i);
        std::ofstream(aBox + aName, std::ios::binary) << rMsgs[i];
    }
}

// A parsed message: header fields and the decoded document.
struct Parsed
{
    std::unique_ptr<INetCoreMIMEMessage> xMsg{new INetCoreMIMEMessage};
    inet::DmMemoryStream aDoc;
    // Declared last, so it is destroyed before the document and the message it works on.
    std::unique_ptr<INetCoreMIMEMessageStream> xStrm;
    Parsed()
    {
        xMsg->SetDocumentStream(&aDoc);
        xStrm.reset(xMsg->CreateMessageStream());
        xStrm->SetTargetMessage(xMsg.get());
    }
    // Ends the parse by destroying the message stream; the tests call it before they read the
    // message or the document. Nothing can be written afterwards, as xStrm is then null.
    void finish() { xStrm.reset(); }
    std::string doc() const
    {
        return std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize());
    }
};

class Pop3Interop : public ::testing::Test
{
protected:
    void SetUp() override { inet::SetSystemCharSet(inet::CHARSET_UTF8); }

    // Opens and logs in; false (with a failure) when that does not work.
    bool login(inet::test::Peer& p, const char* pUser, const char* pPassword, int nExpect = 1)
    {
        x = new INetCorePOP3Connection();
        if (r.run([&] { return x->Open(p.host().c_str(), p.port(), &Recorder::onCommand, &r); }) !=
            1)
            return false;
        // A refused user name is recorded as a failure but does not stop the login; once the
        // connection is open, the return value depends on the password reply alone.
        EXPECT_EQ(1, r.run([&] { return x->LoginUser(pUser, &Recorder::onCommand, &r); }));
        int n = r.run([&] { return x->LoginPassword(pPassword, &Recorder::onCommand, &r); });
        EXPECT_EQ(nExpect, n);
        return n == nExpect;
    }

    Recorder r;
    inet::ORef<INetCorePOP3Connection> x;
};

TEST_F(Pop3Interop, LoginGoodAndBad)
{
    INET_REQUIRE_PEER(p, "dovecot");
    // With 0 as the expected result, login() returns true when the server refuses the password.
    ASSERT_TRUE(login(p, "carol", "wrong", 0));
    EXPECT_FALSE(x->IsLoggedIn());
    EXPECT_NE(std::string::npos, r.lastText().find("ERR"));
    x->Destroy();
    ASSERT_TRUE(login(p, "carol", "carol-pw"));
    EXPECT_TRUE(x->IsLoggedIn());
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

TEST_F(Pop3Interop, ListUidlRetrAndTopOfEveryFixture)
{
    INET_REQUIRE_PEER(p, "dovecot");
    std::vector<Fixture> aFix = fixtures();
    std::vector<std::string> aTexts;
    for (const Fixture& f : aFix)
        aTexts.push_back(f.aText);
    seed(p.get("MAILROOT"), "alice", aTexts);
    ASSERT_TRUE(login(p, "alice", "alice-pw"));

    inet::List aList;
    ASSERT_EQ(1, r.run([&] { return x->GetMailList(aList, &Recorder::onCommand, &r); }));
    ASSERT_EQ(aFix.size(), aList.Count());
    for (size_t i = 0; i < aList.Count(); ++i)
    {
        auto* e = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
        EXPECT_EQ(i + 1, e->m_nNumber);
        // dovecot counts the size with CR LF line ends.
        EXPECT_EQ(crlf(aFix[i].aText).size(), e->m_nSize) << aFix[i].pName;
        delete e;
    }
    inet::List aUids;
    ASSERT_EQ(1, r.run([&] { return x->GetUniqueIdList(aUids, &Recorder::onCommand, &r); }));
    ASSERT_EQ(aFix.size(), aUids.Count());
    for (size_t i = 0; i < aUids.Count(); ++i)
    {
        auto* s = static_cast<inet::String*>(aUids.GetObject(i));
        // The format gives two numbers of eight hex digits each, 8 + 8 = 16.
        EXPECT_EQ(16u, s->Len()); // %08Xu%08Xv
        delete s;
    }
    INetCorePOP3MailListEntry aEntry;
    aEntry.m_nNumber = 3;
    ASSERT_EQ(1, r.run([&] { return x->GetMailListEntry(aEntry, &Recorder::onCommand, &r); }));
    EXPECT_EQ(crlf(aFix[2].aText).size(), aEntry.m_nSize);

    for (size_t i = 0; i < aFix.size(); ++i)
    {
        SCOPED_TRACE(aFix[i].pName);
        Parsed aLocal;
        std::string aWire = crlf(aFix[i].aText);
        // The reference parse gets CR LF line ends, as the server sends them, so that the decoded
        // documents can match octet for octet.
        aLocal.xStrm->Write(aWire.data(), aWire.size(), nullptr);
        aLocal.finish();

        Parsed aGot;
        ASSERT_EQ(
            1,
            r.run([&] { return x->RetrieveMail(i + 1, *aGot.xStrm, &Recorder::onCommand, &r); }));
        aGot.finish();
        EXPECT_STREQ(aLocal.xMsg->GetSubject().GetBuffer(), aGot.xMsg->GetSubject().GetBuffer());
        EXPECT_STREQ(aLocal.xMsg->GetFrom().GetBuffer(), aGot.xMsg->GetFrom().GetBuffer());
        EXPECT_STREQ(aLocal.xMsg->GetContentType().GetBuffer(),
                     aGot.xMsg->GetContentType().GetBuffer());
        EXPECT_STREQ(aLocal.xMsg->GetContentTransferEncoding().GetBuffer(),
                     aGot.xMsg->GetContentTransferEncoding().GetBuffer());
        EXPECT_EQ(aLocal.doc(), aGot.doc());
        // Two empty documents would also compare equal, so the body must have arrived.
        EXPECT_FALSE(aGot.doc().empty());
        // Only a lower bound, which leaves room for octets beyond the message text, such as
        // doubled dots and the terminator line.
        EXPECT_GE(x->GetRetrieveCount(), aWire.size());
    }

    Parsed aTop;
    ASSERT_EQ(1, r.run([&] { return x->GetMailHeader(1, *aTop.xStrm, &Recorder::onCommand, &r); }));
    aTop.finish();
    EXPECT_STREQ("plain", aTop.xMsg->GetSubject().GetBuffer());
    EXPECT_EQ("A plain body.\r\n", aTop.doc()); // the header and one body line
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

TEST_F(Pop3Interop, DeleteThenQuitRemovesTheMessage)
{
    INET_REQUIRE_PEER(p, "dovecot");
    seed(p.get("MAILROOT"), "bob",
         {"Subject: one\n\nfirst\n", "Subject: two\n\nsecond\n", "Subject: three\n\nthird\n"});
    ASSERT_TRUE(login(p, "bob", "bob-pw"));
    ASSERT_EQ(1, r.run([&] { return x->DeleteMail(2, &Recorder::onCommand, &r); }));
    // Message 2 is already marked as deleted and 99 is past the three seeded, so both get a
    // refusal; the session stays usable for the Close below.
    ASSERT_EQ(0, r.run([&] { return x->DeleteMail(2, &Recorder::onCommand, &r); }));
    ASSERT_EQ(0, r.run([&] { return x->DeleteMail(99, &Recorder::onCommand, &r); }));
    // POP3 removes marked messages only when the session ends with QUIT, so this must succeed
    // before the second login can see two messages.
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));

    r = Recorder();
    ASSERT_TRUE(login(p, "bob", "bob-pw"));
    inet::List aList;
    ASSERT_EQ(1, r.run([&] { return x->GetMailList(aList, &Recorder::onCommand, &r); }));
    ASSERT_EQ(2u, aList.Count());
    for (size_t i = 0; i < aList.Count(); ++i)
        delete static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(i));
    Parsed aSecond;
    // A new session numbers the remaining messages afresh, so the former message 3 is now message
    // 2.
    ASSERT_EQ(1,
              r.run([&] { return x->RetrieveMail(2, *aSecond.xStrm, &Recorder::onCommand, &r); }));
    aSecond.finish();
    EXPECT_STREQ("three", aSecond.xMsg->GetSubject().GetBuffer());
    ASSERT_EQ(1, r.run([&] { return x->Close(&Recorder::onCommand, &r); }));
}

} // namespace
