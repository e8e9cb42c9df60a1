// The POP3 reply and data streams, fed every input whole, byte by byte and
// split at every offset.
#include "pop3/pop3stream.hxx"
#include "support/chunks.hxx"
#include "tcp/linestatus.hxx"

#include <inet/message/message.hxx>
#include <inet/message/msgstream.hxx>
#include <inet/platform/stream.hxx>
#include <inet/pop3/pop3connection.hxx>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using inet::test::Chunks;
using inet::test::feed;
using inet::test::splits;

// Checks that the POP3 parsers give the same result however the input is cut up. Raw replies go
// into the reply streams, which read the status line, record its outcome in a LineStatus and, for
// multi-line replies, pass what follows to an output stream. That stream finds the line ends,
// strips the leading dot, calls PutLine for the contents and stops at the "." line. Write returns
// -2 while it wants more input, -4 when the reply is complete, and -1 or -3 on errors. The
// remaining tests cover the list parsers, the command builder and a full message parse.
struct StatusCase
{
    const char* pName;
    std::string aInput;
    // The result of the last Write: a refusal by the server is still a complete reply, so "-ERR"
    // gives -4 with status 0, while a line without a sign gives -1.
    int nResult;
    int nStatus;
    std::string aText;
    // Octets left unused after the status line: "+OK\r\nzz" leaves 2.
    unsigned long nRest;
};

TEST(Pop3ReplyStream, SingleLineStatusAtEverySplit)
{
    const StatusCase aCases[] = {
        {"positive", "+OK hello\r\n", -4, 1, "OK hello", 0},
        {"negative", "-ERR no such message\r\n", -4, 0, "ERR no such message", 0},
        {"bare LF", "+OK x\n", -4, 1, "OK x", 0},
        // The byte after a CR ends the line and is used.
        {"CR then other byte", "+OK a\rb", -4, 1, "OK a", 0},
        {"sign only", "+\r\n", -4, 1, "", 0},
        {"no sign", "OK\r\n", -1, 0, "", 0},
        {"empty line", "\r\n", -1, 0, "", 0},
        {"trailing bytes", "+OK\r\nzz", -4, 1, "OK", 2},
        {"incomplete", "+OK still", -2, 0, "", 0},
    };
    for (const StatusCase& c : aCases)
        for (const Chunks& ch : splits(c.aInput))
        {
            // Parser and context are made anew for each split, since a stream carries its partial
            // line from one Write to the next.
            inet::line::LineStatus aStatus;
            INetCorePOP3SimpleReplyStream aStream;
            unsigned long nRest = 0;
            int r = feed(aStream, ch, &aStatus, &nRest);
            SCOPED_TRACE(std::string(c.pName) + " in " + std::to_string(ch.size()) + " pieces");
            EXPECT_EQ(c.nResult, r);
            // Status, text and rest are compared only for a finished reply; in the -1 and -2 rows
            // those columns are not checked.
            if (r == -4)
            {
                EXPECT_EQ(c.nStatus, aStream.GetStatus());
                EXPECT_EQ(c.aText, aStream.GetStatusText().GetBuffer());
                EXPECT_EQ(c.nRest, nRest);
            }
        }
}

TEST(Pop3ReplyStream, OverlongStatusLineIsAnError)
{
    inet::line::LineStatus aStatus;
    INetCorePOP3SimpleReplyStream aStream;
    // 4 + 600 + 2 = 606 octets, past the 512 that the second half of the test shows to fit.
    std::string aLine = "+OK " + std::string(600, 'x') + "\r\n";
    EXPECT_EQ(-1, aStream.Write(aLine.data(), aLine.size(), &aStatus));
    // 510 octets of text plus CR LF still fit.
    INetCorePOP3SimpleReplyStream aFits;
    std::string aShort = "+" + std::string(509, 'x') + "\r\n";
    EXPECT_EQ(-4, aFits.Write(aShort.data(), aShort.size(), &aStatus));
}

TEST(Pop3ReplyStream, ConnectAndLoginStreamsSetFlags)
{
    // One context is shared by all four blocks, and their order matters. The positive login sets
    // bit 0 before the negative one has to clear it, and the positive greeting sets m_bOpen before
    // the last block expects it to be false.
    inet::line::LineStatus aStatus;
    {
        INetCorePOP3ConnectReplyStream s;
        EXPECT_EQ(-4, s.Write("+OK ready\r\n", 11, &aStatus));
        EXPECT_TRUE(aStatus.m_bOpen);
    }
    {
        INetCorePOP3LoginReplyStream s;
        EXPECT_EQ(-4, s.Write("+OK user\r\n", 10, &aStatus));
        EXPECT_EQ(1u, aStatus.m_nProtocolFlags & 1u);
    }
    {
        INetCorePOP3LoginReplyStream s;
        EXPECT_EQ(-4, s.Write("-ERR bad\r\n", 10, &aStatus));
        EXPECT_EQ(0u, aStatus.m_nProtocolFlags & 1u);
    }
    {
        INetCorePOP3ConnectReplyStream s;
        EXPECT_EQ(-4, s.Write("-ERR go away\r\n", 14, &aStatus));
        EXPECT_FALSE(aStatus.m_bOpen);
    }
}

// A number must fit 32 bits and a size 64 bits, so 4294967296 is refused as a number but kept as a
// size. When either field is bad the entry stays at 0 and 0, even if the other one was readable. A
// negative reply leaves the entry alone too, but does not count as malformed.
TEST(Pop3ReplyStream, EntryReplyFillsOrRefusesEntry)
{
    struct
    {
        const char* pInput;
        bool bMalformed;
        std::uint32_t nNumber;
        std::uint64_t nSize;
    } aCases[] = {
        {"+OK 2 4500\r\n", false, 2, 4500},
        {"+OK 7\t12\r\n", false, 7, 12},
        {"+OK 2\r\n", true, 0, 0},
        {"+OK 4294967296 1\r\n", true, 0, 0},
        // Sizes of 4 GiB and more are kept whole.
        {"+OK 1 4294967296\r\n", false, 1, 4294967296ull},
        {"+OK 1 99999999999\r\n", false, 1, 99999999999ull},
        {"+OK 1 18446744073709551616\r\n", true, 0, 0},
        {"-ERR no such message\r\n", false, 0, 0},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pInput);
        inet::line::LineStatus aStatus;
        INetCorePOP3MailListEntry aEntry;
        INetCorePOP3EntryReplyStream s(aEntry);
        std::string in = c.pInput;
        // A malformed entry still ends its line properly, so Write reports -4 and only Malformed()
        // tells the difference.
        EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
        EXPECT_EQ(c.bMalformed, s.Malformed());
        EXPECT_EQ(c.nNumber, aEntry.m_nNumber);
        EXPECT_EQ(c.nSize, aEntry.m_nSize);
    }
}

// ---------------------------------------------------------------- data

// Collects what PutLine gets; refuses from line nRefuseAt on (0: never).
class Collect : public INetCorePOP3OutputStream
{
public:
    // With bPieces true an overlong line arrives in several PutLine calls; with false it arrives
    // once, cut to its start.
    explicit Collect(bool bPieces, int nRefuseAt = 0)
        : INetCorePOP3OutputStream(bPieces), m_nRefuseAt(nRefuseAt)
    {
    }
    int PutLine(const char* p, unsigned long n, void*) override
    {
        ++m_nCalls;
        // A refused call is counted but not stored. With m_nRefuseAt = 2 the first line is kept
        // and the second returns -1; any later call would be refused as well.
        if (m_nRefuseAt && m_nCalls >= m_nRefuseAt)
            return -1;
        m_aPieces.emplace_back(p, n);
        return -2;
    }
    // Joining hides where the pieces were cut, so one expected text serves every split.
    std::string joined() const
    {
        std::string s;
        for (auto& p : m_aPieces)
            s += p;
        return s;
    }
    std::vector<std::string> m_aPieces;
    int m_nCalls = 0;
    int m_nRefuseAt;
};

struct DataCase
{
    const char* pName;
    std::string aInput;
    std::string aOutput; // the lines handed on, joined
    unsigned long nRest;
};

// One leading dot is dropped whatever follows it, so ".hidden" becomes "hidden", and only a dot
// alone on its line ends the data. A bare LF is handed on as CR LF. A CR inside a line is kept
// here, whereas in a status line it ends the line.
TEST(Pop3OutputStream, FramingAndDotUnstuffingAtEverySplit)
{
    const DataCase aCases[] = {
        {"plain", "a\r\nb\r\n.\r\n", "a\r\nb\r\n", 0},
        {"unstuffed", "..x\r\n.\r\n", ".x\r\n", 0},
        {"dot word", ".hidden\r\n.\r\n", "hidden\r\n", 0},
        {"bare LF", "a\nb\n.\n", "a\r\nb\r\n", 0},
        {"empty lines", "\r\n\r\n.\r\n", "\r\n\r\n", 0},
        {"inner CR kept", "a\rb\r\n.\r\n", "a\rb\r\n", 0},
        {"not terminator", ". \r\n.x\r\n.\r\n", " \r\nx\r\n", 0},
        {"rest after end", "a\r\n.\r\n+OK", "a\r\n", 3},
        {"empty data", ".\r\n", "", 0},
    };
    for (const DataCase& c : aCases)
        for (const Chunks& ch : splits(c.aInput))
        {
            SCOPED_TRACE(std::string(c.pName) + " in " + std::to_string(ch.size()) + " pieces");
            inet::line::LineStatus aStatus;
            Collect s(true);
            int r = -2;
            unsigned long nRest = 0;
            size_t i = 0;
            for (; i < ch.size(); ++i)
                if ((r = s.Write(ch[i].data(), ch[i].size(), &aStatus)) != -2)
                    break;
            // GetRest covers only the piece in which the data ended; pieces never written are
            // added below. For "a\r\n.\r\n+OK" fed whole, GetRest gives 3; fed byte by byte, the
            // sixth piece ends the data with rest 0 and the three unwritten pieces add 1 each.
            nRest = s.GetRest();
            for (size_t j = i + 1; j < ch.size(); ++j)
                nRest += ch[j].size();
            EXPECT_EQ(-4, r);
            EXPECT_EQ(c.aOutput, s.joined());
            EXPECT_EQ(c.nRest, nRest);
        }
}

TEST(Pop3OutputStream, LongMessageLineGoesOnInPieces)
{
    inet::line::LineStatus aStatus;
    Collect s(true);
    // A long line that starts with a dot: only its first piece is unstuffed.
    std::string aLong = "." + std::string(150 * 1024, 'y') + ".\r\n";
    std::string aIn = aLong + "..z\r\n.\r\n";
    EXPECT_EQ(-4, s.Write(aIn.data(), aIn.size(), &aStatus));
    ASSERT_GE(s.m_aPieces.size(), 4u);
    for (auto& p : s.m_aPieces)
        EXPECT_LE(p.size(), inet::pop3::MaxLinePiece);
    EXPECT_EQ(aLong.substr(1) + ".z\r\n", s.joined());
}

TEST(Pop3OutputStream, LongRecordLineKeepsItsStart)
{
    inet::line::LineStatus aStatus;
    Collect s(false);
    // A record has to reach PutLine in a single call. The overlong one is cut to MaxLinePiece
    // octets plus CR LF, the remainder is dropped, and the next record comes through whole.
    std::string aIn = "1 " + std::string(100 * 1024, '7') + "\r\n2 5\r\n.\r\n";
    EXPECT_EQ(-4, s.Write(aIn.data(), aIn.size(), &aStatus));
    ASSERT_EQ(2u, s.m_aPieces.size());
    EXPECT_EQ(inet::pop3::MaxLinePiece + 2, s.m_aPieces[0].size());
    EXPECT_EQ("2 5\r\n", s.m_aPieces[1]);
}

TEST(Pop3OutputStream, RefusingSinkReadsOnToTheTerminator)
{
    inet::line::LineStatus aStatus;
    Collect s(true, 2);
    // After the sink refuses "two", the stream still reads to the "." line, so that the next reply
    // starts at the right place. Write therefore returns -4, Failed() carries the refusal, and the
    // 8 octets of "+OK next" are left over.
    std::string aIn = "one\r\ntwo\r\n.three\r\n.\r\n+OK next";
    EXPECT_EQ(-4, s.Write(aIn.data(), aIn.size(), &aStatus));
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(2, s.m_nCalls); // nothing offered after the refusal
    EXPECT_EQ(8u, s.GetRest());
}

// Without a context, or with one marked as destroyed, Write refuses the input at once with -1.
TEST(Pop3OutputStream, DestroyedOrMissingContextRefuses)
{
    Collect s(true);
    EXPECT_EQ(-1, s.Write("a\r\n", 3, nullptr));
    inet::line::LineStatus aStatus;
    aStatus.m_bDestroyed = true;
    EXPECT_EQ(-1, s.Write("a\r\n", 3, &aStatus));
}

TEST(Pop3ReplyStream, MultiLineReplyHandsDataOnAndEndsAtDot)
{
    for (const Chunks& ch : splits("+OK 2 messages\r\n1 120\r\n2 4500\r\n.\r\n"))
    {
        inet::line::LineStatus aStatus;
        inet::List aList;
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3ListOutputStream aOut(aList);
        // The output stream has to be set before the data arrives; data lines with nowhere to go
        // give -3.
        aReply.SetOutputStream(&aOut);
        unsigned long nRest = 0;
        EXPECT_EQ(-4, feed(aReply, ch, &aStatus, &nRest));
        EXPECT_EQ(0u, nRest);
        EXPECT_EQ(1, aReply.GetStatus());
        ASSERT_EQ(2u, aList.Count());
        // The list holds untyped pointers and the test owns the entries, so each is cast to its
        // real type before it is deleted.
        auto* a = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(0));
        auto* b = static_cast<INetCorePOP3MailListEntry*>(aList.GetObject(1));
        EXPECT_EQ(1u, a->m_nNumber);
        EXPECT_EQ(120u, a->m_nSize);
        EXPECT_EQ(2u, b->m_nNumber);
        EXPECT_EQ(4500u, b->m_nSize);
        delete a;
        delete b;
    }
}

TEST(Pop3ReplyStream, NegativeMultiLineReplyHasNoData)
{
    inet::line::LineStatus aStatus;
    inet::List aList;
    INetCorePOP3ReplyStream aReply;
    INetCorePOP3ListOutputStream aOut(aList);
    aReply.SetOutputStream(&aOut);
    // A negative reply is complete after its first line; waiting for a "." line would hang the
    // command.
    EXPECT_EQ(-4, aReply.Write("-ERR locked\r\n", 13, &aStatus));
    EXPECT_EQ(0, aReply.GetStatus());
    EXPECT_EQ(0u, aList.Count());
}

TEST(Pop3ReplyStream, DataWithoutOutputStreamIsUnexpected)
{
    inet::line::LineStatus aStatus;
    INetCorePOP3ReplyStream aReply;
    EXPECT_EQ(-3, aReply.Write("+OK\r\n1 2\r\n", 10, &aStatus));
}

// Both parsers get the same lines. A UIDL line needs a number and some text, a LIST line needs two
// numbers, so "3 whatever" passes only as UIDL. The number and size columns are compared only
// where bList is set; their zeros elsewhere are not expectations.
TEST(Pop3Lists, ListAndUidlLinesTable)
{
    struct
    {
        const char* pLine;
        bool bList;
        std::uint32_t nNumber;
        std::uint64_t nSize;
        bool bUid;
        const char* pUid;
    } aCases[] = {
        {"1 120\r\n", true, 1, 120, true, "120"},
        {"2 4294967296\r\n", true, 2, 4294967296ull, true, "4294967296"},
        {"3 whatever\r\n", false, 0, 0, true, "whatever"},
        {"17 0001abc.xyz\r\n", false, 0, 0, true, "0001abc.xyz"},
        {"\r\n", false, 0, 0, false, ""},
        {"x\r\n", false, 0, 0, false, ""},
        {"5\r\n", false, 0, 0, false, ""},
        {"5 \r\n", false, 0, 0, false, ""},
        {"99999999999 1\r\n", false, 0, 0, false, ""},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pLine);
        std::uint32_t n = 0;
        std::uint64_t z = 0;
        std::string l = c.pLine;
        EXPECT_EQ(c.bList, inet::pop3::parseListEntry(l.data(), l.size(), n, z));
        if (c.bList)
        {
            EXPECT_EQ(c.nNumber, n);
            EXPECT_EQ(c.nSize, z);
        }
        inet::String aUid;
        EXPECT_EQ(c.bUid, inet::pop3::parseUidEntry(l.data(), l.size(), n, aUid));
        if (c.bUid)
        {
            EXPECT_STREQ(c.pUid, aUid.GetBuffer());
        }
    }
}

TEST(Pop3Lists, UidlStreamKeepsServerOrderAndSkipsBadLines)
{
    inet::line::LineStatus aStatus;
    inet::List aList;
    INetCorePOP3UIDListOutputStream s(aList);
    // The numbers run backwards to show that entries are not sorted, and the line without a number
    // is skipped without ending the list.
    std::string in = "2 bbb\r\ngarbage\r\n1 aaa\r\n.\r\n";
    EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
    ASSERT_EQ(2u, aList.Count());
    auto* a = static_cast<inet::String*>(aList.GetObject(0));
    auto* b = static_cast<inet::String*>(aList.GetObject(1));
    EXPECT_STREQ("bbb", a->GetBuffer());
    EXPECT_STREQ("aaa", b->GetBuffer());
    delete a;
    delete b;
}

// The numbered form keeps the server's numbers, gaps included.
TEST(Pop3Lists, NumberedUidlStreamKeepsServerNumbers)
{
    inet::line::LineStatus aStatus;
    inet::List aList;
    // The flag changes the element type: entries with number and id instead of plain strings. The
    // casts and deletes below must match it.
    INetCorePOP3UIDListOutputStream s(aList, true);
    std::string in = "2 bbb\r\ngarbage\r\n5 eee\r\n.\r\n";
    EXPECT_EQ(-4, s.Write(in.data(), in.size(), &aStatus));
    ASSERT_EQ(2u, aList.Count());
    auto* a = static_cast<INetCorePOP3UniqueIdEntry*>(aList.GetObject(0));
    auto* b = static_cast<INetCorePOP3UniqueIdEntry*>(aList.GetObject(1));
    EXPECT_EQ(2u, a->m_nNumber);
    EXPECT_STREQ("bbb", a->m_aUid.GetBuffer());
    EXPECT_EQ(5u, b->m_nNumber);
    EXPECT_STREQ("eee", b->m_aUid.GetBuffer());
    delete a;
    delete b;
}

TEST(Pop3Commands, BuildRefusesLineBreaksAndLongLines)
{
    inet::String aLine;
    inet::String aUser("alice");
    EXPECT_TRUE(inet::pop3::buildCommand("USER", &aUser, aLine));
    EXPECT_STREQ("USER alice\r\n", aLine.GetBuffer());
    // The same string is reused to show that each command replaces the earlier contents.
    EXPECT_TRUE(inet::pop3::buildCommand("QUIT", nullptr, aLine));
    EXPECT_STREQ("QUIT\r\n", aLine.GetBuffer());
    // A line break inside an argument would let one command carry a second one, here a DELE.
    const char* aBad[] = {"a\r\nDELE 1", "a\nb", "a\rb"};
    for (const char* p : aBad)
    {
        inet::String aArg(p);
        EXPECT_FALSE(inet::pop3::buildCommand("USER", &aArg, aLine)) << p;
    }
    // Built from an explicit length, since a C string would end at the zero octet and the check
    // would never see it.
    inet::String aNul = inet::String::FromBytes("a\0b", 3);
    EXPECT_FALSE(inet::pop3::buildCommand("PASS", &aNul, aLine));
    // 255 octets with CR LF fit, 256 do not.
    inet::String aFits(std::string(255 - 7, 'p').c_str());
    EXPECT_TRUE(inet::pop3::buildCommand("PASS", &aFits, aLine));
    EXPECT_EQ(255u, aLine.Len());
    inet::String aLong(std::string(255 - 6, 'p').c_str());
    EXPECT_FALSE(inet::pop3::buildCommand("PASS", &aLong, aLine));
}

// A RETR reply into a real MIME message stream: a single-part base64 body
// ends only at the "." line and nothing is left over.
TEST(Pop3MailOutput, Base64MessageEndsAtTerminatorOnly)
{
    // The text after the base64 padding is the point of this input. The decoder may be done at the
    // "=", but the reply must go on through the empty line and the dotted line, or those octets
    // would be taken for the start of the next reply.
    std::string aMsg = "+OK 120 octets\r\n"
                       "From: a@example.org\r\n"
                       "Subject: b64\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "Content-Transfer-Encoding: base64\r\n"
                       "\r\n"
                       "aGVsbG8gd29ybGQ=\r\n"
                       "\r\n"
                       "..after padding\r\n"
                       ".\r\n";
    for (const Chunks& ch : splits(aMsg))
    {
        inet::line::LineStatus aStatus;
        INetCoreMIMEMessage aMessage;
        inet::DmMemoryStream aDoc;
        aMessage.SetDocumentStream(&aDoc);
        std::unique_ptr<INetCoreMIMEMessageStream> xStream(aMessage.CreateMessageStream());
        xStream->SetTargetMessage(&aMessage);
        INetCorePOP3ReplyStream aReply;
        INetCorePOP3MailOutputStream aOut(*xStream);
        aReply.SetOutputStream(&aOut);
        unsigned long nRest = 0;
        ASSERT_EQ(-4, feed(aReply, ch, &aStatus, &nRest));
        EXPECT_EQ(0u, nRest);
        EXPECT_FALSE(aOut.Failed());
        // The message stream is destroyed before the subject and document are read, as in the
        // comparison with a live server.
        xStream.reset();
        EXPECT_STREQ("b64", aMessage.GetSubject().GetBuffer());
        EXPECT_EQ("hello world",
                  std::string(static_cast<const char*>(aDoc.GetData()), aDoc.GetSize()));
    }
}

} // namespace
