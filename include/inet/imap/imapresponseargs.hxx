// The argument values that responses carry: flag keyword lists, message
// number sets, header field lists and body section descriptors, with the
// operations the response parser uses. Plain values; one thread at a time.
#pragma once

#include <inet/export.hxx>
#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace inet
{

// Flag keywords in the order first seen; an equal keyword (exact
// comparison) is not added twice. The check is a hash look-up.
class INET_API INetIMAPFlagKeywordList
{
public:
    // False when the keyword was there already.
    bool append(const String& rKeyword);
    std::size_t Count() const { return m_aKeywords.size(); }
    const String& operator[](std::size_t n) const { return m_aKeywords[n]; }
    bool contains(const String& rKeyword) const;
    void clear();

private:
    std::vector<String> m_aKeywords;
    std::unordered_set<std::string> m_aSeen;
};

// Sorted, disjoint, non-adjacent ranges of message numbers; last
// 0xFFFFFFFF stands for '*'. Adding behind the last range is O(1).
class INET_API INetIMAPMessageNumberSet
{
public:
    virtual ~INetIMAPMessageNumberSet();
    virtual INetIMAPMessageNumberSet* clone() const;
    // Unites [nFirst, nLast] (nFirst <= nLast) with the set.
    virtual void add_Impl(unsigned long nFirst, unsigned long nLast);

    unsigned long getRangeCount() const { return static_cast<unsigned long>(m_aRanges.size()); }
    // bToEnd := the range runs to '*'; rLast is written only otherwise.
    void getRange(unsigned long nIndex, unsigned char& bToEnd, unsigned long& rFirst,
                  unsigned long& rLast) const;
    // "1:3,5,9:*"; empty for an empty set.
    String toString() const;

private:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_aRanges;
};

// Header field names of a HEADER.FIELDS section, duplicates dropped.
class INET_API INetIMAPHeaderFieldList
{
public:
    virtual ~INetIMAPHeaderFieldList();
    virtual void append(const String& rName);
    std::size_t Count() const { return m_aNames.Count(); }
    const String& operator[](std::size_t n) const { return m_aNames[n]; }
    // ".NOT (A B)" when negated, " (A B)" otherwise.
    String toString() const;

    bool m_bNot = false;

private:
    INetIMAPFlagKeywordList m_aNames;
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
        SECTION_RFC822 = 6,
        SECTION_RFC822_HEADER = 7,
        SECTION_RFC822_TEXT = 8
    };

    virtual ~INetIMAPBodySectionDescriptor();
    virtual void appendSectionNumber(unsigned long n);
    // SECTION_HEADER_FIELDS_NOT also negates the header field list.
    virtual void appendSectionText(SectionText eText);
    virtual void appendHeaderField(const String& rName);

    std::vector<std::uint32_t> m_aSectionNumbers;
    SectionText m_eSectionText = SECTION_NONE;
    INetIMAPHeaderFieldList m_aHeaderFields;
};

} // namespace inet
