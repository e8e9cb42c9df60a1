// Message-ID generation: the shape, the counter, the random part and the
// domain check.
#include <inet/message/messageid.hxx>

#include "message/boundaryrandom.hxx"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace
{

// The length is passed explicitly, so a zero byte inside an ID would stay in the copy and make a
// comparison fail.
std::string str(const inet::String& r)
{
    return std::string(r.GetBuffer(), r.Len());
}

TEST(MessageId, ShapeForAGivenDateAndTime)
{
    // The time part is hour, minute, second and hundredth, two digits each, read as one number, so
    // leading zeros vanish: 0:00:04.02 is 00000402 and appears as "402", midnight as "0".
    const struct
    {
        inet::Time aTime;
        const char* pTime;
    } kCases[] = {
        {inet::Time(13, 5, 9, 7), "13050907"},
        {inet::Time(0, 0, 4, 2), "402"},
        {inet::Time(0, 0, 0, 0), "0"},
        {inet::Time(23, 59, 59, 99), "23595999"},
    };
    for (const auto& c : kCases)
    {
        inet::String aId;
        ASSERT_TRUE(
            inet::generateMessageId(inet::Date(3, 2, 2026), c.aTime, "mail.example.org", aId));
        // Date takes the day first, so (3, 2, 2026) must appear as 20260203. The dots are escaped
        // because a bare dot would match any character, and regex_match has to cover the whole ID,
        // so nothing may precede "<" or follow ">".
        const std::regex aShape(std::string("<20260203\\.") + c.pTime +
                                "\\.[0-9]+\\.[0-9a-f]{32}@mail\\.example\\.org>");
        EXPECT_TRUE(std::regex_match(str(aId), aShape)) << str(aId);
    }
}

// <date.time.COUNT.RANDOM@domain>: the counter rises, the random part
// differs in many bits from one ID to the next.
TEST(MessageId, CounterAndRandomPartMakeEveryIdDistinct)
{
    std::set<std::string> aSeen;
    // Starting at 0 with a strict comparison also requires the first counter value to be at least
    // 1.
    unsigned long nLastCount = 0;
    std::string aFirstRandom;
    int nDifferentBits = 0;
    for (int i = 0; i < 50; ++i)
    {
        inet::String aId;
        ASSERT_TRUE(inet::generateMessageId(inet::Date(1, 1, 2026), inet::Time(1, 2, 3, 4),
                                            "a.example", aId));
        const std::string s = str(aId);
        EXPECT_TRUE(aSeen.insert(s).second) << s;
        const size_t a = s.find('.', s.find('.') + 1) + 1, b = s.find('.', a);
        const unsigned long nCount = std::stoul(s.substr(a, b - a));
        EXPECT_GT(nCount, nLastCount);
        nLastCount = nCount;
        const std::string aRandom = s.substr(b + 1, 32);
        // Only the first two IDs are compared bit by bit. The digits are taken 8 at a time because
        // 32 bits fit an unsigned long on any platform, and the bits set in the XOR are those that
        // differ.
        if (i == 0)
            aFirstRandom = aRandom;
        else if (i == 1)
            for (size_t k = 0; k < 32; k += 8)
                nDifferentBits +=
                    __builtin_popcountl(std::stoul(aFirstRandom.substr(k, 8), nullptr, 16) ^
                                        std::stoul(aRandom.substr(k, 8), nullptr, 16));
    }
    // Two 128-bit random values agree in all but 20 bits with a chance far
    // below 1e-20.
    EXPECT_GT(nDifferentBits, 20);
}

TEST(MessageId, RefusesWhatIsNotADomain)
{
    const struct
    {
        const char* pDomain;
        bool bUsable;
    } kCases[] = {
        {"mail.example.org", true},
        {"a-b.c", true},
        {"localhost", false},
        {"", false},
        {"a..b", false},
        {".example.org", false},
        {"example.org.", false},
        {"a@b.org", false},
        {"x>y.org", false},
        {"a.b\r\nBcc: c", false},
        {"a b.org", false},
        {"ex_ample.org", false},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(inet::isMessageIdDomain(c.pDomain), c.bUsable) << c.pDomain;
        // The preset text shows whether a refused call leaves the output argument alone.
        inet::String aId("unchanged");
        EXPECT_EQ(inet::generateMessageId(c.pDomain, aId), c.bUsable) << c.pDomain;
        if (c.bUsable)
            EXPECT_EQ(str(aId).substr(str(aId).find('@')), "@" + std::string(c.pDomain) + ">");
        else
            EXPECT_EQ(str(aId), "unchanged");
    }
    // The dot at index 100 gives labels of 100 and 149 characters.
    std::string aLong(250, 'a');
    aLong[100] = '.';
    EXPECT_FALSE(inet::isMessageIdDomain(aLong.c_str())); // a label over 63
    EXPECT_TRUE(inet::isMessageIdDomain(inet::MESSAGE_ID_FALLBACK_DOMAIN));
}

TEST(MessageId, RefusedForBadTimeOrWithoutRandomBytes)
{
    inet::String aId("unchanged");
    EXPECT_FALSE(inet::generateMessageId(inet::Date(31, 2, 2026), inet::Time(1, 0), "a.b", aId));
    EXPECT_FALSE(inet::generateMessageId(inet::Date(1, 1, 2026), -inet::Time(1, 0), "a.b", aId));
    // A source that returns false stands for a failure to get random bytes. It stays in force
    // after this call, so it has to be reset before the last generation here and before other
    // tests run.
    inet::message::setRandomSource([](void*, std::size_t) { return false; });
    EXPECT_FALSE(inet::generateMessageId("a.b", aId));
    inet::message::setRandomSource(nullptr);
    EXPECT_EQ(str(aId), "unchanged");
    EXPECT_TRUE(inet::generateMessageId("a.b", aId));
    // This overload takes no date, so the check relies only on the current year starting with 20.
    EXPECT_EQ(str(aId).substr(0, 3), "<20");
}

} // namespace
