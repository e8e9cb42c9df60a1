// Search keys written as command stream arguments.
#include <inet/imap/imapsearchkey.hxx>

#include <inet/imap/imapcommandstream.hxx>

#include "imap/imapargchar.hxx"

#include <cstdio>
#include <iterator>

namespace inet
{

namespace
{
using Arg = INetIMAPCommandArgument;

// Builds one argument and hands it to the stream; true only when the stream reports ERRCODE_NONE,
// so the key classes below can chain calls with && and stop at the first failure.
bool put(INetIMAPCommandStream& r, Arg::Kind e, std::string aText)
{
    return r.appendArgument(new Arg(e, std::move(aText))) == ERRCODE_NONE;
}

bool put(INetIMAPCommandStream& r, Arg::Kind e, const String& rText)
{
    return r.appendArgument(new Arg(e, rText)) == ERRCODE_NONE;
}

// The keyword of an enumeration value, or null outside the table.
template <std::size_t N> const char* keyword(const char* const (&aNames)[N], std::uint32_t n)
{
    // N comes from the array itself, so the bound follows the table. For CriteriumNames, with 14
    // entries, 13 gives "UNSEEN" and 14 gives null.
    return n < N ? aNames[n] : nullptr;
}

// This table and the next three are indexed by the enumeration value, so their order must match
// the enumerators; a swapped entry would send a different search without any error.
const char* const CriteriumNames[] = {"ALL",       "ANSWERED", "DELETED",   "DRAFT", "FLAGGED",
                                      "NEW",       "OLD",      "RECENT",    "SEEN",  "UNANSWERED",
                                      "UNDELETED", "UNDRAFT",  "UNFLAGGED", "UNSEEN"};
const char* const PropertyNames[] = {"BCC", "BODY", "CC", "FROM", "SUBJECT", "TEXT", "TO"};
const char* const SizeNames[] = {"LARGER", "SMALLER"};
const char* const DateNames[] = {"BEFORE", "ON", "SENTBEFORE", "SENTON", "SENTSINCE", "SINCE"};
const char* const KeywordNames[] = {"KEYWORD", "UNKEYWORD"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

INetIMAPSearchKey::~INetIMAPSearchKey() = default;

bool INetIMAPSearchKeyList::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    // Keys are written in list order. A failure ends the loop at once, and arguments appended
    // before it are not taken back here.
    for (std::size_t i = 0; i < Count(); ++i)
        if (!GetObject(i)->appendCommandArguments(rStream))
            return false;
    // An empty list also succeeds, having written nothing.
    return true;
}

bool INetIMAPSimpleSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    const char* p = keyword(CriteriumNames, m_eCriterium);
    // The null test must come first, because a std::string cannot be built from a null pointer.
    return p && put(rStream, Arg::ARG_RAW, std::string(p));
}

bool INetIMAPTextSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    const char* p = keyword(PropertyNames, m_eProperty);
    // Only the fixed keyword goes out raw; the search text is a separate ARG_ASTRING argument.
    return p && put(rStream, Arg::ARG_RAW, std::string(p)) &&
           put(rStream, Arg::ARG_ASTRING, m_aText);
}

bool INetIMAPRFC822SizeSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    const char* p = keyword(SizeNames, m_eConditional);
    // Keyword and number share one raw argument: value 0 with size 4096 gives "LARGER 4096".
    return p && put(rStream, Arg::ARG_RAW, std::string(p) + ' ' + std::to_string(m_nSize));
}

bool INetIMAPDateSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    const char* p = keyword(DateNames, m_eConditional);
    // A valid date has a month of 1 to 12 and a year of 1 to 9999.
    if (!p || !m_aDate.IsValid())
        return false;
    char aDate[32];
    // Months count from 1 and the table from 0, hence the subtraction. The leading space separates
    // the date from the keyword: value 5 with 5 March 2024 gives "SINCE 5-Mar-2024".
    std::snprintf(aDate, sizeof aDate, " %u-%s-%04u", unsigned(m_aDate.GetDay()),
                  MonthNames[m_aDate.GetMonth() - 1], unsigned(m_aDate.GetYear()));
    return put(rStream, Arg::ARG_RAW, std::string(p) + aDate);
}

bool INetIMAPKeywordSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    const char* p = keyword(KeywordNames, m_eConditional);
    // The keyword becomes part of a raw argument, so it has to pass isFlagKeyword before anything
    // is appended.
    return p && imap::isFlagKeyword(imap::view(m_aKeyword)) &&
           put(rStream, Arg::ARG_RAW, std::string(p) + ' ' + std::string(imap::view(m_aKeyword)));
}

bool INetIMAPHeaderSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    return put(rStream, Arg::ARG_RAW, std::string("HEADER")) &&
           put(rStream, Arg::ARG_ASTRING, m_aField) && put(rStream, Arg::ARG_ASTRING, m_aValue);
}

INetIMAPSetSearchKey::~INetIMAPSetSearchKey()
{
    delete m_pSet;
}

bool INetIMAPSetSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    // Without a set, or with an empty one, the key fails before anything reaches the stream.
    if (!m_pSet || m_pSet->isEmpty())
        return false;
    std::string s;
    m_pSet->appendTo(s);
    return put(rStream, Arg::ARG_RAW, std::move(s));
}

bool INetIMAPListSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    // The count is tested here because an empty list would otherwise succeed and leave a bare pair
    // of list marks. If a nested key fails, the end mark is not written.
    return m_aKeys.Count() && put(rStream, Arg::ARG_LIST_BEGIN, std::string()) &&
           m_aKeys.appendCommandArguments(rStream) &&
           put(rStream, Arg::ARG_LIST_END, std::string());
}

INetIMAPNegationSearchKey::~INetIMAPNegationSearchKey()
{
    delete m_pKey;
}

bool INetIMAPNegationSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    // NOT applies to the single key after it; to negate several together, they must be wrapped in
    // a list key.
    return m_pKey && put(rStream, Arg::ARG_RAW, std::string("NOT")) &&
           m_pKey->appendCommandArguments(rStream);
}

INetIMAPDisjunctionSearchKey::~INetIMAPDisjunctionSearchKey()
{
    // Both operands belong to this key; either may be null.
    delete m_pRight;
    delete m_pLeft;
}

bool INetIMAPDisjunctionSearchKey::appendCommandArguments(INetIMAPCommandStream& rStream) const
{
    // OR is a prefix operator taking exactly two keys, as in "OR SEEN FLAGGED", so both pointers
    // are tested before the keyword is written.
    return m_pLeft && m_pRight && put(rStream, Arg::ARG_RAW, std::string("OR")) &&
           m_pLeft->appendCommandArguments(rStream) && m_pRight->appendCommandArguments(rStream);
}

} // namespace inet
