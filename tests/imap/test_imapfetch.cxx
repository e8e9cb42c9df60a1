// FETCH responses: items, envelopes from a real server, body sections
// streamed in pieces, failures reported per section.
#include "imaptest.hxx"

#include <gtest/gtest.h>

namespace
{
using namespace inet;
using namespace inet::test;
using C = INetIMAPClient_Impl;
using Lines = std::vector<std::string>;

// A FETCH answer as a real dovecot sent it (recorded on loopback).
const std::string DOVECOT_FETCH =
    "* 1 FETCH (UID 1 FLAGS (\\Recent) RFC822.SIZE 235 INTERNALDATE \"21-Dec-2026 02:48:40 "
    "+0000\" ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" \"Hello\" ((\"Doe, John\" NIL \"john\" "
    "\"example.com\")) ((\"Doe, John\" NIL \"john\" \"example.com\")) ((\"Doe, John\" NIL \"john\" "
    "\"example.com\")) ((NIL NIL \"friends\" NIL)(NIL NIL \"a\" \"example.com\")(NIL NIL \"b\" "
    "\"example.org\")(NIL NIL NIL NIL)) (({6}\r\nQ\"uote NIL \"odd.local\" \"example.com\")) NIL "
    "NIL \"<m1@example.com>\") BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: Hello\r\n\r\n "
    "BODY[TEXT] {28}\r\nBody line one.\r\nT2 OK fake\r\n)\r\nT2 OK Fetch completed\r\n";

// Holds copies of the fields the test looks at, taken while the callback has the response, so that
// they can be compared after write() has returned.
struct Fetched
{
    std::string aDescription;
    std::string aFrom, aTo, aCC, aSubject, aMessageId, aSectionSubject;
    unsigned long nEnvelopeDate = 0;
};

// The body literal contains a line that looks like the tagged completion, "T2 OK fake". Exactly
// two responses may be seen, so those 28 bytes must be taken by count and not searched for line
// ends, wherever the input is split.
TEST(IMAPFetch, ARealEnvelopeRendersAsRFC5322AddressLists)
{
    for (const auto& rSplit : splits(DOVECOT_FETCH))
    {
        Harness h;
        h.idle();
        // The tag has to be the one in the recorded answer, otherwise its last line would not
        // complete this command.
        h.command(C::STATE_FETCH, "T2");
        Fetched f;
        h.aOnResponse = [&](const INetIMAPResponse& r)
        {
            // The completion comes through the same callback, so the type must be checked before
            // the cast.
            if (r.getType() != INetIMAPResponse::TYPE_FETCH)
                return;
            auto& rFetch = static_cast<const INetIMAPFetchResponse&>(r);
            f.aFrom = str(rFetch.m_aFrom);
            f.aTo = str(rFetch.m_aTo);
            f.aCC = str(rFetch.m_aCC);
            f.aSubject = str(rFetch.m_aSubject);
            f.aMessageId = str(rFetch.m_aMessageId);
            f.nEnvelopeDate = rFetch.m_aEnvelopeDate.GetDate();
            if (rFetch.m_aBodySections.size() == 2 && rFetch.m_aBodySections[0]->m_pMessage)
                f.aSectionSubject = str(rFetch.m_aBodySections[0]->m_pMessage->GetSubject());
        };
        h.write(rSplit);
        ASSERT_EQ(h.aSeen.size(), 2u);
        // The item bits can be read off the smaller cases below: 1 is the envelope, 2 the flags,
        // 40 the size, 200 the UID, which leaves 4 for the internal date and gives 247. In env=27f
        // the bits 80 and 100 are missing, for the two envelope fields that are NIL, Bcc and
        // In-Reply-To.
        EXPECT_EQ(h.aSeen[0], "c FETCH 1 items=247 uid=1 size=235 flags=20[] internal=20261221 "
                              "env=27f section(2 (SUBJECT) msg) section(4 msg)");
        EXPECT_EQ(h.aSeen[1], "c STATE tagged result=0 code=0 Fetch completed");
        // Quotes go around single words, not the whole name: only "Doe," holds a character that
        // needs them. In the next line, an address without a host opens the group "friends", and
        // one that is NIL throughout closes it.
        EXPECT_EQ(f.aFrom, "\"Doe,\" John <john@example.com>");
        EXPECT_EQ(f.aTo, "friends: <a@example.com>, <b@example.org>;");
        EXPECT_EQ(f.aCC, "\"Q\\\"uote\" <odd.local@example.com>");
        EXPECT_EQ(f.aSubject, "Hello");
        EXPECT_EQ(f.aMessageId, "<m1@example.com>");
        // 21:52:25 at -0800 is 05:52:25 on the following day in UTC, so the date moves from the
        // 7th to the 8th.
        EXPECT_EQ(f.nEnvelopeDate, 19940208ul); // in Greenwich
        EXPECT_EQ(f.aSectionSubject, "Hello");
    }
}

TEST(IMAPFetch, ItemsAndTheirLimits)
{
    // An unusable item spoils the whole line, as with UID 0, an unknown item name or 4294967296,
    // which exceeds 32 bits; a size of 0 is fine. Body structures are read over and set no bit.
    // Flags add up, 8 for \Seen and 20 for \Recent, while the unknown \Foo adds nothing. An empty
    // address list sets its envelope bit, but NIL does not.
    const std::pair<std::string, std::string> aCases[] = {
        {"* 12 FETCH (UID 7 RFC822.SIZE 100 FLAGS (\\Seen $A) BODY[HEADER.FIELDS (From)] "
         "{20}\r\nFrom: a@b.c\r\n\r\nxxxxx)\r\n",
         "u FETCH 12 items=242 uid=7 size=100 flags=8[$A] section(2 (From) msg)"},
        {"* 3 FETCH (BODY[HEADER] NIL BODY[] NIL)\r\n",
         "u FETCH 3 items=0 section(1 nil) section(0 nil)"},
        {"* 3 FETCH (BODY[1.2.MIME]<0> \"a\\\"b\")\r\n",
         "u FETCH 3 items=0 section(5.1.2 <0> msg)"},
        {"* 3 FETCH (BODY[HEADER.FIELDS.NOT (To Cc)] \"\" RFC822.TEXT NIL RFC822 {0}\r\n)\r\n",
         "u FETCH 3 items=0 section(3.NOT (To Cc) msg) section(8 nil) section(6 msg)"},
        {"* 5 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL "
         "\"7BIT\" 3 1)(\"TEXT\" \"HTML\" NIL NIL NIL \"7BIT\" 4 1) \"ALTERNATIVE\") BODY "
         "(\"x\"))\r\n",
         "u FETCH 5 items=0"},
        {"* 4 FETCH (FLAGS (\\Seen \\Recent \\Foo))\r\n", "u FETCH 4 items=2 flags=28[]"},
        {"* 4 FETCH (RFC822.SIZE 0)\r\n", "u FETCH 4 items=40 size=0"},
        {"* 4 FETCH (UID 0)\r\n", "u INVALID * 4 FETCH (UID 0)"},
        {"* 4 FETCH (FOO 1)\r\n", "u INVALID * 4 FETCH (FOO 1)"},
        {"* 4 FETCH (UID 4294967296)\r\n", "u INVALID * 4 FETCH (UID 4294967296)"},
        {"* 4 FETCH (BODY[HEADER.FIELDS ()] NIL)\r\n",
         "u INVALID * 4 FETCH (BODY[HEADER.FIELDS ()] NIL)"},
        {"* 4 FETCH (INTERNALDATE NIL)\r\n", "u INVALID * 4 FETCH (INTERNALDATE NIL)"},
        // A rejected date is left out; the line stays valid.
        {"* 4 FETCH (INTERNALDATE \"99-Foo-1 xx\")\r\n", "u FETCH 4 items=0"},
        {"* 4 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
         "u FETCH 4 items=1 env=0"},
        {"* 4 FETCH (ENVELOPE (NIL NIL () NIL NIL NIL NIL NIL NIL NIL))\r\n",
         "u FETCH 4 items=1 env=4"},
        {"* 4 FETCH (BODYSTRUCTURE (\"a\r\n", "u INVALID * 4 FETCH (BODYSTRUCTURE (a"},
    };
    for (const auto& c : aCases)
        for (const auto& rSplit : splits(c.first))
        {
            // A new harness for each split keeps state from leaking between runs. No command is
            // started here, so the expected lines begin with "u" and not with the "c" seen while
            // one is running.
            Harness h;
            h.idle();
            h.write(rSplit);
            EXPECT_EQ(h.aSeen, Lines{c.second}) << c.first;
        }
}

TEST(IMAPFetch, AddressTextFollowsRFC5322)
{
    // In the third case the name is the 3 bytes N, CR, LF; the line break turns into two blanks
    // and a third separates the name from the address. A local part that ends in a dot gets
    // quotes, and a host with a blank gets brackets. The last case has a group without members,
    // followed by one that holds a single address.
    const std::pair<std::string, std::string> aCases[] = {
        {"(\"A.B C\" NIL \"x\" \"h.example\")", "\"A.B\" C <x@h.example>"},
        {"(\"\" \"@r1,@r2\" \"a b\" \"[1.2.3.4]\")", "<@r1,@r2:\"a b\"@[1.2.3.4]>"},
        {"({3}\r\nN\r\n NIL \"x.\" \"bad host\")", "N   <\"x.\"@[bad host]>"},
        {"(NIL NIL \"g\" NIL)(NIL NIL NIL NIL)(NIL NIL \"g2\" NIL)(NIL NIL \"m\" \"h\")(NIL NIL "
         "NIL NIL)",
         "g:;, g2: <m@h>;"},
    };
    for (const auto& c : aCases)
    {
        Harness h;
        h.idle();
        std::string aFrom;
        h.aOnResponse = [&](const INetIMAPResponse& r)
        {
            if (r.getType() == INetIMAPResponse::TYPE_FETCH)
                aFrom = str(static_cast<const INetIMAPFetchResponse&>(r).m_aFrom);
        };
        h.write("* 1 FETCH (ENVELOPE (NIL NIL (" + c.first + ") NIL NIL NIL NIL NIL NIL NIL))\r\n");
        EXPECT_EQ(aFrom, c.second) << c.first;
    }
    // Escapes in the quoted strings above are resolved by the scanner; a
    // CR LF inside a name becomes blanks.
    const std::pair<std::string, std::string> aPhrases[] = {
        {"", "\"\""},           {"A.B C", "\"A.B\" C"}, {"say \"hi\"", "say \"\\\"hi\\\"\""},
        {"a\r\n b", "a\r\n b"}, {"a\rb", "\"a\\\rb\""}, {"  ", "  \"\""},
    };
    for (const auto& c : aPhrases)
        EXPECT_EQ(str(C::makeRFC822Phrase(c.first.c_str())), c.second) << c.first;
}

// Hands every section a recording stream.
struct Streams
{
    // Held by pointer so that a log stays at its address while the vector grows, as the recording
    // stream writes to it. The logs also outlive the streams, which lets a test check nDeleted
    // afterwards.
    std::vector<std::unique_ptr<StreamLog>> aLogs;
    bool bFail = false;
    // Called through the Link for a new section. The pointer is converted to DmStream* before it
    // becomes a number, so that turning the number back into a DmStream* yields the right address.
    // The stream then belongs to the client, which deletes it.
    long onSection(void*)
    {
        aLogs.emplace_back(new StreamLog);
        aLogs.back()->bFail = bFail;
        return reinterpret_cast<long>(static_cast<DmStream*>(new RecordingStream(*aLogs.back())));
    }
};

TEST(IMAPFetch, ALargeSectionArrivesInChunkLimitPiecesAndIsNeverHeldWhole)
{
    const std::size_t L = INetIMAPScanner::CHUNK_LIMIT;
    Harness h;
    h.idle();
    h.command(C::STATE_FETCH);
    Streams s;
    h.xClient->setBodyStreamLink(LINK(&s, Streams, onSection));
    std::string aBody(200000, 'b');
    for (std::size_t i = 100; i < aBody.size(); i += 100)
        aBody[i] = '\n';
    // A TEXT section goes to the stream as it is.
    std::string aInput = "* 1 FETCH (BODY[TEXT] {200000}\r\n" + aBody + ")\r\nT1 OK\r\n";
    // The input pieces do not line up with the literal, because the text in front of it shifts the
    // data. The write sizes checked below therefore come from CHUNK_LIMIT and not from the way the
    // input arrived.
    for (std::size_t i = 0; i < aInput.size(); i += 65536)
        h.write(aInput.substr(i, 65536));
    EXPECT_EQ(h.aSeen,
              (Lines{"c FETCH 1 items=0 section(4 msg)", "c STATE tagged result=0 code=0 "}));
    ASSERT_EQ(s.aLogs.size(), 1u);
    EXPECT_EQ(s.aLogs[0]->aWrites, (std::vector<std::size_t>{L, L, L, 200000 - 3 * L}));
    EXPECT_EQ(s.aLogs[0]->aData, aBody);
    EXPECT_EQ(s.aLogs[0]->nDeleted, 1);
    // The FETCH's completion ends the body stream Link.
    h.write("* 2 FETCH (BODY[TEXT] \"x\")\r\n");
    // The count stays at 1 because this later section no longer asks the Link for a stream.
    EXPECT_EQ(s.aLogs.size(), 1u);
}

TEST(IMAPFetch, HeaderModeOnlyWhereTheSectionHasAHeader)
{
    // All cases send the same 18 bytes. Where the section begins with a header, the header fields
    // are parsed off and the stream gets only "body"; for TEXT or a plain part the same bytes are
    // content and must arrive whole.
    const std::pair<std::string, std::string> aCases[] = {
        {"BODY[]", "body"},
        {"BODY[1.MIME]", "body"},
        {"RFC822", "body"},
        {"BODY[TEXT]", "Subject: s\r\n\r\nbody"},
        {"BODY[1]", "Subject: s\r\n\r\nbody"},
    };
    for (const auto& c : aCases)
    {
        Harness h;
        h.idle();
        h.command(C::STATE_FETCH);
        Streams s;
        h.xClient->setBodyStreamLink(LINK(&s, Streams, onSection));
        h.write("* 1 FETCH (" + c.first + " {18}\r\nSubject: s\r\n\r\nbody)\r\n");
        ASSERT_EQ(s.aLogs.size(), 1u) << c.first;
        EXPECT_EQ(s.aLogs[0]->aData, c.second) << c.first;
    }
}

TEST(IMAPFetch, SectionFailuresAreReportedBeforeTheCompletion)
{
    {
        Harness h;
        h.idle();
        h.command(C::STATE_FETCH);
        Streams s;
        // Must be set before the input is written, since onSection() copies it into the log when
        // the section opens. The failed write gives an error line, but the FETCH and its
        // completion still follow.
        s.bFail = true;
        h.xClient->setBodyStreamLink(LINK(&s, Streams, onSection));
        h.write("* 1 FETCH (BODY[TEXT] {4}\r\nabcd)\r\nT1 OK\r\n");
        EXPECT_EQ(h.aSeen, (Lines{"c ERROR 3088", "c FETCH 1 items=0 section(4 msg)",
                                  "c STATE tagged result=0 code=0 "}));
    }
    {
        // Abandoned mid-way: the stream is closed and the loss reported.
        Harness h;
        h.idle();
        h.command(C::STATE_FETCH);
        Streams s;
        h.xClient->setBodyStreamLink(LINK(&s, Streams, onSection));
        // The quoted string is never closed, so the line end breaks it off after part of it has
        // already gone to the stream.
        std::string aHead = "* 1 FETCH (BODY[TEXT] \"" + std::string(66000, 'x');
        h.write(aHead + "\r\nT1 OK\r\n");
        // The INVALID line shows the input without its opening quote, which sits at index 22, and
        // cut to 65,527 characters. Changing aHead here is harmless because it has already been
        // written.
        EXPECT_EQ(h.aSeen,
                  (Lines{"c ERROR 2831", "c INVALID " + aHead.erase(22, 1).substr(0, 65527),
                         "c STATE tagged result=0 code=0 "}));
        ASSERT_EQ(s.aLogs.size(), 1u);
        EXPECT_EQ(s.aLogs[0]->nDeleted, 1);
    }
}

TEST(IMAPFetch, WithoutALinkASectionKeepsItsHeaderFields)
{
    Harness h;
    h.idle();
    std::string aSubject;
    bool bNoStream = false;
    h.aOnResponse = [&](const INetIMAPResponse& r)
    {
        auto& f = static_cast<const INetIMAPFetchResponse&>(r);
        // A failed ASSERT leaves only the lambda. The variables then keep their initial values, so
        // the checks after write() fail as well.
        ASSERT_EQ(f.m_aBodySections.size(), 1u);
        aSubject = str(f.m_aBodySections[0]->m_pMessage->GetSubject());
        bNoStream = f.m_aBodySections[0]->m_pMessage->GetDocumentStream() == nullptr;
    };
    h.write("* 1 FETCH (BODY[] {18}\r\nSubject: s\r\n\r\nbody)\r\n");
    EXPECT_EQ(aSubject, "s");
    EXPECT_TRUE(bNoStream);
}

TEST(IMAPFetch, ALongSubjectLiteralKeepsItsFirstPiece)
{
    Harness h;
    h.idle();
    std::size_t nLen = 0;
    h.aOnResponse = [&](const INetIMAPResponse& r)
    { nLen = static_cast<const INetIMAPFetchResponse&>(r).m_aSubject.Len(); };
    h.write("* 1 FETCH (ENVELOPE (NIL {70000}\r\n" + std::string(70000, 's') +
            " NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_EQ(h.aSeen, Lines{"u FETCH 1 items=1 env=2"});
    // The rest of the 70,000 bytes is read and dropped, so the fields that follow still parse and
    // the line stays valid.
    EXPECT_EQ(nLen, INetIMAPScanner::CHUNK_LIMIT);
}

} // namespace

namespace
{
TEST(IMAPFetch, RetainedTextAndItemsAreCapped)
{
    using namespace inet;
    using namespace inet::test;
    // An address list longer than a String holds is cut, with the mark.
    {
        Harness h;
        h.idle();
        std::string aList;
        for (int i = 0; i < 2000; ++i)
            aList += "(\"Name " + std::to_string(i) + "\" NIL \"user" + std::to_string(i) +
                     "\" \"example.com\")";
        std::size_t nLen = 0;
        bool bCut = false;
        h.aOnResponse = [&](const INetIMAPResponse& r)
        {
            auto& f = static_cast<const INetIMAPFetchResponse&>(r);
            nLen = f.m_aTo.Len();
            bCut = f.m_aTo.IsTruncated();
        };
        h.write("* 1 FETCH (ENVELOPE (NIL NIL NIL NIL NIL (" + aList + ") NIL NIL NIL NIL))\r\n");
        EXPECT_EQ(h.aSeen, Lines{"u FETCH 1 items=1 env=20"});
        EXPECT_EQ(nLen, std::size_t(STRING_MAXLEN));
        EXPECT_TRUE(bCut);
    }
    // Too many keywords or body sections make the line invalid.
    const std::pair<std::string, std::size_t> aCases[] = {
        {"FLAGS (", C::MAX_KEYWORDS},
        {"", C::MAX_BODY_SECTIONS},
    };
    for (const auto& c : aCases)
    {
        // Runs each limit twice, exactly at the limit, which must still be accepted, and one above
        // it, which must not.
        for (std::size_t nExtra : {std::size_t(0), std::size_t(1)})
        {
            Harness h;
            h.idle();
            std::string aItems = c.first;
            // An empty prefix marks the body section case. The FLAGS case opens a list of its own,
            // which has to be closed before the one around the items.
            for (std::size_t i = 0; i < c.second + nExtra; ++i)
                aItems += c.first.empty() ? " BODY[" + std::to_string(i + 1) + "] NIL"
                                          : " k" + std::to_string(i);
            if (!c.first.empty())
                aItems += ")";
            h.write("* 1 FETCH (" + aItems + ")\r\n");
            ASSERT_EQ(h.aSeen.size(), 1u);
            // Nine characters are enough to tell the outcomes apart, as "u INVALID" and "u FETCH
            // 1" are both that long. The rest of the line would list every item.
            EXPECT_EQ(h.aSeen[0].substr(0, 9), nExtra ? "u INVALID" : "u FETCH 1") << c.first;
        }
    }
}
} // namespace
