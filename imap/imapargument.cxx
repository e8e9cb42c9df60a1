// Message number sets, argument lists, body sections and ASCII helpers.
#include <inet/imap/imapargument.hxx>

#include "imap/imapargchar.hxx"
#include "platform/cursor.hxx"

#include <algorithm>

namespace inet
{

namespace imap
{
// The leading run must be non-empty and reach the end of the text: "a]b" stops at the bracket, so
// atEnd fails.
bool isFlagKeyword(std::string_view s)
{
    Cursor c(s);
    return !c.span(isKeywordChar).empty() && c.atEnd();
}
} // namespace imap

// ---------------------------------------------------------------- string list

bool INetIMAPStringList::append(const String& r)
{
    // The set decides whether the text is new; just then does the ordered list take it, so both
    // hold the same entries and the first occurrence fixes the position.
    if (!m_aSeen.insert(std::string(imap::view(r))).second)
        return false;
    m_aItems.push_back(r);
    return true;
}

bool INetIMAPStringList::contains(const String& r) const
{
    return m_aSeen.count(std::string(imap::view(r))) != 0;
}

void INetIMAPStringList::clear()
{
    // Both containers go together: a text left in m_aSeen would make a later append refuse it as a
    // duplicate.
    m_aItems.clear();
    m_aSeen.clear();
}

// ---------------------------------------------------------------- message number set

INetIMAPMessageNumberSet::~INetIMAPMessageNumberSet() = default;

// The copy belongs to the caller.
INetIMAPMessageNumberSet* INetIMAPMessageNumberSet::clone() const
{
    return new INetIMAPMessageNumberSet(*this);
}

// Keeps m_aRanges sorted, with at least one missing number between neighbours. Ranges that overlap
// or merely touch become one: 1:3 followed by 4 gives 1:4.
void INetIMAPMessageNumberSet::add_Impl(unsigned long nFirst, unsigned long nLast)
{
    // Out-of-range numbers are ignored without a report; the casts to 32 bits below rely on this
    // test.
    if (nFirst > ToEnd || nLast > ToEnd)
        return;
    // Reversed bounds are accepted: 9:5 is stored as 5:9.
    if (nFirst > nLast)
        std::swap(nFirst, nLast);
    // 64-bit arithmetic: last + 1 of a range to '*' does not wrap.
    const uint64_t nNewFirst = nFirst, nNewLast = nLast;
    auto nextAfter = [](std::uint32_t n) { return uint64_t(n) + 1; };

    // The common case: at or behind the tail.
    if (m_aRanges.empty() || nNewFirst > nextAfter(m_aRanges.back().second))
    {
        // With a tail of 1:3 a new 5 lands here as a range of its own, while 4 touches the tail
        // and goes on to the next case.
        m_aRanges.emplace_back(std::uint32_t(nNewFirst), std::uint32_t(nNewLast));
        return;
    }
    if (nNewFirst >= m_aRanges.back().first)
    {
        // The new range starts inside or right behind the tail, so no earlier range can be
        // affected and at most the end grows: 5:8 with 6:12 becomes 5:12.
        auto& rBack = m_aRanges.back();
        rBack.second = std::max(rBack.second, std::uint32_t(nNewLast));
        return;
    }

    // The first range that ends at or after nFirst - 1 (touches or follows).
    auto itBegin = std::lower_bound(m_aRanges.begin(), m_aRanges.end(), nNewFirst,
                                    [&](const std::pair<std::uint32_t, std::uint32_t>& r,
                                        uint64_t n) { return nextAfter(r.second) < n; });
    // The first range that starts after nLast + 1 (neither overlaps nor touches).
    auto itEnd = std::upper_bound(itBegin, m_aRanges.end(), nNewLast + 1,
                                  [](uint64_t n, const std::pair<std::uint32_t, std::uint32_t>& r)
                                  { return n < r.first; });
    // Nothing overlaps or touches. For 1:2 and 10:12 with a new 5:6 both searches stop at 10:12,
    // and the insertion goes in front of it, which keeps the order.
    if (itBegin == itEnd)
    {
        m_aRanges.insert(itBegin, {std::uint32_t(nNewFirst), std::uint32_t(nNewLast)});
        return;
    }
    // With 1:3, 6:8 and 20:30 a new 4:10 spans the first two: they merge into 1:10, and 20:30
    // stays.
    std::uint32_t nMergedFirst = std::min(itBegin->first, std::uint32_t(nNewFirst));
    std::uint32_t nMergedLast = std::max((itEnd - 1)->second, std::uint32_t(nNewLast));
    *itBegin = {nMergedFirst, nMergedLast};
    // The first range hit now holds the merged result; the others it swallowed must go, or the
    // ranges would overlap.
    m_aRanges.erase(itBegin + 1, itEnd);
}

void INetIMAPMessageNumberSet::getRange(unsigned long nIndex, unsigned char& bToEnd,
                                        unsigned long& rFirst, unsigned long& rLast) const
{
    // An index past the end leaves all three outputs as the caller set them.
    if (nIndex >= m_aRanges.size())
        return;
    const auto& r = m_aRanges[nIndex];
    rFirst = r.first;
    // For a range to '*' rLast is not written, so bToEnd has to be looked at first.
    bToEnd = r.second == ToEnd;
    if (!bToEnd)
        rLast = r.second;
}

// Writes the set as a command carries it, for example "1:3,7,10:*". An empty set appends nothing,
// which the command methods test for before they start.
void INetIMAPMessageNumberSet::appendTo(std::string& rOut) const
{
    bool bFirst = true;
    for (const auto& r : m_aRanges)
    {
        if (!bFirst)
            rOut += ',';
        bFirst = false;
        rOut += std::to_string(r.first);
        // This test comes first because ToEnd is a marker and must go out as '*', not as its
        // number.
        if (r.second == ToEnd)
            rOut += ":*";
        else if (r.second > r.first)
            rOut += ':' + std::to_string(r.second);
    }
}

String INetIMAPMessageNumberSet::toString() const
{
    std::string s;
    appendTo(s);
    return String::FromBytes(s.data(), s.size());
}

// ---------------------------------------------------------------- header field list

INetIMAPHeaderFieldList::~INetIMAPHeaderFieldList() = default;

void INetIMAPHeaderFieldList::append(const String& rName)
{
    m_aNames.append(rName);
}

bool INetIMAPHeaderFieldList::isHeaderFieldName(std::string_view s)
{
    Cursor c(s);
    // A colon ends the name in a header line, so it is excluded on top of the keyword rule.
    return !c.span([](unsigned char b) { return imap::isKeywordChar(b) && b != ':'; }).empty() &&
           c.atEnd();
}

bool INetIMAPHeaderFieldList::appendTo(std::string& rOut) const
{
    // Continues the "HEADER.FIELDS" the body section has written, as in "HEADER.FIELDS.NOT (From
    // To)". The text is built aside, so a refused name leaves rOut unchanged.
    std::string s = m_bNot ? ".NOT (" : " (";
    for (std::size_t i = 0; i < m_aNames.Count(); ++i)
    {
        std::string_view aName = imap::view(m_aNames[i]);
        if (!isHeaderFieldName(aName))
            return false;
        if (i)
            s += ' ';
        s += aName;
    }
    s += ')';
    rOut += s;
    return true;
}

String INetIMAPHeaderFieldList::toString() const
{
    std::string s;
    if (!appendTo(s))
        return String();
    return String::FromBytes(s.data(), s.size());
}

// ---------------------------------------------------------------- body sections

INetIMAPBodySectionDescriptor::~INetIMAPBodySectionDescriptor() = default;

void INetIMAPBodySectionDescriptor::appendSectionNumber(unsigned long n)
{
    m_aSectionNumbers.push_back(static_cast<std::uint32_t>(n));
}

void INetIMAPBodySectionDescriptor::appendSectionText(SectionText eText)
{
    // A value above SECTION_RFC822_TEXT is ignored and the earlier choice stays.
    if (static_cast<std::uint32_t>(eText) > SECTION_RFC822_TEXT)
        return;
    m_eSectionText = eText;
    // The list's own flag is what makes its appendTo write ".NOT"; the section kind alone does
    // not.
    if (eText == SECTION_HEADER_FIELDS_NOT)
        m_aHeaderFields.m_bNot = true;
}

void INetIMAPBodySectionDescriptor::appendHeaderField(const String& rName)
{
    m_aHeaderFields.append(rName);
}

// Section numbers 1 and 2 with SECTION_MIME, origin 0 and length 1024 give
// "BODY[1.2.MIME]<0.1024>". On failure rOut is left unchanged.
bool INetIMAPArgumentBodySection::appendTo(std::string& rOut) const
{
    std::string s = m_bPeek ? "BODY.PEEK[" : "BODY[";
    for (std::size_t i = 0; i < m_aSectionNumbers.size(); ++i)
    {
        if (i)
            s += '.';
        s += std::to_string(m_aSectionNumbers[i]);
    }
    if (m_eSectionText != SECTION_NONE)
    {
        if (!m_aSectionNumbers.empty())
            s += '.';
        switch (m_eSectionText)
        {
        case SECTION_HEADER:
            s += "HEADER";
            break;
        case SECTION_HEADER_FIELDS:
        case SECTION_HEADER_FIELDS_NOT:
            s += "HEADER.FIELDS";
            if (!m_aHeaderFields.appendTo(s))
                return false;
            break;
        case SECTION_TEXT:
            s += "TEXT";
            break;
        case SECTION_MIME:
            s += "MIME";
            break;
        // The remaining kinds have no form inside the brackets here.
        default:
            return false;
        }
    }
    s += ']';
    if (m_bPartial)
        s += '<' + std::to_string(m_nOrigin) + '.' + std::to_string(m_nLength) + '>';
    rOut += s;
    return true;
}

String INetIMAPArgumentBodySection::toString() const
{
    std::string s;
    if (!appendTo(s))
        return String();
    return String::FromBytes(s.data(), s.size());
}

// ---------------------------------------------------------------- ASCII helpers

bool INetIMAPASCII::isNumber(const String& rText, unsigned long& rValue)
{
    // Empty text counts as the number 0, so a caller that needs digits must test for it
    // beforehand.
    if (rText.IsEmpty())
    {
        rValue = 0;
        return true;
    }
    Cursor c(imap::view(rText));
    std::uint32_t n = 0;
    // The whole text has to be the number: "12a" fails and rValue keeps its old value.
    if (!c.number(n) || !c.atEnd())
        return false;
    rValue = n;
    return true;
}

bool INetIMAPASCII::skipNumber(const String& rText, unsigned short& rPosition,
                               unsigned long& rValue)
{
    Cursor c(imap::view(rText));
    std::uint32_t n = 0;
    // On failure neither the position nor the value changes, so the caller can try something else
    // at the same place.
    if (!c.seek(rPosition) || !c.number(n))
        return false;
    rPosition = static_cast<unsigned short>(c.position());
    rValue = n;
    return true;
}

unsigned short INetIMAPASCII::skipLeadingSpace(const String& rText, unsigned short nPosition)
{
    Cursor c(imap::view(rText));
    // A start the cursor cannot reach yields the text's length, so the result still works as an
    // end position.
    if (!c.seek(nPosition))
        return rText.Len();
    c.span([](unsigned char b) { return b == ' '; });
    return static_cast<unsigned short>(c.position());
}

String INetIMAPASCII::stripTrailingSpace(const String& rText, unsigned short nPosition)
{
    std::string_view s = imap::view(rText);
    if (nPosition >= s.size())
        return String();
    s.remove_prefix(nPosition);
    // Just blanks are cut; a trailing tab stays.
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return String::FromBytes(s.data(), s.size());
}

} // namespace inet
