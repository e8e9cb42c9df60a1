// Setting and extending a String in place, so that a String reused for
// every token or line keeps its buffer instead of allocating each time.
#pragma once

#include <inet/platform/string.hxx>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace inet::imap
{

// Appends the n bytes at p; as far as they fit, the rest cut with the mark.
inline void appendText(String& rText, const char* p, std::size_t n)
{
    std::size_t nLen = rText.Len();
    if (n > STRING_MAXLEN - nLen)
    {
        n = STRING_MAXLEN - nLen;
        rText.SetLen(STRING_MAXLEN + std::size_t(1)); // sets the mark
    }
    rText.SetLen(nLen + n);
    if (n)
        std::memcpy(rText.GetBufferAccess() + nLen, p, n);
}

inline void appendText(String& rText, const String& rMore)
{
    appendText(rText, rMore.GetBuffer(), rMore.Len());
}

// rText := the n bytes at p (n below STRING_MAXLEN).
inline void setText(String& rText, const char* p, std::size_t n)
{
    rText.SetLen(n);
    if (n)
        std::memcpy(rText.GetBufferAccess(), p, n);
    rText.ResetTruncated();
}

// ASCII case-insensitive equality with an upper-case word; the length is
// compared first, so most mismatches cost one comparison.
inline bool isWord(const String& rText, std::string_view aUpper)
{
    std::size_t n = aUpper.size();
    if (rText.Len() != n)
        return false;
    const char* p = rText.GetBuffer();
    for (std::size_t i = 0; i < n; ++i)
    {
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
        if (c != aUpper[i])
            return false;
    }
    return true;
}

inline bool isWord(const String& rText, const char* pUpper)
{
    return isWord(rText, std::string_view(pUpper));
}

} // namespace inet::imap
