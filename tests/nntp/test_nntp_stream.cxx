// The NNTP reply, data and posting streams and the argument rules, fed every
// input whole, byte by byte and split at every offset.
#include "nntp/nntpstream.hxx"
#include "support/chunks.hxx"
#include "tcp/linestatus.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{

using inet::test::Chunks;
using inet::test::feed;
using inet::test::splits;

// Feeds server bytes to the NNTP reply and data streams, pulls posting data out of an input
// stream, and checks the argument rules. Several tests run one input through all the pieces that
// splits() yields, because a socket may cut a reply anywhere, and expect the same outcome each
// time. A write returns -2 while more input is wanted, -4 when the reply or data is complete and
// -1 on an error. A reply stream parses the status line and passes the data after it to the output
// stream set on it. For posting, Source supplies the raw text and drain() collects the wire form.
struct ReplyCase
{
    const char* pName;
    std::string aInput;
    // Expected return of feed(); nCode and pText are compared only when this is -4.
    int nResult;
    int nCode;
    // Text after the three digits, with its leading blank kept: "240 article posted ok" gives "
    // article posted ok".
    const char* pText;
};

TEST(NntpReplyStream, StatusLineAtEverySplit)
{
    // A code is exactly three digits followed by a blank or the line end, so "2400 x" and "240ok"
    // are errors while "205" alone is complete with an empty text. A bare LF ends the line as CR
    // LF does. Without a line end the stream keeps asking for more (-2), even though the code is
    // already readable.
    const ReplyCase aCases[] = {
        {"ok", "240 article posted ok\r\n", -4, 240, " article posted ok"},
        {"code only", "205\r\n", -4, 205, ""},
        {"bare LF", "211 3 1 3 misc.test\n", -4, 211, " 3 1 3 misc.test"},
        {"four digits", "2400 x\r\n", -1, 0, ""},
        {"two digits", "24 x\r\n", -1, 0, ""},
        {"letter", "x40 no\r\n", -1, 0, ""},
        {"no blank", "240ok\r\n", -1, 0, ""},
        {"incomplete", "240 still", -2, 0, ""},
    };
    for (const ReplyCase& c : aCases)
        for (const Chunks& ch : splits(c.aInput))
        {
            SCOPED_TRACE(std::string(c.pName) + " in " + std::to_string(ch.size()) + " pieces");
            // Status and stream are new for each split, so no state carries over from one way of
            // cutting the input to the next.
            inet::line::LineStatus aStatus;
            INetCoreNNTPSimpleReplyStream s;
            EXPECT_EQ(c.nResult, feed(s, ch, &aStatus));
            if (c.nResult == -4)
            {
                EXPECT_EQ(c.nCode, s.GetReplyCode());
                EXPECT_STREQ(c.pText, s.GetReplyText().GetBuffer());
            }
        }
}

TEST(NntpReplyStream, ResetBetweenRepliesLeavesNoStaleCode)
{
    // POST: 340, then the final reply arrives split as "24" and "0 ok".
    inet::line::LineStatus aStatus;
    INetCoreNNTPSimpleReplyStream s;
    EXPECT_EQ(-4, s.Write("340 send it\r\n", 13, &aStatus));
    EXPECT_EQ(340, s.GetReplyCode());
    // One stream object serves both replies, and Reset() must clear the code and the collected
    // line before the second one is fed.
    s.Reset();
    EXPECT_EQ(0, s.GetReplyCode());
    EXPECT_EQ(-2, s.Write("24", 2, &aStatus));
    // The code stays 0 until the whole line is in; a partial "24" must show neither 24 nor the old
    // 340.
    EXPECT_EQ(0, s.GetReplyCode());
    EXPECT_EQ(-4, s.Write("0 ok\r\n", 6, &aStatus));
    EXPECT_EQ(240, s.GetReplyCode());
    EXPECT_STREQ(" ok", s.GetReplyText().GetBuffer());
}

TEST(NntpReplyStream, OverlongStatusLineIsAnError)
{
    inet::line::LineStatus aStatus;
    INetCoreNNTPSimpleReplyStream s;
    // The line is 4 + 600 + 2 = 606 bytes. It is refused although its start is a valid status, so
    // a server cannot make the stream collect a line without bound.
    std::string l = "200 " + std::string(600, 'x') + "\r\n";
    EXPECT_EQ(-1, s.Write(l.data(), l.size(), &aStatus));
}

TEST(NntpReplyStream, GreetingAndModeReaderSetFlags)
{
    // A 200 opens the connection with posting, a 201 opens it without, and a 400 leaves it closed.
    // All three are complete replies, so the write returns -4 each time and only the flags tell
    // them apart.
    struct
    {
        const char* pGreeting;
        bool bOpen, bPosting;
    } aGreetings[] = {
        {"200 news ready\r\n", true, true},
        {"201 no posting\r\n", true, false},
        {"400 go away\r\n", false, false},
    };
    for (const auto& g : aGreetings)
    {
        inet::line::LineStatus aStatus;
        INetCoreNNTPConnectReplyStream s;
        std::string in = g.pGreeting;
        EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
        EXPECT_EQ(g.bOpen, aStatus.m_bOpen) << g.pGreeting;
        EXPECT_EQ(g.bPosting, (aStatus.m_nProtocolFlags & inet::nntp::PostingFlag) != 0)
            << g.pGreeting;
    }
    // Transit greeting 200, then MODE READER tells the real status.
    inet::line::LineStatus aStatus;
    INetCoreNNTPConnectReplyStream aGreet;
    aGreet.Write("200 transit mode\r\n", 18, &aStatus);
    // The argument true makes this simple reply stream update the posting flag. It works on the
    // same aStatus as the greeting, so the 201 has to clear the flag that the 200 greeting set.
    INetCoreNNTPSimpleReplyStream aMode(true);
    EXPECT_EQ(-4, aMode.Write("201 no posting\r\n", 16, &aStatus));
    EXPECT_EQ(0u, aStatus.m_nProtocolFlags & inet::nntp::PostingFlag);
    // The opposite direction: the flag was just cleared, and a 200 must set it again.
    INetCoreNNTPSimpleReplyStream aMode2(true);
    EXPECT_EQ(-4, aMode2.Write("200 posting ok\r\n", 16, &aStatus));
    EXPECT_EQ(inet::nntp::PostingFlag, aStatus.m_nProtocolFlags & inet::nntp::PostingFlag);
}

TEST(NntpReplyStream, ErrorClassReplyOfMultiLineCommandHasNoData)
{
    inet::line::LineStatus aStatus;
    inet::List aList;
    INetCoreNNTPReplyStream s;
    INetCoreNNTPGroupListOutputStream out(aList);
    s.SetOutputStream(&out);
    // The output stream is set, yet a 411 is complete at its status line. Waiting for a "." line
    // here would hang, as no data follows an error reply.
    EXPECT_EQ(-4, s.Write("411 no such group\r\n", 19, &aStatus));
    EXPECT_EQ(411, s.GetReplyCode());
    EXPECT_EQ(0u, s.GetRest());
}

TEST(NntpGroupList, LinesTable)
{
    // The line gives the last number before the first. The count is last - first + 1, so 3000 and
    // 2000 give 1001, and it is 0 when last is below first, as with 0 and 1 or 5 and 9. The flags
    // are 1 for y, 3 for m in either case, and 0 for n or a missing status field. A missing or
    // non-numeric number fails the line, as does 99999999999, which does not fit 32 bits.
    struct
    {
        const char* pLine;
        bool bOk;
        const char* pName;
        std::uint32_t nLast, nFirst, nCount, nFlags;
    } aCases[] = {
        {"misc.test 3000 2000 y\r\n", true, "misc.test", 3000, 2000, 1001, 1},
        {"misc.test 3000 2000 m\r\n", true, "misc.test", 3000, 2000, 1001, 3},
        {"misc.test 3000 2000 n\r\n", true, "misc.test", 3000, 2000, 1001, 0},
        {"a.b 0000000000 0000000001 y\r\n", true, "a.b", 0, 1, 0, 1},
        {"a.b 5 9 M\r\n", true, "a.b", 5, 9, 0, 3},
        {"a.b 10 1\r\n", true, "a.b", 10, 1, 10, 0},
        {"a.b\r\n", false, "", 0, 0, 0, 0},
        {"a.b x 1 y\r\n", false, "", 0, 0, 0, 0},
        {"a.b 99999999999 1 y\r\n", false, "", 0, 0, 0, 0},
        {"\r\n", false, "", 0, 0, 0, 0},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pLine);
        INetCoreNNTPGroupListEntry e;
        std::string l = c.pLine;
        ASSERT_EQ(c.bOk, inet::nntp::parseGroupLine(l.data(), l.size(), e));
        // A refused line has no expected entry values, so nothing more is compared for it.
        if (!c.bOk)
            continue;
        EXPECT_STREQ(c.pName, e.m_aName.GetBuffer());
        EXPECT_EQ(c.nLast, e.m_nLast);
        EXPECT_EQ(c.nFirst, e.m_nFirst);
        EXPECT_EQ(c.nCount, e.m_nCount);
        EXPECT_EQ(c.nFlags, e.m_nFlags);
    }
}

TEST(NntpGroupList, ListReplyAtEverySplit)
{
    // "bad" has no numbers and is skipped without ending the list. "..dot" loses its stuffed dot
    // and becomes ".dot", while the single "." ends the data, leaving two entries.
    const std::string in = "215 list follows\r\nmisc.test 3 1 y\r\nbad\r\n..dot 2 1 n\r\n.\r\n";
    for (const Chunks& ch : splits(in))
    {
        inet::line::LineStatus aStatus;
        inet::List aList;
        INetCoreNNTPReplyStream s;
        INetCoreNNTPGroupListOutputStream out(aList);
        s.SetOutputStream(&out);
        ASSERT_EQ(-4, feed(s, ch, &aStatus));
        // This must be an ASSERT: the lines below cast and dereference both entries.
        ASSERT_EQ(2u, aList.Count());
        auto* a = static_cast<INetCoreNNTPGroupListEntry*>(aList.GetObject(0));
        auto* b = static_cast<INetCoreNNTPGroupListEntry*>(aList.GetObject(1));
        EXPECT_STREQ("misc.test", a->m_aName.GetBuffer());
        EXPECT_STREQ(".dot", b->m_aName.GetBuffer());
        // The list holds plain pointers, so the test deletes the entries itself once it has
        // compared them.
        delete a;
        delete b;
    }
}

TEST(NntpOutputStream, MessageIdsOverviewAndFormat)
{
    inet::line::LineStatus aStatus;
    {
        inet::List aIds;
        INetCoreNNTPMsgListOutputStream s(aIds);
        // Only a complete <...> counts as an id: "no id" and "<open only" are dropped, and "<c@d>"
        // is cut out of the text around it. That leaves two ids from four lines.
        std::string in = "<a@b>\r\nno id\r\n<open only\r\n x <c@d> y\r\n.\r\n";
        EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
        ASSERT_EQ(2u, aIds.Count());
        EXPECT_STREQ("<a@b>", static_cast<inet::String*>(aIds.GetObject(0))->GetBuffer());
        EXPECT_STREQ("<c@d>", static_cast<inet::String*>(aIds.GetObject(1))->GetBuffer());
        // GetObject() needs the cast back to inet::String before the delete, so that the string's
        // own destructor runs.
        delete static_cast<inet::String*>(aIds.GetObject(0));
        delete static_cast<inet::String*>(aIds.GetObject(1));
    }
    {
        inet::List aFmt;
        INetCoreNNTPOverFmtOutputStream s(aFmt);
        // Each format line is kept as it stands, colon included and line end removed.
        std::string in = "Subject:\r\nFrom:\r\n.\r\n";
        EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
        ASSERT_EQ(2u, aFmt.Count());
        EXPECT_STREQ("Subject:", static_cast<inet::String*>(aFmt.GetObject(0))->GetBuffer());
        delete static_cast<inet::String*>(aFmt.GetObject(0));
        delete static_cast<inet::String*>(aFmt.GetObject(1));
    }
}

// Collects what onOverview() receives, as pairs of article number and remaining fields, in order
// of arrival.
struct Seen
{
    std::vector<std::pair<std::uint32_t, std::string>> aEntries;
};

// The callback signature has a string pointer, but with code -7 it carries an overview entry,
// hence the reinterpret_cast. Number and fields are copied into the Seen object passed as pData,
// so the test does not depend on how long the entry lives.
int onOverview(inet::INetCoreNNTPConnection*, int nCode, inet::String* pText, void* pData)
{
    EXPECT_EQ(-7, nCode);
    auto* e = reinterpret_cast<INetCoreNNTPOverviewEntry*>(pText);
    static_cast<Seen*>(pData)->aEntries.emplace_back(e->m_nNumber, e->m_aFields.GetBuffer());
    return 0;
}

TEST(NntpOutputStream, OverviewLinesReachTheCallback)
{
    // The number before the first tab becomes m_nNumber and the rest stays as it is, so
    // "5\tSubj\tme" gives 5 and "Subj\tme". The line without a number produces no callback, which
    // leaves entries 5 and 6.
    const std::string in = "224 data\r\n5\tSubj\tme\r\nnot a number\r\n6\tx\r\n.\r\n";
    for (const Chunks& ch : splits(in))
    {
        inet::line::LineStatus aStatus;
        Seen aSeen;
        INetCoreNNTPReplyStream s;
        INetCoreNNTPOverListOutputStream out(nullptr, &onOverview, &aSeen);
        s.SetOutputStream(&out);
        ASSERT_EQ(-4, feed(s, ch, &aStatus));
        ASSERT_EQ(2u, aSeen.aEntries.size());
        EXPECT_EQ(5u, aSeen.aEntries[0].first);
        EXPECT_EQ("Subj\tme", aSeen.aEntries[0].second);
        EXPECT_EQ(6u, aSeen.aEntries[1].first);
    }
}

// Collects the data lines; refuses from call nRefuseAt on.
class Sink : public INetCoreNNTPOutputStream
{
public:
    // With nRefuseAt 0 the sink takes everything; with 1 it refuses from the first call.
    explicit Sink(int nRefuseAt = 0) : INetCoreNNTPOutputStream(true), m_nRefuseAt(nRefuseAt) {}
    int PutLine(const char* p, unsigned long n, void*) override
    {
        // For 0 the test stops before the increment, so calls are counted only when a refusal is
        // wanted. Using >= keeps the sink refusing after the first refusal.
        if (m_nRefuseAt && ++m_nCalls >= m_nRefuseAt)
            return -1;
        m_aText.append(p, n);
        // -2 asks for more data, the same meaning it has as the result of a write.
        return -2;
    }
    std::string m_aText;
    int m_nCalls = 0;
    int m_nRefuseAt;
};

TEST(NntpOutputStream, ArticleDataFramingAtEverySplit)
{
    // Covers a stuffed dot, a bare LF that the sink receives as CR LF, and the terminator, which
    // never reaches the sink.
    const std::string in = "..x\r\nplain\nlast\r\n.\r\n";
    for (const Chunks& ch : splits(in))
    {
        inet::line::LineStatus aStatus;
        Sink s;
        ASSERT_EQ(-4, feed(s, ch, &aStatus));
        EXPECT_EQ(".x\r\nplain\r\nlast\r\n", s.m_aText);
    }
}

TEST(NntpOutputStream, LongLinesGoOnInPiecesOrKeepTheirStart)
{
    inet::line::LineStatus aStatus;
    // Article data: a 200 KiB line starting with a dot, in pieces.
    Sink s;
    // The line begins with a single dot, not a doubled one, and that dot is still removed: the
    // expected text is aLong from its second byte on. The "..z" after it shows that line starts
    // are still recognised once a line has gone through in pieces.
    std::string aLong = "." + std::string(200 * 1024, 'q') + "\r\n";
    std::string in = aLong + "..z\r\n.\r\n";
    EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
    EXPECT_EQ(aLong.substr(1) + ".z\r\n", s.m_aText);
    // An overview line keeps its first 64 KiB; the next line is intact.
    Seen aSeen;
    INetCoreNNTPOverListOutputStream o(nullptr, &onOverview, &aSeen);
    std::string ov = "7\t" + std::string(100 * 1024, 'f') + "\r\n8\tx\r\n.\r\n";
    EXPECT_EQ(-4, o.Write(ov.data(), ov.size(), &aStatus));
    ASSERT_EQ(2u, aSeen.aEntries.size());
    // The limit covers the whole line, and "7\t" uses two bytes of it, so 65536 - 2 = 65534 of the
    // 102400 fill characters remain. The excess is dropped and must not show up as another entry.
    EXPECT_EQ(inet::nntp::MaxLinePiece - 2, aSeen.aEntries[0].second.size());
    EXPECT_EQ("x", aSeen.aEntries[1].second);
}

TEST(NntpOutputStream, RefusingSinkDiscardsToTheTerminator)
{
    inet::line::LineStatus aStatus;
    Sink s(1);
    // The sink refuses "a", but the stream still reads on to the "." line and returns -4, with
    // Failed() reporting the refusal. The five bytes "205 x" belong to the next reply and stay
    // unread; stopping earlier would leave article lines to be taken for replies.
    std::string in = "a\r\nb\r\n.\r\n205 x";
    EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(5u, s.GetRest());
}

// ---------------------------------------------------------------- posting

// A source of fixed pieces; fails after them when bFail.
class Source : public INetCoreNNTPInputStream
{
public:
    Source(std::vector<std::string> aPieces, bool bFail)
        : INetCoreNNTPInputStream(16), m_aPieces(std::move(aPieces)), m_bFail(bFail)
    {
    }
    // Hands out at most n bytes per call and keeps the remainder of the piece for the next one, so
    // a piece boundary is always also a call boundary. The result 0 means end of data, so a piece
    // must not be empty: it would look like the end.
    int GetLine(char* p, unsigned long n, void*) override
    {
        if (m_nNext >= m_aPieces.size())
            return m_bFail ? -1 : 0;
        std::string& s = m_aPieces[m_nNext];
        unsigned long k = s.size() < n ? s.size() : n;
        s.copy(p, k);
        s.erase(0, k);
        if (s.empty())
            ++m_nNext;
        return int(k);
    }
    std::vector<std::string> m_aPieces;
    size_t m_nNext = 0;
    bool m_bFail;
};

// Reads in steps of nChunk until the stream returns 0 or less. That last result goes to pLast, 0
// for a proper end and -1 for a failure, and the bytes read before it are returned either way.
std::string drain(INetCoreIStream& s, unsigned long nChunk, int* pLast)
{
    std::string out;
    std::vector<char> buf(nChunk);
    int r;
    while ((r = s.Read(buf.data(), nChunk, nullptr)) > 0)
        out.append(buf.data(), size_t(r));
    *pLast = r;
    return out;
}

TEST(NntpInputStream, DotStuffingLineEndsAndTerminator)
{
    // Each dot at a line start is doubled, each line end becomes CR LF, and ".\r\n" closes the
    // data. A last line without a line end, or with only a CR, is completed first, since the
    // terminator must stand on its own line. In "split CR LF" a CR ends one piece and its LF
    // starts the next, and they must count as one line end. An empty source still yields the
    // terminator.
    struct
    {
        const char* pName;
        std::vector<std::string> aPieces;
        std::string aWire;
    } aCases[] = {
        {"first line dot", {".first\r\nsecond\r\n"}, "..first\r\nsecond\r\n.\r\n"},
        {"bare LF", {"a\n.b\nc\n"}, "a\r\n..b\r\nc\r\n.\r\n"},
        {"no final line end", {"a\r\nlast"}, "a\r\nlast\r\n.\r\n"},
        {"final CR only", {"a\r"}, "a\r\n.\r\n"},
        {"split CR LF", {"a\r", "\n.b\r", "\n"}, "a\r\n..b\r\n.\r\n"},
        {"lone dot line", {".\r\n"}, "..\r\n.\r\n"},
        {"empty", {}, ".\r\n"},
    };
    // A chunk of 1 cuts the output between the two dots and between CR and LF, so pending bytes
    // must survive from one read to the next.
    for (const auto& c : aCases)
        for (unsigned long nChunk : {1ul, 3ul, 4096ul})
        {
            SCOPED_TRACE(std::string(c.pName) + " chunk " + std::to_string(nChunk));
            Source s(c.aPieces, false);
            // Starts at a value drain() cannot store, so the 0 below must come from the stream.
            int nLast = 1;
            EXPECT_EQ(c.aWire, drain(s, nChunk, &nLast));
            EXPECT_EQ(0, nLast);
        }
}

TEST(NntpInputStream, FailingSourceNeverEndsTheData)
{
    Source s({"a\r\nb\r\n"}, true);
    int nLast = 0;
    std::string out = drain(s, 4096, &nLast);
    EXPECT_EQ(-1, nLast);
    // The source text has no dot, so a match could only be the terminator. Sending it after a
    // failure would make the server accept a cut-off article as complete.
    EXPECT_EQ(std::string::npos, out.find(".\r\n"));
}

// ---------------------------------------------------------------- arguments

TEST(NntpArguments, MessageIdWrapping)
{
    // Missing brackets are added on either side and existing ones are not doubled. Blanks, an
    // inner ">" and line ends are refused; with a CR LF the rest of the argument would go out as a
    // command of its own.
    struct
    {
        const char* pIn;
        bool bOk;
        const char* pOut;
    } aCases[] = {
        {"a@b", true, "<a@b>"},  {"<a@b>", true, "<a@b>"}, {"<a@b", true, "<a@b>"},
        {"a@b>", true, "<a@b>"}, {"x", true, "<x>"},       {"", false, ""},
        {"a b@c", false, ""},    {"a>b@c", false, ""},     {"a\r\nQUIT", false, ""},
    };
    for (const auto& c : aCases)
    {
        inet::String aOut;
        EXPECT_EQ(c.bOk, inet::nntp::wrapMessageId(inet::String(c.pIn), aOut)) << c.pIn;
        if (c.bOk)
        {
            EXPECT_STREQ(c.pOut, aOut.GetBuffer());
        }
    }
    inet::String aOut;
    // The limit is 250 characters with the brackets: 248 + 2 fits, 249 + 2 does not.
    EXPECT_TRUE(inet::nntp::wrapMessageId(inet::String(std::string(248, 'x').c_str()), aOut));
    EXPECT_FALSE(inet::nntp::wrapMessageId(inet::String(std::string(249, 'x').c_str()), aOut));
    // Built with an explicit length because a C string would end at the NUL, and "a" alone would
    // be a valid id.
    inet::String aNul = inet::String::FromBytes("a\0b", 3);
    EXPECT_FALSE(inet::nntp::wrapMessageId(aNul, aOut));
}

TEST(NntpArguments, GroupNamesPatternsAndLines)
{
    EXPECT_TRUE(inet::nntp::isValidGroupName("misc.test"));
    EXPECT_FALSE(inet::nntp::isValidGroupName(""));
    EXPECT_FALSE(inet::nntp::isValidGroupName("a b"));
    // A comma separates the parts of a pattern, so a single group name must not contain one.
    EXPECT_FALSE(inet::nntp::isValidGroupName("a,b"));
    EXPECT_FALSE(inet::nntp::isValidGroupName("a\r\nQUIT"));
    EXPECT_TRUE(inet::nntp::isValidGroupPattern("comp.*,!comp.lang.*"));
    // An empty pattern is allowed, unlike an empty group name.
    EXPECT_TRUE(inet::nntp::isValidGroupPattern(""));
    EXPECT_FALSE(inet::nntp::isValidGroupPattern("a b"));
    EXPECT_FALSE(inet::nntp::isValidGroupPattern("a\nb"));
    inet::String aLine;
    inet::String aUser("u\r\nPOST");
    EXPECT_FALSE(inet::nntp::buildCommand("AUTHINFO USER", &aUser, aLine));
    // "AUTHINFO PASS" and a blank take 14 bytes and CR LF takes 2, so 497 characters give 513, one
    // over the limit. The 496 characters below give exactly 512, and Len() counts the line end
    // too.
    inet::String aLong(std::string(512 - 15, 'p').c_str());
    EXPECT_FALSE(inet::nntp::buildCommand("AUTHINFO PASS", &aLong, aLine));
    inet::String aFits(std::string(512 - 16, 'p').c_str());
    EXPECT_TRUE(inet::nntp::buildCommand("AUTHINFO PASS", &aFits, aLine));
    EXPECT_EQ(512u, aLine.Len());
}

TEST(NntpArguments, RangeAndDate)
{
    // An end at or below the start yields the single number instead of a reversed range.
    EXPECT_STREQ("5", inet::nntp::formatRange(5, 3).GetBuffer());
    EXPECT_STREQ("5", inet::nntp::formatRange(5, 5).GetBuffer());
    EXPECT_STREQ("5-9", inet::nntp::formatRange(5, 9).GetBuffer());

    // The offset in force at the date, not today's: a summer and a winter
    // date in a zone with daylight saving time.
    const char* pOld = std::getenv("TZ");
    // Copied because the setenv() below may change the storage that getenv() returned.
    std::string aOld = pOld ? pOld : "";
    // One hour ahead of GMT in winter and two in summer, so noon becomes 10:00 in July and 11:00
    // in January.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_STREQ("240715 100000 GMT", inet::nntp::formatDate(inet::DateTime(inet::Date(15, 7, 2024),
                                                                            inet::Time(12, 0, 0)))
                                          .GetBuffer());
    EXPECT_STREQ("240115 110000 GMT", inet::nntp::formatDate(inet::DateTime(inet::Date(15, 1, 2024),
                                                                            inet::Time(12, 0, 0)))
                                          .GetBuffer());
    // Midnight less one hour carries back through day, month and year, and the year is written
    // with two digits.
    EXPECT_STREQ("991231 230000 GMT",
                 inet::nntp::formatDate(inet::DateTime(inet::Date(1, 1, 2000), inet::Time(0, 0, 0)))
                     .GetBuffer());
    // Restores the zone for later tests in this process; a variable that was not set is removed
    // rather than set to empty. The checks above are EXPECTs, so a mismatch does not skip this.
    if (pOld)
        setenv("TZ", aOld.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ARTICLE of a single-part base64 article: ends at the "." line only.
TEST(NntpMessageData, Base64ArticleEndsAtTerminatorOnly)
{
    // "aGk=" decodes to "hi", and its padding already completes the base64 data. The blank line
    // and "tail" after it must still be consumed up to the "." line without being added to the
    // document.
    std::string in = "220 1 <b64@x> article\r\n"
                     "Newsgroups: misc.test\r\n"
                     "Subject: b64\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n"
                     "aGk=\r\n"
                     "\r\n"
                     "tail\r\n"
                     ".\r\n";
    for (const Chunks& ch : splits(in))
    {
        inet::line::LineStatus aStatus;
        INetCoreNewsMessage aMsg;
        inet::DmMemoryStream aDoc;
        aMsg.SetDocumentStream(&aDoc);
        // Declared after the message and the document, so the stream is destroyed before the
        // objects it writes to.
        std::unique_ptr<INetCoreMIMEMessageStream> xStrm(aMsg.CreateMessageStream());
        xStrm->SetTargetMessage(&aMsg);
        INetCoreNNTPReplyStream s;
        INetCoreNNTPMsgDataOutputStream out(*xStrm);
        s.SetOutputStream(&out);
        ASSERT_EQ(-4, feed(s, ch, &aStatus));
        // Nothing may be left over: unread article lines would be parsed as the next reply.
        EXPECT_EQ(0u, s.GetRest());
        EXPECT_FALSE(out.Failed());
        xStrm.reset();
        EXPECT_STREQ("misc.test", aMsg.GetNewsgroups().GetBuffer());
        EXPECT_EQ("hi", std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize()));
    }
}

} // namespace
