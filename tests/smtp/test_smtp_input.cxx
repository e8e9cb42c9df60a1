// The DATA body transformation: CR LF completion, dot-stuffing, terminator.
#include "smtp/smtpinput.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A source that hands out its pieces one GetLine at a time, then ends (0) or
// fails (-1).
class ScriptedInput : public INetCoreSMTPInputStream
{
public:
    ScriptedInput(std::vector<std::string> aPieces, bool bFail = false,
                  unsigned long nBuffer = 1024)
        : INetCoreSMTPInputStream(nBuffer), m_aPieces(std::move(aPieces)), m_bFail(bFail)
    {
    }
    // A piece longer than nSize goes out in parts: 40 bytes with nSize 16 come back as 16, 16 and
    // 8, and m_nNext moves on only after the last part. Pieces must not be empty, because their 0
    // would read as the end.
    int GetLine(char* pData, unsigned long nSize, void*) override
    {
        ++m_nCalls;
        if (m_nNext == m_aPieces.size())
            return m_bFail ? -1 : 0;
        std::string& s = m_aPieces[m_nNext];
        size_t n = std::min<size_t>(s.size(), nSize);
        s.copy(pData, n);
        s.erase(0, n);
        if (s.empty())
            ++m_nNext;
        return static_cast<int>(n);
    }
    int m_nCalls = 0;

private:
    std::vector<std::string> m_aPieces;
    size_t m_nNext = 0;
    bool m_bFail;
};

// Reads the whole body with reads of nChunk bytes; returns false on a failure.
bool drain(INetCoreSMTPInputStream& rIn, std::string& rOut, unsigned long nChunk = 4096)
{
    // rOut keeps what arrived before a failure, so a caller can still inspect the partial body.
    // The guard turns a stream that never returns 0 into a test failure instead of a hang; at
    // nChunk 1 it allows 99999 body bytes plus the final 0.
    std::vector<char> aBuf(nChunk);
    for (int nGuard = 0; nGuard < 100000; ++nGuard)
    {
        int n = rIn.Read(aBuf.data(), nChunk, nullptr);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        EXPECT_LE(static_cast<unsigned long>(n), nChunk);
        rOut.append(aBuf.data(), n);
    }
    ADD_FAILURE() << "body never ended";
    return false;
}

struct BodyCase
{
    const char* pName;
    std::vector<std::string> aSource;
    std::string aWire;
};

// The terminator is a dot line, so an unfinished last line gets its CR LF first: "." is stuffed to
// "..", completed, then followed by ".\r\n". In the split case the CR ending one piece and the LF
// opening the next must count as one break, not two.
const BodyCase kBodies[] = {
    {"empty", {}, "\r\n.\r\n"},
    {"one line", {"hello\r\n"}, "hello\r\n.\r\n"},
    {"no final break", {"hello"}, "hello\r\n.\r\n"},
    {"bare LF", {"a\nb\n"}, "a\r\nb\r\n.\r\n"},
    {"bare CR", {"a\rb\r"}, "a\r\nb\r\n.\r\n"},
    {"CR at end", {"a\r"}, "a\r\n.\r\n"},
    {"first line dot", {".hidden\r\nx\r\n"}, "..hidden\r\nx\r\n.\r\n"},
    {"lone dot line", {"a\r\n.\r\nb\r\n"}, "a\r\n..\r\nb\r\n.\r\n"},
    {"dot after bare LF", {"a\n.b"}, "a\r\n..b\r\n.\r\n"},
    {"dot not at start", {"a.b\r\n"}, "a.b\r\n.\r\n"},
    {"empty lines", {"\r\n\r\n"}, "\r\n\r\n.\r\n"},
    {"only dot", {"."}, "..\r\n.\r\n"},
    {"CR LF split across pieces", {"a\r", "\nb\r", "\n"}, "a\r\nb\r\n.\r\n"},
    {"dot at piece start", {"a\r\n", ".b\r\n"}, "a\r\n..b\r\n.\r\n"},
    {"blank line then dot", {"\n.\n"}, "\r\n..\r\n.\r\n"},
};

class BodyTable : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(BodyTable, WireBytesAtEveryReadSize)
{
    const BodyCase& c = GetParam();
    // Small reads stop inside a CR LF pair or between two stuffed dots, so pending output has to
    // survive from one Read to the next.
    for (unsigned long nChunk : {1ul, 2ul, 3ul, 7ul, 4096ul})
    {
        // GetLine uses up the pieces, so each read size needs a fresh input.
        ScriptedInput aIn(c.aSource);
        std::string aOut;
        ASSERT_TRUE(drain(aIn, aOut, nChunk));
        EXPECT_EQ(aOut, c.aWire) << "read size " << nChunk;
        // Once ended it stays ended.
        char b[8];
        EXPECT_EQ(aIn.Read(b, sizeof b, nullptr), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Smtp, BodyTable, ::testing::ValuesIn(kBodies),
                         [](const testing::TestParamInfo<BodyCase>& i)
                         {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must still differ after the mapping: "bare LF" becomes
                             // "bare_LF".
                             std::string s = i.param.pName;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

TEST(SmtpInput, SourceLargerThanItsBuffer)
{
    // Lines cross the 16-byte source buffer; every line starts with a dot.
    std::string aSource, aWire;
    for (int i = 0; i < 200; ++i)
    {
        std::string aLine = "." + std::to_string(i) + " line\n";
        aSource += aLine;
        aWire += "." + aLine.substr(0, aLine.size() - 1) + "\r\n";
    }
    aWire += ".\r\n";
    ScriptedInput aIn({aSource}, false, 16);
    std::string aOut;
    ASSERT_TRUE(drain(aIn, aOut, 5));
    EXPECT_EQ(aOut, aWire);
}

TEST(SmtpInput, FailingSourceNeverYieldsTheTerminator)
{
    for (unsigned long nChunk : {1ul, 4096ul})
    {
        ScriptedInput aIn({"part of a mail\r\n", "more"}, true);
        std::string aOut;
        EXPECT_FALSE(drain(aIn, aOut, nChunk));
        // The first piece already ends in CR LF, so a lone ".\r\n" after it would complete the
        // sequence and make a truncated mail look finished.
        EXPECT_EQ(aOut.find("\r\n.\r\n"), std::string::npos);
        char b[8];
        EXPECT_EQ(aIn.Read(b, sizeof b, nullptr), -1); // stays failed
    }
}

TEST(SmtpInput, FailureBeforeAnyDataIsAFailure)
{
    // Same empty source as the "empty" table row, but ending in -1: there the terminator is sent,
    // here nothing may be.
    ScriptedInput aIn({}, true);
    char b[64];
    EXPECT_EQ(aIn.Read(b, sizeof b, nullptr), -1);
}

} // namespace
