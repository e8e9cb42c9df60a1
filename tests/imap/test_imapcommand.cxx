// The exact wire text of the structured IMAP commands: STATUS, FETCH, STORE,
// SEARCH and APPEND, and the requests they refuse before starting.
#include "imap/imapcommand.hxx"
#include "imap/imapcommand_support.hxx"

#include <inet/imap/imapargument.hxx>
#include <inet/imap/imapcommandstream.hxx>
#include <inet/imap/imapsearchkey.hxx>
#include <inet/platform/stream.hxx>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace inet;
using inet::test::sendAll;
using StreamRef = DmRef<INetIMAPCommandStream>;

// Flag bits, status and fetch attribute bits as the client passes them.
enum : std::uint32_t
{
    // The order of the bits is also the order in which STORE writes the system flags, whatever
    // order a case lists them in. RECENT has a bit of its own, but IMAP leaves that flag to the
    // server, so the Store cases expect it to be dropped from a request.
    ANSWERED = 0x01,
    FLAGGED = 0x02,
    DELETED = 0x04,
    SEEN = 0x08,
    DRAFT = 0x10,
    RECENT = 0x20
};
// The items go out in ascending bit order, so S_UNSEEN | S_MESSAGES is written as (MESSAGES
// UNSEEN). Bits above 0x10 have no item: next to a known bit they are ignored, and alone they
// leave nothing to ask for.
enum : std::uint32_t
{
    S_MESSAGES = 0x01,
    S_RECENT = 0x02,
    S_UIDNEXT = 0x04,
    S_UIDVALIDITY = 0x08,
    S_UNSEEN = 0x10
};
// Only the bits that cases name are listed here. The case with 0xFFF also sets 0x020, 0x080, 0x200
// and 0x400, which come out as RFC822, RFC822.PEEK, RFC822.TEXT and RFC822.TEXT.PEEK.
enum : std::uint32_t
{
    F_BODY = 0x001,
    F_BODYSTRUCTURE = 0x002,
    F_ENVELOPE = 0x004,
    F_FLAGS = 0x008,
    F_INTERNALDATE = 0x010,
    F_RFC822_HEADER = 0x040,
    F_RFC822_SIZE = 0x100,
    F_UID = 0x800
};
// The lowest bit selects the .SILENT form and the rest selects the operation: 0 replaces, 2 adds,
// 4 removes. So 3 is +FLAGS.SILENT and 5 is -FLAGS.SILENT. The unnamed values 1 and 2 are tested
// by number, and 6 is the first value outside the range.
enum : std::uint32_t
{
    STORE_FLAGS = 0,
    STORE_ADD_FLAGS_SILENT = 3,
    STORE_REMOVE_FLAGS = 4,
    STORE_REMOVE_FLAGS_SILENT = 5
};

// Each pair is a range with both ends included. {2, 4} is written as 2:4, while a pair with equal
// ends such as {7, 7} becomes the single number 7.
INetIMAPMessageNumberSet set(std::vector<std::pair<unsigned long, unsigned long>> aRanges)
{
    INetIMAPMessageNumberSet a;
    for (auto& r : aRanges)
        a.add_Impl(r.first, r.second);
    return a;
}

// The wire text of a command whose arguments fAppend adds; "refused: N"
// when it refuses the command, and then nothing may have been sent.
std::string wire(const char* pPrefix, const std::function<ErrCode(INetIMAPCommandStream&)>& f)
{
    // The prefix holds the tag and the command name, and f adds what follows. A new stream for
    // each call keeps one case from leaving text behind for the next.
    StreamRef x(new INetIMAPCommandStream(pPrefix, false));
    ErrCode n = f(*x);
    // The stream is drained even when f has failed. Text that was queued before the refusal then
    // shows up after " after ", so a result equal to Refused proves both the error code and that
    // nothing went out.
    std::string s = sendAll(*x);
    if (n)
        return "refused: " + std::to_string(n) + (s.empty() ? "" : " after " + s);
    return s;
}

// Comparing with this string accepts one error code only; a refusal with another code fails the
// test as well.
const std::string Refused = "refused: " + std::to_string(IO_INVALID_PARAMETER);

// Covers the quoting of the mailbox name, which is needed only when it holds a blank, the fixed
// order of the items, and the refusal when no known attribute bit is left, since STATUS needs at
// least one item.
TEST(ImapCommand, Status)
{
    const struct
    {
        const char* pMailbox;
        std::uint32_t nAttributes;
        std::string aWire;
    } aCases[] = {
        {"Sent Items", S_UNSEEN | S_MESSAGES, "T5 STATUS \"Sent Items\" (MESSAGES UNSEEN)\r\n"},
        {"INBOX", S_MESSAGES | S_RECENT | S_UIDNEXT | S_UIDVALIDITY | S_UNSEEN,
         "T5 STATUS INBOX (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)\r\n"},
        {"INBOX", S_UIDNEXT | 0x40, "T5 STATUS INBOX (UIDNEXT)\r\n"},
        {"INBOX", 0, Refused},
        {"INBOX", 0x20, Refused},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(c.aWire,
                  wire("T5 STATUS", [&](INetIMAPCommandStream& r)
                       { return imap::appendStatusArguments(r, c.pMailbox, c.nAttributes); }))
            << c.nAttributes;
}

// Builds a new section on each call and hands the bare pointer to the caller. The field names
// matter for the HEADER.FIELDS kind; the other kinds are built here with the default empty list.
INetIMAPArgumentBodySection* section(bool bPeek, INetIMAPBodySectionDescriptor::SectionText e,
                                     std::vector<const char*> aFields = {})
{
    auto* p = new INetIMAPArgumentBodySection;
    p->m_bPeek = bPeek;
    p->appendSectionText(e);
    for (const char* pField : aFields)
        p->appendHeaderField(pField);
    return p;
}

// FAST, ALL and FULL stand for exact sets of bits: 0x118, 0x11C and 0x11D. One bit more, such as
// F_UID, or a body section makes the macro unusable, because IMAP allows it only by itself, and
// the items are then spelled out. Several items need parentheses, a single one goes without.
// Unknown bits alone count as an empty request.
TEST(ImapCommand, Fetch)
{
    using D = INetIMAPBodySectionDescriptor;
    const struct
    {
        const char* pName;
        std::uint32_t nAttributes;
        // A factory and not a pointer, so the table owns no section and one is created only when
        // its case runs.
        std::function<INetIMAPArgumentBodySection*()> fSection; // null: none
        // One entry for each header line item: true selects HEADER.LINES.NOT, false HEADER.LINES,
        // followed by the field names in the order they are written.
        std::vector<std::pair<bool, std::vector<const char*>>> aFieldLists;
        std::string aWire;
    } aCases[] = {
        {"fast", F_FLAGS | F_INTERNALDATE | F_RFC822_SIZE, nullptr, {}, "T3 FETCH 2:4,7 FAST\r\n"},
        {"all",
         F_FLAGS | F_INTERNALDATE | F_RFC822_SIZE | F_ENVELOPE,
         nullptr,
         {},
         "T3 FETCH 2:4,7 ALL\r\n"},
        {"full",
         F_FLAGS | F_INTERNALDATE | F_RFC822_SIZE | F_ENVELOPE | F_BODY,
         nullptr,
         {},
         "T3 FETCH 2:4,7 FULL\r\n"},
        {"fast and uid",
         F_FLAGS | F_INTERNALDATE | F_RFC822_SIZE | F_UID,
         nullptr,
         {},
         "T3 FETCH 2:4,7 (FLAGS INTERNALDATE RFC822.SIZE UID)\r\n"},
        {"single item", F_UID, nullptr, {}, "T3 FETCH 2:4,7 UID\r\n"},
        {"every item",
         0xFFF,
         nullptr,
         {},
         "T3 FETCH 2:4,7 (BODY BODYSTRUCTURE ENVELOPE FLAGS INTERNALDATE RFC822 RFC822.HEADER "
         "RFC822.PEEK RFC822.SIZE RFC822.TEXT RFC822.TEXT.PEEK UID)\r\n"},
        {"flags, uid and a header section",
         F_FLAGS | F_UID,
         [] {
             // The peek form asks for the text without making the server set \Seen. The fields
             // follow the attribute items, inside the same parentheses.
             return section(true, D::SECTION_HEADER_FIELDS, {"From", "Subject"});
         },
         {},
         "T3 FETCH 2:4,7 (FLAGS UID BODY.PEEK[HEADER.FIELDS (From Subject)])\r\n"},
        {"a section alone",
         0,
         [] { return section(false, D::SECTION_NONE); },
         {},
         "T3 FETCH 2:4,7 BODY[]\r\n"},
        {"fast bits with a section are not FAST",
         F_FLAGS | F_INTERNALDATE | F_RFC822_SIZE,
         [] { return section(false, D::SECTION_TEXT); },
         {},
         "T3 FETCH 2:4,7 (FLAGS INTERNALDATE RFC822.SIZE BODY[TEXT])\r\n"},
        {"header lines",
         F_UID,
         nullptr,
         {{false, {"To"}}, {true, {"Received", "X-Spam"}}},
         "T3 FETCH 2:4,7 (UID HEADER.LINES (To) HEADER.LINES.NOT (Received X-Spam))\r\n"},
        {"nothing", 0, nullptr, {}, Refused},
        {"only unknown bits", 0x1000, nullptr, {}, Refused},
        {"response-only section",
         F_UID,
         [] { return section(false, D::SECTION_RFC822); },
         {},
         Refused},
        {"field name with a parenthesis",
         F_UID,
         [] { return section(true, D::SECTION_HEADER_FIELDS, {"From)"}); },
         {},
         Refused},
        {"field name with CR LF", 0, nullptr, {{false, {"To\r\nT9 LOGOUT"}}}, Refused},
    };
    // Written as 2:4,7 in each expected FETCH line.
    const INetIMAPMessageNumberSet aSet = set({{2, 4}, {7, 7}});
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        // Both lists are passed even when they stay empty, and an empty list must add nothing: the
        // case with F_UID alone still expects UID without parentheses. The two tests that follow
        // pass null for the lists instead.
        INetIMAPArgumentBodySectionList aSections;
        if (c.fSection)
            aSections.Insert(c.fSection());
        INetIMAPHeaderFieldListList aLists;
        for (const auto& l : c.aFieldLists)
        {
            auto* p = new INetIMAPHeaderFieldList;
            p->m_bNot = l.first;
            for (const char* pName : l.second)
                p->append(pName);
            aLists.Insert(p);
        }
        // A field name that holds a parenthesis or CR LF must be refused and not escaped. Written
        // as it is, "To\r\nT9 LOGOUT" would end the FETCH line and start a second command.
        EXPECT_EQ(c.aWire, wire("T3 FETCH",
                                [&](INetIMAPCommandStream& r) {
                                    return imap::appendFetchArguments(r, aSet, c.nAttributes,
                                                                      &aSections, &aLists);
                                }));
    }
}

TEST(ImapCommand, FetchOfAnEmptySetIsRefused)
{
    // A default constructed set has no number to write, and FETCH cannot do without one, so a
    // valid attribute does not save the request.
    EXPECT_EQ(Refused, wire("T3 FETCH",
                            [](INetIMAPCommandStream& r) {
                                return imap::appendFetchArguments(r, INetIMAPMessageNumberSet(),
                                                                  F_UID, nullptr, nullptr);
                            }));
}

TEST(ImapCommand, SetTooLongForACommandLineIsRefusedNotCut)
{
    // The odd numbers up to 39,999 make 114,444 bytes of set text: above what
    // a server takes on one line, and above what a String holds.
    INetIMAPMessageNumberSet aLong;
    // The step of 2 leaves a gap after each number, so no neighbours can be joined to a range and
    // the text gets as long as possible. The 20,000 numbers have 94,445 digits and 19,999 commas,
    // which gives 114,444 bytes.
    for (unsigned long i = 1; i < 40000; i += 2)
        aLong.add(i);
    std::string s = wire("T3 FETCH", [&](INetIMAPCommandStream& r)
                         { return imap::appendFetchArguments(r, aLong, F_UID, nullptr, nullptr); });
    // Compared with EXPECT_TRUE so that a failure prints the size and not the whole text, which
    // could be over 100,000 bytes long.
    EXPECT_TRUE(s == Refused) << s.size() << " bytes sent";
    // Those up to 19,999 (54,444 bytes) fit and go out whole.
    INetIMAPMessageNumberSet aHalf;
    for (unsigned long i = 1; i < 20000; i += 2)
        aHalf.add(i);
    s = wire("T3 FETCH", [&](INetIMAPCommandStream& r)
             { return imap::appendFetchArguments(r, aHalf, F_UID, nullptr, nullptr); });
    // 9 bytes for "T3 FETCH " with its blank, 54,444 for the set (44,445 digits and 9,999 commas)
    // and 6 for " UID" with CR LF. Together with the two checks of the ends, this shows that
    // nothing was cut.
    EXPECT_EQ(9u + 54444 + 6, s.size());
    EXPECT_EQ("T3 FETCH 1,3,5,", s.substr(0, 15));
    EXPECT_EQ(",19997,19999 UID\r\n", s.substr(s.size() - 18));
}

// System flags come first, in bit order, then the keywords in list order. A request whose flags
// are empty or hold only RECENT, with no keyword, is refused, while a keyword alone is enough. A
// keyword has to be a plain atom: blanks, parentheses, a closing bracket, a backslash, CR LF,
// bytes above 0x7F and the empty string are all refused.
TEST(ImapCommand, Store)
{
    const struct
    {
        std::uint32_t nAttribute, nFlags;
        std::vector<const char*> aKeywords;
        std::string aWire;
    } aCases[] = {
        {STORE_ADD_FLAGS_SILENT, DELETED, {}, "T4 STORE 3:5 +FLAGS.SILENT \\Deleted\r\n"},
        {STORE_REMOVE_FLAGS, DELETED | RECENT, {}, "T4 STORE 3:5 -FLAGS \\Deleted\r\n"},
        {STORE_FLAGS,
         DRAFT | SEEN | DELETED | FLAGGED | ANSWERED,
         {"$Junk", "Work"},
         "T4 STORE 3:5 FLAGS \\Answered \\Flagged \\Deleted \\Seen \\Draft $Junk Work\r\n"},
        {STORE_REMOVE_FLAGS_SILENT, 0, {"$Label1"}, "T4 STORE 3:5 -FLAGS.SILENT $Label1\r\n"},
        {1, SEEN, {}, "T4 STORE 3:5 FLAGS.SILENT \\Seen\r\n"},
        {2, SEEN, {}, "T4 STORE 3:5 +FLAGS \\Seen\r\n"},
        {STORE_FLAGS, 0, {}, Refused},
        {STORE_FLAGS, RECENT, {}, Refused},
        {6, SEEN, {}, Refused},
        {0xFFFFFFFF, SEEN, {}, Refused},
        {STORE_FLAGS, SEEN, {"two words"}, Refused},
        {STORE_FLAGS, SEEN, {"\\Seen"}, Refused},
        {STORE_FLAGS, SEEN, {"x\r\nT9 EXPUNGE"}, Refused},
        {STORE_FLAGS, SEEN, {"(x)"}, Refused},
        {STORE_FLAGS, SEEN, {"x]"}, Refused},
        {STORE_FLAGS, SEEN, {""}, Refused},
        {STORE_FLAGS, SEEN, {"caf\xC3\xA9"}, Refused},
    };
    const INetIMAPMessageNumberSet aSet = set({{3, 5}});
    for (const auto& c : aCases)
    {
        // The list is passed in each case, also when it is empty, so cases without keywords check
        // that it adds no stray blank.
        INetIMAPFlagKeywordList aKeywords;
        for (const char* p : c.aKeywords)
            aKeywords.append(p);
        EXPECT_EQ(c.aWire, wire("T4 STORE",
                                [&](INetIMAPCommandStream& r) {
                                    return imap::appendStoreArguments(r, aSet, c.nAttribute,
                                                                      c.nFlags, &aKeywords);
                                }))
            << c.nAttribute << " " << c.nFlags;
    }
}

// The table goes from valid keys to refused ones. Valid cases fix the spelling of each kind of key
// and its nesting; the refused ones cover enum values out of range, impossible dates, keywords
// that are no atoms, and tree nodes with a missing operand. An empty key list is no error here and
// yields the bare command.
TEST(ImapCommand, SearchKeyTrees)
{
    using K = INetIMAPSimpleSearchKey;
    using T = INetIMAPTextSearchKey;
    const struct
    {
        const char* pName;
        // Fills an empty list just before the case runs, so the key objects are created only for
        // the case that uses them.
        std::function<void(INetIMAPSearchKeyList&)> fBuild;
        std::string aWire;
    } aCases[] = {
        {"empty list", [](INetIMAPSearchKeyList&) {}, "T6 SEARCH\r\n"},
        {"or of a list and a negation",
         [](INetIMAPSearchKeyList& l)
         {
             // The list key starts with one operand and gets the second through getKeys(). Its
             // parentheses make SEEN FROM x a single operand of OR, which takes exactly two; NOT
             // DELETED is the other and needs none.
             auto* pList = new INetIMAPListSearchKey(new K(K::SEEN));
             pList->getKeys().Insert(new T(T::FROM, "x"));
             l.Insert(new INetIMAPDisjunctionSearchKey(
                 pList, new INetIMAPNegationSearchKey(new K(K::DELETED))));
         },
         "T6 SEARCH OR (SEEN FROM x) NOT DELETED\r\n"},
        {"header with two words",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPHeaderSearchKey("Subject", "two words")); },
         "T6 SEARCH HEADER Subject \"two words\"\r\n"},
        {"date",
         [](INetIMAPSearchKeyList& l) {
             // Date takes day, month and year, so this is 1 March. The day is written without a
             // leading zero, the year always with four digits: 999 becomes 0999, and 10000 is
             // refused further down because it does not fit. Days are checked against the month,
             // so 30 February fails even in the leap year 2000.
             l.Insert(
                 new INetIMAPDateSearchKey(INetIMAPDateSearchKey::SENTBEFORE, Date(1, 3, 1999)));
         },
         "T6 SEARCH SENTBEFORE 1-Mar-1999\r\n"},
        {"date with a short year",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::SINCE, Date(5, 1, 999))); },
         "T6 SEARCH SINCE 5-Jan-0999\r\n"},
        {"every date keyword",
         [](INetIMAPSearchKeyList& l)
         {
             // Runs through the enum by number up to its last value, so the expected text also
             // fixes the order of the six keywords. SINCE is 5, which makes 6 the first value
             // refused below.
             for (std::uint32_t i = 0; i <= INetIMAPDateSearchKey::SINCE; ++i)
                 l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::Conditional(i),
                                                    Date(31, 12, 2024)));
         },
         "T6 SEARCH BEFORE 31-Dec-2024 ON 31-Dec-2024 SENTBEFORE 31-Dec-2024 SENTON 31-Dec-2024 "
         "SENTSINCE 31-Dec-2024 SINCE 31-Dec-2024\r\n"},
        {"size, keyword and set",
         [](INetIMAPSearchKeyList& l)
         {
             l.Insert(new INetIMAPRFC822SizeSearchKey(INetIMAPRFC822SizeSearchKey::SMALLER, 4096));
             l.Insert(new INetIMAPKeywordSearchKey(INetIMAPKeywordSearchKey::UNKEYWORD, "$Junk"));
             auto* pSet = new INetIMAPMessageNumberSet;
             pSet->add_Impl(1, 3);
             // The largest 32-bit number stands for the last message and is written as *, so this
             // range becomes 9:*.
             pSet->add_Impl(9, 0xFFFFFFFF);
             l.Insert(new INetIMAPSetSearchKey(pSet));
         },
         "T6 SEARCH SMALLER 4096 UNKEYWORD $Junk 1:3,9:*\r\n"},
        {"text as a literal",
         [](INetIMAPSearchKeyList& l)
         {
             // Bytes above 0x7F cannot go into a quoted string, so the text is sent as a literal
             // whose count is in bytes: G, r, two for each of the two encoded letters, and e make
             // 7. The C++ string is split before the e because that letter is a hex digit and
             // would be read as part of the \x9F escape.
             l.Insert(new T(T::SUBJECT, "Gr\xC3\xBC\xC3\x9F"
                                        "e"));
         },
         "T6 SEARCH SUBJECT {7}\r\nGr\xC3\xBC\xC3\x9F"
         "e\r\n"},
        {"every simple key",
         [](INetIMAPSearchKeyList& l)
         {
             // Fourteen keys with the values 0 to 13. Criterium(14) in the refused cases is
             // therefore the first value past the end.
             for (std::uint32_t i = 0; i <= K::UNSEEN; ++i)
                 l.Insert(new K(K::Criterium(i)));
         },
         "T6 SEARCH ALL ANSWERED DELETED DRAFT FLAGGED NEW OLD RECENT SEEN UNANSWERED UNDELETED "
         "UNDRAFT UNFLAGGED UNSEEN\r\n"},
        {"every text key",
         [](INetIMAPSearchKeyList& l)
         {
             // Seven keys with the values 0 to 6, so Property(7) is the first one out of range.
             // The value "a" is an atom and goes out without quotes.
             for (std::uint32_t i = 0; i <= T::TO; ++i)
                 l.Insert(new T(T::Property(i), "a"));
         },
         "T6 SEARCH BCC a BODY a CC a FROM a SUBJECT a TEXT a TO a\r\n"},
        {"criterium out of range",
         [](INetIMAPSearchKeyList& l) { l.Insert(new K(K::Criterium(14))); }, Refused},
        {"property out of range",
         [](INetIMAPSearchKeyList& l) { l.Insert(new T(T::Property(7), "a")); }, Refused},
        {"size conditional out of range",
         [](INetIMAPSearchKeyList& l) {
             l.Insert(
                 new INetIMAPRFC822SizeSearchKey(INetIMAPRFC822SizeSearchKey::Conditional(2), 1));
         },
         Refused},
        {"date conditional out of range",
         [](INetIMAPSearchKeyList& l) {
             l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::Conditional(6),
                                                Date(1, 1, 2000)));
         },
         Refused},
        {"month 13",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::ON, Date(1, 13, 2000))); },
         Refused},
        {"month 0",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::ON, Date(1, 0, 2000))); },
         Refused},
        {"30 February",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::ON, Date(30, 2, 2000))); },
         Refused},
        {"year 10000",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDateSearchKey(INetIMAPDateSearchKey::ON, Date(1, 1, 10000))); },
         Refused},
        {"keyword with a blank",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPKeywordSearchKey(INetIMAPKeywordSearchKey::KEYWORD, "a b")); },
         Refused},
        {"keyword with CR LF",
         [](INetIMAPSearchKeyList& l)
         {
             // Written out, the CR LF would end the SEARCH line and the rest would reach the
             // server as a command of its own.
             l.Insert(new INetIMAPKeywordSearchKey(INetIMAPKeywordSearchKey::KEYWORD,
                                                   "a\r\nT7 DELETE INBOX"));
         },
         Refused},
        {"keyword conditional out of range",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPKeywordSearchKey(INetIMAPKeywordSearchKey::Conditional(2), "a")); },
         Refused},
        {"empty set",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPSetSearchKey(new INetIMAPMessageNumberSet)); },
         Refused},
        {"empty list key",
         [](INetIMAPSearchKeyList& l) { l.Insert(new INetIMAPListSearchKey(nullptr)); }, Refused},
        {"negation of nothing",
         [](INetIMAPSearchKeyList& l) { l.Insert(new INetIMAPNegationSearchKey(nullptr)); },
         Refused},
        {"or with one side",
         [](INetIMAPSearchKeyList& l)
         { l.Insert(new INetIMAPDisjunctionSearchKey(new K(K::ALL), nullptr)); },
         Refused},
        {"bad key deep in a tree",
         [](INetIMAPSearchKeyList& l)
         {
             // The valid ALL comes before the bad keyword, which sits inside a list inside a
             // negation. The whole tree has to be checked before anything is sent: if ALL had
             // already gone out, the result would be more than Refused.
             l.Insert(new K(K::ALL));
             l.Insert(new INetIMAPNegationSearchKey(new INetIMAPListSearchKey(
                 new INetIMAPKeywordSearchKey(INetIMAPKeywordSearchKey::KEYWORD, "\\Seen"))));
         },
         Refused},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        INetIMAPSearchKeyList aKeys;
        c.fBuild(aKeys);
        EXPECT_EQ(c.aWire, wire("T6 SEARCH", [&](INetIMAPCommandStream& r)
                                { return imap::appendSearchArguments(r, aKeys); }));
    }
}

// IMAP announces a literal with its byte count before the data, so the size of the encoded mail
// must be known before it is encoded. A count that is too small or too large would make the server
// misread what follows.
TEST(ImapCommand, Base64AppendAnnouncesItsExactLength)
{
    const std::string aHeader = "From: a@example.org\r\nSubject: =?utf-8?q?x?=\r\n\tfolded\r\n";
    const std::string aMime = "MIME-Version: 1.0\r\nContent-Type: application/pdf\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n";
    // The sizes lie around the limits of the encoding: an empty body, one byte with padding, just
    // under, exactly and just over one line of 57 bytes, and a body of many lines.
    for (std::size_t nBody : {0, 1, 56, 57, 58, 1000})
    {
        SCOPED_TRACE(nBody);
        // Declared before x and so destroyed after it, which keeps the bytes alive for as long as
        // the command can read them.
        const std::string aBody(nBody, 'z');
        StreamRef x(new INetIMAPCommandStream("T7 APPEND", false));
        ASSERT_EQ(0u,
                  imap::appendAppendArguments(*x, "Sent Items", aHeader.c_str(), "application/pdf",
                                              new DmMemoryStream(aBody.data(), nBody)));
        // The first send must stop after the announcement, as the client has to wait for the
        // server's go-ahead before it sends a literal. The data comes only after
        // continueWithLiteral().
        std::string aFirst = inet::test::sendOnce(*x);
        // Each started group of 3 bytes gives 4 characters, and each started line of 57 bytes
        // gives 76 characters and a CR LF. For 58 bytes that is 4 * 20 + 2 * 2 = 84; for 57 it is
        // 76 + 2 = 78, with no extra empty line; for 0 it is 0.
        std::size_t nBase64 = 4 * ((nBody + 2) / 3) + 2 * ((nBody + 56) / 57);
        std::size_t nLength = aHeader.size() + aMime.size() + nBase64;
        EXPECT_EQ("T7 APPEND \"Sent Items\" {" + std::to_string(nLength) + "}\r\n", aFirst);
        ASSERT_TRUE(x->continueWithLiteral());
        std::string aData = inet::test::sendOnce(*x);
        // Exactly the announced bytes, then the end of the command line.
        ASSERT_EQ(nLength + 2, aData.size());
        EXPECT_EQ(aHeader + aMime, aData.substr(0, aHeader.size() + aMime.size()));
        EXPECT_EQ("\r\n", aData.substr(nLength));
    }
}

TEST(ImapCommand, PlainAppendSendsTheStreamUnchanged)
{
    // 23 bytes: 13 for the subject line, 2 for the blank line and 8 for the body line. The byte
    // 0xE4 is not valid UTF-8 here and must come through as it is. The CR LF after the message
    // ends the command line and is not counted.
    const std::string aMessage = "Subject: hi\r\n\r\n\xE4 body\r\n";
    EXPECT_EQ("T8 APPEND INBOX {23}\r\n" + aMessage + "\r\n",
              wire("T8 APPEND",
                   [&](INetIMAPCommandStream& r)
                   {
                       // This overload takes neither header nor content type: the stream already
                       // is the whole message, so no MIME lines are added and nothing is encoded.
                       return imap::appendAppendArguments(
                           r, "INBOX", new DmMemoryStream(aMessage.data(), aMessage.size()));
                   }));
}

// The caller's header is placed directly before the generated MIME lines, so it must be empty or
// made of complete lines ending in CR LF. Each line is a field with a nonempty name and a colon,
// or a continuation of a field before it. A blank line inside would end the header and turn the
// MIME lines into body text. The content type must not hold a line break, or it would add header
// lines.
TEST(ImapCommand, AppendHeaderAndContentTypeAreChecked)
{
    const struct
    {
        const char* pName;
        std::string aHeader, aType;
        bool bSent;
    } aCases[] = {
        {"no header", "", "text/plain", true},
        {"folded field", "Subject: a\r\n b\r\n", "text/plain; charset=utf-8", true},
        {"line without CR LF", "Subject: a", "text/plain", false},
        {"bare LF", "Subject: a\nBcc: x\r\n", "text/plain", false},
        {"bare CR", "Subject: a\rBcc: x\r\n", "text/plain", false},
        {"blank line ends the header early", "Subject: a\r\n\r\nbody\r\n", "text/plain", false},
        {"continuation first", " a\r\n", "text/plain", false},
        {"no colon", "Subject a\r\n", "text/plain", false},
        {"empty field name", ": a\r\n", "text/plain", false},
        {"blank in the name", "Sub ject: a\r\n", "text/plain", false},
        {"NUL in the value", std::string("Subject: a\0b\r\n", 15), "text/plain", false},
        {"content type with CR LF", "", "text/plain\r\nBcc: victim@example.org", false},
        {"content type with LF", "", "text/plain\n", false},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        StreamRef x(new INetIMAPCommandStream("T9 APPEND", true));
        // Header and type are passed with their lengths, because a NUL inside would end a C string
        // early and the check would never see it.
        ErrCode n = imap::appendAppendArguments(
            *x, "INBOX", String::FromBytes(c.aHeader.data(), c.aHeader.size()),
            String::FromBytes(c.aType.data(), c.aType.size()), new DmMemoryStream("x", 1));
        std::string s = sendAll(*x);
        if (c.bSent)
        {
            EXPECT_EQ(0u, n);
            // Looks for the header followed at once by the MIME lines and the unchanged content
            // type. Only this part is searched for, since the literal's length is covered by the
            // base64 test.
            EXPECT_NE(std::string::npos,
                      s.find(c.aHeader + "MIME-Version: 1.0\r\nContent-Type: " + c.aType + "\r\n"));
        }
        else
        {
            // Both the error code and the empty output count: the refusal has to come before the
            // command name or the literal's announcement is sent.
            EXPECT_EQ(IO_INVALID_PARAMETER, n);
            EXPECT_EQ("", s);
        }
    }
}

} // namespace
