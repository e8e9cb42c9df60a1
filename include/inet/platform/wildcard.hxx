// WildCard: '*' (any run, also empty) and '?' (one character) patterns; other
// characters match themselves. Matching takes time linear in text length
// times pattern length at worst, with no exponential backtracking.
// Immutable after construction: safe to share between threads.
#pragma once

#include <inet/export.hxx>

#include <string>

namespace inet
{
class INET_API WildCard
{
public:
    explicit WildCard(const char* pPattern, bool bIgnoreCase = false);

    bool Matches(const char* pText) const; // the whole text must match
    const char* GetPattern() const { return maPattern.c_str(); }

private:
    std::string maPattern;
    bool mbIgnoreCase;
};

} // namespace inet
