// Address normalisation and the checks on caller text in SMTP commands.
#include "smtp/smtpcommand.hxx"

#include <gtest/gtest.h>

#include <string>

using inet::smtp::buildPathCommand;
using inet::smtp::isValidHeloName;
using inet::smtp::normalizeAddress;

namespace
{

std::string str(const inet::String& s)
{
    // Copies by length rather than up to the first zero octet, so a comparison also sees what
    // follows an embedded NUL.
    return std::string(s.GetBuffer(), s.Len());
}

TEST(SmtpAddress, Normalisation)
{
    struct Case
    {
        const char* pIn;
        const char* pOut;
    };
    // Text inside a bracket pair wins over everything around it, and a lone bracket is simply
    // dropped. Comments go only when their parentheses balance, counting nested ones; otherwise
    // the text stays whole, as with "a@b (unclosed".
    const Case cases[] = {
        {"user@example.org", "user@example.org"},
        {"  user@example.org\t ", "user@example.org"},
        {"Some One <one@example.org>", "one@example.org"},
        {"<one@example.org>", "one@example.org"},
        {"<>", ""},
        {"x <a b@c>", "a b@c"}, // inside brackets nothing changes
        {"<open@example.org", "open@example.org"},
        {"close@example.org>", "close@example.org"},
        {"a@b (The (nested) comment)", "a@b"},
        {"(lead) a@b (trail)", "a@b"},
        {"a@b (unclosed", "a@b (unclosed"},
        {"a@b) stray", "a@b) stray"},
        {"<a@b> (comment)", "a@b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(normalizeAddress(c.pIn)), c.pOut) << c.pIn;
}

TEST(SmtpAddress, CommandLines)
{
    // One string serves all three calls, so each success must replace the previous command, not
    // append to it.
    inet::String aCmd;
    ASSERT_TRUE(buildPathCommand("RCPT TO:", "  rcpt@example.org  ", aCmd));
    EXPECT_EQ(str(aCmd), "RCPT TO:<rcpt@example.org>\r\n");
    ASSERT_TRUE(buildPathCommand("MAIL FROM:", "Me <me@example.org>", aCmd));
    EXPECT_EQ(str(aCmd), "MAIL FROM:<me@example.org>\r\n");
    // The null sender normalises to an empty address, yet it is valid here and must go out as an
    // explicit <>.
    ASSERT_TRUE(buildPathCommand("MAIL FROM:", "<>", aCmd));
    EXPECT_EQ(str(aCmd), "MAIL FROM:<>\r\n");
}

TEST(SmtpAddress, InjectionAndLengthsAreRefused)
{
    // CR, LF and NUL are refused wherever they stand. In the first entry the brackets hold only
    // evil@x, so a check of the extracted address alone would miss the line break before them. The
    // explicit length 5 keeps the octet after the NUL.
    const std::string aBad[] = {
        "a@b\r\nRCPT TO:<evil@x>", "a@b\nDATA", "a@b\rx",
        std::string("a@b\0x", 5),  "<a@b\r\n>", "Name <a@b\r\nQUIT>",
        std::string(255, 'a'), // path 257 octets
    };
    for (const std::string& s : aBad)
    {
        // Preset so that a refused call which still wrote to its output would show.
        inet::String aCmd("unchanged");
        EXPECT_FALSE(
            buildPathCommand("MAIL FROM:", inet::String(s.data(), inet::StrLen(s.size())), aCmd))
            << s;
        EXPECT_EQ(str(aCmd), "unchanged");
    }
    inet::String aCmd;
    EXPECT_TRUE(buildPathCommand("MAIL FROM:", inet::String(std::string(254, 'a').c_str()), aCmd));
    // "MAIL FROM:" is 10 octets, the path 254 plus two brackets, the line end 2: 268 in all, with
    // the path exactly at its limit of 256.
    EXPECT_EQ(aCmd.Len(), 10 + 256 + 2);
}

TEST(SmtpHelo, Names)
{
    const char* aGood[] = {"localhost",  "mail.example.org",   "a-b.c1", "[127.0.0.1]",
                           "[IPv6:::1]", "[IPv6:2001:db8::1]", "x"};
    for (const char* p : aGood)
        EXPECT_TRUE(isValidHeloName(p)) << p;
    // Empty labels, hyphens at a label's edge and a trailing dot fail, as do address literals
    // without exactly four numbers up to 255.
    const char* aBad[] = {"",
                          "-a.b",
                          "a-.b",
                          "a..b",
                          "a.b.",
                          "a b",
                          "a\r\nQUIT",
                          "[127.0.0.1",
                          "[1.2.3]",
                          "[1.2.3.256]",
                          "[1.2.3.4.5]",
                          "[IPv6:zz]",
                          "under_score",
                          "[]",
                          ".a"};
    for (const char* p : aBad)
        EXPECT_FALSE(isValidHeloName(p)) << p;
    // A single label may have at most 63 octets, so both sides of that limit are tried.
    EXPECT_FALSE(isValidHeloName(inet::String(std::string(64, 'a').c_str())));
    EXPECT_TRUE(isValidHeloName(inet::String(std::string(63, 'a').c_str())));
}

} // namespace
