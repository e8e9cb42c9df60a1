// The IMAP tokenizer on its own: tokens and modes, split anywhere.
#include "support/chunks.hxx"

#include <inet/imap/imapscanner.hxx>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using inet::INetIMAPScanner;
using inet::INetIMAPScannerToken;
using T = INetIMAPScannerToken;

// Records tokens as "type:text" and answers with a fixed mode.
struct Recorder
{
    // Returned after each token, so the scanner reads the next token in the same mode throughout a
    // test.
    INetIMAPScanner::Mode eMode = INetIMAPScanner::MODE_ATOM;
    std::vector<std::string> aTokens;
    // Full text lengths, needed because aTokens cuts its entries at 40 characters and cannot tell
    // long pieces apart.
    std::vector<std::size_t> aSizes;
    // The scanner calls a plain function with an untyped pointer, so p must be the Recorder that
    // was passed to the scanner's constructor.
    static INetIMAPScanner::Mode onToken(const INetIMAPScannerToken& r, void* p)
    {
        auto* pThis = static_cast<Recorder*>(p);
        pThis->aSizes.push_back(r.m_aText.Len());
        std::string s =
            std::to_string(r.m_eType) + ":" + std::string(r.m_aText.GetBuffer(), r.m_aText.Len());
        pThis->aTokens.push_back(s.size() > 40 ? s.substr(0, 40) : s);
        return pThis->eMode;
    }
};

std::vector<std::string> scan(INetIMAPScanner::Mode eMode, const inet::test::Chunks& rChunks)
{
    Recorder aRec;
    aRec.eMode = eMode;
    INetIMAPScanner aScanner(&Recorder::onToken, &aRec);
    // A first line end, so that the mode is in force from the first byte on.
    aScanner.WriteAt(0, "\n", 1, nullptr);
    // Drops the line end token of that first write, which is not part of the case.
    aRec.aTokens.clear();
    for (auto& s : rChunks)
    {
        size_t n = 0;
        // The scanner refuses a write at any position but its current one, so each chunk is
        // written at getPosition().
        EXPECT_EQ(aScanner.WriteAt(aScanner.getPosition(), s.data(), s.size(), &n), 0u);
    }
    return aRec.aTokens;
}

struct Case
{
    INetIMAPScanner::Mode eMode;
    std::string aInput;
    std::vector<std::string> aTokens;
};

TEST(IMAPScanner, TokensAreTheSameHoweverTheInputIsSplit)
{
    using S = INetIMAPScanner;
    // The number before the colon is the token type. As the cases show, 0 is a run of spaces, 1 a
    // single special character, 2 an atom or text, 4 a quoted string, 5 a string cut off by the
    // line end, 7 a literal, 8 a broken literal header and 10 a line end. In the lone CR case the
    // last CR yields no token yet, because an LF may still follow.
    const Case aCases[] = {
        {S::MODE_ATOM, "* OK  x\r\n", {"1:*", "0:", "2:OK", "0:", "2:x", "10:"}},
        {S::MODE_ATOM,
         "a\"b\" {3}\r\n",
         {"2:a", "1:\"", "2:b", "1:\"", "0:", "1:{", "2:3}", "10:"}},
        {S::MODE_ASTRING, "\"a\\\"b\\\\\" x\n", {"4:a\"b\\", "0:", "2:x", "10:"}},
        {S::MODE_ASTRING, "{0}\r\n{}\r\n{5x\r\n", {"7:", "7:", "8:", "2:x", "10:"}},
        {S::MODE_ASTRING, "{4}\r\na\r\nb)\r\n", {"7:a\r\nb", "1:)", "10:"}},
        // A lone CR ends a line and a literal header.
        {S::MODE_ASTRING, "a\r*{2}\rxy\r", {"2:a", "10:", "1:*", "7:xy"}},
        {S::MODE_ASTRING, "\"ab\r\n\"a\\\n", {"5:ab", "10:", "5:a", "10:"}},
        {S::MODE_KEYWORD,
         "BODY[1.MIME]<0>\r\n",
         {"2:BODY", "1:[", "2:1", "1:.", "2:MIME", "1:]", "1:<", "2:0", "1:>", "10:"}},
        {S::MODE_TEXT, " [ALERT] {3} \"x\"\r\n", {"2: [ALERT] {3} \"x\"", "10:"}},
        {S::MODE_ATOM, "a\tb\x80\r\n", {"2:a", "1:\t", "2:b", "1:\x80", "10:"}},
    };
    for (const Case& c : aCases)
        for (const auto& rSplit : inet::test::splits(c.aInput))
            EXPECT_EQ(scan(c.eMode, rSplit), c.aTokens) << c.aInput;
}

TEST(IMAPScanner, LongAtomsStringsAndLiteralsComeInPiecesOfTheChunkLimit)
{
    const std::size_t L = INetIMAPScanner::CHUNK_LIMIT;
    struct Long
    {
        std::string aInput;
        std::vector<std::size_t> aSizes;
    };
    // An atom of L + 10 bytes arrives as L and 10, then 1 for the parenthesis. Quotes and the
    // escaping backslash do not count towards the limit. A literal of exactly L bytes is one
    // piece, with no empty one after it. The 200000 case needs three full pieces and a shorter or
    // equal rest, so it holds for limits from 50000 to 66666.
    const Long aCases[] = {
        {std::string(L + 10, 'a') + ")", {L, 10, 1}},
        {"\"" + std::string(L + 10, 'q') + "\")", {L, 10, 1}},
        // An escape at the limit.
        {"\"" + std::string(L, 'q') + "\\\"\")", {L, 1, 1}},
        {"{200000}\r\n" + std::string(200000, 'l'), {L, L, L, 200000 - 3 * L}},
        {"{" + std::to_string(L) + "}\r\n" + std::string(L, 'l'), {L}},
    };
    for (const Long& c : aCases)
    {
        // Written whole, the limit is reached inside one write; in pieces of 1000 it is reached
        // across many.
        for (std::size_t nPiece : {c.aInput.size(), std::size_t(1000), std::size_t(65536)})
        {
            Recorder aRec;
            aRec.eMode = INetIMAPScanner::MODE_ASTRING;
            INetIMAPScanner aScanner(&Recorder::onToken, &aRec);
            aScanner.WriteAt(0, "\n", 1, nullptr);
            // Removes the entry left by the priming line end, which would otherwise shift the
            // sizes.
            aRec.aSizes.clear();
            for (std::size_t i = 0; i < c.aInput.size(); i += nPiece)
            {
                std::string s = c.aInput.substr(i, nPiece);
                aScanner.WriteAt(aScanner.getPosition(), s.data(), s.size(), nullptr);
            }
            EXPECT_EQ(aRec.aSizes, c.aSizes) << c.aInput.substr(0, 12) << " by " << nPiece;
        }
    }
}

TEST(IMAPScanner, TheTokenOfAWritesLastByteIsDeliveredBeforeItReturns)
{
    Recorder aRec;
    aRec.eMode = INetIMAPScanner::MODE_ASTRING;
    INetIMAPScanner aScanner(&Recorder::onToken, &aRec);
    // Each write, and the tokens it must have delivered by its return.
    const std::pair<std::string, std::vector<std::string>> aSteps[] = {
        {"\nT1 OK \"do", {"10:", "2:T1", "0:", "2:OK", "0:"}},
        {"ne\"", {"4:done"}},
        {")", {"1:)"}},
        {"\n", {"10:"}},
        {"{3}\r\nabc", {"7:abc"}},
        {"\r", {}},
        {"\n", {"10:"}},
    };
    for (const auto& rStep : aSteps)
    {
        aRec.aTokens.clear();
        aScanner.WriteAt(aScanner.getPosition(), rStep.first.data(), rStep.first.size(), nullptr);
        EXPECT_EQ(aRec.aTokens, rStep.second) << rStep.first;
    }
}

TEST(IMAPScanner, WritesCheckPositionDataAndCount)
{
    Recorder aRec;
    INetIMAPScanner aScanner(&Recorder::onToken, &aRec);
    // A value that no call here should leave behind, so the zero below proves that the count was
    // written.
    size_t n = 99;
    // An empty write succeeds before position and data are checked, even with a null pointer and a
    // wrong position.
    EXPECT_EQ(aScanner.WriteAt(12345, nullptr, 0, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(aScanner.WriteAt(0, nullptr, 3, &n), inet::IO_INVALID_PARAMETER);
    EXPECT_EQ(aScanner.WriteAt(1, "ab ", 3, &n), inet::IO_CANT_WRITE);
    // A refused write consumes nothing and calls nothing, so the caller can repeat it at the right
    // position.
    EXPECT_EQ(aScanner.getPosition(), 0u);
    EXPECT_TRUE(aRec.aTokens.empty());
    EXPECT_EQ(aScanner.WriteAt(0, "ab ", 3, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(aScanner.WriteAt(3, "c", 1, &n), 0u);
    EXPECT_EQ(aScanner.getPosition(), 4u);
    char c = 0;
    EXPECT_EQ(aScanner.ReadAt(0, &c, 1, nullptr), inet::IO_NOT_SUPPORTED);
    EXPECT_EQ(aScanner.Flush(), inet::IO_NOT_SUPPORTED);
    // The position is 64 bits wide: a session past 4 GiB goes on counting.
    static_assert(sizeof(aScanner.getPosition()) == 8, "64-bit position");
}

TEST(IMAPScanner, ALiteralCountBeyond32BitsStopsTheScanner)
{
    Recorder aRec;
    aRec.eMode = INetIMAPScanner::MODE_ASTRING;
    INetIMAPScanner aScanner(&Recorder::onToken, &aRec);
    // 4294967296 is 2 to the power of 32, one more than the largest count accepted.
    std::string s = "x {4294967296}\r\n* OK\r\n";
    // The write still reports success although the scanner stopped within it. The stop shows in
    // the type 11 token and in isStopped(), and the line after it yields no tokens.
    EXPECT_EQ(aScanner.WriteAt(0, s.data(), s.size(), nullptr), 0u);
    EXPECT_EQ(aRec.aTokens, (std::vector<std::string>{"2:x", "0:", "11:"}));
    EXPECT_TRUE(aScanner.isStopped());
    std::string t = "{4294967295}\r\n";
    Recorder aMax;
    aMax.eMode = INetIMAPScanner::MODE_ASTRING;
    INetIMAPScanner aOk(&Recorder::onToken, &aMax);
    aOk.WriteAt(0, t.data(), t.size(), nullptr);
    EXPECT_FALSE(aOk.isStopped());
}

// A callback that writes into the scanner (as a Link reaching the
// connection may) gets its bytes tokenized after the running ones.
struct Reentrant
{
    // Set after construction, since the scanner's constructor needs the address of this object
    // first.
    INetIMAPScanner* pScanner = nullptr;
    std::vector<std::string> aTokens;
    static INetIMAPScanner::Mode onToken(const INetIMAPScannerToken& r, void* p)
    {
        auto* pThis = static_cast<Reentrant*>(p);
        std::string s(r.m_aText.GetBuffer(), r.m_aText.Len());
        pThis->aTokens.push_back(s);
        // The write happens inside the scanner's own call to this function. It triggers on "a"
        // alone, and the text it adds contains none, so it does not repeat itself.
        if (s == "a")
            pThis->pScanner->WriteAt(pThis->pScanner->getPosition(), "z ", 2, nullptr);
        if (s == "stop")
            return INetIMAPScanner::MODE_STOP;
        return INetIMAPScanner::MODE_ATOM;
    }
};

TEST(IMAPScanner, WritesFromTheCallbackFollowInStreamOrderAndStopEndsAll)
{
    Reentrant aRe;
    inet::DmRef<INetIMAPScanner> xScanner(new INetIMAPScanner(&Reentrant::onToken, &aRe));
    aRe.pScanner = xScanner.get();
    std::string s = "a b ";
    xScanner->WriteAt(0, s.data(), s.size(), nullptr);
    // "z" comes after "b" although it was written while "a" was being delivered. The empty entries
    // are the spaces; the one after "z" is still pending, as more spaces could follow.
    EXPECT_EQ(aRe.aTokens, (std::vector<std::string>{"a", "", "b", "", "z"}));
    s = "stop more";
    xScanner->WriteAt(xScanner->getPosition(), s.data(), s.size(), nullptr);
    EXPECT_TRUE(xScanner->isStopped());
    size_t n = 0;
    // A stopped scanner goes on accepting bytes and reports them as written, but delivers no
    // tokens for them, so "stop" remains the last one.
    EXPECT_EQ(xScanner->WriteAt(xScanner->getPosition(), "x y ", 4, &n), 0u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(aRe.aTokens.back(), "stop");
}

} // namespace
