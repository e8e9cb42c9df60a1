#include <inet/platform/wildcard.hxx>

namespace inet
{
namespace
{
char Fold(char c, bool bIgnoreCase)
{
    return (bIgnoreCase && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

WildCard::WildCard(const char* pPattern, bool bIgnoreCase)
    : maPattern(pPattern ? pPattern : ""), mbIgnoreCase(bIgnoreCase)
{
}

bool WildCard::Matches(const char* pText) const
{
    if (!pText)
        pText = "";
    const char* p = maPattern.c_str();
    const char* t = pText;
    // Only the most recent '*' is ever retried: what an earlier '*' could
    // absorb, the later one can as well, so no deeper backtracking is needed
    // and the work is bounded by text length times pattern length.
    const char* pStar = nullptr;
    const char* tStar = nullptr;
    while (*t)
    {
        if (*p == '*')
        {
            while (*p == '*')
                ++p;
            if (!*p)
                return true;
            pStar = p;
            tStar = t;
        }
        else if (*p && (*p == '?' || Fold(*p, mbIgnoreCase) == Fold(*t, mbIgnoreCase)))
        {
            ++p;
            ++t;
        }
        else if (pStar)
        {
            p = pStar;
            t = ++tStar;
        }
        else
            return false;
    }
    while (*p == '*')
        ++p;
    return !*p;
}

} // namespace inet
