// The response grammar fed with bytes: every response type, whole, split at
// every offset and byte by byte; recovery; session effects; framing.
#include "imaptest.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace inet;
using namespace inet::test;
using C = INetIMAPClient_Impl;
using Lines = std::vector<std::string>;

// The expected log is compared as a whole vector, so a missing, extra or reordered response fails
// the case just as a wrong one does.
struct Case
{
    C::State eState; // the command running (STATE_IDLE: none)
    std::string aInput;
    Lines aExpected;
};

// Each call builds its own Harness, so no parser state leaks from one split into the next. In the
// expected lines, "c" marks a response logged while a command runs and "u" one logged while the
// client is idle.
Lines run(const Case& c, const Chunks& rChunks)
{
    Harness h;
    h.idle();
    // For STATE_IDLE nothing is started, so the same kind of line is then logged as unsolicited.
    if (c.eState != C::STATE_IDLE)
        h.command(c.eState);
    h.write(rChunks);
    return h.aSeen;
}

TEST(IMAPResponse, EveryLineParsesTheSameHoweverItIsSplit)
{
    // In STATE lines the result is 0 for OK, 1 for NO, 2 for BAD and 4 for BYE. ALERT is cut from
    // the text, while other codes keep their bracket there; an unknown code or UNSEEN 0 gives code
    // 0 and also keeps it. The STATUS mask fits hexadecimal: 15 has bits 0, 2 and 4 set, the
    // places of MESSAGES, UIDNEXT and UNSEEN in 3/0/9/0/1.
    const Case aCases[] = {
        {C::STATE_IDLE, "* OK [ALERT] Disk  full \r\n", {"u STATE result=0 code=1 Disk  full"}},
        {C::STATE_IDLE,
         "* OK [PERMANENTFLAGS (\\Seen \\Draft $Junk \\*)] Limited\r\n",
         {"u STATE result=0 code=3 [PERMANENTFLAGS (\\Seen \\Draft $Junk \\*)] Limited"}},
        {C::STATE_IDLE,
         "* OK [UNSEEN 0] x\r\n* OK [FOO 1] y\r\n* NO [UIDVALIDITY 7]\r\n",
         {"u STATE result=0 code=0 [UNSEEN 0] x", "u STATE result=0 code=0 [FOO 1] y",
          "u STATE result=1 code=7 [UIDVALIDITY 7]"}},
        {C::STATE_IDLE,
         "* BYE [READ-ONLY] bye\r\n* BAD [PARSE]\r\n",
         {"u STATE result=4 code=4 [READ-ONLY] bye", "u STATE result=2 code=2 [PARSE]"}},
        {C::STATE_NOOP,
         "* OK [TRYCREATE] a\r\nT1 NO [READ-WRITE] done\r\n",
         {"c STATE result=0 code=6 [TRYCREATE] a",
          "c STATE tagged result=1 code=5 [READ-WRITE] done"}},
        {C::STATE_IDLE,
         "* FLAGS (\\Answered \\Recent $Work \\Seen $Work)\r\n",
         {"u FLAGS 9 [$Work]"}},
        {C::STATE_LIST, "* LIST (\\Noselect \\Foo) \"/\" foo*bar\r\n", {"c LIST 4 '/' foo*bar"}},
        {C::STATE_LIST,
         "* LIST () NIL NIL\r\n* LIST (\\Marked) \".\" {5}\r\na b c\r\n",
         {"c LIST 0 '' NIL nil", "c LIST 1 '.' a b c"}},
        // An LSUB line that ends at the name is dropped.
        {C::STATE_LSUB, "* LSUB () \"/\"\r\n* LSUB () \"/\" %\r\n", {"c LIST 0 '/' %"}},
        {C::STATE_IDLE, "* MAILBOX  imap://other/x  \r\n", {"u MAILBOX imap://other/x"}},
        {C::STATE_SEARCH, "* SEARCH\r\n* SEARCH 3 4 5 9\r\n", {"c SEARCH ", "c SEARCH 3:5,9"}},
        {C::STATE_STATUS,
         "* STATUS \"my box\" (MESSAGES 3 UNSEEN 1 UIDNEXT 9)\r\n",
         {"c STATUS my box 15 3/0/9/0/1"}},
        {C::STATE_STATUS, "* STATUS a*b (RECENT 2)\r\n", {"c STATUS a*b 2 0/2/0/0/0"}},
        {C::STATE_IDLE,
         "* 0 EXISTS\r\n* 4 RECENT\r\n* 2 EXPUNGE\r\n",
         {"u EXISTS 0", "u RECENT 4", "u EXPUNGE 2"}},
        {C::STATE_IDLE,
         "* 0 EXPUNGE\r\n* 0 FETCH (UID 1)\r\n",
         {"u INVALID * 0 EXPUNGE", "u INVALID * 0 FETCH (UID 1)"}},
        {C::STATE_CAPABILITY,
         "* CAPABILITY IMAP4rev1 AUTH=PLAIN LITERAL+ IDLE NAMESPACE\r\n",
         {"c CAPABILITY 132"}},
        {C::STATE_NAMESPACE,
         "* NAMESPACE ((\"\" \"/\")(\"#x\" NIL \"X-EXT\" (\"a\" \"b\"))) NIL ((\"pub/\" "
         "\"/\"))\r\n",
         {"c NAMESPACE ([|/][#x|]) (nil) ([pub/|/])"}},
        // Numbers beyond 32 bits are not numbers.
        {C::STATE_IDLE,
         "* 4294967296 EXISTS\r\n* 4294967295 EXISTS\r\n",
         {"u INVALID * 4294967296 EXISTS", "u EXISTS 4294967295"}},
        // Recovery after invalid lines, an empty line, a lone CR and a lone LF.
        {C::STATE_IDLE,
         "\r\n* FOO bar\r* 1 EXISTS\n* OK\r\n",
         {"u INVALID ", "u INVALID * FOO bar", "u EXISTS 1", "u STATE result=0 code=0 "}},
        // A tagged line with a wrong tag, a continuation nobody waits for.
        {C::STATE_NOOP,
         "T9 OK x\r\n+ go\r\nT1 OK y\r\n",
         {"c INVALID T9 OK x", "c INVALID + go", "c STATE tagged result=0 code=0 y"}},
        // A literal on an invalid line stays a literal: its data cannot
        // fake the command's completion.
        {C::STATE_NOOP,
         "* XYZZY {10}\r\nT1 OK no\r\n\r\nT1 OK yes\r\n",
         {"c INVALID * XYZZY T1 OK no\r\n", "c STATE tagged result=0 code=0 yes"}},
        {C::STATE_NOOP,
         "* FLAGS (\\Seen {8}\r\nT1 OK \r\n)\r\nT1 OK\r\n",
         {"c INVALID * FLAGS (\\Seen {T1 OK \r\n)", "c STATE tagged result=0 code=0 "}},
    };
    // EXPECT rather than ASSERT lets the remaining splits run after a failure. The message names
    // the input but not the split, so a line reported once points to a single bad cut.
    for (const Case& c : aCases)
        for (const auto& rSplit : splits(c.aInput))
            EXPECT_EQ(run(c, rSplit), c.aExpected) << c.aInput;
}

TEST(IMAPResponse, CodeResponsesCarryTheirFields)
{
    // The fields are checked inside the callback, on the response object itself, because the
    // logged text does not show the flag bits, the keyword list or the client pointer separately.
    Harness h;
    h.idle();
    // Guards against a callback that did not run or did not finish: a failing ASSERT inside the
    // lambda leaves just the lambda, so this stays false and the check after the write fails as
    // well.
    bool bChecked = false;
    h.aOnResponse = [&](const INetIMAPResponse& r)
    {
        // The cast is unchecked and holds because the one line written while this lambda is
        // installed is a status response.
        auto& s = static_cast<const INetIMAPStateResponse&>(r);
        ASSERT_EQ(s.m_eCode, INetIMAPCodeResponse::CODE_PERMANENTFLAGS);
        EXPECT_EQ(s.m_nPermanentFlags, unsigned(FLAG_SEEN | FLAG_DRAFT));
        ASSERT_NE(s.m_pKeywords, nullptr);
        EXPECT_EQ(keywords(*s.m_pKeywords), "Junk");
        // The \* entry is neither a flag nor a keyword; it shows up as this boolean, and the
        // keyword list holds Junk alone.
        EXPECT_TRUE(s.m_bNewKeywordsAllowed);
        EXPECT_EQ(str(s.m_aText), "Flags");
        EXPECT_EQ(s.m_pClient, h.xClient.get());
        bChecked = true;
    };
    h.write("* OK [PERMANENTFLAGS (\\Seen \\Draft Junk \\*)] Flags\r\n");
    EXPECT_TRUE(bChecked);
    // A malformed list leaves the bracket in the text.
    h.aOnResponse = nullptr;
    // The lambda had to go first, since it demands CODE_PERMANENTFLAGS and these lines yield code
    // 0. On the wire the first has two backslashes before Seen, the second lacks the closing
    // parenthesis.
    h.write("* OK [PERMANENTFLAGS (\\\\Seen)] a\r\n* OK [PERMANENTFLAGS (\\Seen] b\r\n");
    // Index 0 is the well-formed line written earlier in the test.
    EXPECT_EQ(h.aSeen[1], "u STATE result=0 code=0 [PERMANENTFLAGS (\\\\Seen)] a");
    EXPECT_EQ(h.aSeen[2], "u STATE result=0 code=0 [PERMANENTFLAGS (\\Seen] b");
}

TEST(IMAPResponse, GetTextOfEveryCode)
{
    INetIMAPStateResponse r;
    r.m_aText = "t";
    const std::pair<INetIMAPCodeResponse::Code, const char*> aCases[] = {
        {INetIMAPCodeResponse::CODE_NONE, "t"},
        {INetIMAPCodeResponse::CODE_ALERT, "t"},
        {INetIMAPCodeResponse::CODE_PARSE, "[PARSE] t"},
        {INetIMAPCodeResponse::CODE_READ_ONLY, "[READ-ONLY] t"},
        {INetIMAPCodeResponse::CODE_READ_WRITE, "[READ-WRITE] t"},
        {INetIMAPCodeResponse::CODE_TRYCREATE, "[TRYCREATE] t"},
        {INetIMAPCodeResponse::CODE_UIDVALIDITY, "[UIDVALIDITY 42] t"},
        {INetIMAPCodeResponse::CODE_UNSEEN, "[UNSEEN 42] t"},
        // A code from outside the table indexes nothing.
        {INetIMAPCodeResponse::Code(77), "t"},
    };
    // The number is set for every code, so the table also shows that just UIDVALIDITY and UNSEEN
    // print it.
    r.m_nNumber = 42;
    for (auto& c : aCases)
    {
        r.m_eCode = c.first;
        EXPECT_EQ(str(r.getText()), c.second);
    }
    INetIMAPFlagKeywordList aKeywords;
    aKeywords.append("$A");
    r.m_eCode = INetIMAPCodeResponse::CODE_PERMANENTFLAGS;
    // FLAG_RECENT is set on purpose without appearing in the expected text: it is not printed
    // among the permanent flags.
    r.m_nPermanentFlags = FLAG_ANSWERED | FLAG_DELETED | FLAG_RECENT;
    r.m_pKeywords = &aKeywords;
    r.m_bNewKeywordsAllowed = true;
    // With an empty text the result must end at the bracket, without a trailing space.
    r.m_aText.Clear();
    EXPECT_EQ(str(r.getText()), "[PERMANENTFLAGS (\\Answered \\Deleted $A \\*)]");
}

TEST(IMAPResponse, StatusResponsesChangeTheSession)
{
    {
        Harness h;
        h.greeting();
        // One line does two things here: it ends the opening and marks the session as
        // authenticated, with no LOGIN.
        h.write("* PREAUTH [ALERT] welcome\r\n");
        EXPECT_EQ(h.aSeen, Lines{"c STATE result=3 code=1 welcome"});
        EXPECT_TRUE(h.xClient->isAuthenticated());
        EXPECT_EQ(h.xClient->getState(), C::STATE_IDLE);
        // PREAUTH only greets.
        h.write("* PREAUTH again\r\n");
        EXPECT_EQ(h.aSeen.back(), "u INVALID * PREAUTH again");
    }
    {
        Harness h;
        h.greeting();
        // EXISTS is invalid before the greeting and does not end the opening, so the OK after it
        // is still taken as the greeting.
        h.write("* 1 EXISTS\r\n* OK ready\r\n");
        EXPECT_EQ(h.aSeen, (Lines{"c INVALID * 1 EXISTS", "c STATE result=0 code=0 ready"}));
        EXPECT_FALSE(h.xClient->isAuthenticated());
        // No tag is passed here, and the reply below uses T1; the later commands name their tags
        // so that each reply matches its own command.
        h.command(C::STATE_LOGIN);
        h.write("T1 OK in\r\n");
        EXPECT_TRUE(h.xClient->isAuthenticated());
        // The greeting ended the opening, the tagged OK the command.
        EXPECT_EQ(h.aPort.aLog, (Lines{"release", "release"}));
        h.command(C::STATE_SELECT, "T2");
        h.write("T2 NO nope\r\n");
        // A refused SELECT leaves no mailbox selected, and the client still returns to idle.
        EXPECT_TRUE(str(h.xClient->getSelectedMailbox()).empty());
        EXPECT_EQ(h.xClient->getState(), C::STATE_IDLE);
        // The completion arrives when the client is idle already.
        h.command(C::STATE_CAPABILITY, "T3");
        h.aOnResponse = [&](const INetIMAPResponse& r)
        {
            if (r.getType() == INetIMAPResponse::TYPE_STATE)
            {
                EXPECT_EQ(h.xClient->getState(), C::STATE_IDLE);
            }
        };
        // The lambda skips the CAPABILITY response because that one arrives while the command is
        // still running; the idle state is expected from the tagged line onward.
        h.write("* CAPABILITY IMAP4 LITERAL+\r\nT3 OK\r\n");
        EXPECT_TRUE(h.xClient->hasDeterminedCapabilities());
        EXPECT_EQ(h.xClient->getCapabilities(),
                  INetIMAPClient::CAP_IMAP4 | INetIMAPClient::CAP_LITERALPLUS);
        h.aOnResponse = nullptr;
        // LOGOUT's OK ends everything: nothing after it is read.
        h.aSeen.clear();
        // Emptied so that the log compared below holds just what LOGOUT causes: the release first,
        // then the abort.
        h.aPort.aLog.clear();
        h.command(C::STATE_LOGOUT, "T4");
        h.write("* BYE bye\r\nT4 OK out\r\n* 1 EXISTS\r\n");
        EXPECT_EQ(h.aSeen,
                  (Lines{"c STATE result=4 code=0 bye", "c STATE tagged result=0 code=0 out"}));
        EXPECT_EQ(h.aPort.aLog, (Lines{"release", "abort"}));
        EXPECT_EQ(h.xClient->getState(), C::STATE_CLOSED);
        EXPECT_TRUE(h.xClient->getScanner().isStopped());
    }
}

TEST(IMAPResponse, ContinuationRequestsSendTheNextPart)
{
    Harness h;
    h.idle();
    h.command(C::STATE_LOGIN);
    // The port has to be marked as waiting before each continuation. Without a waiting part the
    // line would be logged as invalid, as "+ go" is in the table above.
    h.aPort.bWaiting = true;
    h.write("+ go on\r\n");
    EXPECT_TRUE(h.aSeen.empty()); // a plain continuation is never shown
    EXPECT_EQ(h.aPort.aLog, Lines{"continue"});
    h.aPort.bWaiting = true;
    // The next part now fails to go out. The continuation is still shown first because it carries
    // a code, then the error follows, the port is released and the client falls back to idle.
    h.aPort.bContinueWorks = false;
    h.write("+ [ALERT] slow\r\n");
    EXPECT_EQ(h.aSeen, (Lines{"c CONTINUE code=1 slow", "c ERROR 3088"}));
    EXPECT_EQ(h.aPort.aLog, (Lines{"continue", "continue", "release"}));
    EXPECT_EQ(h.xClient->getState(), C::STATE_IDLE);
}

TEST(IMAPResponse, ALiteralCountBeyond32BitsAbortsTheConnection)
{
    Harness h;
    h.idle();
    h.command(C::STATE_LIST);
    // The count is larger than 4294967295. Without a usable count the end of the literal is
    // unknown, so the bytes after it cannot be read as lines, and the EXISTS must not show up.
    h.write("* LIST () \"/\" {99999999999}\r\n* 1 EXISTS\r\n");
    // The order matters to a caller: the broken line, then the error for the running command, then
    // the closing.
    EXPECT_EQ(h.aSeen, (Lines{"c INVALID * LIST () / ", "c ERROR 2831", "c CLOSED"}));
    EXPECT_EQ(h.aPort.aLog, (Lines{"release", "abort"}));
    EXPECT_EQ(h.xClient->getState(), C::STATE_CLOSED);
    EXPECT_TRUE(h.xClient->getScanner().isStopped());
}

TEST(IMAPResponse, LongStringsInStringPositionsKeepTheirFirstPiece)
{
    Harness h;
    h.idle();
    h.command(C::STATE_LIST);
    // Longer than CHUNK_LIMIT, so the scanner hands the name over in two pieces. The response
    // keeps the first, and the second must be consumed without starting another response.
    std::string aName(70000, 'n');
    h.write("* LIST () \"/\" {70000}\r\n" + aName + "\r\n");
    ASSERT_EQ(h.aSeen.size(), 1u);
    EXPECT_EQ(h.aSeen[0], "c LIST 0 '/' " + aName.substr(0, INetIMAPScanner::CHUNK_LIMIT));
    // A response line never passes the limit either.
    h.aSeen.clear();
    h.write("* XYZZY " + aName + "\r\n");
    ASSERT_EQ(h.aSeen.size(), 1u);
    // The 2 is for "c " and the 8 for "INVALID "; the rest is the line itself, whose own "* XYZZY
    // " counts towards the limit.
    EXPECT_EQ(h.aSeen[0].size(), 2 + 8 + INetIMAPScanner::CHUNK_LIMIT);
}

TEST(IMAPResponse, AnAbortFromALinkStopsTheParsingAtOnce)
{
    Harness h;
    h.idle();
    h.command(C::STATE_NOOP);
    // Both lines arrive in one write, so the second is already in the scanner's hands when the
    // callback stops it; it must be dropped all the same.
    h.aOnResponse = [&](const INetIMAPResponse&) { h.xClient->getScanner().stop(); };
    h.write("* 1 EXISTS\r\n* 2 EXISTS\r\n");
    EXPECT_EQ(h.aSeen, Lines{"c EXISTS 1"});
}

TEST(IMAPResponse, MessageNumberSetsMergeRanges)
{
    INetIMAPMessageNumberSet a;
    a.add_Impl(10, 20);
    // 5:15 overlaps 10:20, so the two become 5:20 rather than two entries.
    a.add_Impl(5, 15);
    EXPECT_EQ(str(a.toString()), "5:20");
    // An upper end of 0xFFFFFFFF is printed as a star.
    a.add_Impl(1, 0xFFFFFFFF);
    EXPECT_EQ(str(a.toString()), "1:*");
    INetIMAPMessageNumberSet b;
    b.add_Impl(1, 3);
    b.add_Impl(9, 12);
    // Added out of order, this range has to land between the other two. The three stay apart
    // because 4 and 8 are missing.
    b.add_Impl(5, 7);
    EXPECT_EQ(str(b.toString()), "1:3,5:7,9:12");
    // 4 touches the end of 1:3 and 8 touches the start of 9:12, while 5:7 lies inside. Ranges that
    // merely adjoin are joined too, which leaves 1:12.
    b.add_Impl(4, 8);
    EXPECT_EQ(str(b.toString()), "1:12");
}

} // namespace
