// The shared bounds-checked reader: binary reads, text operations, and that
// nothing reads past the end.
#include "platform/cursor.hxx"

#include <gtest/gtest.h>

#include <string>

// Runs a bounds-checked cursor over short binary and text inputs and checks both the values read
// and the state left behind. A binary read or number that cannot be completed marks the cursor as
// failed, and from then on it acts as if it were empty. An expected text that does not match only
// returns false and keeps the position, so a caller can try alternatives.
TEST(Cursor, BinaryReadsStopAtTheEndAndStayFailed)
{
    const unsigned char a[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    inet::Cursor c(a, sizeof(a));
    uint16_t n16 = 0;
    uint32_t n32 = 0;
    ASSERT_TRUE(c.u16(n16));
    // The first byte is the high one: 0x12, 0x34 reads as 0x1234.
    EXPECT_EQ(n16, 0x1234);
    EXPECT_FALSE(c.u32(n32)); // three bytes left
    EXPECT_TRUE(c.failed());
    // Three bytes were left unread, yet a failed cursor reports none.
    EXPECT_EQ(c.remaining(), 0u);
    uint8_t n8 = 0;
    EXPECT_FALSE(c.u8(n8)); // a failed cursor never reads again
    EXPECT_EQ(c.peek(), -1);
    EXPECT_TRUE(c.rest().empty());
}

TEST(Cursor, NumbersCheckDigitsAndOverflow)
{
    struct Case
    {
        const char* pText;
        uint64_t nMax;
        bool bOk;
        uint64_t nValue;
        size_t nPosAfter;
    };
    // The limit is inclusive, so 5 passes with maximum 5 and 7 does not. The 20-digit values are
    // the largest 64-bit number and one more, which must fail instead of wrapping to 0. Blanks and
    // signs are not skipped.
    const Case aCases[] = {
        {"0", UINT64_MAX, true, 0, 1},
        {"123 rest", UINT64_MAX, true, 123, 3},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX, 20},
        {"18446744073709551616", UINT64_MAX, false, 0, 0},
        {"4294967295", 4294967295u, true, 4294967295u, 10},
        {"4294967296", 4294967295u, false, 0, 0},
        {"7", 5, false, 0, 0},
        {"5", 5, true, 5, 1},
        {"", UINT64_MAX, false, 0, 0},
        {" 1", UINT64_MAX, false, 0, 0},
        {"-1", UINT64_MAX, false, 0, 0},
    };
    for (const Case& k : aCases)
    {
        SCOPED_TRACE(k.pText);
        inet::Cursor c{std::string_view(k.pText)};
        // No valid case has the value 99, so a change on failure would show.
        uint64_t n = 99;
        EXPECT_EQ(c.number(n, k.nMax), k.bOk);
        EXPECT_EQ(c.failed(), !k.bOk);
        if (k.bOk)
        {
            EXPECT_EQ(n, k.nValue);
            EXPECT_EQ(c.position(), k.nPosAfter);
        }
        else
            EXPECT_EQ(n, 99u); // untouched on failure
    }
    inet::Cursor c{std::string_view("70000")};
    uint32_t n32 = 0;
    // 70000 fits the 32-bit variable but exceeds the limit given by the caller.
    EXPECT_FALSE(c.number(n32, 65535));
}

TEST(Cursor, TextTokensBlanksAndExpect)
{
    inet::Cursor c{std::string_view("+OK \t 2 320\r\n")};
    EXPECT_FALSE(c.expect("-ERR")); // no match: position kept, not failed
    EXPECT_FALSE(c.failed());
    EXPECT_TRUE(c.expect('+'));
    EXPECT_TRUE(c.expectIgnoreCase("ok"));
    // Space, tab and space count as three blanks.
    EXPECT_EQ(c.skipBlanks(), 3u);
    uint32_t nNum = 0, nSize = 0;
    EXPECT_TRUE(c.number(nNum));
    c.skipBlanks();
    // The token ends before the CR, which leaves the line end for the next check.
    EXPECT_EQ(c.token(), "320");
    EXPECT_TRUE(c.expect("\r\n"));
    EXPECT_TRUE(c.atEnd());
    EXPECT_EQ(c.token(), "");
    EXPECT_FALSE(c.expect('x'));
    EXPECT_FALSE(c.number(nSize));
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(nNum, 2u);

    // A longer expected text than what is left never reads past the end.
    std::string s = "AB";
    // The cursor covers only the "A", but the "B" lies right behind it in memory, so a read past
    // the end would match and be noticed.
    inet::Cursor d(s.data(), 1);
    EXPECT_FALSE(d.expect("AB"));
    EXPECT_FALSE(d.expectIgnoreCase("ab"));
    EXPECT_TRUE(d.expectIgnoreCase("a"));
}

TEST(Cursor, SpanStopsAtTheClassTheLimitAndTheEnd)
{
    auto isLetter = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    std::string s = "abcd1ef";
    inet::Cursor c(s);
    // The limit of 2 ends the first span, the digit ends the second, and the third is empty
    // without moving, so the digit must be skipped explicitly.
    EXPECT_EQ(c.span(isLetter, 2), "ab");
    EXPECT_EQ(c.span(isLetter), "cd");
    EXPECT_EQ(c.span(isLetter), "");
    EXPECT_TRUE(c.skip(1));
    EXPECT_EQ(c.span(isLetter), "ef");
    EXPECT_TRUE(c.atEnd());
    EXPECT_EQ(c.span(isLetter), "");
    EXPECT_FALSE(c.failed());
}
