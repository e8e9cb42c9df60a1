// The IMAP client against a private dovecot whose Maildirs the tests seed:
// logins, LIST/LSUB, STATUS, SELECT/EXAMINE, SEARCH by several keys, FETCH
// of flags, envelopes, bodies and sections, STORE, COPY, APPEND with a
// synchronising literal and with LITERAL+, EXPUNGE and LOGOUT. Each test
// has a user of its own (imap1 to imap4), as tests may run side by side.
#include "imapclient_support.hxx"
#include "support/peers.hxx"

#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace inet;
using namespace inet::test;
using Lines = std::vector<std::string>;

namespace
{

// The messages are kept with bare line feeds, as they are stored on disk. Where the tests compare
// with what the server sends, they go through crlf() first.
const std::string aPlain = "From: Alice <alice@inet.test>\nTo: bob@inet.test\nSubject: plain\n"
                           "Message-ID: <plain@inet.test>\n\nA plain body.\n";
// The literal is split before "e aus" because a hex escape takes as many hex digits as follow:
// "\x9fe" would be read as one value.
const std::string a8bit = "From: alice@inet.test\nSubject: 8bit\nMIME-Version: 1.0\n"
                          "Content-Type: text/plain; charset=utf-8\n"
                          "Content-Transfer-Encoding: 8bit\n\nGr\xc3\xbc\xc3\x9f"
                          "e aus K\xc3\xb6ln\n";
// The attachment is part 2. Its base64 line is compared undecoded further down, so a change here
// has to be repeated there.
const std::string aMultipart = "From: carol@inet.test\nSubject: multipart\nMIME-Version: 1.0\n"
                               "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                               "--b1\nContent-Type: text/plain\n\nfirst part\n"
                               "--b1\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
                               "Content-Disposition: attachment; filename=\"a.bin\"\n"
                               "Content-Transfer-Encoding: base64\n\naGVsbG8=\n--b1--\n";

// Gives the same text on each call, so the tests can build it again to compare. The header has 36
// bytes and a line has 76; the loop stops at the first size from 1048576 up, which is 36 + 13797 *
// 76 = 1048608.
std::string bigMessage()
{
    std::string s = "From: alice@inet.test\nSubject: big\n\n";
    std::string aLine(75, 'x');
    aLine += '\n';
    while (s.size() < (1u << 20))
        s += aLine;
    return s;
}

// Failures are ignored, so a path that does not exist is no error: neither opendir() nor rmdir()
// finds anything to do.
void removeTree(const std::string& rPath)
{
    if (DIR* d = opendir(rPath.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string n = e->d_name;
            // Without this the recursion would enter the directory itself again and then climb out
            // of the tree through its parent.
            if (n == "." || n == "..")
                continue;
            std::string p = rPath + "/" + n;
            struct stat st;
            // lstat() does not follow links, so a symbolic link to a directory is unlinked and
            // what it points to stays untouched.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(p);
            else
                unlink(p.c_str());
        }
        closedir(d);
    }
    // Comes last, since a directory can be removed only when it is empty.
    rmdir(rPath.c_str());
}

void folder(const std::string& rDir, const std::vector<std::string>& rMsgs)
{
    // The empty suffix is the folder itself. It has to come first, as the three subdirectories are
    // made inside it.
    for (const char* pSub : {"", "/new", "/cur", "/tmp"})
    {
        mkdir((rDir + pSub).c_str(), 0777);
        // The mode given to mkdir() is cut by the umask; chmod() is not, so the directories end up
        // open to the server's user too.
        chmod((rDir + pSub).c_str(), 0777);
    }
    for (size_t i = 0; i < rMsgs.size(); ++i)
    {
        char aName[64];
        // The message with index 1 becomes "0001000001.M1P1.inet:2,". The padded number rises with
        // the index, which keeps the names in the order of the list. Nothing follows ":2,", so in
        // Maildir terms the message has no flags set.
        std::snprintf(aName, sizeof aName, "/cur/%010zu.M%zuP1.inet:2,", 1000000 + i, i);
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before its mode is changed.
        std::ofstream(rDir + aName, std::ios::binary) << rMsgs[i];
        chmod((rDir + aName).c_str(), 0666);
    }
}

// INBOX: plain, 8-bit, multipart with attachment, 1 MiB; Archive: plain.
void seed(const std::string& rRoot, const std::string& rUser)
{
    const std::string aBox = rRoot + "/" + rUser;
    // The old store goes completely, with whatever an earlier run or the server left in it. The
    // tests count on four messages with the UIDs 1 to 4 and on no other folders.
    removeTree(aBox);
    folder(aBox, {aPlain, a8bit, aMultipart, bigMessage()});
    // The leading dot makes it a subfolder in the Maildir layout; the server lists it as
    // "Archive".
    folder(aBox + "/.Archive", {aPlain});
}

// Puts a CR before each line feed. It is meant for texts with bare line feeds: a CR LF that is
// already there would become CR CR LF.
std::string crlf(const std::string& s)
{
    std::string r;
    for (char c : s)
    {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

// GoogleTest builds a new fixture for each test, and with it a new client and a new connection. s
// is declared before c because c refers to the client inside it.
struct IMAPDovecot : ::testing::Test
{
    ClientSession s;
    INetIMAPClient& c = *s.xClient;
    unsigned short nPort = 0;

    // Seeds rUser's store, connects and logs in.
    bool login(const char* pUser)
    {
        Peer aPeer("dovecot");
        if (!aPeer.available())
            return false;
        seed(aPeer.get("MAILROOT"), pUser);
        nPort = static_cast<unsigned short>(std::stoul(aPeer.get("IMAP_PORT")));
        // open() returns IO_PENDING even if the connect then fails, so the connection is checked
        // as well.
        if (s.open(nPort) != IO_PENDING || !c.hasOpenConnection())
            return false;
        // The password follows from the user's name, such as "imap1-pw" for imap1.
        std::string aPassword = std::string(pUser) + "-pw";
        // Needs both: IO_PENDING says the command went out, and the tagged OK says the server
        // accepted it. A NO also comes back through IO_PENDING.
        return s.run([&] { return c.commandLogIn(s.done(), nullptr, pUser, aPassword.c_str()); }) ==
                   IO_PENDING &&
               taggedOk(s.last());
    }
    unsigned long run(const std::function<unsigned long()>& r) { return s.run(r); }
    INetIMAPMessageNumberSet range(unsigned long a, unsigned long b)
    {
        INetIMAPMessageNumberSet x;
        x.add_Impl(a, b);
        return x;
    }
    // FETCH of the messages a to b, their bodies to s.bodies().
    unsigned long fetch(unsigned long a, unsigned long b, INetIMAPClient::FetchAttributes eItems,
                        const INetIMAPArgumentBodySectionList* pSections = nullptr,
                        const INetIMAPHeaderFieldListList* pFields = nullptr)
    {
        // The bodies are added to s.aBodies, so a test that fetches more than once has to clear
        // that list in between, or body(0) is still the first one of the earlier fetch.
        INetIMAPMessageNumberSet aSet = range(a, b);
        return run(
            [&] {
                return c.commandFetch(s.done(), nullptr, 0, aSet, eItems, pSections, pFields,
                                      s.bodies());
            });
    }
    // The SEARCH numbers of one search, "" for none.
    std::string search(INetIMAPSearchKey* pKey)
    {
        INetIMAPSearchKeyList aKeys(pKey);
        // A failure comes back as text too: "refused" if the client did not send the search, or
        // the server's final response if that was not OK. The comparison in the test then shows
        // the reason.
        if (run([&] { return c.commandSearch(s.done(), nullptr, 0, aKeys); }) != IO_PENDING)
            return "refused";
        if (!taggedOk(s.last()))
            return s.last();
        for (auto& l : s.aCommand)
            if (l.rfind("SEARCH ", 0) == 0)
                return l.substr(7);
        return "";
    }
};

// A macro and not a function, as the skip and the assertion work by returning from the function
// they stand in, which has to be the test itself. Without the server a test is skipped on a
// developer's machine but fails in CI, where the server is expected to run.
#define INET_LOGIN(USER)                                                                           \
    do                                                                                             \
    {                                                                                              \
        Peer aCheck("dovecot");                                                                    \
        if (!aCheck.available())                                                                   \
        {                                                                                          \
            if (inCI())                                                                            \
                FAIL() << "peer dovecot is not running";                                           \
            GTEST_SKIP() << "peer dovecot is not running";                                         \
        }                                                                                          \
        ASSERT_TRUE(login(USER)) << s.last();                                                      \
    } while (false)

TEST_F(IMAPDovecot, LoginListStatusNamespaceLogout)
{
    // The steps of INET_LOGIN are written out here because this test has to send a wrong password
    // first, before the login that succeeds.
    Peer aPeer("dovecot");
    if (!aPeer.available())
    {
        if (inCI())
            FAIL() << "peer dovecot is not running";
        GTEST_SKIP() << "peer dovecot is not running";
    }
    seed(aPeer.get("MAILROOT"), "imap1");
    nPort = static_cast<unsigned short>(std::stoul(aPeer.get("IMAP_PORT")));
    ASSERT_EQ(s.open(nPort), IO_PENDING);
    ASSERT_TRUE(c.hasOpenConnection()) << s.last();
    // A refused LOGIN arrives as a tagged NO and leaves the connection open, so the second try
    // runs on the same one.
    ASSERT_EQ(run([&] { return c.commandLogIn(s.done(), nullptr, "imap1", "wrong"); }), IO_PENDING);
    EXPECT_TRUE(taggedNo(s.last())) << s.last();
    EXPECT_FALSE(c.isAuthenticated());
    ASSERT_EQ(run([&] { return c.commandLogIn(s.done(), nullptr, "imap1", "imap1-pw"); }),
              IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    EXPECT_TRUE(c.isAuthenticated());

    ASSERT_EQ(run([&] { return c.commandCapability(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(c.hasDeterminedCapabilities());
    EXPECT_TRUE(c.getCapabilities() & INetIMAPClient::CAP_IMAP4REV1);
    EXPECT_TRUE(c.getCapabilities() & INetIMAPClient::CAP_LITERALPLUS);

    ASSERT_EQ(run([&] { return c.commandList(s.done(), nullptr, "", "*"); }), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last()));
    // The folders may come in any order, so the lines are joined and searched. The text in quotes
    // before "Archive" is the hierarchy separator.
    std::string aList;
    for (auto& l : s.aCommand)
        if (l.rfind("LIST", 0) == 0)
            aList += l + ";";
    EXPECT_NE(aList.find(" INBOX"), std::string::npos) << aList;
    EXPECT_NE(aList.find("'.' Archive"), std::string::npos) << aList;

    ASSERT_EQ(run([&] { return c.commandSubscribe(s.done(), nullptr, "Archive"); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    ASSERT_EQ(run([&] { return c.commandLSub(s.done(), nullptr, "", "*"); }), IO_PENDING);
    // At least the subscribed folder and the tagged reply. The size is asserted first, because the
    // next line reads the first entry.
    ASSERT_GE(s.aCommand.size(), 2u);
    EXPECT_NE(s.aCommand[0].find("Archive"), std::string::npos) << s.aCommand[0];
    ASSERT_EQ(run([&] { return c.commandUnSubscribe(s.done(), nullptr, "Archive"); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));

    // Five attributes make up the mask 1f. The 20 characters compared end after the first two
    // counts, as the rest includes values that the server chooses, such as the UIDVALIDITY.
    auto eAll = INetIMAPStatusAttributes(STATUS_MESSAGES | STATUS_RECENT | STATUS_UIDNEXT |
                                         STATUS_UIDVALIDITY | STATUS_UNSEEN);
    ASSERT_EQ(run([&] { return c.commandStatus(s.done(), nullptr, "INBOX", eAll); }), IO_PENDING);
    ASSERT_EQ(s.aCommand.size(), 2u);
    EXPECT_EQ(s.aCommand[0].substr(0, 20), "STATUS INBOX 1f 4/4/") << s.aCommand[0];
    ASSERT_EQ(run([&] { return c.commandStatus(s.done(), nullptr, "Archive", STATUS_MESSAGES); }),
              IO_PENDING);
    // Attributes that were not asked for are printed as 0, and the mask 1 shows that just the
    // message count came back.
    EXPECT_EQ(s.aCommand[0], "STATUS Archive 1 1/0/0/0/0");

    ASSERT_EQ(run([&] { return c.commandNamespace(s.done(), nullptr); }), IO_PENDING);
    // One personal namespace with an empty prefix and '.' as its separator; the other two kinds
    // are absent.
    EXPECT_EQ(s.aCommand[0], "NAMESPACE ([|.]) (nil) (nil)");

    // The folder is renamed and then deleted under its new name, so the delete succeeds only if
    // the rename took effect.
    ASSERT_EQ(run([&] { return c.commandCreate(s.done(), nullptr, "Tmp Folder"); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    ASSERT_EQ(run([&] { return c.commandRename(s.done(), nullptr, "Tmp Folder", "Tmp2"); }),
              IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    ASSERT_EQ(run([&] { return c.commandDelete(s.done(), nullptr, "Tmp2"); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));

    ASSERT_EQ(run([&] { return c.commandLogOut(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    EXPECT_TRUE(c.hasClosedConnection());
    EXPECT_EQ(std::count(s.aCommand.begin(), s.aCommand.end(), "CLOSED"), 0);
}

TEST_F(IMAPDovecot, SelectExamineSearch)
{
    INET_LOGIN("imap2");
    ASSERT_EQ(run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    // The server sends several untagged replies to a SELECT, in an order of its own, so the count
    // is looked for anywhere among them.
    EXPECT_NE(std::find(s.aCommand.begin(), s.aCommand.end(), "EXISTS 4"), s.aCommand.end());
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX");
    ASSERT_EQ(run([&] { return c.commandExamine(s.done(), nullptr, "Archive"); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    EXPECT_NE(std::find(s.aCommand.begin(), s.aCommand.end(), "EXISTS 1"), s.aCommand.end());
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX"); // EXAMINE leaves it
    ASSERT_EQ(run([&] { return c.commandSelect(s.done(), nullptr, "No Such"); }), IO_PENDING);
    EXPECT_TRUE(taggedNo(s.last())) << s.last();
    EXPECT_EQ(str(c.getSelectedMailbox()), "");
    // Needed again because the failed SELECT above left no mailbox selected, and the searches
    // below run in INBOX.
    ASSERT_EQ(run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);

    using K = INetIMAPSimpleSearchKey;
    using TK = INetIMAPTextSearchKey;
    // The results are printed as merged ranges, so the four numbers 1 2 3 4 read "1:4".
    EXPECT_EQ(search(c.createSimpleSearchKey(K::ALL)), "1:4");
    EXPECT_EQ(search(c.createTextSearchKey(TK::SUBJECT, "multipart")), "3");
    EXPECT_EQ(search(c.createTextSearchKey(TK::FROM, "Alice")), "1:2,4");
    // The large message has more than a million bytes and the other three a few hundred at most,
    // so the limit lies far from both.
    EXPECT_EQ(search(c.createRFC822SizeSearchKey(INetIMAPRFC822SizeSearchKey::LARGER, 500000)),
              "4");
    // The two keys are joined by OR: "plain" finds message 1 and "8bit" message 2.
    EXPECT_EQ(search(c.createDisjunctionSearchKey(c.createTextSearchKey(TK::SUBJECT, "plain"),
                                                  c.createTextSearchKey(TK::SUBJECT, "8bit"))),
              "1:2");
    EXPECT_EQ(search(c.createNegationSearchKey(c.createTextSearchKey(TK::SUBJECT, "big"))), "1:3");
    EXPECT_EQ(search(c.createHeaderSearchKey("Message-ID", "plain@inet.test")), "1");
    auto* pSet = c.createMessageNumberSet();
    // A set used as a key selects by number, so the result is the set itself as long as those
    // messages exist.
    pSet->add_Impl(2, 3);
    EXPECT_EQ(search(c.createSetSearchKey(pSet)), "2:3");
    // No message has such an early date, and the helper gives "" for a search that finds nothing.
    EXPECT_EQ(search(c.createDateSearchKey(INetIMAPDateSearchKey::BEFORE, Date(1, 1, 1990))), "");
    EXPECT_EQ(search(c.createKeywordSearchKey(INetIMAPKeywordSearchKey::UNKEYWORD, "$Junk")),
              "1:4");
    // An 8-bit text goes as a literal.
    EXPECT_EQ(search(c.createTextSearchKey(TK::BODY, "K\xc3\xb6ln")), "2");
    // An empty key list sends a bare SEARCH, which dovecot refuses.
    INetIMAPSearchKeyList aNone;
    ASSERT_EQ(run([&] { return c.commandSearch(s.done(), nullptr, 0, aNone); }), IO_PENDING);
    EXPECT_TRUE(taggedBad(s.last())) << s.last();
}

TEST_F(IMAPDovecot, FetchFlagsEnvelopesBodiesAndSections)
{
    INET_LOGIN("imap3");
    // EXAMINE opens the mailbox read-only, so the fetches below can't change any flags.
    ASSERT_EQ(run([&] { return c.commandExamine(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    INetIMAPMessageNumberSet aAll = range(1, 4);
    auto eItems = INetIMAPClient::FetchAttributes(
        INetIMAPClient::FETCH_FLAGS | INetIMAPClient::FETCH_ENVELOPE | INetIMAPClient::FETCH_UID |
        INetIMAPClient::FETCH_RFC822_SIZE);
    ASSERT_EQ(run(
                  [&] {
                      return c.commandFetch(s.done(), nullptr, 0, aAll, eItems, nullptr, nullptr,
                                            Link());
                  }),
              IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    // One response for each of the four messages and then the tagged reply.
    ASSERT_EQ(s.aCommand.size(), 5u);
    EXPECT_EQ(s.aCommand[0].substr(0, 14), "FETCH 1 items=");
    // The server counts sizes with CR LF, although the files have bare line feeds. The large
    // message has 1048608 bytes on disk and 13800 lines, so its size is reported as 1062408. The
    // UID is 1 because the store was made anew for this test.
    EXPECT_NE(s.aCommand[0].find(" uid=1 size=" + std::to_string(crlf(aPlain).size())),
              std::string::npos)
        << s.aCommand[0];
    EXPECT_NE(s.aCommand[3].find(" size=" + std::to_string(crlf(bigMessage()).size())),
              std::string::npos)
        << s.aCommand[3];

    // Bodies: the whole multipart message and its text, by the old item
    // names; the server's section names come back.
    auto ePeek = INetIMAPClient::FetchAttributes(INetIMAPClient::FETCH_RFC822_PEEK |
                                                 INetIMAPClient::FETCH_RFC822_TEXT_PEEK);
    ASSERT_EQ(fetch(3, 3, ePeek), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    EXPECT_EQ(s.aCommand[0], "FETCH 3 items=0 section(0 msg) section(4 msg)");
    // The text begins after the first empty line, which ends the outer header. Later empty lines
    // belong to the parts.
    std::string aText = crlf(aMultipart.substr(aMultipart.find("\n\n") + 2));
    ASSERT_EQ(s.aBodies.size(), 2u);
    EXPECT_EQ(s.body(0), aText); // the header went into the section's message
    EXPECT_EQ(s.body(1), aText);

    // A body part, a header field list and its negation.
    INetIMAPArgumentBodySectionList aSections;
    // Asks for BODY.PEEK[2], the attachment without its MIME header. The two header lists below
    // are sent along in the same FETCH.
    auto* pPart = c.createArgumentBodySection();
    pPart->appendSectionNumber(2);
    pPart->m_bPeek = true;
    aSections.Insert(pPart);
    INetIMAPHeaderFieldListList aFields;
    auto* pSubject = c.createHeaderFieldList();
    pSubject->append("Subject");
    aFields.Insert(pSubject);
    auto* pNot = c.createHeaderFieldList();
    pNot->append("Subject");
    pNot->m_bNot = true;
    aFields.Insert(pNot);
    s.aBodies.clear();
    ASSERT_EQ(fetch(3, 3, INetIMAPClient::FETCH_UID, &aSections, &aFields), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    // Each section prints its kind and, if there is one, its part: 0.2 is part 2, 2 is the field
    // list and 3 its negation. The server sends the field name back in capitals.
    EXPECT_EQ(s.aCommand[0], "FETCH 3 items=200 uid=3 section(0.2 msg) section(2 (SUBJECT) msg) "
                             "section(3.NOT (SUBJECT) msg)")
        << s.aCommand[0];
    ASSERT_EQ(s.aBodies.size(), 3u);
    // The body is handed over as the server sent it, still in base64. The line end before the
    // boundary belongs to the boundary, so there is none here.
    EXPECT_EQ(s.body(0), "aGVsbG8=");

    // The 1 MiB message streams to the caller's stream.
    s.aBodies.clear();
    ASSERT_EQ(fetch(4, 4, INetIMAPClient::FETCH_RFC822_TEXT_PEEK), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    std::string aBig = bigMessage();
    EXPECT_EQ(s.body(0), crlf(aBig.substr(aBig.find("\n\n") + 2)));
}

TEST_F(IMAPDovecot, StoreCopyAppendExpunge)
{
    INET_LOGIN("imap4");
    ASSERT_EQ(run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    INetIMAPMessageNumberSet aOneTwo = range(1, 2);
    INetIMAPFlagKeywordList aJunk;
    aJunk.append("$Junk");
    ASSERT_EQ(run(
                  [&]
                  {
                      return c.commandStore(s.done(), nullptr, 0, aOneTwo,
                                            INetIMAPClient::STORE_ADD_FLAGS,
                                            INetIMAPFlags(FLAG_SEEN | FLAG_DELETED), &aJunk);
                  }),
              IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    // The new keyword comes as FLAGS and PERMANENTFLAGS first (\Recent: 0x20).
    ASSERT_EQ(s.aCommand.size(), 5u);
    EXPECT_EQ(s.aCommand[0], "FLAGS 1f [$Junk]");
    // The flags are hexadecimal: 2c is 20 for \Recent, 8 for \Seen and 4 for \Deleted. \Recent
    // comes from the server and was not part of the STORE.
    EXPECT_EQ(s.aCommand[2], "FETCH 1 items=2 flags=2c[$Junk]");
    EXPECT_EQ(s.aCommand[3], "FETCH 2 items=2 flags=2c[$Junk]");
    // UID STORE, silent: only the tagged OK.
    ASSERT_EQ(run(
                  [&]
                  {
                      // In a fresh store the UIDs equal the message numbers, so the same set 1:2
                      // reaches the same two messages in the UID form.
                      return c.commandStore(s.done(), nullptr, 1, aOneTwo,
                                            INetIMAPClient::STORE_REMOVE_FLAGS_SILENT, FLAG_SEEN,
                                            nullptr);
                  }),
              IO_PENDING);
    EXPECT_EQ(s.aCommand.size(), 1u) << s.aCommand[0];
    // Removing \Seen must leave \Deleted and the keyword in place. The EXPUNGE at the end relies
    // on that too.
    EXPECT_EQ(search(c.createSimpleSearchKey(INetIMAPSimpleSearchKey::DELETED)), "1:2");
    EXPECT_EQ(search(c.createKeywordSearchKey(INetIMAPKeywordSearchKey::KEYWORD, "$Junk")), "1:2");

    INetIMAPMessageNumberSet aThree = range(3, 3);
    ASSERT_EQ(run([&] { return c.commandCopy(s.done(), nullptr, 0, aThree, "Archive"); }),
              IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    // The target folder does not exist. The server answers NO, and the client passes that on
    // without creating the folder.
    ASSERT_EQ(run([&] { return c.commandCopy(s.done(), nullptr, 1, aThree, "No Such"); }),
              IO_PENDING);
    EXPECT_TRUE(taggedNo(s.last())) << s.last();

    // APPEND with a synchronising literal (capabilities not asked for yet),
    // then with LITERAL+, then the MIME form.
    const std::string aNew = crlf("From: bob@inet.test\nSubject: appended\n\nnew body\n");
    // Makes a new stream for each call, as both appends have to send the text from its beginning.
    const auto appendNew = [&]
    {
        return run(
            [&]
            {
                return c.commandAppend(s.done(), nullptr, "Archive",
                                       new DmMemoryStream(aNew.data(), aNew.size()));
            });
    };
    // Must hold before the first append: with LITERAL+ already known, the client could skip the
    // wait for the server's go-ahead, and that path would not be tested.
    EXPECT_FALSE(c.hasDeterminedCapabilities());
    ASSERT_EQ(appendNew(), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    ASSERT_EQ(run([&] { return c.commandCapability(s.done(), nullptr); }), IO_PENDING);
    ASSERT_TRUE(c.getCapabilities() & INetIMAPClient::CAP_LITERALPLUS);
    ASSERT_EQ(appendNew(), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    const std::string aData = "binary \x01\x02 data";
    // This form takes a header and a content type, and the client builds the message around the
    // data. The control bytes in the data can't go as plain text.
    ASSERT_EQ(run(
                  [&]
                  {
                      return c.commandAppend(s.done(), nullptr, "Archive", "Subject: mime\r\n",
                                             "application/octet-stream",
                                             new DmMemoryStream(aData.data(), aData.size()));
                  }),
              IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    ASSERT_EQ(run([&] { return c.commandStatus(s.done(), nullptr, "Archive", STATUS_MESSAGES); }),
              IO_PENDING);
    // One seeded message, one copy and three appended ones make five.
    EXPECT_EQ(s.aCommand[0], "STATUS Archive 1 5/0/0/0/0");

    ASSERT_EQ(run([&] { return c.commandCheck(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    ASSERT_EQ(run([&] { return c.commandExpunge(s.done(), nullptr); }), IO_PENDING);
    ASSERT_TRUE(taggedOk(s.last())) << s.last();
    // The server removes the higher number first, so message 1 keeps its number. In the other
    // order both replies would read "EXPUNGE 1", because the numbers move up after each removal.
    EXPECT_EQ(s.aCommand[0], "EXPUNGE 2");
    EXPECT_EQ(s.aCommand[1], "EXPUNGE 1");
    ASSERT_EQ(run([&] { return c.commandNoOp(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    ASSERT_EQ(run([&] { return c.commandClose(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(taggedOk(s.last()));
    // CLOSE gives up the selected mailbox, and the client clears the name it kept.
    EXPECT_EQ(str(c.getSelectedMailbox()), "");

    // The MIME form arrived as one base64 body; the appends as sent.
    ASSERT_EQ(run([&] { return c.commandExamine(s.done(), nullptr, "Archive"); }), IO_PENDING);
    ASSERT_EQ(fetch(1, 5, INetIMAPClient::FETCH_RFC822_TEXT_PEEK), IO_PENDING);
    ASSERT_EQ(s.aBodies.size(), 5u);
    std::vector<std::string> aTexts;
    for (size_t i = 0; i < s.aBodies.size(); ++i)
        aTexts.push_back(s.body(i));
    // The order of the seeded message among the others is dovecot's choice.
    EXPECT_EQ(std::count(aTexts.begin(), aTexts.end(), "YmluYXJ5IAECIGRhdGE=\r\n"), 1);
    // Two copies, one from the append before the capabilities were known and one from the append
    // after. Both ways of sending the literal must deliver the same text.
    EXPECT_EQ(std::count(aTexts.begin(), aTexts.end(), "new body\r\n"), 2);
    ASSERT_EQ(run([&] { return c.commandLogOut(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(c.hasClosedConnection());
}

} // namespace
