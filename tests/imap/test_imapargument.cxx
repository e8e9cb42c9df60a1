// Message number sets, header field lists, body sections and the ASCII
// helpers of the IMAP command arguments.
#include <inet/imap/imapargument.hxx>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using inet::INetIMAPArgumentBodySection;
using inet::INetIMAPASCII;
using inet::INetIMAPBodySectionDescriptor;
using inet::INetIMAPHeaderFieldList;
using inet::INetIMAPMessageNumberSet;
using inet::String;

// The upper end that stands for '*': a range {7, Star} prints as "7:*". It is the largest 32-bit
// number, so the highest number a set can name is one below it, 4294967294, as the case "highest
// number" shows.
constexpr unsigned long Star = 0xFFFFFFFF;

std::string text(const INetIMAPMessageNumberSet& r)
{
    std::string s;
    r.appendTo(s);
    return s;
}

TEST(ImapMessageNumberSet, MergesRanges)
{
    using Ranges = std::vector<std::pair<unsigned long, unsigned long>>;
    // The ranges go in in the listed order, which many cases depend on. In "bridges three" the
    // first three adds leave 1:3,5:7,9:12 with gaps at 4 and 8; adding 4:8 fills both gaps and
    // overlaps 5:7, so a single range 1:12 is left. In "reversed ends" {9, 5} is taken as 5:9. An
    // end above Star drops the whole add, so {5, 0x100000000} leaves just the 1 that was there.
    const struct
    {
        const char* pName;
        Ranges aAdds;
        const char* pText;
    } aCases[] = {
        {"empty", {}, ""},
        {"singles merge when adjacent", {{3, 3}, {4, 4}, {5, 5}, {9, 9}}, "3:5,9"},
        {"overlap before", {{10, 20}, {5, 15}}, "5:20"},
        {"star absorbs everything", {{10, 20}, {5, 15}, {1, Star}}, "1:*"},
        {"in the gap", {{1, 3}, {9, 12}, {5, 7}}, "1:3,5:7,9:12"},
        {"bridges three", {{1, 3}, {9, 12}, {5, 7}, {4, 8}}, "1:12"},
        {"adjacent on both sides", {{1, 2}, {6, 7}, {3, 5}}, "1:7"},
        {"inside an existing range", {{1, 10}, {4, 6}}, "1:10"},
        {"before everything", {{10, 12}, {1, 2}}, "1:2,10:12"},
        {"touching the front", {{10, 12}, {1, 9}}, "1:12"},
        {"tail extended", {{1, 5}, {3, 8}}, "1:8"},
        {"tail to star", {{1, 5}, {7, Star}}, "1:5,7:*"},
        {"star then later range", {{7, Star}, {9, 20}}, "7:*"},
        {"star then earlier adjacent", {{7, Star}, {2, 6}}, "2:*"},
        {"reversed ends", {{9, 5}}, "5:9"},
        {"swallows several", {{2, 2}, {4, 4}, {6, 6}, {8, 8}, {1, 9}}, "1:9"},
        {"highest number", {{Star - 1, Star - 1}}, "4294967294"},
        {"past 32 bits ignored", {{1, 1}, {5, 0x100000000}}, "1"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        INetIMAPMessageNumberSet aSet;
        for (const auto& r : c.aAdds)
            aSet.add_Impl(r.first, r.second);
        EXPECT_EQ(c.pText, text(aSet));
        EXPECT_EQ(String(c.pText), aSet.toString());
    }
}

TEST(ImapMessageNumberSet, ManyRangesMergeToOne)
{
    // The odd numbers as separate ranges, then the even ones from the top
    // down: each joins its neighbours.
    const unsigned long n = 2000;
    INetIMAPMessageNumberSet aSet;
    // Steps of two leave a gap between neighbours, so n / 2 = 1000 ranges must stand side by side
    // before the second loop closes the gaps.
    for (unsigned long i = 1; i <= n; i += 2)
        aSet.add(i);
    EXPECT_EQ(n / 2, aSet.getRangeCount());
    // Going down, 2000 first extends 1999 to 1999:2000; then 1998 joins 1997 with that range, and
    // so on down to 2, which joins 1 and 3. The test i >= 2 ends the loop at 0, before the
    // unsigned counter could wrap.
    for (unsigned long i = n; i >= 2; i -= 2)
        aSet.add(i);
    EXPECT_EQ("1:2000", text(aSet));
}

TEST(ImapMessageNumberSet, LongTextIsNotCut)
{
    // 20,000 separate numbers are far more than a String holds.
    INetIMAPMessageNumberSet aSet;
    for (unsigned long i = 0; i < 20000; ++i)
        aSet.add(100000 + 2 * i);
    std::string s = text(aSet);
    // Six digits and a comma for each number, less the comma after the last one: 20000 * 7 - 1 =
    // 139999 characters. The last number is 100000 + 2 * 19999 = 139998.
    EXPECT_EQ(20000u * 7 - 1, s.size());
    EXPECT_EQ("100000,100002", s.substr(0, 13));
    EXPECT_EQ("139998", s.substr(s.size() - 6));
}

TEST(ImapMessageNumberSet, RangesAndClone)
{
    INetIMAPMessageNumberSet aSet;
    aSet.add_Impl(1, 3);
    aSet.add(5);
    aSet.add_Impl(9, Star);
    std::unique_ptr<INetIMAPMessageNumberSet> xCopy(aSet.clone());
    aSet.add(4); // the copy keeps its own ranges
    EXPECT_EQ("1:5,9:*", text(aSet));
    EXPECT_EQ("1:3,5,9:*", text(*xCopy));

    ASSERT_EQ(3u, xCopy->getRangeCount());
    // The start values differ from what getRange() must write: 2 is neither of the two results for
    // bToEnd, and 77 is no end of a range here. So a value that was not written shows up.
    unsigned char bToEnd = 2;
    unsigned long nFirst = 0, nLast = 77;
    xCopy->getRange(1, bToEnd, nFirst, nLast);
    EXPECT_EQ(0, bToEnd);
    EXPECT_EQ(5u, nFirst);
    EXPECT_EQ(5u, nLast);
    nLast = 77;
    // Indexes count from 0, so 2 is the last of the three ranges, 9:*.
    xCopy->getRange(2, bToEnd, nFirst, nLast);
    EXPECT_EQ(1, bToEnd);
    EXPECT_EQ(9u, nFirst);
    EXPECT_EQ(77u, nLast); // not written for a range to '*'
    xCopy->getRange(3, bToEnd, nFirst, nLast);
    EXPECT_EQ(9u, nFirst); // out of range: nothing written
}

TEST(ImapHeaderFieldList, DuplicatesDroppedAndNegation)
{
    INetIMAPHeaderFieldList aList;
    aList.append("From");
    aList.append("To");
    aList.append("From");
    aList.append("from"); // case-sensitive: another name
    ASSERT_EQ(3u, aList.Count());
    EXPECT_EQ(String(" (From To from)"), aList.toString());
    // The flag changes the prefix alone; the names and their order stay.
    aList.m_bNot = true;
    EXPECT_EQ(String(".NOT (From To from)"), aList.toString());
}

TEST(ImapHeaderFieldList, NamesThatCannotGoRawAreRefused)
{
    // append() reports nothing about a bad name; the refusal comes from appendTo(). "From" goes in
    // first, so an appendTo() that wrote names while checking them would leave a partial list in
    // s. The string must stay as it was.
    const char* const aBad[] = {"",    "Sub ject", "X:Y", "A\r\nB", "A)", "A(",      "A\"",
                                "A\\", "A{",       "A%",  "A*",     "A]", "\xC3\xA4"};
    for (const char* p : aBad)
    {
        SCOPED_TRACE(p);
        INetIMAPHeaderFieldList aList;
        aList.append("From");
        aList.append(p);
        std::string s = "unchanged";
        EXPECT_FALSE(aList.appendTo(s));
        EXPECT_EQ("unchanged", s);
    }
    EXPECT_TRUE(INetIMAPHeaderFieldList::isHeaderFieldName("X-Mailer.Version_2#"));
}

TEST(ImapArgumentBodySection, Text)
{
    using D = INetIMAPBodySectionDescriptor;
    // Part numbers are joined with dots and the section text follows after another dot: {1, 2}
    // with SECTION_MIME gives "1.2.MIME". With SECTION_NONE nothing follows the last number, and
    // without numbers the brackets stay empty.
    const struct
    {
        std::vector<unsigned long> aParts;
        D::SectionText eText;
        std::vector<const char*> aFields;
        bool bPeek, bPartial;
        const char* pText;
    } aCases[] = {
        {{}, D::SECTION_NONE, {}, false, false, "BODY[]"},
        {{1, 2}, D::SECTION_MIME, {}, true, false, "BODY.PEEK[1.2.MIME]"},
        {{},
         D::SECTION_HEADER_FIELDS,
         {"From", "Subject"},
         false,
         true,
         "BODY[HEADER.FIELDS (From Subject)]<0.1024>"},
        {{3}, D::SECTION_HEADER_FIELDS_NOT, {"To"}, false, false, "BODY[3.HEADER.FIELDS.NOT (To)]"},
        {{}, D::SECTION_HEADER, {}, true, false, "BODY.PEEK[HEADER]"},
        {{4, 1}, D::SECTION_TEXT, {}, false, false, "BODY[4.1.TEXT]"},
        {{2}, D::SECTION_NONE, {}, false, false, "BODY[2]"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pText);
        INetIMAPArgumentBodySection aSection;
        for (unsigned long n : c.aParts)
            aSection.appendSectionNumber(n);
        aSection.appendSectionText(c.eText);
        for (const char* p : c.aFields)
            aSection.appendHeaderField(p);
        aSection.m_bPeek = c.bPeek;
        aSection.m_bPartial = c.bPartial;
        // The offset is left at its initial value, which is why the partial case ends in
        // "<0.1024>".
        aSection.m_nLength = c.bPartial ? 1024 : 0;
        EXPECT_EQ(String(c.pText), aSection.toString());
    }
}

TEST(ImapArgumentBodySection, ResponseOnlyAndUnknownTextsAreRefused)
{
    using D = INetIMAPBodySectionDescriptor;
    for (D::SectionText e : {D::SECTION_RFC822, D::SECTION_RFC822_HEADER, D::SECTION_RFC822_TEXT})
    {
        INetIMAPArgumentBodySection aSection;
        aSection.appendSectionText(e);
        std::string s;
        EXPECT_FALSE(aSection.appendTo(s)) << e;
        EXPECT_TRUE(s.empty());
    }
    // A value outside the enumeration is not taken.
    INetIMAPArgumentBodySection aSection;
    aSection.appendSectionText(D::SECTION_TEXT);
    // The cast value must leave the SECTION_TEXT set just before in place, not reset it.
    aSection.appendSectionText(static_cast<D::SectionText>(42));
    EXPECT_EQ(D::SECTION_TEXT, aSection.m_eSectionText);
    // A field name that cannot go raw refuses the section.
    INetIMAPArgumentBodySection aFields;
    aFields.appendSectionText(D::SECTION_HEADER_FIELDS);
    // Sent raw, this name would close the field list and the section and start another BODY item
    // in the same command.
    aFields.appendHeaderField("Subject)] BODY[");
    std::string s;
    EXPECT_FALSE(aFields.appendTo(s));
}

TEST(ImapASCII, Numbers)
{
    // An empty text counts as the number 0, while a leading blank or a trailing letter is refused.
    // The limit is 32 bits: 4294967295 passes and 4294967296 does not.
    const struct
    {
        const char* pText;
        bool bNumber;
        unsigned long nValue;
    } aCases[] = {
        {"007", true, 7},
        {"7a", false, 0},
        {"", true, 0},
        {"4294967295", true, 4294967295ul},
        {"4294967296", false, 0},
        {" 1", false, 0},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pText);
        // A refused text must leave n alone, so 99 has to survive in those cases.
        unsigned long n = 99;
        EXPECT_EQ(c.bNumber, INetIMAPASCII::isNumber(c.pText, n));
        EXPECT_EQ(c.bNumber ? c.nValue : 99, n);
    }
}

TEST(ImapASCII, SkipNumberAndSpaces)
{
    // Positions: 'A' is 0, the digits are 2 to 4, the blank is 5, 'x' is 6 and the two last blanks
    // are 7 and 8, so the length is 9.
    String s("A 123 x  ");
    unsigned short nPos = 2;
    unsigned long n = 0;
    EXPECT_TRUE(INetIMAPASCII::skipNumber(s, nPos, n));
    EXPECT_EQ(5, nPos);
    EXPECT_EQ(123u, n);
    EXPECT_FALSE(INetIMAPASCII::skipNumber(s, nPos, n)); // a space, no digit
    EXPECT_EQ(5, nPos);
    unsigned short nBig = 0;
    // Eleven digits overflow 32 bits. The position must stay at 0, so that the caller can still
    // see where the number began.
    EXPECT_FALSE(INetIMAPASCII::skipNumber("99999999999", nBig, n));
    EXPECT_EQ(0, nBig);
    unsigned short nPast = 50;
    EXPECT_FALSE(INetIMAPASCII::skipNumber(s, nPast, n));

    // The result is the position of the next character that is no blank, or the length 9 if there
    // is none. A start beyond the end is also brought back to 9.
    EXPECT_EQ(6, INetIMAPASCII::skipLeadingSpace(s, 5));
    EXPECT_EQ(9, INetIMAPASCII::skipLeadingSpace(s, 7));
    EXPECT_EQ(9, INetIMAPASCII::skipLeadingSpace(s, 200));
    // The second argument is where the text starts: from 2, the two blanks at the end fall away
    // and the inner one stays. From 7 there are just blanks, and 300 lies past the end; both give
    // an empty string.
    EXPECT_EQ(String("123 x"), INetIMAPASCII::stripTrailingSpace(s, 2));
    EXPECT_EQ(String(""), INetIMAPASCII::stripTrailingSpace(s, 7));
    EXPECT_EQ(String(""), INetIMAPASCII::stripTrailingSpace(s, 300));
}

TEST(ImapFlagKeywordList, DuplicatesDropped)
{
    inet::INetIMAPFlagKeywordList aList;
    EXPECT_TRUE(aList.append("$Junk"));
    EXPECT_TRUE(aList.append("Work"));
    // The false result tells the caller that the keyword was there already; the list keeps its
    // first copy and its order, so "Work" stays at index 1.
    EXPECT_FALSE(aList.append("$Junk"));
    ASSERT_EQ(2u, aList.Count());
    EXPECT_EQ(String("Work"), aList[1]);
    EXPECT_TRUE(aList.contains("Work"));
    EXPECT_FALSE(aList.contains("work"));
}

} // namespace
