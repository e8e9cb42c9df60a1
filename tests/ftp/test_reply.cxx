// The reply parser of the control connection: replies fed whole, cut at
// every offset and byte by byte.
#include "ftp/commandstream.hxx"
#include "support/chunks.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using inet::INetFTPCommandStream;
using inet::INetFTPPwdCommandStream;

namespace
{

// What a whole feed produced: a code for each reply, but one text for all of them, since the
// stream's text runs on from reply to reply.
struct Outcome
{
    std::vector<int> aCodes; // each complete reply's code; -1 unparsable
    std::string aText;
};

// Feeds the chunks, collecting every complete reply.
Outcome feed(INetFTPCommandStream& rStream, const inet::test::Chunks& rChunks)
{
    Outcome o;
    for (const std::string& s : rChunks)
    {
        std::size_t nPos = 0;
        while (nPos < s.size())
        {
            std::size_t nUsed = 0;
            // One write stops at the end of a reply and may leave part of the chunk unused. The
            // loop offers the rest again from nPos, which is how "150 ...\r\n226 ...\r\n" in a
            // single chunk yields two codes.
            INetFTPCommandStream::Result r = rStream.write(s.data() + nPos, s.size() - nPos, nUsed);
            EXPECT_LE(nUsed, s.size() - nPos);
            nPos += nUsed;
            if (r == INetFTPCommandStream::RESULT_COMPLETE)
                o.aCodes.push_back(rStream.replyCode());
            else if (r == INetFTPCommandStream::RESULT_UNPARSABLE)
            {
                o.aCodes.push_back(-1);
                // Leaves only the inner loop, dropping the rest of this chunk; a following chunk
                // would still be fed to the same stream.
                break;
            }
        }
    }
    o.aText = rStream.replyText();
    return o;
}

struct Case
{
    const char* pName;
    std::string aInput;
    std::vector<int> aCodes;
    const char* pText;
};

TEST(FtpReply, Table)
{
    // The expected text shows what counts as a code. "231 b" inside a 230 reply loses its code
    // although it does not end the reply, while "2000 y", "200x" and "600 y" are kept whole
    // because they do not start with a valid code. Every line ends in a single \n, whatever ended
    // it on the wire.
    const Case aCases[] = {
        {"one line", "200 Command okay.\r\n", {200}, "Command okay.\n"},
        {"multi-line completes at the last line",
         "230-Welcome\r\n230-second\r\n230 Login successful.\r\n",
         {230},
         "Welcome\nsecond\nLogin successful.\n"},
        {"another code inside does not complete",
         "230-a\r\n231 b\r\n230 c\r\n",
         {230},
         "a\nb\nc\n"},
        {"text lines without codes inside",
         "211-Features:\r\n EPRT\r\n PASV\r\n211 End\r\n",
         {211},
         "Features:\n EPRT\n PASV\nEnd\n"},
        {"a bare code completes", "426\r\n", {426}, "\n"},
        {"four digits are no code", "200-x\r\n2000 y\r\n200 z\r\n", {200}, "x\n2000 y\nz\n"},
        {"a code must be followed by a blank, - or the end",
         "200-x\r\n200x\r\n200 z\r\n",
         {200},
         "x\n200x\nz\n"},
        {"two replies in one read",
         "150 Here comes.\r\n226 Done.\r\n",
         {150, 226},
         "Here comes.\nDone.\n"},
        {"LF alone ends a line; empty lines are skipped", "\n\n250 ok\n", {250}, "ok\n"},
        {"first line without a code", "hello\r\n", {-1}, "hello\n"},
        {"a short first line", "22\r\n", {-1}, "22\n"},
        {"a code of no class", "020 x\r\n", {-1}, "020 x\n"},
        {"a code of no class inside a reply",
         "200-x\r\n600 y\r\n200 z\r\n",
         {200},
         "x\n600 y\nz\n"},
        {"426 then the reply to ABOR",
         "426 Failure.\r\n225 No transfer to ABOR.\r\n",
         {426, 225},
         "Failure.\nNo transfer to ABOR.\n"},
    };
    for (const Case& c : aCases)
    {
        for (const inet::test::Chunks& aChunks : inet::test::splits(c.aInput))
        {
            SCOPED_TRACE(std::string(c.pName) + " in " + std::to_string(aChunks.size()) +
                         " pieces");
            // A new stream for each way of cutting, because text left from the previous one would
            // be added to.
            INetFTPCommandStream aStream("NOOP\r\n", INetFTPCommandStream::COMMAND_OTHER);
            Outcome o = feed(aStream, aChunks);
            EXPECT_EQ(o.aCodes, c.aCodes);
            EXPECT_EQ(o.aText, c.pText);
        }
    }
}

TEST(FtpReply, LongLinesKeepTheirStartAndTheTextIsCapped)
{
    INetFTPCommandStream aStream(nullptr, INetFTPCommandStream::COMMAND_OTHER);
    // With the forty lines below this makes 220,000 characters of text in one reply. The closing
    // "220 end" must still be recognised after the text has reached its cap, or no code would be
    // reported.
    std::string aInput = "220-" + std::string(100000, 'x') + "\r\n";
    for (int i = 0; i < 40; ++i)
        aInput += "220-" + std::string(3000, 'y') + "\r\n";
    aInput += "220 end\r\n";
    Outcome o = feed(aStream, {aInput});
    EXPECT_EQ(o.aCodes, std::vector<int>{220});
    EXPECT_LE(o.aText.size(), inet::FtpMaxReplyText);
    // The text must begin with the long first line, so the cap cuts off the end and not the
    // beginning.
    EXPECT_EQ(o.aText.compare(0, 10, std::string(10, 'x')), 0);
}

TEST(FtpReply, PwdNamesTheDirectoryWithDoubledQuotes)
{
    // Inside the quotes a doubled quote stands for one: four quotes in a row are the outer pair
    // around a single quote character. A missing closing quote gives no directory, and neither
    // does a 550 reply, even with a quoted path in it.
    struct Pwd
    {
        const char* pReply;
        bool bFound;
        const char* pDirectory;
    } aCases[] = {
        {"257 \"/home/u\" is the current directory\r\n", true, "/home/u"},
        {"257 \"/a/q\"\"d\" is current\r\n", true, "/a/q\"d"},
        {"257 \"\"\"\"\r\n", true, "\""},
        {"257 \"C:/x\"\r\n", true, "C:/x"},
        {"257 no quotes\r\n", false, ""},
        {"257 \"unterminated\r\n", false, ""},
        {"550 \"/x\" not allowed\r\n", false, ""},
    };
    for (const Pwd& c : aCases)
    {
        SCOPED_TRACE(c.pReply);
        INetFTPPwdCommandStream aStream;
        // The collected outcome is not needed; the directory is asked from the stream itself.
        feed(aStream, {c.pReply});
        std::string aDirectory;
        EXPECT_EQ(aStream.directory(aDirectory), c.bFound);
        if (c.bFound)
        {
            EXPECT_EQ(aDirectory, c.pDirectory);
        }
    }
}

} // namespace
