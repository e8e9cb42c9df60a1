// The SMTP reply parser, fed every input whole, byte by byte and split at
// every offset.
#include "smtp/smtpreply.hxx"
#include "support/chunks.hxx"
#include "tcp/linestatus.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using inet::test::splits;

// What one feed() run left behind. nResult stays 0 when the chunk list is empty, which none of the
// tests expects.
struct Outcome
{
    int nResult = 0;         // last Write result
    unsigned long nUsed = 0; // bytes consumed in total
    int nCode = 0;
    std::string aText;
};

// Feeds the chunks in turn, stopping at the first result other than -2.
Outcome feed(INetCoreSMTPReplyStream& rStream, const std::vector<std::string>& rChunks,
             void* pCtx = nullptr)
{
    Outcome o;
    for (const std::string& c : rChunks)
    {
        // Added to the total before the result is looked at, so the bytes of the chunk that ends
        // the reply count too.
        unsigned long nUsed = 0;
        o.nResult = rStream.Write(c.data(), c.size(), pCtx, &nUsed);
        o.nUsed += nUsed;
        if (o.nResult != -2)
            break;
    }
    // Read whatever the result was: after -2 the text holds just the lines completed so far.
    o.nCode = rStream.GetReplyCode();
    o.aText.assign(rStream.GetReplyText(), rStream.GetReplyTextLength());
    return o;
}

// One input and what must come of it. The text is compared for -4 and -2, not for -1.
struct ReplyCase
{
    const char* pName;
    std::string aInput;
    int nResult;
    int nCode; // expected reply code (for -4)
    std::string aText;
};

// -4 is a complete reply, -2 asks for more input and -1 is a reply that cannot be parsed. The text
// loses code, separator and CR, and each line ends in LF: "250-a\r\n251 b\r\n" gives "a\nb\n" with
// code 250. A line still without its LF adds nothing, so "250-first\r\n250 sec" gives "first\n".
const ReplyCase kCases[] = {
    {"single line", "250 ok\r\n", -4, 250, "ok\n"},
    {"bare LF", "250 ok\n", -4, 250, "ok\n"},
    {"code only", "221\r\n", -4, 221, "\n"},
    {"code and space", "354 \r\n", -4, 354, "\n"},
    {"multi-line greeting", "220-mail.test ready\r\n220 second\r\n", -4, 220,
     "mail.test ready\nsecond\n"},
    {"continuation without code", "250-first\r\nmore text\r\n", -4, 250, "first\nmore text\n"},
    {"continuation keeps first code", "250-a\r\n251 b\r\n", -4, 250, "a\nb\n"},
    {"no digit", "hello\r\n", -1, 0, "hello\n"},
    {"two digits", "25 ok\r\n", -1, 0, "ok\n"},
    {"four digits", "2500 ok\r\n", -1, 0, " ok\n"},
    {"bad separator", "250x ok\r\n", -1, 0, "ok\n"},
    {"empty line", "\r\n", -1, 0, "\n"},
    {"incomplete", "250-first\r\n250 sec", -2, 250, "first\n"},
    {"CR not yet completed", "250 ok\r", -2, 0, ""},
};

class ReplyTable : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(ReplyTable, SameAtEverySplit)
{
    const ReplyCase& c = GetParam();
    for (const auto& chunks : splits(c.aInput))
    {
        // A new stream for each split, because reply text piles up in a stream from one reply to
        // the next.
        INetCoreSMTPReplyStream aStream(512);
        Outcome o = feed(aStream, chunks);
        SCOPED_TRACE(testing::Message() << "chunks " << chunks.size());
        EXPECT_EQ(o.nResult, c.nResult);
        if (c.nResult == -4)
        {
            EXPECT_EQ(o.nCode, c.nCode);
            EXPECT_EQ(o.nUsed, c.aInput.size());
        }
        if (c.nResult != -1)
        {
            EXPECT_EQ(o.aText, c.aText);
        }
    }
}

// The names must stay distinct after the replacement, since gtest rejects duplicates: "bare LF"
// becomes "bare_LF".
INSTANTIATE_TEST_SUITE_P(Smtp, ReplyTable, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplyCase>& i)
                         {
                             std::string s = i.param.pName;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

TEST(SmtpReply, CompleteReplyFollowedByMoreStopsAtItsEnd)
{
    const std::string a = "250 first\r\n250 second\r\n";
    INetCoreSMTPReplyStream aStream(512);
    unsigned long nUsed = 0;
    EXPECT_EQ(aStream.Write(a.data(), a.size(), nullptr, &nUsed), -4);
    // 11 of the 23 bytes are used; the caller has to offer the second reply again.
    EXPECT_EQ(nUsed, std::string("250 first\r\n").size());
    EXPECT_EQ(aStream.GetReplyCode(), 250);
    EXPECT_STREQ(aStream.GetReplyText(), "first\n");
}

TEST(SmtpReply, TextAccumulatesAcrossReplies)
{
    // The greeting and the HELO answer of one Open, as one stream sees them.
    INetCoreSMTPReplyStream aStream(512);
    EXPECT_EQ(feed(aStream, {"220 hello\r\n"}).nResult, -4);
    // The same stream without a reset: the code is replaced by the new one while the text grows.
    Outcome o = feed(aStream, {"250 pleased\r\n"});
    EXPECT_EQ(o.nResult, -4);
    EXPECT_EQ(o.nCode, 250);
    EXPECT_EQ(o.aText, "hello\npleased\n");
}

TEST(SmtpReply, OverlongLineKeepsItsCodeAndDropsTheRest)
{
    // With the four bytes of "250-" every one of these lines is over the 512 limit; the shortest
    // has 515 bytes before its CR.
    for (size_t nLen : {511, 512, 513, 600, 5000})
    {
        std::string aBody(nLen, 'x');
        std::string a = "250-" + aBody + "\r\n250 end\r\n";
        for (const auto& chunks : splits(a))
        {
            // Of the 5000 byte line only the whole input and the splits in two are run.
            if (chunks.size() > 2 && nLen > 600)
                continue; // byte by byte is covered by the shorter lines
            INetCoreSMTPReplyStream aStream(512);
            Outcome o = feed(aStream, chunks);
            EXPECT_EQ(o.nResult, -4);
            EXPECT_EQ(o.nCode, 250);
            // 512 bytes of the line are kept: "250-" and 508 of the x.
            size_t nKept = std::min<size_t>(nLen, 508);
            EXPECT_EQ(o.aText, std::string(nKept, 'x') + "\nend\n");
        }
    }
}

TEST(SmtpReply, OverlongFirstLineWithoutCodeIsUnparsable)
{
    INetCoreSMTPReplyStream aStream(512);
    // Far longer than the 512 bytes kept, so the line has to be judged by its start, which holds
    // no digit.
    std::string a(2000, 'a');
    a += "\r\n";
    EXPECT_EQ(feed(aStream, {a}).nResult, -1);
}

TEST(SmtpReply, ReplyTextIsCapped)
{
    INetCoreSMTPReplyStream aStream(512);
    // Each line adds 401 bytes of text, so 400 of them offer 160400 bytes.
    std::string aLine = "250-" + std::string(400, 'y') + "\r\n";
    int nResult = -2;
    for (int i = 0; i < 400 && nResult == -2; ++i)
        nResult = aStream.Write(aLine.data(), aLine.size(), nullptr);
    // Running into the cap is no error: the parser goes on asking for more, and the last line
    // below still completes the reply.
    EXPECT_EQ(nResult, -2);
    EXPECT_EQ(aStream.Write("250 last\r\n", 10, nullptr), -4);
    EXPECT_LE(aStream.GetReplyTextLength(), INetCoreSMTPReplyStream::MaxReplyText);
    // The lower bound shows that the text was cut at the cap and not thrown away.
    EXPECT_GT(aStream.GetReplyTextLength(), 60000u);
    EXPECT_EQ(aStream.GetReplyCode(), 250);
}

TEST(SmtpReply, ConnectReplyStreamSetsOpenFlag)
{
    struct Case
    {
        std::string aReply;
        bool bOpen;
    };
    const Case cases[] = {{"220 hi\r\n", true},
                          {"250 hello\r\n", true},
                          {"221 bye\r\n", false},
                          {"554 go away\r\n", false},
                          {"220-one\r\n220 two\r\n", true}};
    for (const Case& c : cases)
    {
        inet::line::LineStatus aStatus;
        // Starts as the opposite of what is expected, so the check passes only if the stream
        // really sets the flag.
        aStatus.m_bOpen = !c.bOpen;
        INetCoreSMTPConnectReplyStream aStream(512);
        EXPECT_EQ(feed(aStream, {c.aReply}, &aStatus).nResult, -4) << c.aReply;
        EXPECT_EQ(aStatus.m_bOpen, c.bOpen) << c.aReply;
    }
}

TEST(SmtpReply, PlainReplyStreamLeavesOpenFlag)
{
    inet::line::LineStatus aStatus;
    aStatus.m_bOpen = true;
    INetCoreSMTPReplyStream aStream(512);
    // The same kind of context as above, but this stream must not touch it, even for a refusal.
    EXPECT_EQ(feed(aStream, {"550 no\r\n"}, &aStatus).nResult, -4);
    EXPECT_TRUE(aStatus.m_bOpen);
}

} // namespace
