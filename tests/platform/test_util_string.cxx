/*
 * Exercises inet::String at its length limit of STRING_MAXLEN (65,534) and in ordinary editing,
 * searching, splitting, comparing and number conversion. Growth past the limit has to cut the
 * text, keep it terminated and raise the flag behind IsTruncated, so the limit tests check length,
 * contents and flag together. Tests with many inputs walk a local table, and SCOPED_TRACE names
 * the row that failed. Filled builds the long inputs and AllChars checks long results. The
 * heaviest replacement runs in a child process, which reports its outcome only through its exit
 * code.
 */
#include <inet/platform/string.hxx>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>

// Sanitizers reserve far more address space than the caps below allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define INET_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define INET_TEST_SANITIZED 1
#endif
#endif
#ifndef INET_TEST_SANITIZED
#define INET_TEST_SANITIZED 0
#endif

namespace
{
// Passes the length along with the bytes, so sizes near the limit are exact and c may even be a
// NUL.
inet::String Filled(size_t n, char c = 'x')
{
    std::string a(n, c);
    return inet::String::FromBytes(a.data(), a.size());
}

// An empty string passes for any c, so callers that care must check the length as well.
bool AllChars(const inet::String& r, char c)
{
    for (inet::StrLen i = 0; i < r.Len(); ++i)
        if (r.GetBuffer()[i] != c)
            return false;
    return true;
}
} // namespace

TEST(UtilString, GrowingPastTheLimitSaturatesAndFlags)
{
    // aMake delays building the string until the loop runs it, so a failure inside it is reported
    // under the right pName.
    struct Case
    {
        const char* pName;
        std::function<inet::String()> aMake;
        char cFirst; // character expected at the start
    };
    // Well over the limit, for the two constructing cases. They capture it by reference, so it
    // must outlive aCases.
    const std::string aHuge(100000, 'h');
    // Each row asks for more than fits: 65,533 + 3 = 65,536 for the text append, 40,000 + 40,000 =
    // 80,000 for the joins. cFirst shows which end is lost. Inserting 40,000 'y' in front keeps
    // them and cuts the old tail, while inserting one 'y' into a full string leaves 'x' first, so
    // the new character is dropped.
    const Case aCases[] = {
        {"append text", [] { return Filled(inet::STRING_MAXLEN - 1).Append("abc"); }, 'x'},
        {"append char", [] { return Filled(inet::STRING_MAXLEN).Append('c'); }, 'x'},
        {"append String", [] { return Filled(40000).Append(Filled(40000, 'y')); }, 'x'},
        {"append self",
         []
         {
             inet::String a = Filled(40000);
             // Source and target are the same object, so the text being read must survive the
             // growth of its own buffer.
             return a.Append(a);
         },
         'x'},
        {"append number", [] { return Filled(inet::STRING_MAXLEN - 2).AppendNumber(123456L); },
         'x'},
        {"insert front", [] { return Filled(40000).Insert(Filled(40000, 'y'), 0); }, 'y'},
        {"insert char", [] { return Filled(inet::STRING_MAXLEN).Insert('y', 0); }, 'x'},
        {"from C text", [&] { return inet::String(aHuge.c_str()); }, 'h'},
        {"from bytes", [&] { return inet::String::FromBytes(aHuge.data(), aHuge.size()); }, 'h'},
        {"operator+", [] { return Filled(40000) + Filled(40000); }, 'x'},
        {"replace all",
         []
         {
             inet::String a = Filled(40000, 'a');
             // Each of the 40,000 hits doubles, giving 80,000 characters before the cut.
             a.SearchAndReplaceAll("a", "bb");
             return a;
         },
         'b'},
        {"set length",
         []
         {
             inet::String a("z");
             // Lengthening by SetLen obeys the same limit. What fills the added space is not
             // checked here, only the first character and the terminator.
             a.SetLen(70000);
             return a;
         },
         'z'},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(r.pName);
        // The flag is read from the returned value, so whatever copy or move the return makes has
        // to carry it along.
        inet::String a = r.aMake();
        EXPECT_TRUE(a.IsTruncated());
        EXPECT_EQ(a.Len(), inet::STRING_MAXLEN);
        EXPECT_EQ(a.GetBuffer()[0], r.cFirst);
        EXPECT_EQ(a.GetBuffer()[inet::STRING_MAXLEN], '\0'); // terminated inside its buffer
    }
}

TEST(UtilString, StaysExactAtTheLimitAndFlagResets)
{
    // One below the limit, so the next character lands exactly on it: 65,533 + 1 = 65,534.
    // Reaching the limit is not truncation, only passing it is.
    inet::String a = Filled(inet::STRING_MAXLEN - 1);
    a.Append('y');
    EXPECT_FALSE(a.IsTruncated());
    EXPECT_EQ(a.Len(), inet::STRING_MAXLEN);
    EXPECT_EQ(a[inet::STRING_MAXLEN - 1], 'y');
    // No room is left, so all four characters are dropped and the 'y' at index 65,533 stays.
    a.Append("more");
    EXPECT_TRUE(a.IsTruncated());
    EXPECT_EQ(a[inet::STRING_MAXLEN - 1], 'y'); // nothing overwritten
    // The copy stops one short of the end to leave out the final 'y'.
    EXPECT_TRUE(AllChars(a.Copy(0, inet::STRING_MAXLEN - 1), 'x'));
    a.Clear();
    EXPECT_FALSE(a.IsTruncated());
    // Clear has already reset the flag, so this shows that a short assignment leaves it unset.
    a = "short";
    EXPECT_FALSE(a.IsTruncated());
    EXPECT_EQ(a, "short");
}

TEST(UtilString, CopyEraseInsertSearchWithOddIndexes)
{
    inet::String a("hello world");
    EXPECT_EQ(a.Copy(6), "world");
    EXPECT_EQ(a.Copy(6, 3), "wor");
    // A start past the end gives an empty string, and an oversized count, as in the next check, is
    // cut to what is there.
    EXPECT_EQ(a.Copy(20), "");
    EXPECT_EQ(a.Copy(0, inet::STRING_LEN), "hello world");
    EXPECT_EQ(a.Search('o'), 4);
    // The second argument is where the search starts, yet the result still counts from the front
    // of the text: 7, not 2.
    EXPECT_EQ(a.Search('o', 5), 7);
    EXPECT_EQ(a.Search('q'), inet::STRING_NOTFOUND);
    EXPECT_EQ(a.Search("wor"), 6);
    // An empty pattern is never a match, not even at index 0.
    EXPECT_EQ(a.Search(""), inet::STRING_NOTFOUND);
    EXPECT_EQ(a.Search("o", 200), inet::STRING_NOTFOUND);
    EXPECT_EQ(a.SearchBackward('o'), 7);
    EXPECT_EQ(a.SearchBackward('q'), inet::STRING_NOTFOUND);

    inet::String b("abcdef");
    b.Erase(2, 2);
    EXPECT_EQ(b, "abef");
    b.Erase(10, 1); // past the end: nothing
    EXPECT_EQ(b, "abef");
    // Without a count, everything from the index on goes: "abef" keeps its first three characters.
    b.Erase(3);
    EXPECT_EQ(b, "abe");
    b.Insert("XY", 1);
    EXPECT_EQ(b, "aXYbe");
    b.Insert("!", 999); // past the end appends
    EXPECT_EQ(b, "aXYbe!");
    b.Insert(b, 0); // itself
    EXPECT_EQ(b, "aXYbe!aXYbe!");
    b.Replace(1, 2, "--");
    EXPECT_EQ(b, "a--be!aXYbe!");
    // Reading far past the 12 characters gives a NUL rather than touching memory outside the
    // buffer.
    EXPECT_EQ(b[200], '\0');

    inet::String c("abc");
    // The argument points into the buffer that is about to change, so "bc" must be taken before
    // that memory is moved or released. The same holds for the two assignments below.
    c.Append(c.GetBuffer() + 1); // text from inside itself
    EXPECT_EQ(c, "abcbc");
    c = c.GetBuffer() + 2;
    EXPECT_EQ(c, "cbc");
    inet::String d = Filled(100, 'd');
    // Skips 90 of 100 characters, so ten must remain although the source lies in the string being
    // replaced.
    d = d.GetBuffer() + 90;
    EXPECT_EQ(d, "dddddddddd");
}

TEST(UtilString, Tokens)
{
    struct Case
    {
        const char* pText;
        char cSep;
        inet::StrLen nCount;
        std::vector<const char*> aTokens;
    };
    // Text with n separators has n + 1 tokens, so a lone ";" gives two empty ones. Empty text is
    // the exception and has none.
    const Case aCases[] = {
        {"a;b;c", ';', 3, {"a", "b", "c"}},
        {"a;;c", ';', 3, {"a", "", "c"}},
        {"a;b;", ';', 3, {"a", "b", ""}},
        {";", ';', 2, {"", ""}},
        {"", ';', 0, {}},
        {"one", ';', 1, {"one"}},
        {"k=v,x=y", ',', 2, {"k=v", "x=y"}},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(r.pText);
        inet::String a(r.pText);
        EXPECT_EQ(a.GetTokenCount(r.cSep), r.nCount);
        for (size_t i = 0; i < r.aTokens.size(); ++i)
            EXPECT_EQ(a.GetToken(static_cast<inet::StrLen>(i), r.cSep), r.aTokens[i]);
        // nCount is one past the last index and gives an empty string. A real token can be empty
        // too, so only the count tells the two apart.
        EXPECT_EQ(a.GetToken(r.nCount, r.cSep), "");
    }
}

TEST(UtilString, QuotedTokensKeepSeparatorsInsideQuotes)
{
    struct Case
    {
        const char* pText;
        std::vector<const char*> aTokens;
    };
    // Opening and closing characters listed in twos: a double quote closes itself, and '(' is
    // closed by ')'.
    const inet::String aPairs("\"\"()");
    // The quoting characters stay in the token. An opening quote that is never closed hides every
    // later separator, so that row is a single token.
    const Case aCases[] = {
        {"a,\"b,c\",d", {"a", "\"b,c\"", "d"}},
        {"(x,y),z", {"(x,y)", "z"}},
        {"\"unclosed,rest", {"\"unclosed,rest"}},
        {"p,(\"q,r\"),s", {"p", "(\"q,r\")", "s"}},
        {",", {"", ""}},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(r.pText);
        inet::String a(r.pText);
        // Stops the test on a wrong count, since the index checks below would then mean little.
        ASSERT_EQ(a.GetQuotedTokenCount(aPairs, ','), r.aTokens.size());
        for (size_t i = 0; i < r.aTokens.size(); ++i)
            EXPECT_EQ(a.GetQuotedToken(static_cast<inet::StrLen>(i), aPairs, ','), r.aTokens[i]);
        EXPECT_EQ(a.GetQuotedToken(static_cast<inet::StrLen>(r.aTokens.size()), aPairs, ','), "");
    }
    EXPECT_EQ(inet::String().GetQuotedTokenCount(aPairs, ','), 0);
}

TEST(UtilString, CompareAndICompare)
{
    struct Case
    {
        const char* a;
        const char* b;
        inet::StringCompare eCase;
        inet::StringCompare eNoCase;
    };
    // Bytes decide the order: 'A' (65) is below 'a' (97), and a text that is a prefix of another
    // is the lesser. As a signed char, \xE4 would be -28 and sort before 'a'; unsigned it is 228
    // and sorts after.
    const Case aCases[] = {
        {"abc", "abc", inet::COMPARE_EQUAL, inet::COMPARE_EQUAL},
        {"ABC", "abc", inet::COMPARE_LESS, inet::COMPARE_EQUAL},
        {"abc", "abd", inet::COMPARE_LESS, inet::COMPARE_LESS},
        {"abd", "ABC", inet::COMPARE_GREATER, inet::COMPARE_GREATER},
        {"ab", "abc", inet::COMPARE_LESS, inet::COMPARE_LESS},
        {"abc", "", inet::COMPARE_GREATER, inet::COMPARE_GREATER},
        {"\xE4", "a", inet::COMPARE_GREATER, inet::COMPARE_GREATER}, // bytes compare unsigned
        {"Content-Type", "content-type", inet::COMPARE_LESS, inet::COMPARE_EQUAL},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        // The String and the plain C text overloads must agree, so both are run on every row.
        EXPECT_EQ(inet::String(r.a).Compare(inet::String(r.b)), r.eCase);
        EXPECT_EQ(inet::String(r.a).Compare(r.b), r.eCase);
        EXPECT_EQ(inet::String(r.a).ICompare(inet::String(r.b)), r.eNoCase);
        EXPECT_EQ(inet::String(r.a).ICompare(r.b), r.eNoCase);
        EXPECT_EQ(inet::String(r.a).EqualsIgnoreCase(r.b), r.eNoCase == inet::COMPARE_EQUAL);
    }
    EXPECT_EQ(inet::String("HELLO world").ICompare("hello", 5), inet::COMPARE_EQUAL);
    EXPECT_EQ(inet::String("hello").Compare("help", 3), inet::COMPARE_EQUAL);
    // The limit decides the result: three characters compare "hel" with "hel", four compare "hell"
    // with "help", and 'l' is below 'p'.
    EXPECT_EQ(inet::String("hello").Compare("help", 4), inet::COMPARE_LESS);
    // A null text ranks below "x". The cast picks the C text overload.
    EXPECT_EQ(inet::String("x").Compare(static_cast<const char*>(nullptr)), inet::COMPARE_GREATER);
}

TEST(UtilString, ToLongSaturatesAt32Bits)
{
    struct Case
    {
        const char* pText;
        long nValue;
    };
    // Blanks and one sign may lead, and reading stops at the first non-digit, so "  +7x" is 7.
    // Results are held to 32 bits even where long is wider. The minimum is written as -2147483647L
    // - 1 because 2147483648 does not fit a 32-bit long. The longest rows exceed 64 bits too, so
    // the clamp cannot wait until all digits are summed.
    const Case aCases[] = {
        {"0", 0},
        {"123", 123},
        {"-45", -45},
        {"  +7x", 7},
        {"\t12 34", 12},
        {"2147483647", 2147483647L},
        {"2147483648", 2147483647L},
        {"-2147483648", -2147483647L - 1},
        {"-2147483649", -2147483647L - 1},
        {"99999999999999999999999999", 2147483647L},
        {"-99999999999999999999999999", -2147483647L - 1},
        {"", 0},
        {"abc", 0},
        {"-", 0},
    };
    for (const Case& r : aCases)
    {
        SCOPED_TRACE(r.pText);
        EXPECT_EQ(inet::String(r.pText).ToLong(), r.nValue);
    }
}

TEST(UtilString, NumbersCaseAndTrimming)
{
    EXPECT_EQ(inet::String::CreateFromNumber(0L), "0");
    EXPECT_EQ(inet::String::CreateFromNumber(-42L), "-42");
    // LONG_MIN has no positive counterpart in long, so simply negating it before printing digits
    // would overflow.
    EXPECT_EQ(inet::String::CreateFromNumber(LONG_MIN), std::to_string(LONG_MIN).c_str());
    EXPECT_EQ(inet::String::CreateFromNumber(ULONG_MAX), std::to_string(ULONG_MAX).c_str());
    EXPECT_EQ(inet::String("n=").AppendNumber(7) + ";", "n=7;");

    struct Numeric
    {
        const char* p;
        bool b;
    };
    // Only digits count, and at least one is needed: signs and blanks make the text non-numeric.
    for (const Numeric& r : {Numeric{"0123", true}, Numeric{"", false}, Numeric{"12a", false},
                             Numeric{"-1", false}, Numeric{" 1", false}})
        EXPECT_EQ(inet::String(r.p).IsNumeric(), r.b) << r.p;

    // The byte \xC4 must come through both conversions unchanged, so only ASCII letters are
    // mapped. Each call works on a fresh copy of a.
    inet::String a("MiXeD 123 \xC4");
    EXPECT_EQ(inet::String(a).Lower(), "mixed 123 \xC4");
    EXPECT_EQ(inet::String(a).Upper(), "MIXED 123 \xC4");

    EXPECT_EQ(inet::String("  a b  ").EraseLeadingChars(), "a b  ");
    EXPECT_EQ(inet::String("  a b  ").EraseTrailingChars(), "  a b");
    EXPECT_EQ(inet::String("  a b  ").EraseAllChars(), "ab");
    EXPECT_EQ(inet::String("xxaxx").EraseLeadingChars('x').EraseTrailingChars('x'), "a");
    EXPECT_EQ(inet::String("    ").EraseLeadingChars(), "");

    inet::String b("a.b.c");
    EXPECT_EQ(b.SearchAndReplaceAll('.', '/'), 2);
    EXPECT_EQ(b, "a/b/c");
    EXPECT_EQ(b.SearchAndReplaceAll("/", "::"), 2);
    EXPECT_EQ(b, "a::b::c");
}

TEST(UtilString, EmbeddedNulAndMoves)
{
    // The explicit length keeps the NUL inside the text. Measured as C text it would end after
    // "a".
    inet::String a("a\0b", 3);
    EXPECT_EQ(a.Len(), 3);
    EXPECT_EQ(a[2], 'b');
    inet::String b(std::move(a));
    EXPECT_EQ(b.Len(), 3);
    EXPECT_TRUE(a.IsEmpty()); // NOLINT: moved-from is defined as empty
    inet::String c(static_cast<const char*>(nullptr));
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(inet::String('q'), "q");
    EXPECT_TRUE(inet::String("a") < inet::String("b"));
    EXPECT_TRUE("abc" == inet::String("abc"));
}

namespace
{
// Exits with 0 when 65,534 hits of a 20,000-byte replacement give the cut
// text of 'b's, with the address space capped at 512 MB.
[[noreturn]] void ReplaceManyUnderACap()
{
#if !INET_TEST_SANITIZED
    // 512 << 20 is 536,870,912 bytes, set as both soft and hard limit before the big strings are
    // built.
    rlimit aLimit{size_t(512) << 20, size_t(512) << 20};
    setrlimit(RLIMIT_AS, &aLimit);
#endif
    inet::String a = Filled(inet::STRING_MAXLEN, 'a');
    // The count covers all 65,534 hits, although the text is full during the fourth: three
    // replacements give 60,000 characters and the next adds 5,534.
    bool bOk = a.SearchAndReplaceAll(Filled(1, 'a'), Filled(20000, 'b')) == inet::STRING_MAXLEN &&
               a.Len() == inet::STRING_MAXLEN && AllChars(a, 'b') && a.IsTruncated();
    std::exit(bOk ? 0 : 1);
}
} // namespace

TEST(UtilString, ReplacingManyHitsStopsBuildingAtTheLimit)
{
    // 65,534 hits of a 20,000-byte replacement would build 1.3 GB before
    // being cut; the result is the same cut text, built only up to the limit.
    // Run in a child whose address space is capped well below that (not
    // under a sanitizer, whose shadow memory needs far more).
    EXPECT_EXIT(ReplaceManyUnderACap(), ::testing::ExitedWithCode(0), "");

    // Cut inside the kept original text after the last hit, and a result
    // that fits exactly is not flagged.
    struct Case
    {
        // The text is nPrefix dashes, one "x" and nSuffix plus signs. The first row goes from
        // 65,524 + 1 + 9 = 65,534 to 65,535 and loses its last '+'. The second starts one shorter
        // and fits exactly.
        size_t nPrefix, nSuffix;
        const char* pOld;
        const char* pNew;
        size_t nLen;
        bool bTruncated;
    } aCases[] = {
        {inet::STRING_MAXLEN - 10, 9, "x", "yy", inet::STRING_MAXLEN, true},
        {inet::STRING_MAXLEN - 11, 9, "x", "yy", inet::STRING_MAXLEN, false},
        {10, 10, "x", "", 20, false},
    };
    for (const Case& c : aCases)
    {
        std::string aText = std::string(c.nPrefix, '-') + "x" + std::string(c.nSuffix, '+');
        inet::String s = inet::String::FromBytes(aText.data(), aText.size());
        // Starts from a cleared flag, so the value read below comes from the replacement alone.
        s.ResetTruncated();
        EXPECT_EQ(s.SearchAndReplaceAll(inet::String(c.pOld), inet::String(c.pNew)), 1u);
        EXPECT_EQ(s.Len(), c.nLen) << c.nPrefix;
        EXPECT_EQ(s.IsTruncated(), c.bTruncated) << c.nPrefix;
        // The replacement starts where the "x" stood. If it is empty, the first '+' moves up into
        // that place.
        EXPECT_EQ(s.GetBuffer()[c.nPrefix], c.pNew[0] ? c.pNew[0] : '+');
    }
}

TEST(UtilString, TokenCountsNeverReadAsNotFound)
{
    // The longest text of separators has one token more than STRING_MAXLEN.
    inet::String a = Filled(inet::STRING_MAXLEN, ';');
    // There are 65,535 tokens, and the count is held at 65,534.
    EXPECT_EQ(a.GetTokenCount(';'), inet::STRING_MAXLEN);
    EXPECT_NE(a.GetQuotedTokenCount(inet::String("\"\""), ';'), inet::STRING_NOTFOUND);
    EXPECT_EQ(Filled(3, ';').GetTokenCount(';'), 4u);
}
