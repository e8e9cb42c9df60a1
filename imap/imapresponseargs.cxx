// Argument values carried by responses.
#include <inet/imap/imapresponseargs.hxx>

#include <algorithm>

namespace inet
{

// The lookup set decides whether a keyword is new, and the list grows only then. The list thus
// keeps the order of first arrival without duplicates, and the result tells the caller whether
// anything was added.
bool INetIMAPFlagKeywordList::append(const String& rKeyword)
{
    if (!m_aSeen.emplace(rKeyword.GetBuffer(), rKeyword.Len()).second)
        return false;
    m_aKeywords.push_back(rKeyword);
    return true;
}

bool INetIMAPFlagKeywordList::contains(const String& rKeyword) const
{
    return m_aSeen.count(std::string(rKeyword.GetBuffer(), rKeyword.Len())) != 0;
}

// Both containers go together; a keyword left in the set alone would be refused by append()
// although the list no longer holds it.
void INetIMAPFlagKeywordList::clear()
{
    m_aKeywords.clear();
    m_aSeen.clear();
}

INetIMAPMessageNumberSet::~INetIMAPMessageNumberSet() = default;

// The copy is allocated with new and belongs to the caller.
INetIMAPMessageNumberSet* INetIMAPMessageNumberSet::clone() const
{
    return new INetIMAPMessageNumberSet(*this);
}

// Keeps the ranges sorted, disjoint and with a gap between neighbours; getRange() and toString()
// report them as they stand. The bounds may come in either order. Adding 4-6 to {1-3, 7-9} closes
// the gap and leaves the single range 1-9.
void INetIMAPMessageNumberSet::add_Impl(unsigned long nFirst, unsigned long nLast)
{
    // Clamping comes before the narrowing: where unsigned long has 64 bits, a plain cast would
    // turn 4294967296 into 0. The largest value doubles as the open end of a range.
    std::uint32_t a = std::uint32_t(std::min<unsigned long>(nFirst, 0xFFFFFFFFul));
    std::uint32_t b = std::uint32_t(std::min<unsigned long>(nLast, 0xFFFFFFFFul));
    if (a > b)
        std::swap(a, b);
    // Behind or on the last range (the order in which SEARCH answers come).
    if (m_aRanges.empty() || a > std::uint64_t(m_aRanges.back().second) + 1)
    {
        m_aRanges.emplace_back(a, b);
        return;
    }
    // The new start lies in the last range or directly behind it, so no earlier range is affected.
    // With 5-8 last, adding 9 makes it 5-9.
    if (a >= m_aRanges.back().first)
    {
        m_aRanges.back().second = std::max(m_aRanges.back().second, b);
        return;
    }
    // General case: merge every range that overlaps or touches [a, b].
    auto it = std::lower_bound(m_aRanges.begin(), m_aRanges.end(), a,
                               [](const std::pair<std::uint32_t, std::uint32_t>& r, std::uint32_t x)
                               { return std::uint64_t(r.second) + 1 < x; });
    // The search stopped at the first range that ends at a-1 or later. From there jt runs over
    // what can be merged; if it does not move, the erase below removes nothing and the insert adds
    // a new range.
    auto jt = it;
    std::uint32_t nLo = a, nHi = b;
    // The sum is formed in 64 bits, because b + 1 would wrap to 0 at the top value and end the
    // merge too early.
    while (jt != m_aRanges.end() && std::uint64_t(jt->first) <= std::uint64_t(b) + 1)
    {
        nLo = std::min(nLo, jt->first);
        nHi = std::max(nHi, jt->second);
        ++jt;
    }
    // Erasing invalidates the old iterators, so the insert relies on the position returned here.
    it = m_aRanges.erase(it, jt);
    m_aRanges.insert(it, {nLo, nHi});
}

// An index past the end changes none of the outputs. For an open range bToEnd is set and rLast
// keeps its old value, so callers have to look at bToEnd first.
void INetIMAPMessageNumberSet::getRange(unsigned long nIndex, unsigned char& bToEnd,
                                        unsigned long& rFirst, unsigned long& rLast) const
{
    if (nIndex >= m_aRanges.size())
        return;
    const auto& r = m_aRanges[nIndex];
    rFirst = r.first;
    bToEnd = r.second == 0xFFFFFFFFu;
    if (!bToEnd)
        rLast = r.second;
}

// The ranges 1-3, 7-7 and 9 to the top value give "1:3,7,9:*". The open end is tested first, so a
// range made of the top value alone also ends in ":*".
String INetIMAPMessageNumberSet::toString() const
{
    String aText;
    for (std::size_t i = 0; i < m_aRanges.size(); ++i)
    {
        if (i)
            aText += ',';
        aText.AppendNumber(static_cast<unsigned long>(m_aRanges[i].first));
        if (m_aRanges[i].second == 0xFFFFFFFFu)
            aText += ":*";
        else if (m_aRanges[i].second > m_aRanges[i].first)
        {
            aText += ':';
            aText.AppendNumber(static_cast<unsigned long>(m_aRanges[i].second));
        }
    }
    return aText;
}

INetIMAPHeaderFieldList::~INetIMAPHeaderFieldList() = default;

void INetIMAPHeaderFieldList::append(const String& rName)
{
    m_aNames.append(rName);
}

// The separator in front is part of the result: a plain list starts with a blank, a negated one
// with ".NOT". An empty list still yields its parentheses.
String INetIMAPHeaderFieldList::toString() const
{
    String aText(m_bNot ? ".NOT (" : " (");
    for (std::size_t i = 0; i < m_aNames.Count(); ++i)
    {
        if (i)
            aText += ' ';
        aText += m_aNames[i];
    }
    aText += ')';
    return aText;
}

INetIMAPBodySectionDescriptor::~INetIMAPBodySectionDescriptor() = default;

void INetIMAPBodySectionDescriptor::appendSectionNumber(unsigned long n)
{
    m_aSectionNumbers.push_back(std::uint32_t(n));
}

// The negation is also noted in the header list, since its toString() knows nothing of the section
// text and goes by m_bNot.
void INetIMAPBodySectionDescriptor::appendSectionText(SectionText eText)
{
    m_eSectionText = eText;
    if (eText == SECTION_HEADER_FIELDS_NOT)
        m_aHeaderFields.m_bNot = true;
}

void INetIMAPBodySectionDescriptor::appendHeaderField(const String& rName)
{
    m_aHeaderFields.append(rName);
}

} // namespace inet
