#include <inet/message/messageid.hxx>

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(MessageId, FormAndDomain)
{
    inet::String aId;
    ASSERT_TRUE(inet::generateMessageId("mail.example.org", aId));
    std::string s(aId.GetBuffer(), aId.Len());
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ('<', s.front());
    EXPECT_EQ('>', s.back());
    size_t nAt = s.find('@');
    ASSERT_NE(std::string::npos, nAt);
    EXPECT_EQ("mail.example.org>", s.substr(nAt + 1));
    // TIME "." 32 hex digits of random bits.
    size_t nDot = s.find('.');
    ASSERT_LT(nDot, nAt);
    EXPECT_EQ(32u, nAt - nDot - 1);
    EXPECT_EQ(std::string::npos, s.substr(1, nAt - 1).find_first_not_of("0123456789abcdef."));
}

TEST(MessageId, RefusesWhatIsNotADomain)
{
    const char* aBad[] = {"",    ".example.org", "example.org.", "a..b",
                          "a b", "a@b",          "a>b",          "a\r\nb"};
    for (const char* p : aBad)
    {
        inet::String aId("unchanged");
        EXPECT_FALSE(inet::generateMessageId(p, aId)) << p;
        EXPECT_STREQ("unchanged", aId.GetBuffer());
    }
}

// The random part differs in many bits from one id to the next.
TEST(MessageId, RandomPartDiffers)
{
    std::set<std::string> aSeen;
    std::string aFirst;
    int nDifferentBits = 0;
    for (int i = 0; i < 200; ++i)
    {
        inet::String aId;
        ASSERT_TRUE(inet::generateMessageId("example.org", aId));
        std::string s(aId.GetBuffer(), aId.Len());
        std::string aRandom = s.substr(s.find('.') + 1, 32);
        EXPECT_TRUE(aSeen.insert(aRandom).second);
        if (aFirst.empty())
            aFirst = aRandom;
        else if (i == 1)
            for (size_t k = 0; k < 32; ++k)
                nDifferentBits +=
                    __builtin_popcount(unsigned(std::stoi(aFirst.substr(k, 1), nullptr, 16) ^
                                                std::stoi(aRandom.substr(k, 1), nullptr, 16)));
    }
    // Two 128-bit random values agree in all but a handful of bits with
    // a chance far below 1e-20.
    EXPECT_GT(nDifferentBits, 20);
}
