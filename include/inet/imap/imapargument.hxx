// IMAP command arguments: message number sets, flag keyword and header field
// lists, body section descriptors, the owning lists of them, and the small
// ASCII helpers the response parser uses.
//
// Plain values: created by the application (or the response parser), owned
// by whoever created them, one thread at a time. A command copies what it
// sends at once, so they may go as soon as the command method returns.
//
// Text that goes out on a command line is rendered into a growable buffer by
// appendTo(), which never truncates and refuses (returns false) a header
// field name that could change the command. Flag keywords are checked where
// they go out raw (STORE items, keyword search keys): they must be atoms.
// toString() is the same text as a String (cut at the String limit, empty
// where appendTo refuses; for display).
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace inet
{

// Strings in the order first appended; an equal string (exact comparison)
// is not added twice. The duplicate check is a hash look-up.
class INET_API INetIMAPStringList
{
public:
    // False when an equal string was there already (nothing added).
    bool append(const String& r);
    bool contains(const String& r) const;
    std::size_t Count() const { return m_aItems.size(); }
    // The string at n (n below Count()).
    const String& operator[](std::size_t n) const { return m_aItems[n]; }
    void clear();

private:
    std::vector<String> m_aItems;
    std::unordered_set<std::string> m_aSeen;
};

// Flag keywords (STORE, and FLAGS/PERMANENTFLAGS responses).
class INET_API INetIMAPFlagKeywordList : public INetIMAPStringList
{
};

// Sorted, disjoint, non-adjacent ranges of 32-bit message numbers; a range
// whose last is 0xFFFFFFFF runs to '*' and absorbs every later range.
// Adding behind the last range (as the SEARCH response parser does, number
// by number) is O(1); elsewhere O(log n) plus the ranges moved.
class INET_API INetIMAPMessageNumberSet
{
public:
    static constexpr std::uint32_t ToEnd = 0xFFFFFFFF; // '*'

    INetIMAPMessageNumberSet() = default;
    INetIMAPMessageNumberSet(const INetIMAPMessageNumberSet&) = default;
    INetIMAPMessageNumberSet& operator=(const INetIMAPMessageNumberSet&) = default;
    virtual ~INetIMAPMessageNumberSet();

    virtual INetIMAPMessageNumberSet* clone() const;
    // Unites [nFirst, nLast] with the set; the ends may come in either order
    // (as IMAP reads "5:3"). Values above 0xFFFFFFFF change nothing.
    virtual void add_Impl(unsigned long nFirst, unsigned long nLast);
    void add(unsigned long n) { add_Impl(n, n); }

    unsigned long getRangeCount() const { return static_cast<unsigned long>(m_aRanges.size()); }
    // bToEnd := the range runs to '*'; rLast is written only otherwise.
    // An index at or past the count writes nothing.
    void getRange(unsigned long nIndex, unsigned char& bToEnd, unsigned long& rFirst,
                  unsigned long& rLast) const;
    bool isEmpty() const { return m_aRanges.empty(); }

    // "1:3,5,9:*"; empty for an empty set.
    void appendTo(std::string& rOut) const;
    String toString() const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_aRanges;
};

// Header field names of a HEADER.FIELDS section or a HEADER.LINES item,
// duplicates dropped, with the negation flag (".NOT").
class INET_API INetIMAPHeaderFieldList
{
public:
    virtual ~INetIMAPHeaderFieldList();
    // Appends a copy unless an equal name (case-sensitive) is there.
    virtual void append(const String& rName);
    std::size_t Count() const { return m_aNames.Count(); }
    const String& operator[](std::size_t n) const { return m_aNames[n]; }

    // ".NOT (From To)" when negated, " (From To)" otherwise. False, with
    // rOut unchanged, when a name is not a header field name that can go
    // raw on a command line (see isHeaderFieldName).
    bool appendTo(std::string& rOut) const;
    String toString() const;

    // A name for a command line: printable ASCII other than space, ':', the
    // IMAP specials ( ) { " \ % * and ']'; not empty.
    static bool isHeaderFieldName(std::string_view s);

    bool m_bNot = false;

private:
    INetIMAPStringList m_aNames;
};

// What a body section names: part numbers, section text, header fields.
class INET_API INetIMAPBodySectionDescriptor
{
public:
    enum SectionText : std::uint32_t
    {
        SECTION_NONE = 0,
        SECTION_HEADER = 1,
        SECTION_HEADER_FIELDS = 2,
        SECTION_HEADER_FIELDS_NOT = 3,
        SECTION_TEXT = 4,
        SECTION_MIME = 5,
        // Only in FETCH responses.
        SECTION_RFC822 = 6,
        SECTION_RFC822_HEADER = 7,
        SECTION_RFC822_TEXT = 8
    };

    virtual ~INetIMAPBodySectionDescriptor();
    virtual void appendSectionNumber(unsigned long n);
    // SECTION_HEADER_FIELDS_NOT also negates the header field list; a value
    // outside the enumeration changes nothing.
    virtual void appendSectionText(SectionText eText);
    virtual void appendHeaderField(const String& rName);

    std::vector<std::uint32_t> m_aSectionNumbers;
    SectionText m_eSectionText = SECTION_NONE;
    INetIMAPHeaderFieldList m_aHeaderFields;
};

// A body section of a FETCH command.
class INET_API INetIMAPArgumentBodySection : public INetIMAPBodySectionDescriptor
{
public:
    // "BODY[.PEEK][1.2.HEADER.FIELDS (From)]<0.1024>". False, with rOut
    // unchanged, for a section text not used in commands (6 and up) or a
    // header field name that cannot go raw.
    bool appendTo(std::string& rOut) const;
    String toString() const;

    bool m_bPeek = false;
    bool m_bPartial = false;
    std::uint32_t m_nOrigin = 0;
    std::uint32_t m_nLength = 0;
};

// A list that owns what it holds and deletes it, last to first.
template <class T> class INetIMAPOwningList
{
public:
    INetIMAPOwningList() = default;
    INetIMAPOwningList(const INetIMAPOwningList&) = delete;
    INetIMAPOwningList& operator=(const INetIMAPOwningList&) = delete;
    virtual ~INetIMAPOwningList() { clear(); }

    // Appends p and takes it over; null is ignored.
    void Insert(T* p)
    {
        if (p)
            m_aItems.push_back(p);
    }
    std::size_t Count() const { return m_aItems.size(); }
    // Null when n is out of range.
    T* GetObject(std::size_t n) const { return n < m_aItems.size() ? m_aItems[n] : nullptr; }
    void clear()
    {
        while (!m_aItems.empty())
        {
            delete m_aItems.back();
            m_aItems.pop_back();
        }
    }

private:
    std::vector<T*> m_aItems;
};

// The header field lists of one FETCH, one per HEADER.FIELDS (or
// HEADER.FIELDS.NOT) section; owns them. Made by the caller (or
// INetIMAPClient::createHeaderFieldListList), read by the command while it is built.
class INET_API INetIMAPHeaderFieldListList : public INetIMAPOwningList<INetIMAPHeaderFieldList>
{
};

// The body sections of one FETCH, in the order they are sent; owns them. Made
// by the caller (or INetIMAPClient::createArgumentBodySectionList).
class INET_API INetIMAPArgumentBodySectionList
    : public INetIMAPOwningList<INetIMAPArgumentBodySection>
{
};

// ASCII helpers over String positions, for the response parser.
class INET_API INetIMAPASCII
{
public:
    // True when every character is a decimal digit and the value fits in 32
    // bits; value := the number. The empty string is the number 0.
    static bool isNumber(const String& rText, unsigned long& rValue);
    // The run of digits at rPosition: true with the value (32 bits) and
    // rPosition moved behind it; false, nothing changed, without a digit or
    // when the value does not fit in 32 bits.
    static bool skipNumber(const String& rText, unsigned short& rPosition, unsigned long& rValue);
    // The first position at or after nPosition that is not a space (0x20),
    // or the length.
    static unsigned short skipLeadingSpace(const String& rText, unsigned short nPosition);
    // The text from nPosition to the end without trailing spaces.
    static String stripTrailingSpace(const String& rText, unsigned short nPosition);
};

} // namespace inet
