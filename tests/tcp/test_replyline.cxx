// The reply-line assembler under each policy, fed whole and at every split.
#include "support/chunks.hxx"
#include "tcp/replyline.hxx"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using inet::line::ReplyLine;

namespace
{

// Feeds every chunk; the lines that came out, "!" for a TooLong.
std::vector<std::string> lines(const ReplyLine::Policy& rPolicy, const inet::test::Chunks& rChunks)
{
    // One assembler takes all the chunks, so a line begun in one chunk can be finished by a later
    // one.
    ReplyLine aLine(rPolicy);
    std::vector<std::string> v;
    for (const std::string& c : rChunks)
    {
        size_t nDone = 0;
        // A chunk may hold several lines. Each feed reports in nUsed how far it got, and the next
        // call starts there.
        while (nDone < c.size())
        {
            size_t nUsed = 0;
            ReplyLine::Result e = aLine.feed(c.data() + nDone, c.size() - nDone, nUsed);
            nDone += nUsed;
            if (e == ReplyLine::Result::Line)
                v.push_back(std::string(aLine.line()) + (aLine.cut() ? "~" : ""));
            else if (e == ReplyLine::Result::TooLong)
            {
                // Nothing after an overlong line is looked at, so "!" is the last entry of any
                // result that has one.
                v.push_back("!");
                return v;
            }
        }
    }
    return v;
}

TEST(ReplyLine, PoliciesAtEverySplit)
{
    using O = ReplyLine::Overlong;
    using B = ReplyLine::Break;
    struct Case
    {
        const char* pName;
        ReplyLine::Policy aPolicy;
        std::string aInput;
        std::vector<std::string> aLines; // "~": cut at the cap; "!": too long
    };
    // The number in each policy is the cap on a line's length without its break: with 4, "abcd"
    // passes, while "abcdefgh" is cut to "abcd" or fails. Under AnyAfterCR the byte after CR
    // belongs to the break, so the X of "ab\rXcd" is lost.
    const Case aCases[] = {
        {"CR LF and bare LF", {16, O::Fail, B::AnyAfterCR}, "a b\r\nc\n", {"a b", "c"}},
        {"any byte after CR ends", {16, O::Fail, B::AnyAfterCR}, "ab\rXcd\n", {"ab", "cd"}},
        {"lone CR is data under LF", {16, O::Fail, B::LF}, "ab\rcd\r\n", {"ab\rcd"}},
        {"CR CR LF keeps one CR", {16, O::Fail, B::LF}, "ab\r\r\nx\n", {"ab\r", "x"}},
        {"keep start of a long line",
         {4, O::KeepStart, B::AnyAfterCR},
         "abcdefgh\r\nxy\r\n",
         {"abcd~", "xy"}},
        {"fail a long line", {4, O::Fail, B::AnyAfterCR}, "abcde\r\n", {"!"}},
        {"exactly the cap", {4, O::Fail, B::AnyAfterCR}, "abcd\r\n", {"abcd"}},
    };
    for (const Case& c : aCases)
        for (const inet::test::Chunks& ch : inet::test::splits(c.aInput))
        {
            SCOPED_TRACE(c.pName);
            EXPECT_EQ(lines(c.aPolicy, ch), c.aLines);
        }
}

} // namespace
