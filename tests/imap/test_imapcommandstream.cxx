// The IMAP command stream read as the TCP connection's Send reads it: whole,
// in small pieces, across literal continuations, with literal sources that
// deliver short reads, end early or fail.
#include "imap/imapcommand_support.hxx"

#include <inet/imap/imapcommandstream.hxx>
#include <inet/message/inetmime.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace
{

using inet::DmMemoryStream;
using inet::DmStream;
using inet::ErrCode;
using inet::INetIMAPCommandArgument;
using inet::INetIMAPCommandStream;
using inet::String;
using inet::test::PieceStream;
using inet::test::sendAll;
using inet::test::sendOnce;
using Arg = INetIMAPCommandArgument;
using StreamRef = inet::DmRef<INetIMAPCommandStream>;

// Piece sizes a reader may use.
const std::size_t ReadSizes[] = {1, 2, 3, 5, 7, 64, 4096};

// The prefix comes without a trailing blank, since the stream puts one before an argument where it
// is needed. With bPlus false a literal is announced as "{n}" and stops the send until
// continueWithLiteral(); with true it is announced as "{n+}" and its bytes follow at once.
StreamRef command(const char* pPrefix, bool bPlus = false)
{
    return StreamRef(new INetIMAPCommandStream(pPrefix, bPlus));
}

DmStream* memory(const std::string& s)
{
    return new DmMemoryStream(s.data(), s.size());
}

// Seven is odd, so the values i * 7 + 3 modulo 256 repeat only after 256 bytes: 3, 10, 17 and so
// on, with index 36 giving 255 and index 37 giving 6. Within the sizes used here no two bytes are
// equal, so a lost, doubled or swapped byte shows up in a comparison.
std::string bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

// Plain data from which an argument can be built again and again. The table below is run once for
// each read size, and an Arg passed to appendArgument() is given away, so the table cannot hold
// the Arg objects themselves.
struct ArgSpec
{
    Arg::Kind eKind;
    std::string aText;
};

TEST(ImapCommandStream, ArgumentsOnTheWire)
{
    // The cases fix which form a string takes. It goes bare if it is an atom, in quotes if it is
    // empty or holds a blank, parenthesis, brace, wildcard or control character, and as a literal
    // if it holds an 8-bit byte, a double quote, a backslash or a line break. Literals count
    // bytes, not characters: "Entwürfe" has 8 characters but is announced as {9}. In lists, no
    // blank follows "(" or precedes ")".
    const struct
    {
        const char* pName;
        std::vector<ArgSpec> aArgs;
        const char* pWire; // every send, continuations answered
    } aCases[] = {
        {"no arguments", {}, "T0 NOOP\r\n"},
        {"empty string", {{Arg::ARG_ASTRING, ""}}, "T0 X \"\"\r\n"},
        {"atom", {{Arg::ARG_ASTRING, "INBOX"}}, "T0 X INBOX\r\n"},
        {"wildcard in a mailbox pattern", {{Arg::ARG_LIST_MAILBOX, "%"}}, "T0 X %\r\n"},
        {"wildcard in a string", {{Arg::ARG_ASTRING, "%"}}, "T0 X \"%\"\r\n"},
        {"blank", {{Arg::ARG_ASTRING, "Sent Items"}}, "T0 X \"Sent Items\"\r\n"},
        {"parenthesis and brace",
         {{Arg::ARG_ASTRING, "a(b"}, {Arg::ARG_ASTRING, "{5}"}},
         "T0 X \"a(b\" \"{5}\"\r\n"},
        {"tab and DEL", {{Arg::ARG_ASTRING, "a\tb\x7F"}}, "T0 X \"a\tb\x7F\"\r\n"},
        {"8-bit byte", {{Arg::ARG_ASTRING, "Entw\xC3\xBCrfe"}}, "T0 X {9}\r\nEntw\xC3\xBCrfe\r\n"},
        {"double quote", {{Arg::ARG_ASTRING, "p\"w"}}, "T0 X {3}\r\np\"w\r\n"},
        {"backslash", {{Arg::ARG_ASTRING, "a\\b"}}, "T0 X {3}\r\na\\b\r\n"},
        {"line break", {{Arg::ARG_ASTRING, "a\r\nb"}}, "T0 X {4}\r\na\r\nb\r\n"},
        {"list",
         {{Arg::ARG_LIST_BEGIN, ""},
          {Arg::ARG_RAW, "A"},
          {Arg::ARG_RAW, "B"},
          {Arg::ARG_LIST_END, ""}},
         "T0 X (A B)\r\n"},
        {"nested and empty lists",
         {{Arg::ARG_LIST_BEGIN, ""},
          {Arg::ARG_LIST_BEGIN, ""},
          {Arg::ARG_RAW, "A"},
          {Arg::ARG_LIST_END, ""},
          {Arg::ARG_LIST_BEGIN, ""},
          {Arg::ARG_LIST_END, ""},
          {Arg::ARG_LIST_END, ""},
          {Arg::ARG_RAW, "C"}},
         "T0 X ((A) ()) C\r\n"},
        {"literals between atoms",
         {{Arg::ARG_RAW, "A"},
          {Arg::ARG_ASTRING, "\xFF"},
          {Arg::ARG_ASTRING, "\"\""},
          {Arg::ARG_RAW, "Z"}},
         "T0 X A {1}\r\n\xFF {2}\r\n\"\" Z\r\n"},
    };
    for (const auto& c : aCases)
        for (std::size_t nRead : ReadSizes)
        {
            SCOPED_TRACE(std::string(c.pName) + ", reads of " + std::to_string(nRead));
            StreamRef x = command(c.aArgs.empty() ? "T0 NOOP" : "T0 X");
            for (const ArgSpec& a : c.aArgs)
                ASSERT_EQ(0u, x->appendArgument(new Arg(a.eKind, a.aText)));
            // sendAll answers the continuations itself, so the expected text is the whole command
            // with its literals in place. It must not depend on the read size: a read of 1 byte
            // also stops inside announcements, quotes and line ends.
            EXPECT_EQ(c.pWire, sendAll(*x, nRead));
            EXPECT_EQ(INetIMAPCommandStream::STATE_DONE, x->getState());
            EXPECT_EQ("", sendOnce(*x)) << "nothing after the end";
        }
}

// Follows one literal through its states: the send stops right after the announcement, stays
// silent while it waits, and resumes with the 7 bytes of the literal and the command's own CR LF
// once it is continued.
TEST(ImapCommandStream, LiteralWaitsForContinuation)
{
    StreamRef x = command("T4 LOGIN");
    x->appendArgument(new Arg(Arg::ARG_ASTRING, "joe"));
    x->appendArgument(new Arg(Arg::ARG_ASTRING, String("se\"cret")));
    EXPECT_FALSE(x->isLiteralPlus());
    EXPECT_EQ("T4 LOGIN joe {7}\r\n", sendOnce(*x));
    EXPECT_EQ(INetIMAPCommandStream::STATE_AWAIT_CONTINUATION, x->getState());
    // Waiting looks like the end of the data to a reader, not like an error. Only getState() tells
    // this apart from a finished command, which also yields nothing more.
    EXPECT_EQ("", sendOnce(*x)) << "no byte before the continuation";
    ASSERT_TRUE(x->continueWithLiteral());
    EXPECT_FALSE(x->continueWithLiteral()) << "only one continuation per literal";
    EXPECT_EQ("se\"cret\r\n", sendOnce(*x));
    EXPECT_EQ(INetIMAPCommandStream::STATE_DONE, x->getState());
}

TEST(ImapCommandStream, LiteralPlusGoesInOneSend)
{
    StreamRef x = command("T1 APPEND", true);
    x->appendArgument(new Arg(Arg::ARG_ASTRING, "Entw\xC3\xBCrfe"));
    x->appendArgument(
        new Arg(Arg::ARG_STREAM, std::string("Subject: x\r\n"), memory("\r\nbody\r\n")));
    // The second literal counts its text and its stream together: "Subject: x" with CR LF is 12
    // bytes, the stream adds 8, which makes 20. The last CR LF lies outside that count and ends
    // the command.
    EXPECT_EQ("T1 APPEND {9+}\r\nEntw\xC3\xBCrfe {20+}\r\nSubject: x\r\n\r\nbody\r\n\r\n",
              sendOnce(*x, 3));
    EXPECT_EQ(INetIMAPCommandStream::STATE_DONE, x->getState());
    // Nothing ever waits in this mode, so there is no continuation to accept, and the call reports
    // false.
    EXPECT_FALSE(x->continueWithLiteral());
}

TEST(ImapCommandStream, StreamLiteralFromShortReads)
{
    // The source hands out its bytes in every split; the wire is the same.
    const std::string aData = "0123456789abcdefghij";
    for (const inet::test::Chunks& aPieces : inet::test::splits(aData))
        for (std::size_t nRead : {1, 4, 4096})
        {
            StreamRef x = command("T2 APPEND");
            x->appendArgument(new Arg(Arg::ARG_ASTRING, "INBOX"));
            x->appendArgument(
                new Arg(Arg::ARG_STREAM, std::string("hdr"), new PieceStream(aPieces)));
            // The announcement is 3 bytes of text plus 20 of the stream, and it goes out before
            // the source is read. A short read from the source must therefore lead to another read
            // and not be taken for the end of the literal.
            EXPECT_EQ("T2 APPEND INBOX {23}\r\nhdr" + aData + "\r\n", sendAll(*x, nRead))
                << aPieces.size() << " pieces, reads of " << nRead;
        }
}

// The source measures 10 bytes but delivers only the first 6. The count has been announced by
// then, so the stream cannot end the command normally: the server would take whatever came next as
// the rest of the literal. The read has to fail instead.
TEST(ImapCommandStream, LiteralSourceEndingEarlyFailsTheRead)
{
    for (bool bBase64 : {false, true})
    {
        SCOPED_TRACE(bBase64 ? "base64" : "raw");
        StreamRef x = command("T2 APPEND", true);
        x->appendArgument(new Arg(bBase64 ? Arg::ARG_BASE64_STREAM : Arg::ARG_STREAM, std::string(),
                                  new PieceStream({"abcdef", "ghij"}, true)));
        ErrCode n = 0;
        std::string s = sendOnce(*x, 4096, n);
        EXPECT_EQ(inet::IO_CANT_READ, n);
        // Raw bytes are handed out as they arrive, so "abcdef" is seen before the error. In
        // base64, 10 bytes make 16 digits and a CR LF, hence 18, but the 6 bytes that did arrive
        // are not handed out as a partial line.
        EXPECT_EQ(std::string(bBase64 ? "T2 APPEND {18+}\r\n" : "T2 APPEND {10+}\r\nabcdef"), s);
        // Every later read fails too: the command cannot be completed.
        char c;
        // Preset to a value other than 0, so that the check below proves that a failing read sets
        // the count. The position passed is the correct next one, which rules out a wrong position
        // as the cause of the error.
        std::size_t nRead = 9;
        EXPECT_EQ(inet::IO_CANT_READ, x->ReadAt(s.size(), &c, 1, &nRead));
        EXPECT_EQ(0u, nRead);
    }
}

// A stream whose reads fail, and one that reports a size beyond 4 GiB.
class FailingStream : public DmStream
{
protected:
    size_t GetData(void*, size_t) override
    {
        SetError(inet::IO_CANT_READ);
        return 0;
    }
    // Answering the seek to the end with 10 lets the literal be measured and announced. The
    // failure thus comes while the command is being read and not when the argument is appended.
    size_t SeekPos(size_t nPos) override { return nPos == inet::STREAM_SEEK_TO_END ? 10 : nPos; }
};

class HugeStream : public DmStream
{
public:
    explicit HugeStream(size_t nSize) : m_nSize(nSize) {}

protected:
    // Ends at once without setting an error. Tests can claim sizes around 4 GiB without holding
    // any data, as long as they expect the source to end early.
    size_t GetData(void*, size_t) override { return 0; }
    // A position at or past the size is cut to the size, so a seek to the end reports m_nSize.
    size_t SeekPos(size_t nPos) override { return nPos < m_nSize ? nPos : m_nSize; }

private:
    size_t m_nSize;
};

// Fails before any read, when the size is asked for. The seek error does not come through as it
// is: appendArgument() is expected to report IO_CANT_READ.
class UnsizableStream : public DmStream
{
protected:
    size_t SeekPos(size_t) override
    {
        SetError(inet::IO_CANT_SEEK);
        return 0;
    }
};

TEST(ImapCommandStream, FailingSourceFailsTheRead)
{
    StreamRef x = command("T2 APPEND", true);
    x->appendArgument(new Arg(Arg::ARG_STREAM, std::string(), new FailingStream));
    ErrCode n = 0;
    EXPECT_EQ("T2 APPEND {10+}\r\n", sendOnce(*x, 4096, n));
    EXPECT_EQ(inet::IO_CANT_READ, n);
}

// A refused argument must spoil the whole command. If it were merely skipped, the server would get
// a different command from the one the caller built.
TEST(ImapCommandStream, CommandsThatCannotBeSentAreRefusedWhole)
{
    // One more than 4,294,967,295, the largest literal size that is accepted. In the text and
    // stream case the stream alone would still fit with Four - 1 bytes; the 2 bytes of text take
    // the sum to Four + 1.
    const std::uint64_t Four = 0x100000000;
    const struct
    {
        const char* pName;
        Arg* pArg;
        ErrCode nError;
    } aCases[] = {
        {"null argument", nullptr, inet::IO_INVALID_PARAMETER},
        {"unknown kind", new Arg(static_cast<Arg::Kind>(7), std::string("x")),
         inet::IO_INVALID_PARAMETER},
        {"raw CR LF", new Arg(Arg::ARG_RAW, "1\r\nT9 DELETE INBOX"), inet::IO_INVALID_PARAMETER},
        {"raw LF", new Arg(Arg::ARG_RAW, "1\n"), inet::IO_INVALID_PARAMETER},
        {"raw NUL", new Arg(Arg::ARG_RAW, std::string("1\0", 2)), inet::IO_INVALID_PARAMETER},
        {"raw above the limit",
         new Arg(Arg::ARG_RAW, std::string(INetIMAPCommandStream::MaxCommandText, '1')),
         inet::IO_INVALID_PARAMETER},
        {"literal of 4 GiB", new Arg(Arg::ARG_STREAM, std::string(), new HugeStream(Four)),
         inet::IO_INVALID_PARAMETER},
        {"text and stream above 4 GiB",
         new Arg(Arg::ARG_STREAM, std::string("ab"), new HugeStream(Four - 2 + 1)),
         inet::IO_INVALID_PARAMETER},
        // 3,221,225,472 bytes are 4,294,967,296 base64 characters before line ends.
        {"base64 literal above 4 GiB",
         new Arg(Arg::ARG_BASE64_STREAM, std::string(), new HugeStream(Four / 4 * 3)),
         inet::IO_INVALID_PARAMETER},
        {"stream that cannot be sized",
         new Arg(Arg::ARG_STREAM, std::string(), new UnsizableStream), inet::IO_CANT_READ},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        StreamRef x = command("T3 FETCH");
        // A valid argument goes first, so that the empty send below shows that text accepted
        // earlier is held back too. Each pArg is appended in one pass only, which is why this
        // table can hold the pointers directly.
        ASSERT_EQ(0u, x->appendArgument(new Arg(Arg::ARG_RAW, "1")));
        EXPECT_EQ(c.nError, x->appendArgument(c.pArg));
        EXPECT_EQ(c.nError, x->getError());
        // Later arguments do not clear it, and nothing at all is sent.
        EXPECT_EQ(c.nError, x->appendArgument(new Arg(Arg::ARG_RAW, "FLAGS")));
        ErrCode n = 0;
        EXPECT_EQ("", sendOnce(*x, 4096, n));
        EXPECT_EQ(c.nError, n);
    }
}

// The counterpart to the 4 GiB refusals above: 2 bytes of text and 4,294,967,293 of stream add up
// to exactly 4,294,967,295, and the count must be printed in full without wrapping.
TEST(ImapCommandStream, LiteralJustBelow4GiBIsAnnounced)
{
    StreamRef x = command("T1 APPEND", true);
    ASSERT_EQ(0u, x->appendArgument(new Arg(Arg::ARG_STREAM, std::string("ab"),
                                            new HugeStream(0xFFFFFFFFu - 2))));
    char aBuf[64];
    std::size_t n = 0;
    // The first bytes: the announcement, the text; then the (empty) source ends early.
    EXPECT_EQ(inet::IO_CANT_READ, x->ReadAt(0, aBuf, sizeof aBuf, &n));
    // The failing read still reports the 27 bytes it had produced before the source ran dry, so a
    // caller must look at n even when an error is returned.
    EXPECT_EQ("T1 APPEND {4294967295+}\r\nab", std::string(aBuf, n));
}

// The constructor has no return value, so the refusal is kept as the stream's error and comes back
// from the first read. Sending this prefix would put a second command on the wire.
TEST(ImapCommandStream, PrefixWithLineBreakIsRefused)
{
    INetIMAPCommandStream x("T0 NOOP\r\nT1 DELETE INBOX", false);
    EXPECT_EQ(inet::IO_INVALID_PARAMETER, x.getError());
    char c;
    EXPECT_EQ(inet::IO_INVALID_PARAMETER, x.ReadAt(0, &c, 1, nullptr));
}

TEST(ImapCommandStream, LongStringBecomesLiteralWhenTheLineWouldBeTooLong)
{
    // 65,000 bytes quoted fit one line; two of them do not, so the second
    // goes as a literal instead of refusing the command.
    const std::string aLong(65000, 'a');
    StreamRef x = command("T1 LOGIN");
    // The added blank forces quotes, which turns 65,001 bytes into 65,003. The second string is an
    // atom and would need no quotes, yet it still goes as a literal because the line has no room
    // left for it.
    ASSERT_EQ(0u, x->appendArgument(new Arg(Arg::ARG_ASTRING, aLong + ' ')));
    ASSERT_EQ(0u, x->appendArgument(new Arg(Arg::ARG_ASTRING, aLong)));
    EXPECT_EQ("T1 LOGIN \"" + aLong + " \" {65000}\r\n" + aLong + "\r\n", sendAll(*x));
}

TEST(ImapCommandStream, QuotingLimit)
{
    std::string s;
    // The limit applies to the result including its two quotes: 65,525 blanks give 65,527
    // characters, while one blank more would give 65,528 and is turned down.
    EXPECT_TRUE(INetIMAPCommandStream::isAtomOrQuoted(std::string(65525, ' '), false, s));
    EXPECT_EQ(65527u, s.size());
    EXPECT_FALSE(INetIMAPCommandStream::isAtomOrQuoted(std::string(65526, ' '), false, s));
    // An atom is never too long to be an atom.
    EXPECT_TRUE(INetIMAPCommandStream::isAtomOrQuoted(std::string(65534, 'x'), false, s));
    String aOut;
    // The second parameter admits wildcards as atom characters, so "a*" stays bare with true and
    // is quoted with false. A backslash rules out both forms, which leaves the literal to the
    // caller.
    EXPECT_TRUE(INetIMAPCommandStream::isAtomOrQuoted(String("a*"), true, aOut));
    EXPECT_EQ(String("a*"), aOut);
    EXPECT_TRUE(INetIMAPCommandStream::isAtomOrQuoted(String("a*"), false, aOut));
    EXPECT_EQ(String("\"a*\""), aOut);
    EXPECT_FALSE(INetIMAPCommandStream::isAtomOrQuoted(String("a\\"), true, aOut));
}

// Decodes base64 lines, checking that each ends in CR LF and holds at most
// 76 characters.
std::string decodeLines(const std::string& s, std::vector<std::size_t>& rLineLengths)
{
    std::string aOut;
    std::size_t nPos = 0;
    while (nPos < s.size())
    {
        // The failures below return marker texts instead of throwing, so they surface as a
        // mismatch in the caller's comparison. Line lengths are only recorded here; the caller
        // compares them with its own list.
        std::size_t nEnd = s.find("\r\n", nPos);
        if (nEnd == std::string::npos)
            return "<no CR LF>";
        rLineLengths.push_back(nEnd - nPos);
        // Starting afresh on each line works because a full line of 76 digits holds exactly 57
        // bytes and leaves no bits over.
        unsigned v = 0;
        int nBits = 0;
        // Padding ends the decoding but still counts towards the line length. For "TWE=" the first
        // two digits give 12 bits, of which 8 make 'M'; the third brings the remaining 4 to 10,
        // giving 'a', and the last 2 bits are dropped.
        for (std::size_t i = nPos; i < nEnd && s[i] != '='; ++i)
        {
            int w = INetMIME::getBase64Weight(static_cast<unsigned char>(s[i]));
            if (w < 0)
                return "<bad digit>";
            v = (v << 6) | unsigned(w);
            nBits += 6;
            if (nBits >= 8)
            {
                nBits -= 8;
                aOut += char((v >> nBits) & 0xFF);
            }
        }
        nPos = nEnd + 2;
    }
    return aOut;
}

TEST(ImapCommandStream, Base64Literal)
{
    // Only the stream is encoded; the text in front goes out as it is. With 100 and 58 bytes the
    // count is 100, plus 76 + 2 for the first 57 bytes, plus 4 + 2 for the last one, which is 184.
    // A source of exactly 57 bytes gets no empty second line, and an empty source gets no line at
    // all.
    const struct
    {
        std::size_t nText, nData;
        std::uint64_t nAnnounced;
        std::vector<std::size_t> aLines;
    } aCases[] = {
        {100, 58, 184, {76, 4}}, {0, 57, 78, {76}},       {5, 0, 5, {}},
        {0, 1, 6, {4}},          {0, 114, 156, {76, 76}}, {0, 115, 162, {76, 76, 4}},
    };
    for (const auto& c : aCases)
        for (std::size_t nRead : {1, 5, 4096})
        {
            SCOPED_TRACE(std::to_string(c.nText) + " + " + std::to_string(c.nData) + ", reads of " +
                         std::to_string(nRead));
            const std::string aText(c.nText, 't');
            const std::string aData = bytes(c.nData);
            StreamRef x = command("T1 APPEND");
            x->appendArgument(new Arg(Arg::ARG_BASE64_STREAM, aText, memory(aData)));
            std::string aHead = "T1 APPEND {" + std::to_string(c.nAnnounced) + "}\r\n";
            EXPECT_EQ(aHead, sendOnce(*x, nRead));
            ASSERT_TRUE(x->continueWithLiteral());
            std::string s = sendOnce(*x, nRead);
            // The 2 extra bytes are the CR LF that ends the command. It comes on top of the CR LF
            // that closes the last base64 line, which is part of the announced count.
            ASSERT_EQ(c.nAnnounced + 2, s.size());
            EXPECT_EQ(aText, s.substr(0, c.nText));
            EXPECT_EQ("\r\n", s.substr(s.size() - 2));
            std::vector<std::size_t> aLines;
            EXPECT_EQ(aData, decodeLines(s.substr(c.nText, s.size() - c.nText - 2), aLines));
            EXPECT_EQ(c.aLines, aLines);
        }
}

TEST(ImapCommandStream, Base64KnownDigits)
{
    StreamRef x = command("T1 X", true);
    x->appendArgument(new Arg(Arg::ARG_BASE64_STREAM, std::string(), memory("Man")));
    x->appendArgument(new Arg(Arg::ARG_BASE64_STREAM, std::string(), memory("Ma")));
    x->appendArgument(new Arg(Arg::ARG_BASE64_STREAM, std::string(), memory("M")));
    x->appendArgument(new Arg(Arg::ARG_BASE64_STREAM, std::string(), memory("\xFB\xFF")));
    // Fixed digits check the encoder independently of decodeLines(). The cases cover no, one and
    // two padding characters, and the bytes FB FF reach the digits '+' and '/'. Each literal is 4
    // digits and a CR LF, hence 6.
    EXPECT_EQ("T1 X {6+}\r\nTWFu\r\n {6+}\r\nTWE=\r\n {6+}\r\nTQ==\r\n {6+}\r\n+/8=\r\n\r\n",
              sendOnce(*x));
}

TEST(ImapCommandStream, ReadErrors)
{
    StreamRef x = command("T0 NOOP");
    char aBuf[4];
    std::size_t n = 9;
    // Asking for no bytes succeeds and sets the count to 0, whereas a null buffer with a length is
    // refused. Neither moves the position, as the read at 0 that follows shows.
    EXPECT_EQ(0u, x->ReadAt(0, aBuf, 0, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(inet::IO_INVALID_PARAMETER, x->ReadAt(0, nullptr, 4, &n));
    EXPECT_EQ(0u, x->ReadAt(0, aBuf, 4, &n));
    EXPECT_EQ("T0 N", std::string(aBuf, n));
    // A stale position, and one ahead of what was handed out.
    EXPECT_EQ(inet::IO_CANT_READ, x->ReadAt(0, aBuf, 4, &n));
    EXPECT_EQ(inet::IO_CANT_READ, x->ReadAt(5, aBuf, 4, &n));
    // Reads must follow on from each other without gaps or repeats. A wrong position fails only
    // that one call: unlike a failing literal source, it leaves the command readable from the
    // right place.
    EXPECT_EQ(0u, x->ReadAt(4, aBuf, 4, &n));
    EXPECT_EQ("OOP\r", std::string(aBuf, n));

    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->WriteAt(0, aBuf, 1, &n));
    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->Flush());
    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->SetSize(0));
    inet::DmLockBytesStat aStat{0};
    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->Stat(&aStat));
    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->LockRegion(0, 1, 0));
    EXPECT_EQ(inet::IO_NOT_SUPPORTED, x->UnlockRegion(0, 1, 0));
}

// A literal source that reads the command stream from inside its own read.
class ReenteringStream : public DmStream
{
public:
    // Plain references are enough, because the command owns the argument that holds this stream. A
    // counted reference back to the command would form a cycle and keep both alive.
    ReenteringStream(INetIMAPCommandStream& rCommand, ErrCode& rNested)
        : m_rCommand(rCommand), m_rNested(rNested)
    {
    }

protected:
    size_t GetData(void* p, size_t n) override
    {
        char c;
        m_rNested = m_rCommand.ReadAt(0, &c, 1, nullptr);
        static_cast<char*>(p)[0] = 'x';
        return n ? 1 : 0;
    }
    size_t SeekPos(size_t nPos) override { return nPos == inet::STREAM_SEEK_TO_END ? 1 : nPos; }

private:
    INetIMAPCommandStream& m_rCommand;
    ErrCode& m_rNested;
};

TEST(ImapCommandStream, NestedReadIsPending)
{
    StreamRef x = command("T0 X", true);
    ErrCode nNested = 0;
    // nNested starts at 0, so finding IO_PENDING afterwards also proves that the nested read took
    // place. The outer read must go on undisturbed and deliver the literal.
    x->appendArgument(new Arg(Arg::ARG_STREAM, std::string(), new ReenteringStream(*x, nNested)));
    EXPECT_EQ("T0 X {1+}\r\nx\r\n", sendOnce(*x));
    EXPECT_EQ(inet::IO_PENDING, nNested);
}

TEST(ImapCommandStream, ReadThroughALockBytesStream)
{
    // As the TCP connection does: a DmStream over the command's lock bytes.
    StreamRef x = command("T5 LOGIN");
    x->appendArgument(new Arg(Arg::ARG_ASTRING, "a b"));
    x->appendArgument(new Arg(Arg::ARG_ASTRING, "\x01\x80"));
    std::string s;
    // Two passes, one up to the announcement and one for the literal and the line end. Each gets a
    // new reader, since the previous one has already run to its end.
    for (int nSend = 0; nSend < 2; ++nSend)
    {
        DmStream aReader(x.get());
        char aBuf[3];
        for (std::size_t n; (n = aReader.Read(aBuf, sizeof aBuf)) > 0;)
            s.append(aBuf, n);
        EXPECT_EQ(0u, aReader.GetError());
        // Releases the literal after the first pass. After the second the command is done and the
        // call has no effect, so its result is ignored.
        x->continueWithLiteral();
    }
    EXPECT_EQ("T5 LOGIN \"a b\" {2}\r\n\x01\x80\r\n", s);
}

} // namespace
