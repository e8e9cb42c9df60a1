// The IMAP client against scripted servers: greetings, command lines as
// sent, replies split at every byte, broken streams, refused requests,
// time-outs and the counting rule.
#include "imapclient_support.hxx"
#include "support/full_listener.hxx"
#include "support/nameserver.hxx"
#include "support/scripted_server.hxx"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

using namespace inet;
using namespace inet::test;
using inet::test::pumpUntil;
using inet::test::ScriptedServer;
using Lines = std::vector<std::string>;
using C = INetIMAPClient_Impl;

// Names resolve through a name server on loopback, never off this machine.
static const bool g_bNames = inet::test::useLoopbackNameServer();

namespace
{

// Opens the implementation class to the tests, for getState() and the static receive callback. The
// cast is to a reference, so a client of another class throws std::bad_cast instead of giving a
// null pointer.
C& impl(ClientSession& s)
{
    return dynamic_cast<C&>(*s.xClient);
}

// A server that greets, then answers every command "TAG OK done" (a
// literal's announcement with "+ go" first); LOGOUT gets BYE and closes.
void okServer(ScriptedServer::Peer& p)
{
    p.send("* OK ready\r\n");
    for (;;)
    {
        std::string aLine = p.line();
        // An empty line means that nothing more comes from the client, as a line that was received
        // has at least its line end.
        if (aLine.empty())
            return;
        // The tag is taken before the literals are read, because aLine is then replaced by what
        // follows the literal, which has no tag.
        std::string aTag = aLine.substr(0, aLine.find(' '));
        // A line that ends in "}\r\n" announces a literal. For "T1 LOGIN alice {7}\r\n" the count
        // is 7; the character before the brace is '7' and not '+', so the client waits for "+ go".
        // Seven bytes are taken and the next line() returns the rest of the command, here "\r\n".
        // That is too short to go round again. The size test comes first, as size() - 3 would wrap
        // on such a rest.
        while (aLine.size() > 3 && aLine.compare(aLine.size() - 3, 3, "}\r\n") == 0)
        {
            std::size_t nOpen = aLine.rfind('{');
            std::size_t n = std::stoul(aLine.substr(nOpen + 1));
            if (aLine[aLine.size() - 4] != '+')
                p.send("+ go\r\n");
            p.take(n);
            aLine = p.line();
        }
        if (aLine.find("LOGOUT") != std::string::npos)
        {
            p.send("* BYE bye\r\n" + aTag + " OK done\r\n");
            return;
        }
        p.send(aTag + " OK done\r\n");
    }
}

} // namespace

TEST(IMAPClient, CommandLinesAsSentOnAFreshConnection)
{
    ScriptedServer aServer(okServer);
    ClientSession s;
    // IO_PENDING says that the request was started. The greeting is checked right after it without
    // pumping, so open(), like run() below, comes back once the responses are in.
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    EXPECT_EQ(s.aCommand.back(), "STATE result=0 code=0 ready");
    ASSERT_TRUE(s.xClient->hasOpenConnection());
    INetIMAPClient& c = *s.xClient;

    EXPECT_EQ(s.run([&] { return c.commandCapability(s.done(), nullptr); }), IO_PENDING);
    // The quote in the password keeps it from going out as a plain word: the client sends it as a
    // literal, {7} for the seven characters of se"cret, and waits for the server's "+ go" before
    // sending them.
    EXPECT_EQ(s.run([&] { return c.commandLogIn(s.done(), nullptr, "alice", "se\"cret"); }),
              IO_PENDING);
    EXPECT_TRUE(c.isAuthenticated());
    EXPECT_EQ(s.run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX");

    INetIMAPMessageNumberSet aSet;
    aSet.add_Impl(2, 4);
    aSet.add(7);
    INetIMAPHeaderFieldListList aFields;
    auto* pFields = c.createHeaderFieldList();
    pFields->append("From");
    pFields->append("Subject");
    aFields.Insert(pFields);
    // Combining two enumerators with | gives an integer, so the result has to be cast back to the
    // enumeration.
    auto eFlagsUid =
        INetIMAPClient::FetchAttributes(INetIMAPClient::FETCH_FLAGS | INetIMAPClient::FETCH_UID);
    // The third argument chooses the UID form. The fixed items come first and the header list
    // follows as a BODY.PEEK section, in parentheses because there is more than one item. A single
    // item goes without them, as in "T1 FETCH 1 UID" further down.
    EXPECT_EQ(s.run(
                  [&] {
                      return c.commandFetch(s.done(), nullptr, true, aSet, eFlagsUid, nullptr,
                                            &aFields, Link());
                  }),
              IO_PENDING);
    INetIMAPMessageNumberSet aThree;
    aThree.add_Impl(3, 5);
    // \Recent can't be set by a client. It is left out of the line sent, so \Deleted goes alone.
    EXPECT_EQ(s.run(
                  [&]
                  {
                      return c.commandStore(s.done(), nullptr, false, aThree,
                                            INetIMAPClient::STORE_ADD_FLAGS_SILENT,
                                            INetIMAPFlags(FLAG_DELETED | FLAG_RECENT), nullptr);
                  }),
              IO_PENDING);
    // The items go out in the client's own order, MESSAGES before UNSEEN, whatever the order of
    // the operands here. The blank in the mailbox name makes the client quote it.
    EXPECT_EQ(s.run(
                  [&]
                  {
                      return c.commandStatus(
                          s.done(), nullptr, "Sent Items",
                          INetIMAPStatusAttributes(STATUS_UNSEEN | STATUS_MESSAGES));
                  }),
              IO_PENDING);
    // The old RFC822 items go out in their BODY form: the whole message as BODY.PEEK[] and its
    // text as BODY.PEEK[TEXT].
    auto ePeek = INetIMAPClient::FetchAttributes(INetIMAPClient::FETCH_RFC822_PEEK |
                                                 INetIMAPClient::FETCH_RFC822_TEXT_PEEK);
    EXPECT_EQ(s.run(
                  [&] {
                      return c.commandFetch(s.done(), nullptr, false, aThree, ePeek, nullptr,
                                            nullptr, Link());
                  }),
              IO_PENDING);
    // An empty key list is no error for the client: it sends SEARCH without any keys.
    INetIMAPSearchKeyList aNoKeys;
    EXPECT_EQ(s.run([&] { return c.commandSearch(s.done(), nullptr, false, aNoKeys); }),
              IO_PENDING);
    EXPECT_EQ(s.run([&] { return c.commandLogOut(s.done(), nullptr); }), IO_PENDING);
    // The tagged OK of LOGOUT is the last delivery: no Closed follows.
    EXPECT_TRUE(taggedOk(s.last())) << s.last();
    EXPECT_TRUE(c.hasClosedConnection());
    ASSERT_TRUE(pumpUntil([&] { return aServer.done(); }));
    // The predicate can't become true, so this just keeps the event loop turning for a while. A
    // late Closed would get its chance to arrive before the next check.
    pumpUntil([&]() -> bool { return false; }, 100);
    EXPECT_TRUE(s.aUnsolicited.empty());
    EXPECT_TRUE(taggedOk(s.last()));

    EXPECT_EQ(aServer.received(),
              "T0 CAPABILITY\r\n"
              "T1 LOGIN alice {7}\r\nse\"cret\r\n"
              "T2 SELECT INBOX\r\n"
              "T3 UID FETCH 2:4,7 (FLAGS UID BODY.PEEK[HEADER.FIELDS (From Subject)])\r\n"
              "T4 STORE 3:5 +FLAGS.SILENT \\Deleted\r\n"
              "T5 STATUS \"Sent Items\" (MESSAGES UNSEEN)\r\n"
              "T6 FETCH 3:5 (BODY.PEEK[] BODY.PEEK[TEXT])\r\n"
              "T7 SEARCH\r\n"
              "T8 LOGOUT\r\n");
}

TEST(IMAPClient, TagsCountOnPastTen)
{
    ScriptedServer aServer(okServer);
    ClientSession s;
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    // Eleven commands use the tags T0 to T10, so the number grows from one digit to two within the
    // run.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(s.run([&] { return s.xClient->commandNoOp(s.done(), nullptr); }), IO_PENDING);
    std::string aSent = aServer.received();
    EXPECT_NE(aSent.find("T9 NOOP\r\nT10 NOOP\r\n"), std::string::npos) << aSent;
    s.xClient->abortConnection();
}

TEST(IMAPClient, RequestsThatCannotBeSentAreRefusedBeforeAnythingStarts)
{
    ScriptedServer aServer(okServer);
    ClientSession s;
    INetIMAPClient& c = *s.xClient;
    // Host names are checked first; the client stays disconnected.
    for (const char* pHost : {"", "bad host", "a/b", "x@y", "-lead", "h\r\nX"})
    {
        SCOPED_TRACE(pHost);
        EXPECT_EQ(s.open(aServer.port(), pHost), IO_INVALID_PARAMETER);
        EXPECT_EQ(impl(s).getState(), C::STATE_DISCONNECTED);
    }
    // The wrong state gives IO_ACCESS_DENIED, while bad arguments give IO_INVALID_PARAMETER. The
    // cases below need the open connection to get as far as the second.
    EXPECT_EQ(c.commandNoOp(s.done(), nullptr), IO_ACCESS_DENIED); // not connected
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);

    // There are several ways to be empty here: aEmpty has no numbers, aNoKeywords has no entries,
    // aEmptyKeyword has one entry without text, and aNoNames has one header list without a name.
    INetIMAPMessageNumberSet aOne, aEmpty;
    aOne.add(1);
    INetIMAPFlagKeywordList aNoKeywords, aEmptyKeyword, aBadKeyword;
    aEmptyKeyword.append("");
    aBadKeyword.append("a b");
    INetIMAPHeaderFieldListList aNoNames;
    aNoNames.Insert(c.createHeaderFieldList());
    auto eNone = INetIMAPClient::FetchAttributes(0);
    // The calls are stored as functions that refer to the sets and lists above, and run one by one
    // in the loop below. "store, recent only" is refused because \Recent is not sent, which leaves
    // no flag to store. The header given to APPEND has to end in CR LF; "Subject: x" does not.
    struct Case
    {
        const char* pName;
        std::function<unsigned long()> aCall;
    } aCases[] = {
        {"status, no attributes",
         [&] { return c.commandStatus(s.done(), nullptr, "INBOX", INetIMAPStatusAttributes(0)); }},
        {"fetch, nothing", [&]
         { return c.commandFetch(s.done(), nullptr, 0, aOne, eNone, nullptr, nullptr, Link()); }},
        {"fetch, empty set",
         [&]
         {
             return c.commandFetch(s.done(), nullptr, 0, aEmpty, INetIMAPClient::FETCH_UID, nullptr,
                                   nullptr, Link());
         }},
        {"fetch, empty header list", [&]
         { return c.commandFetch(s.done(), nullptr, 0, aOne, eNone, nullptr, &aNoNames, Link()); }},
        {"store, no flags",
         [&]
         {
             return c.commandStore(s.done(), nullptr, 0, aOne, INetIMAPClient::STORE_FLAGS,
                                   INetIMAPFlags(0), &aNoKeywords);
         }},
        {"store, recent only",
         [&]
         {
             return c.commandStore(s.done(), nullptr, 0, aOne, INetIMAPClient::STORE_FLAGS,
                                   FLAG_RECENT, nullptr);
         }},
        {"store, empty keyword",
         [&]
         {
             return c.commandStore(s.done(), nullptr, 0, aOne, INetIMAPClient::STORE_FLAGS,
                                   INetIMAPFlags(0), &aEmptyKeyword);
         }},
        {"store, keyword with a blank",
         [&]
         {
             return c.commandStore(s.done(), nullptr, 0, aOne, INetIMAPClient::STORE_ADD_FLAGS,
                                   FLAG_SEEN, &aBadKeyword);
         }},
        {"copy, empty set", [&] { return c.commandCopy(s.done(), nullptr, 0, aEmpty, "X"); }},
        {"append, header without CR LF",
         [&]
         {
             return c.commandAppend(s.done(), nullptr, "INBOX", "Subject: x", "text/plain",
                                    new DmMemoryStream("a", 1));
         }},
        {"append, no stream", [&] { return c.commandAppend(s.done(), nullptr, "INBOX", nullptr); }},
    };
    for (auto& r : aCases)
    {
        SCOPED_TRACE(r.pName);
        EXPECT_EQ(r.aCall(), IO_INVALID_PARAMETER);
        // A refusal has to leave the client idle, or the next command would be turned away for its
        // state and not for its arguments.
        EXPECT_EQ(impl(s).getState(), C::STATE_IDLE);
    }
    // The tag sequence is untouched by what was refused.
    ASSERT_EQ(s.run([&] { return c.commandNoOp(s.done(), nullptr); }), IO_PENDING);
    EXPECT_EQ(aServer.received(), "T0 NOOP\r\n");

    // One command at a time: a NOOP while a FETCH runs is refused and the
    // FETCH goes on.
    s.aCommand.clear();
    // The command is called directly, as run() would wait for its end and leave no moment in which
    // it is still running. So the record is reset by hand: with bEnded still set from the NOOP,
    // the wait below would stop at once.
    s.bEnded = false;
    ASSERT_EQ(c.commandFetch(s.done(), nullptr, 0, aOne, INetIMAPClient::FETCH_UID, nullptr,
                             nullptr, Link()),
              IO_PENDING);
    EXPECT_EQ(c.commandNoOp(s.done(), nullptr), IO_ACCESS_DENIED);
    EXPECT_EQ(c.openConnection("127.0.0.1", aServer.port(), String(), 0, Link(), nullptr, Link(),
                               nullptr),
              IO_ACCESS_DENIED);
    ASSERT_TRUE(pumpUntil([&] { return s.bEnded; }));
    EXPECT_TRUE(taggedOk(s.last()));
    // Neither the refused NOOP nor the refused open has put anything on the wire, and the FETCH
    // has the tag right after the first NOOP.
    EXPECT_EQ(aServer.received(), "T0 NOOP\r\nT1 FETCH 1 UID\r\n");
    c.abortConnection();
}

TEST(IMAPClient, PreauthGreetingAndLoginDisabled)
{
    ScriptedServer aServer(
        [](ScriptedServer::Peer& p)
        {
            p.send("* PREAUTH welcome\r\n");
            p.line();
            p.send("* CAPABILITY IMAP4rev1 LOGINDISABLED LITERAL+\r\nT0 OK done\r\n");
            // Keeps the server's end open until the client closes, so that no Closed from the
            // server mixes into the responses.
            p.closedWithin(10000);
        });
    ClientSession s;
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    // A PREAUTH greeting reports result 3 where the OK of the tests above reports 0, and the
    // client counts as authenticated without a LOGIN.
    EXPECT_EQ(s.aCommand.back(), "STATE result=3 code=0 welcome");
    EXPECT_EQ(impl(s).getState(), C::STATE_IDLE);
    EXPECT_TRUE(s.xClient->isAuthenticated());
    // Capabilities are unknown until asked for: LOGIN would be sent.
    EXPECT_FALSE(s.xClient->hasDeterminedCapabilities());
    ASSERT_EQ(s.run([&] { return s.xClient->commandCapability(s.done(), nullptr); }), IO_PENDING);
    EXPECT_TRUE(s.xClient->getCapabilities() & INetIMAPClient::CAP_LOGINDISABLED);
    // With LOGINDISABLED known, LOGIN is refused locally. The name and password do not leave the
    // client, and the server has seen nothing but the CAPABILITY.
    EXPECT_EQ(s.xClient->commandLogIn(s.done(), nullptr, "u", "p"), IO_NOT_SUPPORTED);
    EXPECT_EQ(impl(s).getState(), C::STATE_IDLE);
    EXPECT_EQ(aServer.received(), "T0 CAPABILITY\r\n");
    s.xClient->abortConnection();
}

TEST(IMAPClient, ByeGreetingMakesTheClientIdleThenClosed)
{
    ScriptedServer aServer(
        [](ScriptedServer::Peer& p)
        {
            p.send("* BYE too busy\r\n");
            p.close();
        });
    ClientSession s;
    // A BYE greeting still completes the opening, with result 4. The client is idle for the moment
    // until the server's close is noticed, so the close has to be pumped for.
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    EXPECT_EQ(s.aCommand.back(), "STATE result=4 code=0 too busy");
    ASSERT_TRUE(pumpUntil([&] { return s.xClient->hasClosedConnection(); }));
    // The close came while idle: it goes to the unsolicited Link.
    EXPECT_EQ(s.aUnsolicited, Lines{"CLOSED"});
    // A client whose connection has closed is finished: it can neither be aborted nor opened
    // again. This differs from a failed connect, after which another open is allowed.
    EXPECT_EQ(s.xClient->abortConnection(), IO_ACCESS_DENIED);
    EXPECT_EQ(s.xClient->openConnection("127.0.0.1", aServer.port(), String(), 0, Link(), nullptr,
                                        Link(), nullptr),
              IO_ACCESS_DENIED);
}

TEST(IMAPClient, ARepliesSplitAtEveryByteGiveTheSameResponses)
{
    const std::string aGreeting = "* OK [CAPABILITY IMAP4rev1] hi\r\n";
    // The body literal has 12 bytes: the ten characters of "Subject: x" and CR LF. The closing
    // parenthesis of the FETCH follows directly after them.
    const std::string aReply = "* FLAGS (\\Seen \\Deleted $Junk)\r\n* 2 EXISTS\r\n* 0 RECENT\r\n"
                               "* 1 FETCH (UID 7 FLAGS (\\Seen) BODY[] {12}\r\nSubject: x\r\n)\r\n"
                               "T0 OK [READ-WRITE] selected\r\n";
    Lines aResults[2];
    // The first round sends both texts in one piece, the second byte by byte. That also separates
    // CR from LF, and the literal's count from its data. Both rounds must record the same
    // responses.
    for (int nSplit = 0; nSplit < 2; ++nSplit)
    {
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                nSplit ? p.sendBytewise(aGreeting) : p.send(aGreeting);
                p.line();
                nSplit ? p.sendBytewise(aReply) : p.send(aReply);
                p.closedWithin(10000);
            });
        ClientSession s;
        ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
        aResults[nSplit] = s.aCommand;
        ASSERT_EQ(s.run([&] { return s.xClient->commandSelect(s.done(), nullptr, "INBOX"); }),
                  IO_PENDING);
        // The record starts afresh with the SELECT, so the greeting's responses were saved before
        // it and are joined with the new ones here.
        aResults[nSplit].insert(aResults[nSplit].end(), s.aCommand.begin(), s.aCommand.end());
        s.xClient->abortConnection();
    }
    EXPECT_EQ(aResults[0], aResults[1]);
    // Five entries come from opening, with the greeting's state last at index 4. The other five
    // are FLAGS, EXISTS, RECENT, FETCH and the tagged state.
    ASSERT_EQ(aResults[0].size(), 10u);
    EXPECT_EQ(aResults[0][4], "STATE result=0 code=0 [CAPABILITY IMAP4rev1] hi");
    EXPECT_EQ(aResults[0][5], "FLAGS c [$Junk]");
    EXPECT_EQ(aResults[0][6], "EXISTS 2");
    // Both numbers are hexadecimal bit sets: items 202 is 200 for the UID and 2 for the flags, and
    // flags 8 is \Seen.
    EXPECT_EQ(aResults[0][8], "FETCH 1 items=202 uid=7 flags=8[] section(0 msg)");
    EXPECT_EQ(aResults[0][9], "STATE tagged result=0 code=5 [READ-WRITE] selected");
}

TEST(IMAPClient, BrokenStreamsEndTheConnection)
{
    struct Case
    {
        const char* pName;
        std::string aReply;
        Lines aExpected;
    } aCases[] = {
        {"close mid-literal", "* 1 FETCH (BODY[] {100}\r\nonly ten b", Lines{"CLOSED"}},
        {"huge literal count", "* 1 FETCH (BODY[] {99999999999}\r\n",
         Lines{"INVALID * 1 FETCH (BODY[] ", "ERROR 2831", "CLOSED"}},
    };
    for (auto& r : aCases)
    {
        SCOPED_TRACE(r.pName);
        ScriptedServer aServer(
            [&](ScriptedServer::Peer& p)
            {
                p.send("* OK hi\r\n");
                p.line();
                p.send(r.aReply);
            });
        ClientSession s;
        ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
        INetIMAPMessageNumberSet aOne;
        aOne.add(1);
        ASSERT_EQ(s.run(
                      [&]
                      {
                          return s.xClient->commandFetch(s.done(), nullptr, 0, aOne,
                                                         INetIMAPClient::FETCH_RFC822_PEEK, nullptr,
                                                         nullptr, s.bodies());
                      }),
                  IO_PENDING);
        // The FETCH is still running when the connection ends, so the Closed goes to the command's
        // Link and the unsolicited one stays empty. For an idle client it is the other way round.
        EXPECT_EQ(s.aCommand, r.aExpected);
        EXPECT_TRUE(s.xClient->hasClosedConnection());
        EXPECT_TRUE(s.aUnsolicited.empty());
    }
}

TEST(IMAPClient, ATargetRefusalAbortsWithErrorThenClosed)
{
    ScriptedServer aServer(
        [](ScriptedServer::Peer& p)
        {
            p.send("* OK hi\r\n");
            p.closedWithin(10000);
        });
    ClientSession s;
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    // Started directly and not through run(), because the server does not answer and the command
    // has to be still running when the callback comes.
    ASSERT_EQ(s.xClient->commandNoOp(s.done(), nullptr), IO_PENDING);
    s.aCommand.clear();
    // What the connection reports when the scanner stored fewer bytes.
    C::connectionReceiveCallback(nullptr, 9, &impl(s));
    EXPECT_EQ(s.aCommand, (Lines{"ERROR 2831", "CLOSED"}));
    EXPECT_TRUE(s.xClient->hasClosedConnection());
    EXPECT_TRUE(pumpUntil([&] { return aServer.done(); })); // the socket was closed
}

using inet::test::FullListener;

TEST(IMAPClient, ConnectFailuresAllowARetry)
{
    ClientSession s;
    {
        FullListener aFull;
        // The first value limits connecting, the second the wait for an answer. The listener lets
        // no connection through, so the attempt ends after the 300.
        s.xClient->setTimeouts(300, 0);
        ASSERT_EQ(s.open(aFull.port()), IO_PENDING);
        EXPECT_EQ(s.aCommand.back(), "OPENING"); // PHASE_CONNECT_FAILED
        EXPECT_EQ(impl(s).getState(), C::STATE_DISCONNECTED);
    }
    ScriptedServer aServer(okServer);
    // The short limit is taken back for the second try, which uses the same client object and must
    // succeed.
    s.xClient->setTimeouts(0, 0);
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    EXPECT_EQ(s.aCommand.back(), "STATE result=0 code=0 ready");
    EXPECT_EQ(s.xClient->abortConnection(), 0u);
    EXPECT_TRUE(s.xClient->hasClosedConnection());
    // After a connection that was once open has been aborted, the client can't be used again,
    // unlike after the failed connect above.
    EXPECT_EQ(s.open(aServer.port()), IO_ACCESS_DENIED);
}

TEST(IMAPClient, AnUnansweredCommandEndsWithTheIdleTimeout)
{
    ScriptedServer aServer(
        [](ScriptedServer::Peer& p)
        {
            p.send("* OK hi\r\n");
            p.line();
            p.closedWithin(10000); // never answers
        });
    ClientSession s;
    // Just the second limit is set, the one for a connection that has gone quiet. It ends the
    // command with CLOSED alone: there is neither a tagged reply nor an ERROR before it.
    s.xClient->setTimeouts(0, 300);
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    ASSERT_EQ(s.run([&] { return s.xClient->commandNoOp(s.done(), nullptr); }), IO_PENDING);
    EXPECT_EQ(s.aCommand, Lines{"CLOSED"});
    EXPECT_TRUE(s.xClient->hasClosedConnection());
}

TEST(IMAPClient, SelectThatFailsOrEndsWithTheConnectionClearsTheSelectedMailbox)
{
    // Each line() waits for the next command, so the replies stay in step with the tags T0 to T3.
    // The fifth command gets no reply, just the close.
    ScriptedServer aServer(
        [](ScriptedServer::Peer& p)
        {
            p.send("* OK hi\r\n");
            p.line();
            p.send("T0 OK selected\r\n");
            p.line();
            p.send("T1 OK examined\r\n");
            p.line();
            p.send("T2 NO no such mailbox\r\n");
            p.line();
            p.send("T3 OK selected\r\n");
            p.line();
            p.close(); // while the SELECT runs
        });
    ClientSession s;
    INetIMAPClient& c = *s.xClient;
    ASSERT_EQ(s.open(aServer.port()), IO_PENDING);
    ASSERT_EQ(s.run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX");
    ASSERT_EQ(s.run([&] { return c.commandExamine(s.done(), nullptr, "Archive"); }), IO_PENDING);
    // A successful EXAMINE does not replace the name kept from the last SELECT.
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX");
    ASSERT_EQ(s.run([&] { return c.commandSelect(s.done(), nullptr, "Nope"); }), IO_PENDING);
    EXPECT_TRUE(taggedNo(s.last()));
    // A SELECT answered with NO leaves no mailbox selected, not even the earlier one. The name is
    // therefore cleared and does not fall back to INBOX.
    EXPECT_EQ(str(c.getSelectedMailbox()), "");
    ASSERT_EQ(s.run([&] { return c.commandSelect(s.done(), nullptr, "INBOX"); }), IO_PENDING);
    EXPECT_EQ(str(c.getSelectedMailbox()), "INBOX");
    ASSERT_EQ(s.run([&] { return c.commandSelect(s.done(), nullptr, "Other"); }), IO_PENDING);
    EXPECT_EQ(s.aCommand, Lines{"CLOSED"});
    EXPECT_EQ(str(c.getSelectedMailbox()), "");
}

TEST(IMAPClient, CountingRule)
{
    // Never counted: the first responses do not free it; the caller does.
    {
        ScriptedServer aServer(okServer);
        // Held as a plain pointer, so no reference is ever taken or released here and the test
        // itself deletes the client at the end.
        INetIMAPClient* p = NewINetImapMailer();
        std::vector<std::string> aSeen;
        struct Rec
        {
            std::vector<std::string>* p;
            long on(void* r)
            {
                // The response is turned into text within the call, so that no pointer to it is
                // kept after the Link returns.
                p->push_back(describe(*static_cast<INetIMAPResponse*>(r)));
                return 0;
            }
        } aRec{&aSeen};
        ASSERT_EQ(p->openConnection("127.0.0.1", aServer.port(), String(), 0, Link(), nullptr,
                                    LINK(&aRec, Rec, on), nullptr),
                  IO_PENDING);
        ASSERT_TRUE(pumpUntil([&] { return p->hasOpenConnection(); }));
        ASSERT_EQ(p->commandNoOp(LINK(&aRec, Rec, on), nullptr), IO_PENDING);
        // The list is still empty until the first response arrives, so it has to be tested before
        // back() is used.
        ASSERT_TRUE(pumpUntil([&] { return !aSeen.empty() && taggedOk(aSeen.back()); }));
        EXPECT_TRUE(p->hasOpenConnection());
        delete p;
    }
    // Counted: a Link may drop the last reference from inside a delivery.
    {
        ScriptedServer aServer(okServer);
        struct Dropper
        {
            // The only counted reference. Clearing it inside on() frees the client while it is
            // still in the middle of its own delivery, so the client must not touch its members
            // after the Link returns.
            INetIMAPClientRef x{NewINetImapMailer()};
            int nCalls = 0;
            long on(void*)
            {
                ++nCalls;
                x.clear();
                return 0;
            }
        } aDrop;
        // Needed just to start the connection. After that the client may be gone at any turn of
        // the loop, which is why the wait below looks at aDrop.x and not at p.
        INetIMAPClient* p = aDrop.x.get();
        ClientSession aUnused;
        ASSERT_EQ(p->openConnection("127.0.0.1", aServer.port(), String(), 0, Link(), nullptr,
                                    LINK(&aDrop, Dropper, on), nullptr),
                  IO_PENDING);
        // The first delivery (PHASE_RESOLVING or later) frees the client.
        ASSERT_TRUE(pumpUntil([&] { return !aDrop.x; }));
        EXPECT_EQ(aDrop.nCalls, 1);
        pumpUntil([&]() -> bool { return false; }, 200); // nothing may reach the freed client
        EXPECT_EQ(aDrop.nCalls, 1);
    }
}
